// The game-client simulator, checked the way the program will meet it: over real TLS (libcurl,
// peer and host verified against the CA the simulator wrote), through the process table and
// through its lockfile.
#include "support/simulator.hpp"

#include <boost/json.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using tallyfox_test::SimFault;
using tallyfox_test::Simulator;
using tallyfox_test::SimulatorOptions;

// The user's own puuid. It appears in the match-history path and is how the user is found among a
// game's participants and in the end-of-game stats.
const char* kPuuid = "5a3e4001-0000-4000-8000-000000004001";
const char* kSession = "/lol-champ-select/v1/session";
const char* kPhase = "/lol-gameflow/v1/gameflow-phase";
const char* kSummoner = "/lol-summoner/v1/current-summoner";
const char* kFriends = "/lol-chat/v1/friends";

// code is libcurl's transport result. status is the HTTP status, which stays 0 when no response
// arrived.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// written_ca points libcurl at the CA file the simulator wrote. system_store keeps libcurl's
// default trust, under which the simulator's certificate must fail to verify.
enum class Trust { written_ca, system_store };

// Built with braces in field order, so a call can give only the path and the authorization and
// keep the other defaults.
struct Request {
  std::string path;
  std::optional<std::string> authorization;  // nullopt: no Authorization header
  std::string host = "127.0.0.1";
  Trust trust = Trust::written_ca;
  long timeout_ms = 5000;
};

