/*
 * Builds the JSON that the simulated client serves for the game-flow session and the end-of-game
 * stats, both derived from one stored match record. Fields are read through lenient accessors: a
 * missing or wrongly typed field becomes 0, an empty string or an empty object, so partial records
 * still yield complete objects. Participants are joined to their player identity by participantId,
 * and every field the record does not hold gets a fixed default. gameflow_session fills team lists
 * only on request, and eog_stats_block groups rows by team and marks the local player by puuid.
 */
#include "game_flow.hpp"

#include <map>
#include <vector>

namespace tallyfox_sim {
namespace {

// Only integer JSON values count; floats, strings and booleans read as 0, the same as a missing
// key.
std::int64_t int_of(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return 0;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(v->get_uint64());
  return 0;
}

std::string text_of(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The static empty object lets a reference be returned for a missing member. A present member's
// result refers into o, so it is valid only while o lives.
const json::object& object_of(const json::object& o, const char* key) {
  static const json::object empty;
  const json::value* v = o.if_contains(key);
  return v && v->is_object() ? v->as_object() : empty;
}

// participantId -> the identity's player object.
std::map<std::int64_t, json::object> players_by_number(const json::object& game) {
  std::map<std::int64_t, json::object> out;
  const json::value* ids = game.if_contains("participantIdentities");
  if (ids == nullptr || !ids->is_array()) return out;
  for (const auto& entry : ids->as_array()) {
    if (!entry.is_object()) continue;
    // An identity without a participantId is stored under key 0, a repeated id keeps the last
    // entry's player, and a missing player object stores {}.
    out[int_of(entry.as_object(), "participantId")] = object_of(entry.as_object(), "player");
  }
  return out;
}

// Returns pointers into game's array, valid only while game is alive and unchanged; entries that
// are not objects are skipped.
std::vector<const json::object*> participants(const json::object& game) {
  std::vector<const json::object*> out;
  const json::value* parts = game.if_contains("participants");
  if (parts == nullptr || !parts->is_array()) return out;
  for (const auto& p : parts->as_array())
    if (p.is_object()) out.push_back(&p.as_object());
  return out;
}

// Only gameMode, id (from queueId) and mapId come from the record; every other field is a fixed
// value.
json::object queue_of(const json::object& game) {
  const std::string mode = text_of(game, "gameMode");
  json::object q;
  q["allowablePremadeSizes"] = json::array{1, 2, 3, 4, 5};
  q["areFreeChampionsAllowed"] = true;
  q["assetMutator"] = "";
  q["category"] = "PvP";
  q["championsRequiredToPlay"] = 20;
  q["description"] = "";
  q["detailedDescription"] = "";
  q["gameMode"] = mode;
  json::object type;
  type["advancedLearningQuests"] = false;
  type["allowTrades"] = true;
  type["banMode"] = "StandardBanStrategy";
  type["banTimerDuration"] = 30;
  type["battleBoost"] = false;
  type["crossTeamChampionPool"] = false;
  type["deathMatch"] = false;
  type["doNotRemove"] = false;
  type["duplicatePick"] = false;
  type["exclusivePick"] = true;
  type["id"] = 18;
  type["learningQuests"] = false;
  type["mainPickTimerDuration"] = 30;
  type["maxAllowableBans"] = 10;
  type["name"] = "DRAFT_STD";
  type["onboardCoopBeginner"] = false;
  type["pickMode"] = "DraftModeSinglePickStrategy";
  type["postPickTimerDuration"] = 32;
  type["reroll"] = false;
  type["teamChampionPool"] = false;
  q["gameTypeConfig"] = std::move(type);
  q["id"] = int_of(game, "queueId");
  q["isRanked"] = false;
  q["isTeamBuilderManaged"] = true;
  q["lastToggledOffTime"] = 0;
  q["lastToggledOnTime"] = 0;
  q["mapId"] = int_of(game, "mapId");
  q["maximumParticipantListSize"] = 5;
  q["minLevel"] = 0;
  q["minimumParticipantListSize"] = 1;
  q["name"] = "";
  q["numPlayersPerTeam"] = 5;
  q["queueAvailability"] = "Available";
  q["removalFromGameAllowed"] = false;
  q["removalFromGameDelayMinutes"] = 0;
  q["shortName"] = "";
  q["showPositionSelector"] = true;
  q["spectatorEnabled"] = false;
  q["type"] = "NORMAL";
  return q;
}

// Only gameMode and id (from mapId) come from the record; the rest are empty or fixed.
json::object map_of(const json::object& game) {
  json::object m;
  m["assets"] = json::object();
  m["categorizedContentBundles"] = json::object();
  m["description"] = "";
  m["gameMode"] = text_of(game, "gameMode");
  m["gameModeName"] = "";
  m["gameModeShortName"] = "";
  m["gameMutator"] = "";
  m["id"] = int_of(game, "mapId");
  m["isRGM"] = false;
  m["mapStringId"] = "";
  m["name"] = "";
  m["perPositionDisallowedSummonerSpells"] = json::object();
  m["perPositionRequiredSummonerSpells"] = json::object();
  m["platformId"] = "";
  m["platformName"] = "";
  json::object props;
  props["suppressRunesMasteriesPerks"] = false;
  m["properties"] = std::move(props);
  return m;
}

// summonerName joins gameName and tagLine with '#', so "A" and "B" give "A#B". With neither
// present it is just "#".
json::object team_member(const json::object& participant, const json::object& player) {
  json::object t;
  t["championId"] = int_of(participant, "championId");
  t["lastSelectedSkinIndex"] = 0;
  t["profileIconId"] = int_of(player, "profileIcon");
  t["puuid"] = text_of(player, "puuid");
  t["selectedPosition"] = "NONE";
  t["selectedRole"] = "";
  t["summonerId"] = int_of(player, "summonerId");
  t["summonerInternalName"] = "";
  t["summonerName"] = text_of(player, "gameName") + "#" + text_of(player, "tagLine");
  t["teamOwner"] = false;
  t["teamParticipantId"] = int_of(participant, "participantId");
  return t;
}

// Renames per-game counters to upper-case keys. WIN is 1 only when "win" is the boolean true; a
// missing value or the text "true" gives 0.
json::object eog_stats(const json::object& stats) {
  json::object s;
  s["ASSISTS"] = int_of(stats, "assists");
  s["CHAMPIONS_KILLED"] = int_of(stats, "kills");
  s["GOLD_EARNED"] = int_of(stats, "goldEarned");
  s["LEVEL"] = int_of(stats, "champLevel");
  s["MINIONS_KILLED"] = int_of(stats, "totalMinionsKilled");
  s["NUM_DEATHS"] = int_of(stats, "deaths");
  s["TOTAL_DAMAGE_DEALT"] = int_of(stats, "totalDamageDealt");
  s["TOTAL_DAMAGE_DEALT_TO_CHAMPIONS"] = int_of(stats, "totalDamageDealtToChampions");
  s["TOTAL_DAMAGE_TAKEN"] = int_of(stats, "totalDamageTaken");
  s["VISION_SCORE"] = int_of(stats, "visionScore");
  s["WIN"] = stats.contains("win") && stats.at("win").is_bool() && stats.at("win").as_bool() ? 1 : 0;
  return s;
}

// items always has seven entries, item0 to item6 in that order, with 0 for any missing slot.
json::object eog_player(std::int64_t game_id, const json::object& participant,
                        const json::object& player, bool local) {
  const json::object& stats = object_of(participant, "stats");
  json::object p;
  p["botPlayer"] = false;
  p["championId"] = int_of(participant, "championId");
  p["championName"] = "";
  p["detectedTeamPosition"] = "";
  p["gameId"] = game_id;
  p["isLocalPlayer"] = local;
  json::array items;
  for (const char* key : {"item0", "item1", "item2", "item3", "item4", "item5", "item6"})
    items.push_back(int_of(stats, key));
  p["items"] = std::move(items);
  p["leaver"] = false;
  p["leaves"] = 0;
  p["level"] = int_of(stats, "champLevel");
  p["losses"] = 0;
  p["profileIconId"] = int_of(player, "profileIcon");
  p["puuid"] = text_of(player, "puuid");
  p["riotIdGameName"] = text_of(player, "gameName");
  p["riotIdTagLine"] = text_of(player, "tagLine");
  p["selectedPosition"] = "";
  p["skinSplashPath"] = "";
  p["spell1Id"] = int_of(participant, "spell1Id");
  p["spell2Id"] = int_of(participant, "spell2Id");
  p["stats"] = eog_stats(stats);
  p["summonerId"] = int_of(player, "summonerId");
  p["summonerName"] = "";
  p["teamId"] = int_of(participant, "teamId");
  p["wins"] = 0;
  return p;
}

}  // namespace

// running and visible are true only in phase "InProgress", and serverIp and serverPort are filled
// only with teams. Without teams, teamOne, teamTwo and playerChampionSelections stay empty arrays,
// while queue and map still come from game.
json::object gameflow_session(const std::string& phase, std::int64_t game_id,
                              const json::object& game, bool with_teams) {
  json::object client;
  client["observerServerIp"] = "";
  client["observerServerPort"] = 0;
  client["running"] = phase == "InProgress";
  client["serverIp"] = with_teams ? "127.0.0.1" : "";
  client["serverPort"] = with_teams ? 5119 : 0;
  client["visible"] = phase == "InProgress";

  json::array team_one, team_two, selections;
  if (with_teams) {
    const auto players = players_by_number(game);
    for (const auto* part : participants(game)) {
      auto it = players.find(int_of(*part, "participantId"));
      // A participant with no matching identity is still listed, with an empty player, so its ids
      // read 0 and its name reads "#".
      const json::object player = it != players.end() ? it->second : json::object();
      // teamId 100 goes to teamOne; every other value, including a missing one read as 0, goes to
      // teamTwo.
      auto& team = int_of(*part, "teamId") == 100 ? team_one : team_two;
      team.push_back(team_member(*part, player));
      json::object pick;
      pick["championId"] = int_of(*part, "championId");
      pick["selectedSkinIndex"] = 0;
      pick["spell1Id"] = int_of(*part, "spell1Id");
      pick["spell2Id"] = int_of(*part, "spell2Id");
      pick["summonerInternalName"] = "";
      // One selection per participant, in the record's participant order, without splitting by
      // team.
      selections.push_back(std::move(pick));
    }
  }
  json::object data;
  data["gameId"] = game_id;
  data["gameName"] = "";
  data["isCustomGame"] = false;
  data["password"] = "";
  data["playerChampionSelections"] = std::move(selections);
  data["queue"] = queue_of(game);
  data["spectatorsAllowed"] = false;
  data["teamOne"] = std::move(team_one);
  data["teamTwo"] = std::move(team_two);

  json::object dodge;
  dodge["dodgeIds"] = json::array();
  dodge["phase"] = "None";
  dodge["state"] = "Invalid";

  json::object session;
  session["gameClient"] = std::move(client);
  session["gameData"] = std::move(data);
  session["gameDodge"] = std::move(dodge);
  session["map"] = map_of(game);
  session["phase"] = phase;
  return session;
}

// The local player is the row whose puuid matches the summoner's. With an empty summoner puuid no
// row matches, so localPlayer stays {} and my_team stays 0. If several rows match, the last one
// wins.
json::object eog_stats_block(std::int64_t game_id, const json::object& game,
                             const json::object& summoner) {
  const std::string me = text_of(summoner, "puuid");
  const auto players = players_by_number(game);
  json::object local;
  std::int64_t my_team = 0;
  // std::map keeps teams ordered by teamId, so 100 comes before 200 in the output whatever the
  // participant order.
  std::map<std::int64_t, json::array> teams;
  for (const auto* part : participants(game)) {
    auto it = players.find(int_of(*part, "participantId"));
    const json::object player = it != players.end() ? it->second : json::object();
    const bool is_me = !me.empty() && text_of(player, "puuid") == me;
    json::object row = eog_player(game_id, *part, player, is_me);
    if (is_me) {
      local = row;
      my_team = int_of(*part, "teamId");
    }
    teams[int_of(*part, "teamId")].push_back(std::move(row));
  }

  json::array team_list;
  for (auto& [team_id, rows] : teams) {
    // A team counts as winning when any of its rows has WIN 1, read back from the stats rows just
    // built.
    bool won = false;
    for (const auto& r : rows)
      won = won || int_of(object_of(r.as_object(), "stats"), "WIN") == 1;
    json::object t;
    t["fullId"] = "";
    t["isBottomTeam"] = team_id == 100;
    // With no local player my_team is 0, so isPlayerTeam is true only for a team whose id reads as
    // 0.
    t["isPlayerTeam"] = team_id == my_team;
    t["isWinningTeam"] = won;
    t["memberStatusString"] = "";
    t["name"] = "";
    t["players"] = std::move(rows);
    t["stats"] = json::object();
    t["tag"] = "";
    t["teamId"] = team_id;
    team_list.push_back(std::move(t));
  }

  json::object eog;
  eog["accountId"] = int_of(summoner, "accountId");
  eog["basePoints"] = 0;
  eog["battleBoostIpEarned"] = 0;
  eog["boostIpEarned"] = 0;
  eog["boostXpEarned"] = 0;
  eog["causedEarlyDefeat"] = false;
  // currentLevel and previousLevel both take summonerLevel, which agrees with leveledUp being
  // false below.
  eog["currentLevel"] = int_of(summoner, "summonerLevel");
  eog["difficulty"] = "";
  eog["earlyDefeatAccomplice"] = false;
  eog["experienceEarned"] = 0;
  eog["experienceTotal"] = int_of(summoner, "xpSinceLastLevel");
  eog["firstWinBonus"] = 0;
  eog["gameEndedInEarlyDefeat"] = false;
  eog["gameId"] = game_id;
  eog["gameLength"] = int_of(game, "gameDuration");
  eog["gameMode"] = text_of(game, "gameMode");
  eog["gameMutators"] = json::array();
  eog["gameType"] = text_of(game, "gameType");
  eog["globalBoostXpEarned"] = 0;
  eog["invalid"] = false;
  eog["ipEarned"] = 0;
  eog["ipTotal"] = 0;
  eog["leveledUp"] = false;
  eog["localPlayer"] = std::move(local);
  eog["loyaltyBoostXpEarned"] = 0;
  eog["missionsXpEarned"] = 0;
  eog["myTeamStatus"] = "";
  eog["newSpells"] = json::array();
  eog["nextLevelXp"] = int_of(summoner, "xpUntilNextLevel");
  eog["preLevelUpExperienceTotal"] = 0;
  eog["preLevelUpNextLevelXp"] = 0;
  eog["previousLevel"] = int_of(summoner, "summonerLevel");
  eog["previousXpTotal"] = 0;
  eog["queueId"] = int_of(game, "queueId");
  eog["queueType"] = "NORMAL";
  eog["ranked"] = false;
  eog["reportGameId"] = game_id;
  // Copied as an object, or {} when the summoner has no rerollPoints object.
  eog["rerollData"] = object_of(summoner, "rerollPoints");
  eog["roomName"] = "";
  eog["roomPassword"] = "";
  eog["rpEarned"] = 0;
  eog["teamBoost"] = nullptr;
  eog["teamEarlySurrendered"] = false;
  eog["teams"] = std::move(team_list);
  eog["timeUntilNextFirstWinBonus"] = 0;
  eog["xbgpBoostXpEarned"] = 0;
  return eog;
}

}  // namespace tallyfox_sim
