/*
 * Loads a scenario from folders of JSON fixtures into one shared, read-only Scenario.
 * resolve_chain first follows "base" links into a chain of canonical folders, nearest first.
 * Settings from every scenario.json are applied farthest first, so nearer folders win key by key.
 * Each required fixture file, by contrast, is taken whole from the nearest folder that has it.
 * Games from every folder's games/ are merged by gameId, and the match history may only name
 * loaded games. Any failure returns null with an error naming the file or the rule.
 */
#include "scenario.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace tallyfox_sim {
namespace fs = std::filesystem;
namespace {

// Reads the whole file as raw bytes. It fails only when the file cannot be opened.
bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// On failure, `error` names the path, with either "cannot read" or the JSON parser's message.
bool parse_file(const fs::path& path, json::value& out, std::string& error) {
  std::string text;
  if (!read_file(path, text)) {
    error = "cannot read " + path.string();
    return false;
  }
  boost::system::error_code ec;
  out = json::parse(text, ec);
  if (ec) {
    error = path.string() + ": " + ec.message();
    return false;
  }
  return true;
}

bool is_integer(const json::value& v) { return v.is_int64() || v.is_uint64(); }

// Returns integers only, and 0 for anything else. The callers in this file check is_integer first.
std::int64_t as_int(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) return static_cast<std::int64_t>(v.get_uint64());
  return 0;
}

// The scenario folder and those it inherits from, nearest first.
bool resolve_chain(const std::string& name_or_dir, const fs::path& root,
                   std::vector<fs::path>& chain, std::string& error) {
  // A path (absolute, or containing a '/') is taken as it stands; a bare name is looked up
  // among the named scenarios first, then in the working folder.
  auto locate = [&](const std::string& ref) -> fs::path {
    fs::path p(ref);
    std::error_code ec;
    if (p.is_absolute() || ref.find('/') != std::string::npos) return p;
    // Otherwise the bare name is tried relative to the working folder. The caller's is_directory
    // check reports it when that folder is missing too.
    if (fs::is_directory(root / p, ec)) return root / p;
    return p;
  };

  fs::path dir = locate(name_or_dir);
  // A chain holds at most 8 folders. If the 8th still names a base, loading fails with the depth
  // error.
  for (int depth = 0; depth < 8; ++depth) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
      error = "no scenario folder " + dir.string();
      return false;
    }
    // The canonical form lets the cycle check below match one folder reached by different
    // spellings, such as "x/../a" and "a".
    dir = fs::canonical(dir, ec);
    for (const auto& seen : chain) {
      if (seen == dir) {
        error = "scenario inherits from itself: " + dir.string();
        return false;
      }
    }
    chain.push_back(dir);
    fs::path meta = dir / "scenario.json";
    // A folder without scenario.json ends the chain.
    if (!fs::exists(meta, ec)) return true;
    json::value v;
    if (!parse_file(meta, v, error)) return false;
    const json::value* base = v.is_object() ? v.as_object().if_contains("base") : nullptr;
    // A missing, non-string or empty "base" also ends the chain.
    if (base == nullptr || !base->is_string() || base->as_string().empty()) return true;
    // A base path is relative to the scenario's folder; a bare name means a sibling folder
    // when there is one, else a named scenario.
    std::string ref(base->as_string());
    // For example, base "default" in /s/mine resolves to /s/default when that folder exists.
    // Otherwise it is looked up through locate, under the root first.
    fs::path beside = dir.parent_path() / ref;
    if (fs::path(ref).is_absolute()) {
      dir = ref;
    } else if (ref.find('/') != std::string::npos) {
      // A base containing '/' is joined to this folder, so "../x" from /s/mine gives /s/mine/../x.
      // The next pass canonicalises it.
      dir = dir / ref;
    } else {
      dir = fs::is_directory(beside, ec) ? beside : locate(ref);
    }
  }
  error = "scenario inheritance deeper than 8 folders";
  return false;
}

// The nearest folder in the chain that holds `file`.
bool find_in_chain(const std::vector<fs::path>& chain, const char* file, fs::path& out) {
  for (const auto& dir : chain) {
    std::error_code ec;
    if (fs::exists(dir / file, ec)) {
      out = dir / file;
      return true;
    }
  }
  return false;
}