// A libcurl write callback that appends each piece to the std::string passed as WRITEDATA.
// Returning the full size keeps the transfer going.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A GET as the program makes it: no proxy, 2 s to connect, 5 s in all, peer and host checked.
Reply https_get(const Simulator& sim, const Request& r) {
  Reply reply;
  CURL* curl = curl_easy_init();
  // The URL carries the host name as given, so the certificate is checked against that name.
  std::string url = "https://" + r.host + ":" + std::to_string(sim.port()) + r.path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, r.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca = sim.ca_path().string();
  if (r.trust == Trust::written_ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_slist* resolve = nullptr;
  if (r.host != "127.0.0.1" && r.host != "localhost") {
    std::string entry = r.host + ":" + std::to_string(sim.port()) + ":127.0.0.1";
    resolve = curl_slist_append(nullptr, entry.c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  }
  curl_slist* headers = nullptr;
  // With no authorization set, no header is sent at all, which is different from sending an empty
  // one.
  if (r.authorization) {
    headers = curl_slist_append(nullptr, ("Authorization: " + *r.authorization).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  reply.code = curl_easy_perform(curl);
  // The response code is read even when the transfer failed, because the fault tests compare
  // partial and timed-out replies.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // Both lists may be null; curl_slist_free_all accepts that.
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  curl_easy_cleanup(curl);
  return reply;
}

Reply get(const Simulator& sim, const std::string& path) {
  // It reads the simulator's authorization on each call, so after a restart it uses the new
  // password.
  return https_get(sim, {path, sim.authorization()});
}

// EXPECT rather than ASSERT lets a test go on after a bad answer. The parsed value is returned
// whatever its form.
json::value get_json(const Simulator& sim, const std::string& path) {
  Reply r = get(sim, path);
  EXPECT_EQ(r.code, CURLE_OK) << path;
  EXPECT_EQ(r.status, 200) << path << ": " << r.body;
  boost::system::error_code ec;
  json::value v = json::parse(r.body, ec);
  EXPECT_FALSE(ec) << path << ": " << r.body;
  return v;
}

// With endIndex 19 the tests expect 20 games, so the index range includes both ends. With endIndex
// 0 only the head game is listed.
std::string matches(int end_index) {
  return std::string("/lol-match-history/v1/products/lol/") + kPuuid +
         "/matches?begIndex=0&endIndex=" + std::to_string(end_index);
}

json::array list_games(const Simulator& sim, int end_index = 19) {
  json::value list = get_json(sim, matches(end_index));
  // The list is nested twice, under "games" and then under "games" again.
  json::array games = list.at("games").at("games").as_array();
  return games;
}

// as_int64 throws when the value is not stored as a signed integer, which turns a wrongly typed id
// into a test error.
std::int64_t integer(const json::value& v) { return v.as_int64(); }

std::set<std::string> friend_puuids(const Simulator& sim) {
  json::value list = get_json(sim, kFriends);
  std::set<std::string> out;
  for (const auto& f : list.as_array()) out.insert(f.at("puuid").as_string().c_str());
  return out;
}

// One entry per cell of the user's side in cell order. A 0 marks a cell with no champion picked
// yet.
std::vector<std::int64_t> my_team_champions(const json::value& session) {
  std::vector<std::int64_t> out;
  for (const auto& m : session.at("myTeam").as_array()) out.push_back(integer(m.at("championId")));
  return out;
}

// A missing file reads as an empty string, and process_gone relies on that.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// /proc cmdline ends each argument with a NUL, so every argument is cut at its terminator. Bytes
// after the last NUL would be dropped.
std::vector<std::string> proc_cmdline(pid_t pid) {
  std::string raw = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\0') {
      args.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

// Gone, or dead and waiting to be reaped by whoever inherited it.
bool process_gone(pid_t pid) {
  // The /proc entry disappears once the process is reaped, which gives an empty read.
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  // The name in parentheses may itself hold spaces or parentheses, so the last ')' is searched.
  // The state letter follows it after one space, as in "42 (name) Z ...".
  std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// It polls up to 1000 times 10 ms apart, about 10 s, and checks once more at the end.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// The exact body the simulator must send for the champ-select session outside champ select. Tests
// compare it byte for byte.
std::string not_found_outside_champ_select() {
  return R"({"errorCode":"RPC_ERROR","httpStatus":404,"implementationDetails":{},"message":"No active delegate"})";
}

TEST(Simulator, AnswersOnlyTheRiotUserWithTheCurrentPassword) {
  Simulator sim;
  auto basic = [](const std::string& user_pass) {
    // Base64 by hand is what the program must get right; here curl's encoder would hide it.
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each group of three bytes becomes four characters. Missing second or third bytes are treated
    // as zero and turn into '=' padding. For example, the 7 bytes of "riot:pw" make groups of 3, 3
    // and 1, so the output ends with "==".
    for (std::size_t i = 0; i < user_pass.size(); i += 3) {
      unsigned v = static_cast<unsigned char>(user_pass[i]) << 16;
      if (i + 1 < user_pass.size()) v |= static_cast<unsigned char>(user_pass[i + 1]) << 8;
      if (i + 2 < user_pass.size()) v |= static_cast<unsigned char>(user_pass[i + 2]);
      out += t[v >> 18];
      out += t[(v >> 12) & 63];
      out += i + 1 < user_pass.size() ? t[(v >> 6) & 63] : '=';
      out += i + 2 < user_pass.size() ? t[v & 63] : '=';
    }
    return "Basic " + out;
  };
  struct Case {
    const char* name;
    std::optional<std::string> authorization;
    long status;
  };
  const Case cases[] = {
      {"no header", std::nullopt, 401},
      {"wrong password", basic("riot:" + sim.password() + "x"), 401},
      {"wrong user", basic("admin:" + sim.password()), 401},
      {"not basic", "Bearer " + sim.password(), 401},
      {"riot and the password", basic("riot:" + sim.password()), 200},
  };
  // Each case makes exactly one request, so the request log can be matched one to one against the
  // table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = https_get(sim, {kPhase, c.authorization});
    EXPECT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.body, "\"None\"");
    }
  }
  // The simulator's own header must be the same as the hand-built Basic value for user riot.
  EXPECT_EQ(sim.authorization(), basic("riot:" + sim.password()));

  auto log = sim.requests();
  // The log keeps one entry per request in order. The first entry is the case with no header and
  // the last is the accepted one.
  ASSERT_EQ(log.size(), std::size(cases));
  EXPECT_FALSE(log.front().authorized);
  EXPECT_EQ(log.front().status, 401);
  EXPECT_TRUE(log.back().authorized);
  EXPECT_EQ(log.back().path, kPhase);
}

TEST(Simulator, CertificateNamesLoopbackAndChainsOnlyToTheWrittenCa) {
  Simulator sim;
  struct Case {
    const char* host;
    Trust trust;
    CURLcode code;
  };
  // The first two cases show the certificate names both the address and localhost. The third shows
  // no other name is accepted. The fourth shows the certificate does not chain to the default
  // trust store.
  const Case cases[] = {
      {"127.0.0.1", Trust::written_ca, CURLE_OK},
      {"localhost", Trust::written_ca, CURLE_OK},
      {"client.example", Trust::written_ca, CURLE_PEER_FAILED_VERIFICATION},
      {"127.0.0.1", Trust::system_store, CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.trust == Trust::written_ca ? " ca.pem" : " system"));
    Reply r = https_get(sim, {kPhase, sim.authorization(), c.host, c.trust});
    EXPECT_EQ(r.code, c.code) << curl_easy_strerror(r.code);
  }
}

TEST(Simulator, TimelinePlaysAGameAndPutsItAtTheHeadOfTheHistory) {
  Simulator sim;
  json::array before = list_games(sim);
  // A fresh simulator starts with a full page of 20 games.
  ASSERT_EQ(before.size(), 20u);

  std::vector<std::string> phases;
  std::vector<std::vector<std::int64_t>> sessions;
  // Each step reads the phase and the champ-select session, then advances one state.
  for (;;) {
    Reply phase = get(sim, kPhase);
    ASSERT_EQ(phase.status, 200);
    std::string p = json::parse(phase.body).as_string().c_str();
    // Only changes of phase are recorded, so champ select's several states count as one phase.
    if (phases.empty() || phases.back() != p) phases.push_back(p);
    Reply session = get(sim, kSession);
    if (p == "ChampSelect") {
      ASSERT_EQ(session.status, 200);
      sessions.push_back(my_team_champions(json::parse(session.body)));
    } else {
      EXPECT_EQ(session.status, 404) << p;
    }
    if (p == "EndOfGame") break;
    // The loop fails once 20 distinct phases are seen without EndOfGame.
    ASSERT_LT(phases.size(), 20u);
    sim.advance();
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"None", "Lobby", "Matchmaking", "ReadyCheck",
                                              "ChampSelect", "GameStart", "InProgress",
                                              "WaitingForStats", "EndOfGame"}));

  // The user's side fills cell by cell, each state adding at most one champion and never
  // taking one back; it starts empty and ends with all five.
  ASSERT_GE(sessions.size(), 6u);
  EXPECT_EQ(sessions.front(), (std::vector<std::int64_t>(5, 0)));
  std::size_t last_count = 0;
  for (const auto& s : sessions) {
    std::size_t chosen = std::count_if(s.begin(), s.end(), [](auto c) { return c > 0; });
    EXPECT_LE(chosen, last_count + 1);
    EXPECT_GE(chosen, last_count);
    last_count = chosen;
  }
  EXPECT_EQ(last_count, 5u);

  // The simulator's state JSON names the game the timeline just played.
  json::object state = json::parse(sim.state()).as_object();
  std::int64_t game_id = integer(state.at("gameId"));
  json::array after = list_games(sim);
  ASSERT_EQ(after.size(), 20u);
  // The new game takes the head and the old head moves to second place. The page stays at 20
  // games.
  EXPECT_EQ(integer(after[0].at("gameId")), game_id);
  EXPECT_EQ(integer(after[1].at("gameId")), integer(before[0].at("gameId")));

  // The full game: the user's team holds 2 to 4 friends and the champions picked above.
  json::value game = get_json(sim, "/lol-match-history/v1/games/" + std::to_string(game_id));
  const std::set<std::string> friends = friend_puuids(sim);
  // Participants refer to players only by participantId, so the puuid of each is looked up through
  // participantIdentities.
  std::map<std::int64_t, std::string> puuid_of;
  for (const auto& i : game.at("participantIdentities").as_array()) {
    const auto& player = i.at("player");
    EXPECT_FALSE(player.at("gameName").as_string().empty());
    EXPECT_TRUE(player.at("summonerName").as_string().empty());
    puuid_of[integer(i.at("participantId"))] = player.at("puuid").as_string().c_str();
  }
  std::int64_t my_team = 0;
  for (const auto& p : game.at("participants").as_array()) {
    if (puuid_of[integer(p.at("participantId"))] == kPuuid) my_team = integer(p.at("teamId"));
  }
  int friends_beside_me = 0;
  std::multiset<std::int64_t> my_champions;
  for (const auto& p : game.at("participants").as_array()) {
    if (integer(p.at("teamId")) != my_team) continue;
    // The bool adds 0 or 1 for each teammate who is a friend.
    friends_beside_me += friends.count(puuid_of[integer(p.at("participantId"))]) > 0;
    my_champions.insert(integer(p.at("championId")));
  }
  EXPECT_GE(friends_beside_me, 2);
  EXPECT_LE(friends_beside_me, 4);
  // A multiset compares the champions without regard to order, because participants need not
  // follow the cell order.
  EXPECT_EQ(my_champions, std::multiset<std::int64_t>(sessions.back().begin(), sessions.back().end()));

  // Past the end a new game begins in the lobby; the finished one stays in the history.
  sim.advance();
  EXPECT_EQ(sim.phase(), "Lobby");
  EXPECT_EQ(integer(list_games(sim)[0].at("gameId")), game_id);
}

