#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace tallyfox_sim {

namespace json = boost::json;

// One change to the champion-select session: the cell now shows this champion.
struct CellChange {
  std::int64_t cell_id = 0;
  std::int64_t champion_id = 0;
};

// A fixed answer for one path, replacing whatever the scenario would otherwise serve.
struct PathOverride {
  int status = 200;
  std::string body;
  // Only in place of a 200 answer: the path answers as usual while it has
  // nothing (the stats block outside the end of a game, say).
  bool while_served = false;
};

// A scenario: the game client's answers as folders of JSON fixtures shaped like the real client's.
//
// Folder layout (every file optional when "base" names a scenario that has it):
//   scenario.json        {"description", "base", "startPhase", "startPicks", "overrides"}
//   current-summoner.json  /lol-summoner/v1/current-summoner
//   friends.json           /lol-chat/v1/friends
//   match-history.json     {"accountId", "platformId", "games": [gameId, ...]} most recent first;
//                          each id names games/<id>.json
//   games/<id>.json        /lol-match-history/v1/games/<id>
//   champ-select.json      {"session": {...}, "steps": [[{"cellId", "championId"}, ...], ...],
//                           "advanceOnRequest": bool}
//   timeline-game.json     the game that the timeline finishes; round r is served as gameId + r
//   queues.json            /lol-game-queues/v1/queues (optional: without it the path answers 404)
struct Scenario {
  std::string name;
  std::filesystem::path dir;
  std::string description;

  json::object summoner;
  json::value friends;
  json::object history_meta;                 // accountId, platformId
  std::vector<std::int64_t> history;         // game ids, most recent first
  std::map<std::int64_t, json::object> games;

  json::object champ_session;                // every championId as the session starts
  std::vector<std::vector<CellChange>> champ_steps;
  bool champ_advance_on_request = false;

  json::object timeline_game;
  std::optional<json::value> queues;

  std::string start_phase = "None";
  int start_picks = 0;
  std::map<std::string, PathOverride> overrides;

  std::string puuid() const;
};

// `name_or_dir` is a folder path (when it contains a '/' or names an existing folder) or the
// name of a folder under `root`. Empty error text on success.
std::shared_ptr<const Scenario> load_scenario(const std::string& name_or_dir,
                                              const std::filesystem::path& root,
                                              std::string& error);

// The folder that holds the named scenarios: TALLYFOX_SIM_SCENARIOS or the source tree's.
std::filesystem::path scenario_root();

}  // namespace tallyfox_sim