// The file is taken whole from one folder; its contents are never merged across the chain.
bool load_required(const std::vector<fs::path>& chain, const char* file, json::value& out,
                   std::string& error) {
  fs::path path;
  if (!find_in_chain(chain, file, path)) {
    error = std::string("scenario lacks ") + file;
    return false;
  }
  return parse_file(path, out, error);
}

// Copies the session as given and keeps the steps in file order, each as its own list of cell
// changes. advanceOnRequest stays false when it is absent or not a boolean. The first malformed
// step or change fails the whole load.
bool load_champ_select(const json::value& v, Scenario& s, std::string& error) {
  const json::object* o = v.if_object();
  const json::value* session = o ? o->if_contains("session") : nullptr;
  const json::value* steps = o ? o->if_contains("steps") : nullptr;
  if (session == nullptr || !session->is_object() || steps == nullptr || !steps->is_array()) {
    error = "champ-select.json needs an object \"session\" and an array \"steps\"";
    return false;
  }
  s.champ_session = session->as_object();
  for (const auto& step : steps->as_array()) {
    if (!step.is_array()) {
      error = "champ-select.json: every step is an array of changes";
      return false;
    }
    std::vector<CellChange> changes;
    for (const auto& c : step.as_array()) {
      const json::object* co = c.if_object();
      const json::value* cell = co ? co->if_contains("cellId") : nullptr;
      const json::value* champ = co ? co->if_contains("championId") : nullptr;
      if (cell == nullptr || champ == nullptr || !is_integer(*cell) || !is_integer(*champ)) {
        error = "champ-select.json: a change needs integer cellId and championId";
        return false;
      }
      changes.push_back({as_int(*cell), as_int(*champ)});
    }
    s.champ_steps.push_back(std::move(changes));
  }
  // `o` is non-null here, because the check above already found "session" in it.
  if (const json::value* a = o->if_contains("advanceOnRequest"); a && a->is_bool()) {
    s.champ_advance_on_request = a->as_bool();
  }
  return true;
}

// Called once per folder, farthest first, so a key set in a nearer folder overwrites the farther
// value. Overrides merge path by path, with the nearer folder winning for the same path. Keys of
// the wrong type are skipped silently, except a non-object override, which fails the load.
bool apply_meta(const json::object& meta, const fs::path& dir, Scenario& s, std::string& error) {
  if (auto* d = meta.if_contains("description"); d && d->is_string()) {
    s.description = std::string(d->as_string());
  }
  if (auto* p = meta.if_contains("startPhase"); p && p->is_string()) {
    s.start_phase = std::string(p->as_string());
  }
  if (auto* p = meta.if_contains("startPicks"); p && is_integer(*p)) {
    // Stored unclamped; SimState clamps it to the number of champion-select steps.
    s.start_picks = static_cast<int>(as_int(*p));
  }
  if (auto* ov = meta.if_contains("overrides"); ov && ov->is_object()) {
    for (const auto& [path, spec] : ov->as_object()) {
      const json::object* so = spec.if_object();
      if (so == nullptr) {
        error = "scenario.json: override " + std::string(path) + " is not an object";
        return false;
      }
      PathOverride o;
      if (auto* st = so->if_contains("status"); st && is_integer(*st)) {
        o.status = static_cast<int>(as_int(*st));
      }
      // Body sources in priority order: rawBody text, then rawBodyFile bytes read relative to the
      // folder whose scenario.json names it, then body as any JSON value serialized. With none of
      // them the body stays empty.
      if (auto* raw = so->if_contains("rawBody"); raw && raw->is_string()) {
        o.body = std::string(raw->as_string());
      } else if (auto* file = so->if_contains("rawBodyFile"); file && file->is_string()) {
        // Bytes exactly as stored, for answers no JSON text can carry (invalid UTF-8).
        std::ifstream in(dir / std::string(file->as_string()), std::ios::binary);
        if (!in) {
          error = "scenario.json: override " + std::string(path) + ": cannot read " +
                  std::string(file->as_string());
          return false;
        }
        o.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      } else if (auto* b = so->if_contains("body")) {
        o.body = json::serialize(*b);
      }
      if (auto* w = so->if_contains("whileServed"); w && w->is_bool()) o.while_served = w->as_bool();
      s.overrides[std::string(path)] = std::move(o);
    }
  }
  return true;
}

}  // namespace