// With POST set as a custom request and no POSTFIELDS, libcurl sends neither a body nor a
// Content-Length.
TEST(Simulator, ControlTakesAPostWithoutBody) {
  // As `curl -X POST URL` sends it: no Content-Length at all.
  Simulator sim;
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(sim.control_port()) + "/advance";
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "POST");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  EXPECT_EQ(status, 200);
  // A fresh simulator is in None, so one advance reports Lobby.
  EXPECT_EQ(json::parse(body).at("phase").as_string(), "Lobby");
}

TEST(Simulator, SessionAnswersTheClientsNotFoundOutsideChampSelect) {
  Simulator sim;
  struct Case {
    const char* phase;
    long status;
  };
  const Case cases[] = {{"None", 404},      {"Lobby", 404},      {"ReadyCheck", 404},
                        {"ChampSelect", 200}, {"InProgress", 404}, {"EndOfGame", 404},
                        {"Reconnect", 404}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    // set_phase jumps straight to the phase without walking the timeline. The next read confirms
    // the jump.
    sim.set_phase(c.phase);
    EXPECT_EQ(json::parse(get(sim, kPhase).body).as_string(), c.phase);
    Reply r = get(sim, kSession);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(r.body, not_found_outside_champ_select());
    }
  }
}

TEST(Simulator, GameFlowAndEndOfGameStatsNameTheRoundsGame) {
  Simulator sim;
  const std::int64_t game_id = integer(json::parse(sim.state()).at("gameId"));
  // The first round's game id is fixed, so the table can name it.
  ASSERT_EQ(game_id, 7402000000);
  struct Case {
    const char* phase;
    std::int64_t session_game;  // gameData.gameId
    bool teams;                 // gameData.teamOne/teamTwo filled
    bool eog;                   // the stats block answers
  };
  // gameId is 0 before champ select. Both teams fill only from GameStart. The stats block answers
  // only at EndOfGame.
  const Case cases[] = {
      {"None", 0, false, false},           {"Lobby", 0, false, false},
      {"ReadyCheck", 0, false, false},     {"ChampSelect", game_id, false, false},
      {"GameStart", game_id, true, false}, {"InProgress", game_id, true, false},
      {"WaitingForStats", game_id, true, false}, {"EndOfGame", game_id, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    sim.set_phase(c.phase);
    json::value session = get_json(sim, "/lol-gameflow/v1/session");
    EXPECT_EQ(session.at("phase").as_string(), c.phase);
    const auto& data = session.at("gameData");
    EXPECT_EQ(integer(data.at("gameId")), c.session_game);
    // The queue and the map stay the same in every phase.
    EXPECT_EQ(integer(data.at("queue").at("id")), 400);
    EXPECT_EQ(data.at("teamOne").as_array().size(), c.teams ? 5u : 0u);
    EXPECT_EQ(data.at("teamTwo").as_array().size(), c.teams ? 5u : 0u);
    EXPECT_EQ(integer(session.at("map").at("id")), 11);
    if (std::string(c.phase) == "ChampSelect") {
      EXPECT_EQ(integer(get_json(sim, kSession).at("gameId")), game_id);
    }
    Reply eog = get(sim, "/lol-end-of-game/v1/eog-stats-block");
    if (!c.eog) {
      EXPECT_EQ(eog.status, 404) << eog.body;
      continue;
    }
    ASSERT_EQ(eog.status, 200);
    json::value block = json::parse(eog.body);
    EXPECT_EQ(integer(block.at("gameId")), game_id);
    EXPECT_EQ(integer(block.at("gameLength")), 1687);
    EXPECT_EQ(block.at("gameMode").as_string(), "CLASSIC");
    EXPECT_EQ(block.at("localPlayer").at("puuid").as_string(), kPuuid);
    EXPECT_EQ(integer(block.at("localPlayer").at("championId")), 99);
    // mine adds the isPlayerTeam flags, so exactly one team must be marked as the user's.
    std::size_t players = 0, mine = 0;
    for (const auto& t : block.at("teams").as_array()) {
      players += t.at("players").as_array().size();
      mine += t.at("isPlayerTeam").as_bool();
    }
    EXPECT_EQ(players, 10u);
    EXPECT_EQ(mine, 1u);
  }
  // The next round: no game made yet, no stats block.
  sim.set_phase("Lobby");
  // Going back to Lobby starts a new round, so the session shows game id 0 again.
  EXPECT_EQ(integer(get_json(sim, "/lol-gameflow/v1/session").at("gameData").at("gameId")), 0);
  EXPECT_EQ(get(sim, "/lol-end-of-game/v1/eog-stats-block").status, 404);
}

TEST(Simulator, HistoryLagKeepsThePreviousGameFirstForAWhile) {
  SimulatorOptions o;
  // The first two list reads after a game ends still show the previous head, and the third shows
  // the new one.
  o.history_lag = 2;
  Simulator sim(o);
  const std::int64_t before = integer(list_games(sim)[0].at("gameId"));
  sim.set_phase("EndOfGame");
  const std::int64_t finished = integer(json::parse(sim.state()).at("gameId"));
  // The game is known everywhere else at once.
  EXPECT_EQ(get(sim, "/lol-match-history/v1/games/" + std::to_string(finished)).status, 200);
  EXPECT_TRUE(json::parse(sim.state()).at("historyLag").at("lagging").as_bool());
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    json::array games = list_games(sim);
    EXPECT_EQ(integer(games[0].at("gameId")), before);
    EXPECT_EQ(games.size(), 20u);
  }
  EXPECT_EQ(integer(list_games(sim)[0].at("gameId")), finished);
  EXPECT_FALSE(json::parse(sim.state()).at("historyLag").at("lagging").as_bool());

  // By time, set through the control port, for the next game.
  sim.set_history_lag(0, 1.0);
  sim.set_phase("Matchmaking");
  sim.set_phase("EndOfGame");
  const std::int64_t next = integer(json::parse(sim.state()).at("gameId"));
  // Game ids of consecutive rounds differ by one.
  ASSERT_EQ(next, finished + 1);
  // Repeated reads do not end a lag measured by time.
  EXPECT_EQ(integer(list_games(sim)[0].at("gameId")), finished);
  EXPECT_EQ(integer(list_games(sim)[0].at("gameId")), finished);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(integer(list_games(sim)[0].at("gameId")), next);
}

TEST(Simulator, FaultsChangeTheAnswersOfTheirPathOnly) {
  Simulator sim;
  struct Case {
    const char* name;
    SimFault fault;
    std::function<void(const Reply&)> check;
  };
  auto is_json = [](const std::string& body) {
    boost::system::error_code ec;
    json::parse(body, ec);
    return !ec;
  };
  // The unfaulted body is the reference for the prefix, delay and clearing checks.
  const std::string full = get(sim, kSummoner).body;
  const Case cases[] = {
      {"status 500 with a JSON body", {.path = kSummoner, .kind = "status"},
       [&](const Reply& r) {
         EXPECT_EQ(r.status, 500);
         EXPECT_EQ(integer(json::parse(r.body).at("httpStatus")), 500);
       }},
      {"status 404", {.path = kSummoner, .kind = "status", .status = 404},
       [](const Reply& r) { EXPECT_EQ(r.status, 404); }},
      {"close in the middle of the body", {.path = kSummoner, .kind = "close"},
       [&](const Reply& r) {
         // The connection closes before the body is complete, so libcurl reports a partial file.
         // What did arrive must be a prefix of the full body.
         EXPECT_EQ(r.code, CURLE_PARTIAL_FILE);
         EXPECT_LT(r.body.size(), full.size());
         EXPECT_EQ(full.compare(0, r.body.size(), r.body), 0);
       }},
      {"garbage", {.path = kSummoner, .kind = "garbage"},
       [&](const Reply& r) {
         EXPECT_EQ(r.status, 200);
         EXPECT_FALSE(is_json(r.body));
       }},
      {"JSON null", {.path = kSummoner, .kind = "body", .body = "null"},
       [](const Reply& r) {
         EXPECT_EQ(r.status, 200);
         EXPECT_EQ(r.body, "null");
       }},
      {"empty body", {.path = kSummoner, .kind = "body", .body = ""},
       [](const Reply& r) {
         EXPECT_EQ(r.status, 200);
         EXPECT_EQ(r.body, "");
       }},
      {"short delay, then the answer", {.path = kSummoner, .kind = "delay", .ms = 200},
       [&](const Reply& r) {
         EXPECT_EQ(r.status, 200);
         EXPECT_EQ(r.body, full);
       }},
      {"prefix pattern", {.path = "/lol-summoner/*", .kind = "status", .status = 503},
       [](const Reply& r) { EXPECT_EQ(r.status, 503); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets a fault, checks the faulted path, checks another path, clears the fault by
    // path, and checks that the full answer is back.
    sim.set_fault(c.fault);
    c.check(get(sim, kSummoner));
    // Other paths are untouched.
    Reply other = get(sim, kPhase);
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body, "\"None\"");
    sim.clear_fault(c.fault.path);
    EXPECT_EQ(get(sim, kSummoner).body, full);
  }

  // A fault limited to one request, and the log naming the fault it applied.
  sim.clear_requests();
  SimFault once{.path = kSummoner, .kind = "status", .status = 500, .times = 1};
  sim.set_fault(once);
  EXPECT_EQ(get(sim, kSummoner).status, 500);
  EXPECT_EQ(get(sim, kSummoner).status, 200);
  auto log = sim.requests();
  ASSERT_EQ(log.size(), 2u);
  // The log names the kind of fault applied to a request, or an empty string when none was
  // applied.
  EXPECT_EQ(log[0].fault, "status");
  EXPECT_EQ(log[1].fault, "");
}

TEST(Simulator, DelayOutlastsTheClientsTotalTimeout) {
  Simulator sim;
  // A 6000 ms delay is longer than the 5000 ms default total timeout in Request.
  sim.set_fault({.path = kPhase, .kind = "delay", .ms = 6000});
  Reply r = https_get(sim, {kPhase, sim.authorization()});
  EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
  // The server is not stuck: other paths answer at once.
  EXPECT_EQ(get(sim, kSummoner).status, 200);
}

TEST(Simulator, RestartGivesANewPortPasswordProcessAndLockfile) {
  Simulator sim;
  const int old_port = sim.port();
  const std::string old_password = sim.password();
  const std::string old_authorization = sim.authorization();
  const pid_t old_pid = sim.client_pid();
  // After the restart the session is expected to show exactly one picked champion, the state set
  // here.
  sim.set_phase("ChampSelect", true, 3);

  sim.restart();
  EXPECT_NE(sim.port(), old_port);
  EXPECT_NE(sim.password(), old_password);
  EXPECT_NE(sim.client_pid(), old_pid);
  EXPECT_TRUE(process_gone(old_pid));
  // The lockfile holds name, pid, port, password and protocol, separated by colons, and is
  // rewritten with the new values.
  EXPECT_EQ(read_file(sim.lockfile_path()), "LeagueClient:" + std::to_string(sim.client_pid()) +
                                                ":" + std::to_string(sim.port()) + ":" +
                                                sim.password() + ":https");

  // The old password no longer opens the new port; the game goes on where it was.
  EXPECT_EQ(https_get(sim, {kPhase, old_authorization}).status, 401);
  EXPECT_EQ(get(sim, kPhase).body, "\"ChampSelect\"");
  auto champions = my_team_champions(json::parse(get(sim, kSession).body));
  EXPECT_EQ(std::count_if(champions.begin(), champions.end(), [](auto c) { return c > 0; }), 1);

  // The old port is closed.
  CURL* curl = curl_easy_init();
  // A plain handle is enough here, because the connection is refused before TLS begins.
  std::string url = "https://127.0.0.1:" + std::to_string(old_port) + kPhase;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_COULDNT_CONNECT);
  curl_easy_cleanup(curl);
}