// Empty when the summoner has no "puuid" text.
std::string Scenario::puuid() const {
  if (auto* p = summoner.if_contains("puuid"); p && p->is_string()) {
    return std::string(p->as_string());
  }
  return {};
}

// The environment variable wins when it is set and non-empty. Otherwise the build-time folder is
// used.
fs::path scenario_root() {
  if (const char* env = std::getenv("TALLYFOX_SIM_SCENARIOS"); env && *env) return fs::path(env);
  return fs::path(TALLYFOX_SIM_SCENARIO_ROOT);
}

std::shared_ptr<const Scenario> load_scenario(const std::string& name_or_dir,
                                              const fs::path& root, std::string& error) {
  error.clear();
  std::vector<fs::path> chain;
  if (!resolve_chain(name_or_dir, root, chain, error)) return nullptr;

  auto s = std::make_shared<Scenario>();
  // The name is kept as given. dir is the nearest folder of the chain.
  s->name = name_or_dir;
  s->dir = chain.front();

  // scenario.json settings: the farthest base first, so nearer folders override.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    std::error_code ec;
    if (!fs::exists(*it / "scenario.json", ec)) continue;
    json::value meta;
    if (!parse_file(*it / "scenario.json", meta, error)) return nullptr;
    if (!meta.is_object()) {
      error = (*it / "scenario.json").string() + " is not an object";
      return nullptr;
    }
    if (!apply_meta(meta.as_object(), *it, *s, error)) return nullptr;
  }

  json::value v;
  if (!load_required(chain, "current-summoner.json", v, error)) return nullptr;
  if (!v.is_object()) {
    error = "current-summoner.json is not an object";
    return nullptr;
  }
  s->summoner = v.as_object();

  if (!load_required(chain, "friends.json", v, error)) return nullptr;
  // friends may be any JSON value; it is served unchanged.
  s->friends = v;

  // Folders are read farthest first, so a nearer folder's game replaces a farther one with the
  // same gameId. Only .json files count, and each needs an integer gameId.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    std::error_code ec;
    fs::path games_dir = *it / "games";
    if (!fs::is_directory(games_dir, ec)) continue;
    for (const auto& entry : fs::directory_iterator(games_dir, ec)) {
      if (entry.path().extension() != ".json") continue;
      json::value g;
      if (!parse_file(entry.path(), g, error)) return nullptr;
      const json::value* id = g.is_object() ? g.as_object().if_contains("gameId") : nullptr;
      if (id == nullptr || !is_integer(*id)) {
        error = entry.path().string() + " has no integer gameId";
        return nullptr;
      }
      s->games[as_int(*id)] = g.as_object();
    }
  }

  if (!load_required(chain, "match-history.json", v, error)) return nullptr;
  const json::value* ids = v.is_object() ? v.as_object().if_contains("games") : nullptr;
  if (ids == nullptr || !ids->is_array()) {
    error = "match-history.json needs an array \"games\" of game ids";
    return nullptr;
  }
  // Ids keep their file order, which is most recent first. Each must be an integer that has a
  // loaded game.
  for (const auto& id : ids->as_array()) {
    if (!is_integer(id) || s->games.count(as_int(id)) == 0) {
      error = "match-history.json lists " + json::serialize(id) + " without games/<id>.json";
      return nullptr;
    }
    s->history.push_back(as_int(id));
  }
  // Every other member of match-history.json, such as accountId and platformId, is kept for the
  // list answer.
  s->history_meta = v.as_object();
  s->history_meta.erase("games");

  if (!load_required(chain, "champ-select.json", v, error)) return nullptr;
  if (!load_champ_select(v, *s, error)) return nullptr;

  if (!load_required(chain, "timeline-game.json", v, error)) return nullptr;
  // This integer gameId is the base for every round's id.
  const json::value* tid = v.is_object() ? v.as_object().if_contains("gameId") : nullptr;
  if (tid == nullptr || !is_integer(*tid)) {
    error = "timeline-game.json has no integer gameId";
    return nullptr;
  }
  s->timeline_game = v.as_object();

  // queues.json is optional, but one that is found and cannot be parsed fails the load.
  if (fs::path path; find_in_chain(chain, "queues.json", path)) {
    if (!parse_file(path, v, error)) return nullptr;
    s->queues = v;
  }
  return s;
}

}  // namespace tallyfox_sim