TEST(Simulator, CloseTakesTheClientAwayUntilRestart) {
  Simulator sim;
  const pid_t pid = sim.client_pid();
  sim.close_client();
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(fs::exists(sim.lockfile_path()));
  EXPECT_FALSE(fs::exists(sim.exe_path()));
  sim.restart();
  EXPECT_TRUE(fs::exists(sim.lockfile_path()));
  EXPECT_EQ(get(sim, kPhase).status, 200);
}

TEST(Simulator, StandInShowsTheClientsCommandLineInTheProcessTable) {
  for (bool port_in_cmdline : {true, false}) {
    SCOPED_TRACE(port_in_cmdline ? "port on the command line" : "port only in the lockfile");
    SimulatorOptions o;
    o.port_in_cmdline = port_in_cmdline;
    Simulator sim(o);
    const pid_t pid = sim.client_pid();
    const std::string proc = "/proc/" + std::to_string(pid);

    // The kernel keeps 15 characters of the name.
    EXPECT_EQ(read_file(proc + "/comm"), "LeagueClientUx.\n");
    // /proc exe must point at the simulator's executable path.
    EXPECT_EQ(fs::read_symlink(proc + "/exe"), sim.exe_path());

    auto args = proc_cmdline(pid);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], sim.exe_path().string());
    // Every argument after the program path is wrapped in double quotes.
    for (std::size_t i = 1; i < args.size(); ++i) {
      EXPECT_TRUE(args[i].size() >= 2 && args[i].front() == '"' && args[i].back() == '"') << args[i];
    }
    auto has = [&](const std::string& arg) {
      return std::find(args.begin(), args.end(), arg) != args.end();
    };
    EXPECT_TRUE(has("\"--remoting-auth-token=" + sim.password() + "\""));
    EXPECT_EQ(has("\"--app-port=" + std::to_string(sim.port()) + "\""), port_in_cmdline);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    // The joined search also rules out any other form of --app-port when the port is given only in
    // the lockfile.
    EXPECT_EQ(joined.find("--app-port=") != std::string::npos, port_in_cmdline);
    EXPECT_NE(joined.find("\"--riotclient-app-port="), std::string::npos);
    EXPECT_NE(joined.find("\"--riotclient-auth-token="), std::string::npos);

    EXPECT_EQ(read_file(sim.lockfile_path()), "LeagueClient:" + std::to_string(pid) + ":" +
                                                  std::to_string(sim.port()) + ":" +
                                                  sim.password() + ":https");
  }
}

TEST(Simulator, StopsCleanlyAndTakesTheStandInAlong) {
  enum class How { sigterm, sigint, control };
  for (How how : {How::sigterm, How::sigint, How::control}) {
    // The trace shows the method as 0, 1 or 2.
    SCOPED_TRACE(static_cast<int>(how));
    Simulator sim;
    const pid_t pid = sim.client_pid();
    int status = -1;
    if (how == How::control) {
      status = sim.stop();
    } else {
      ::kill(sim.process_id(), how == How::sigterm ? SIGTERM : SIGINT);
      // value_or(-1) makes a wait that gives no status fail the check below.
      status = sim.wait_exit(10000).value_or(-1);
    }
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(process_gone(pid));
    EXPECT_FALSE(fs::exists(sim.lockfile_path()));
    EXPECT_FALSE(fs::exists(sim.exe_path()));
  }
}

TEST(Simulator, StandInEndsWhenTheSimulatorIsKilled) {
  Simulator sim;
  const pid_t pid = sim.client_pid();
  ::kill(sim.process_id(), SIGKILL);
  EXPECT_TRUE(sim.wait_exit(10000).has_value());
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
}

TEST(Simulator, SpeedMovesTheTimelineWithoutControlCalls) {
  SimulatorOptions o;
  o.speed = 2000;  // the whole game in a fraction of a second
  Simulator sim(o);
  // eventually allows about 10 s for the timeline to reach the end at this speed.
  EXPECT_TRUE(eventually([&] { return sim.phase() == "EndOfGame"; }));
  // Without --loop the finished game stays on show.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sim.phase(), "EndOfGame");

  // A held phase does not move.
  sim.set_phase("Matchmaking");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sim.phase(), "Matchmaking");
}

TEST(Simulator, ScenariosServeWhatTheyDescribe) {
  Simulator sim;
  // Friends are read once, under the default scenario, and the friend-other-team case compares
  // against them.
  const std::set<std::string> friends = friend_puuids(sim);
  auto head_game = [&] {
    // endIndex 0 lists only the head game.
    std::int64_t id = integer(list_games(sim, 0).at(0).at("gameId"));
    return get_json(sim, "/lol-match-history/v1/games/" + std::to_string(id));
  };
  // It gives the player object for a participant number, or null when that participant has no
  // identity.
  auto identity_of = [](const json::value& game, std::int64_t number) -> const json::object* {
    for (const auto& i : game.at("participantIdentities").as_array()) {
      if (integer(i.at("participantId")) == number) return &i.at("player").as_object();
    }
    return nullptr;
  };

  struct Case {
    const char* scenario;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"default",
       [&] {
         EXPECT_EQ(get_json(sim, kSummoner).at("displayName").as_string(), "夜半听风");
         EXPECT_EQ(list_games(sim, 19).size(), 20u);
         json::value g = head_game();
         EXPECT_EQ(g.at("participants").as_array().size(), 10u);
         EXPECT_EQ(friends.size(), 6u);
       }},
      {"no-display-name",
       [&] { EXPECT_EQ(get_json(sim, kSummoner).at("displayName").as_string(), ""); }},
      {"out-of-order",
       [&] {
         json::value g = head_game();
         std::vector<std::int64_t> numbers;
         for (const auto& p : g.at("participants").as_array()) {
           numbers.push_back(integer(p.at("participantId")));
         }
         EXPECT_FALSE(std::is_sorted(numbers.begin(), numbers.end()));
       }},
      {"friend-other-team",
       [&] {
         json::value g = head_game();
         int friends_on_200 = 0;
         for (const auto& p : g.at("participants").as_array()) {
           auto* player = identity_of(g, integer(p.at("participantId")));
           if (integer(p.at("teamId")) == 200 &&
               friends.count(player->at("puuid").as_string().c_str())) {
             ++friends_on_200;
           }
         }
         EXPECT_GE(friends_on_200, 1);
       }},
      {"identity-edge",
       [&] {
         // Participant 2 has an empty gameName. Participant 3 lacks gameName but has a
         // summonerName string. Participant 4 lacks both. Participant 5 has no identity at all.
         json::value g = head_game();
         ASSERT_NE(identity_of(g, 2), nullptr);
         EXPECT_EQ(identity_of(g, 2)->at("gameName").as_string(), "");
         EXPECT_FALSE(identity_of(g, 3)->contains("gameName"));
         EXPECT_TRUE(identity_of(g, 3)->at("summonerName").is_string());
         EXPECT_FALSE(identity_of(g, 4)->contains("gameName"));
         EXPECT_FALSE(identity_of(g, 4)->contains("summonerName"));
         EXPECT_EQ(identity_of(g, 5), nullptr);
       }},
      {"arena",
       [&] {
         json::value g = head_game();
         EXPECT_EQ(g.at("gameMode").as_string(), "CHERRY");
         std::map<std::int64_t, int> team_sizes;
         for (const auto& p : g.at("participants").as_array()) ++team_sizes[integer(p.at("teamId"))];
         // 16 players in 8 teams of exactly 2.
         EXPECT_EQ(g.at("participants").as_array().size(), 16u);
         EXPECT_EQ(team_sizes.size(), 8u);
         for (auto [team, size] : team_sizes) EXPECT_EQ(size, 2) << team;
       }},
      {"friends-500",
       [&] {
         Reply r = get(sim, kFriends);
         EXPECT_EQ(r.status, 500);
         EXPECT_EQ(integer(json::parse(r.body).at("httpStatus")), 500);
       }},
      {"no-games",
       [&] {
         json::value list = get_json(sim, matches(19));
         EXPECT_TRUE(list.at("games").at("games").as_array().empty());
       }},
      {"champ-swap",
       [&] {
         // Serving the session brings the swap about. The first read shows the picks before the
         // swap, the second shows the swap, and later reads keep it.
         EXPECT_EQ(sim.phase(), "ChampSelect");
         auto first = my_team_champions(get_json(sim, kSession));
         auto second = my_team_champions(get_json(sim, kSession));
         auto third = my_team_champions(get_json(sim, kSession));
         EXPECT_EQ(first, (std::vector<std::int64_t>{12, 40, 7, 22, 99}));
         EXPECT_EQ(second, (std::vector<std::int64_t>{33, 7, 40, 22, 99}));
         EXPECT_EQ(third, second);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    // The scenarios run in order on one simulator, each set over the previous one.
    sim.set_scenario(c.scenario);
    c.check();
  }

  // The swap also happens on /advance when no session was served in between.
  sim.set_scenario("champ-swap");
  // The scenario is set again and advanced with no session read in between, and the first read
  // already shows the swapped picks.
  sim.advance();
  EXPECT_EQ(my_team_champions(get_json(sim, kSession)),
            (std::vector<std::int64_t>{33, 7, 40, 22, 99}));
}

}  // namespace
