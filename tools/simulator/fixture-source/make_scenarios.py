#!/usr/bin/env python3
"""Writes the simulator's scenario folders (../scenarios/*) from the real-shaped templates here.

The templates are real game-client answers with the identities replaced: one participant, one
identity, the top level of a game, a draft champion-select session, the friend list and the
current summoner. Every game, list and session the scenarios serve is built from them, so the
fixtures keep the real answers' members and nesting. The output is deterministic; run this
again after changing it and commit the result.

    python3 tools/simulator/fixture-source/make_scenarios.py
"""
import copy
import datetime
import json
import os
import random
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(os.path.dirname(HERE), "scenarios")


def load(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        return json.load(f)


PARTICIPANT = load("participant.json")
IDENTITY = load("identity.json")
GAME_TOP = load("game.json")
SESSION = load("session.json")
FRIENDS_SAMPLE = load("friends.json")
SUMMONER = load("summoner.json")

PLATFORM = "HN1"
VERSION = "15.18.708.4143"

# The user.
ME = {"gameName": "夜半听风", "tagLine": "86420",
      "puuid": "5a3e4001-0000-4000-8000-000000004001", "summonerId": 2438630000000001}

# The user's friends (the friend list holds exactly these).
FRIENDS = [
    {"gameName": "白狐", "tagLine": "CN1", "puuid": "5a3e5001-0000-4000-8000-000000005001"},
    {"gameName": "山间小鹿", "tagLine": "0520", "puuid": "5a3e5002-0000-4000-8000-000000005002"},
    {"gameName": "阿土", "tagLine": "7777", "puuid": "5a3e5003-0000-4000-8000-000000005003"},
    {"gameName": "七月流火", "tagLine": "HN1", "puuid": "5a3e5004-0000-4000-8000-000000005004"},
    {"gameName": "Quiet Harbor", "tagLine": "EUW", "puuid": "5a3e5005-0000-4000-8000-000000005005"},
    {"gameName": "南城旧梦", "tagLine": "1314", "puuid": "5a3e5006-0000-4000-8000-000000005006"},
]
BAIHU, XIAOLU, ATU, QIYUE, HARBOR, NANCHENG = FRIENDS

STRANGER_NAMES = [
    "清风徐来", "孤独的鱼", "糖醋排骨", "北极星", "一只咸鱼", "风吹麦浪", "长安少年", "不吃香菜",
    "月下独酌", "桃花源记", "江湖夜雨", "星河滚烫", "小笼包", "落日余晖", "蓝色海洋", "追风少年",
    "猫猫头", "橘子汽水", "Snowball Enjoyer", "Tankmaster Flex", "Hexe", "Kalmar",
    "ordinary_potato", "Dunkelheit", "Piccolo Orso", "Mira", "Zeroth Law", "Gromovnik",
]

CHAMPIONS = [1, 7, 11, 12, 17, 21, 22, 24, 25, 32, 33, 35, 37, 40, 51, 53, 54, 55, 64, 81, 86,
             89, 99, 103, 113, 119, 145, 147, 157, 161, 201, 222, 236, 238, 266, 267, 412, 777,
             875, 950]

MODES = {  # gameMode -> (queueId, mapId)
    "ARAM": (450, 12), "CLASSIC": (420, 11), "URF": (900, 11), "KIWI": (2400, 12),
    "CHERRY": (1700, 30),
}

rng = random.Random(20250920)


def stranger(index):
    name = STRANGER_NAMES[index % len(STRANGER_NAMES)]
    return {"gameName": name, "tagLine": str(1000 + index * 37 % 9000),
            "puuid": "5a3e6%03d-0000-4000-8000-00000006%04d" % (index, index)}


def iso(ms):
    t = datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (ms % 1000)


def make_stats(pid, win, kills, deaths, assists, damage, taken, gold, extra=None):
    s = copy.deepcopy(PARTICIPANT["stats"])
    magic = damage * rng.randint(10, 70) // 100
    true_dmg = damage * rng.randint(2, 8) // 100
    s.update({
        "participantId": pid, "win": win, "kills": kills, "deaths": deaths, "assists": assists,
        "totalDamageDealtToChampions": damage,
        "magicDamageDealtToChampions": magic,
        "trueDamageDealtToChampions": true_dmg,
        "physicalDamageDealtToChampions": damage - magic - true_dmg,
        "totalDamageTaken": taken,
        "magicalDamageTaken": taken * 40 // 100,
        "trueDamageTaken": taken * 5 // 100,
        "physicalDamageTaken": taken - taken * 40 // 100 - taken * 5 // 100,
        "goldEarned": gold, "goldSpent": gold - rng.randint(0, 600),
        "totalDamageDealt": damage * rng.randint(3, 5),
        "champLevel": rng.randint(13, 18),
        "totalMinionsKilled": rng.randint(20, 220),
        "largestMultiKill": min(kills, rng.randint(1, 3)) if kills else 0,
        "doubleKills": rng.randint(0, 2) if kills > 4 else 0,
        "killingSprees": kills // 4,
        "visionScore": rng.randint(0, 40),
        "timeCCingOthers": rng.randint(0, 60),
        "totalHeal": rng.randint(500, 15000),
    })
    if extra:
        s.update(extra)
    return s


def random_line(win, mode):
    scale = {"ARAM": 1.0, "KIWI": 1.1, "URF": 1.4, "CLASSIC": 0.8, "CHERRY": 0.6}[mode]
    kills = rng.randint(0, 18)
    deaths = rng.randint(0, 14)
    assists = rng.randint(0, 30)
    damage = int(rng.randint(6000, 52000) * scale)
    taken = int(rng.randint(9000, 48000) * scale)
    gold = rng.randint(7000, 19000)
    if win:
        kills += 2
        gold += 1500
    return kills, deaths, assists, damage, taken, gold


def participant(pid, team_id, champion, stats):
    p = copy.deepcopy(PARTICIPANT)
    p["participantId"] = pid
    p["teamId"] = team_id
    p["championId"] = champion
    p["spell1Id"], p["spell2Id"] = rng.choice([(4, 32), (4, 14), (4, 7), (4, 12), (4, 3)])
    p["stats"] = stats
    p["timeline"]["participantId"] = pid
    return p


def identity(pid, who):
    i = copy.deepcopy(IDENTITY)
    i["participantId"] = pid
    pl = i["player"]
    pl["currentPlatformId"] = PLATFORM
    pl["platformId"] = PLATFORM
    pl["gameName"] = who["gameName"]
    pl["tagLine"] = who["tagLine"]
    pl["puuid"] = who["puuid"]
    pl["summonerName"] = ""
    pl["summonerId"] = who.get("summonerId", 3100000000000000 + int(who["puuid"][-4:], 16))
    pl["profileIcon"] = who.get("profileIcon", 29 + int(who["puuid"][-3:], 16) % 5000)
    return i


def teams_block(team_ids, winners):
    out = []
    for t in team_ids:
        block = {"bans": [], "baronKills": 0, "dominionVictoryScore": 0, "dragonKills": 0,
                 "firstBaron": False, "firstBlood": t in winners, "firstDargon": False,
                 "firstInhibitor": t in winners, "firstTower": t in winners, "hordeKills": 0,
                 "inhibitorKills": 1 if t in winners else 0, "riftHeraldKills": 0, "teamId": t,
                 "towerKills": rng.randint(5, 9) if t in winners else rng.randint(0, 4),
                 "vilemawKills": 0, "win": "Win" if t in winners else "Fail"}
        out.append(block)
    return out


def game_shell(game_id, mode, created, duration):
    g = copy.deepcopy(GAME_TOP)
    queue, map_id = MODES[mode]
    if mode == "CLASSIC":
        queue = rng.choice([400, 420, 440])
    g.update({"gameId": game_id, "gameMode": mode, "queueId": queue, "mapId": map_id,
              "gameCreation": created, "gameCreationDate": iso(created),
              "gameDuration": duration, "gameVersion": VERSION, "platformId": PLATFORM,
              "gameType": "MATCHED_GAME", "endOfGameResult": "GameComplete"})
    return g


def five_v_five(game_id, mode, created, duration, roster, champions=None, lines=None,
                winner=None):
    """roster: 10 players; participants 1-5 are team 100, 6-10 team 200."""
    g = game_shell(game_id, mode, created, duration)
    winner = winner if winner is not None else rng.choice([100, 200])
    champs = champions or rng.sample(CHAMPIONS, 10)
    parts, idents = [], []
    for n, who in enumerate(roster, start=1):
        team = 100 if n <= 5 else 200
        line = lines[n - 1] if lines else random_line(team == winner, mode)
        parts.append(participant(n, team, champs[n - 1], make_stats(n, team == winner, *line)))
        idents.append(identity(n, who))
    g["participantIdentities"] = idents
    g["participants"] = parts
    g["teams"] = teams_block([100, 200], {winner})
    return g


def arena(game_id, created, duration, roster, my_subteam_mate=None):
    """16 players in 8 two-player teams; team k is teamId 100*k, playerSubteamId k."""
    g = game_shell(game_id, "CHERRY", created, duration)
    champs = rng.sample(CHAMPIONS, 16)
    placements = list(range(1, 9))
    rng.shuffle(placements)
    parts, idents = [], []
    for n, who in enumerate(roster, start=1):
        sub = (n + 1) // 2
        place = placements[sub - 1]
        line = random_line(place <= 4, "CHERRY")
        extra = {"playerSubteamId": sub, "subteamPlacement": place,
                 "playerAugment1": rng.randint(1, 400), "playerAugment2": rng.randint(1, 400),
                 "playerAugment3": rng.randint(1, 400), "playerAugment4": rng.randint(1, 400)}
        parts.append(participant(n, 100 * sub, champs[n - 1],
                                 make_stats(n, place <= 4, *line, extra=extra)))
        idents.append(identity(n, who))
    g["participantIdentities"] = idents
    g["participants"] = parts
    teams = teams_block([100 * k for k in range(1, 9)],
                        {100 * (placements.index(1) + 1)})
    g["teams"] = teams
    return g


def history_roster(index, friends_wanted):
    """Ten players with the user on a random team and `friends_wanted` friends beside them."""
    slots = list(range(10))
    me_slot = rng.choice(slots)
    my_team = [s for s in slots if (s < 5) == (me_slot < 5) and s != me_slot]
    friend_slots = rng.sample(my_team, friends_wanted)
    friends = rng.sample(FRIENDS, friends_wanted)
    roster = []
    for s in slots:
        if s == me_slot:
            roster.append(ME)
        elif s in friend_slots:
            roster.append(friends[friend_slots.index(s)])
        else:
            roster.append(stranger(index * 10 + s))
    return roster


def arena_roster(index, mate):
    roster = [stranger(index * 20 + s) for s in range(16)]
    me_slot = rng.choice(range(0, 16, 2))
    roster[me_slot] = ME
    roster[me_slot + 1] = mate
    return roster


# ---------------------------------------------------------------------------------------------
# default scenario

HEAD_CREATED = 1758364812345  # 2025-09-20, the most recent game of the stored history
HISTORY_MODES = ["ARAM", "ARAM", "CLASSIC", "ARAM", "KIWI", "ARAM", "CLASSIC", "URF", "ARAM",
                 "CHERRY", "ARAM", "CLASSIC", "ARAM", "KIWI", "CLASSIC", "ARAM", "URF",
                 "CLASSIC", "ARAM", "ARAM"]


def default_history():
    games = []
    game_id = 7401234567
    created = HEAD_CREATED
    for i, mode in enumerate(HISTORY_MODES):
        duration = {"ARAM": (900, 1500), "KIWI": (800, 1300), "URF": (900, 1500),
                    "CLASSIC": (1300, 2300), "CHERRY": (1100, 1500)}[mode]
        length = rng.randint(*duration)
        if mode == "CHERRY":
            g = arena(game_id, created, length, arena_roster(i, BAIHU))
        else:
            g = five_v_five(game_id, mode, created, length,
                            history_roster(i, rng.choice([0, 1, 2, 2, 3, 3, 4])))
        games.append(g)
        game_id -= rng.randint(40, 900)
        created -= rng.randint(40, 600) * 60 * 1000 + length * 1000
    return games


# The game the timeline plays. Cell c of the user's side is participant CELL_TO_PID[c], so the
# pick floors (cell + 1) differ from the positions: by participant number 1..5 they are
# 2, 4, 1, 5, 3.
TIMELINE_ID = 7402000000
CELL_TO_PID = [3, 1, 5, 2, 4]
TIMELINE_ROSTER = [BAIHU, ME, XIAOLU, QIYUE,
                   {"gameName": "糖醋排骨", "tagLine": "6688",
                    "puuid": "5a3e6900-0000-4000-8000-000000069000"}] + [
    {"gameName": n, "tagLine": str(2000 + i),
     "puuid": "5a3e7%03d-0000-4000-8000-00000007%04d" % (i, i)}
    for i, n in enumerate(["江湖夜雨", "星河滚烫", "落日余晖", "追风少年", "橘子汽水"])]
# Champions by participant number 1..10.
TIMELINE_CHAMPS = [40, 99, 12, 7, 22, 64, 157, 103, 236, 412]
# Lines by participant: kills, deaths, assists, damage, taken, gold.
TIMELINE_LINES = [
    (2, 6, 21, 9870, 18230, 9120),
    (9, 4, 12, 31250, 16720, 13870),
    (1, 8, 17, 7640, 35410, 8950),
    (12, 5, 6, 28710, 19880, 14210),
    (7, 7, 9, 24120, 21340, 12760),
    (6, 6, 8, 20110, 29870, 12020),
    (10, 7, 5, 26980, 22150, 13330),
    (5, 8, 9, 18890, 17600, 11240),
    (8, 6, 7, 23140, 18340, 12880),
    (0, 6, 15, 6020, 27110, 8120),
]


def timeline_game():
    g = five_v_five(TIMELINE_ID, "CLASSIC", HEAD_CREATED + 3600_000, 1687, TIMELINE_ROSTER,
                    champions=TIMELINE_CHAMPS, lines=TIMELINE_LINES, winner=100)
    g["queueId"] = 400
    return g


def session_template(my_side, local_cell, their_count=5):
    """The draft session with nothing chosen yet. my_side: for cells 0..4, a player or None."""
    s = copy.deepcopy(SESSION)
    s["gameId"] = 0
    s["localPlayerCellId"] = local_cell
    s["id"] = "5a3e0c5e-0000-4000-8000-00000000c5e1"
    for group in s["actions"]:
        for a in group:
            if a["type"] == "pick":
                a["championId"] = 0
                a["completed"] = False
                a["isInProgress"] = False
    s["actions"][2][0]["isInProgress"] = True
    template = s["myTeam"][0]
    s["myTeam"] = []
    for cell, who in enumerate(my_side):
        m = copy.deepcopy(template)
        m.update({"cellId": cell, "championId": 0, "championPickIntent": 0,
                  "gameName": who["gameName"], "tagLine": who["tagLine"], "puuid": who["puuid"],
                  "selectedSkinId": 0, "summonerId": 3139690000000000 + cell,
                  "assignedPosition": ["top", "jungle", "middle", "bottom", "utility"][cell]})
        s["myTeam"].append(m)
    for m in s["theirTeam"]:
        m["championId"] = 0
    s["theirTeam"] = s["theirTeam"][:their_count]
    return s


def default_champ_select():
    my_side = [TIMELINE_ROSTER[pid - 1] for pid in CELL_TO_PID]
    local_cell = CELL_TO_PID.index(2)
    champ_of_cell = {c: TIMELINE_CHAMPS[pid - 1] for c, pid in enumerate(CELL_TO_PID)}
    for c in range(5, 10):
        champ_of_cell[c] = TIMELINE_CHAMPS[c]
    # The draft's pick order: 1-2-2-2-2-1, blue side first.
    order = [0, 5, 6, 1, 2, 7, 8, 3, 4, 9]
    steps = [[{"cellId": c, "championId": champ_of_cell[c]}] for c in order]
    return {"advanceOnRequest": False, "session": session_template(my_side, local_cell),
            "steps": steps}


def summoner(display_name):
    s = copy.deepcopy(SUMMONER)
    s.update({"displayName": display_name, "gameName": ME["gameName"], "tagLine": ME["tagLine"],
              "puuid": ME["puuid"], "summonerId": ME["summonerId"],
              "accountId": ME["summonerId"], "internalName": "", "summonerLevel": 212})
    return s


def friend_list():
    online, offline = FRIENDS_SAMPLE
    out = []
    for i, f in enumerate(FRIENDS):
        e = copy.deepcopy(online if i % 2 == 0 else offline)
        jid = f["puuid"] + "@hn1.pvp.net"
        e.update({"gameName": f["gameName"], "gameTag": f["tagLine"], "name": f["gameName"],
                  "puuid": f["puuid"], "id": jid, "pid": jid, "platformId": PLATFORM,
                  "summonerId": 3100000000000001 + i})
        if e.get("lol"):
            e["lol"] = dict(e["lol"], puuid=f["puuid"])
        out.append(e)
    return out


# ---------------------------------------------------------------------------------------------
# writing


def write(path, value, compact=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        if compact:
            json.dump(value, f, ensure_ascii=False, separators=(",", ":"))
        else:
            json.dump(value, f, ensure_ascii=False, indent=1)
        f.write("\n")


def scenario(name, meta, files=None, games=(), history=None):
    d = os.path.join(OUT, name)
    if os.path.isdir(d):
        shutil.rmtree(d)
    write(os.path.join(d, "scenario.json"), meta)
    for fname, value in (files or {}).items():
        write(os.path.join(d, fname), value, compact=fname.endswith("game.json"))
    for g in games:
        write(os.path.join(d, "games", "%d.json" % g["gameId"]), g, compact=True)
    if history is not None:
        write(os.path.join(d, "match-history.json"),
              {"accountId": ME["summonerId"], "platformId": PLATFORM, "games": history})


def edge_game(game_id, offset_minutes=45):
    return game_id, HEAD_CREATED + offset_minutes * 60 * 1000


def main():
    history = default_history()
    ids = [g["gameId"] for g in history]
    scenario("default", {
        "description": "20 games of history, the user 夜半听风 (displayName set) with six friends; "
                       "the timeline plays a draft game (Chinese names, three friends on the "
                       "user's team) that joins the history at EndOfGame",
        "startPhase": "None",
    }, {
        "current-summoner.json": summoner(ME["gameName"]),
        "friends.json": friend_list(),
        "champ-select.json": default_champ_select(),
        "timeline-game.json": timeline_game(),
        "queues.json": queue_table(),
    }, history, ids)

    scenario("no-display-name", {
        "description": "as default, but displayName is \"\" as recent clients send it",
        "base": "default",
    }, {"current-summoner.json": summoner("")})

    # Participants listed out of number order, identities in yet another order.
    gid, created = edge_game(7401300001)
    roster = [ME, BAIHU, stranger(501), ATU, stranger(502)] + [stranger(503 + i) for i in range(5)]
    g = five_v_five(gid, "ARAM", created, 1234, roster)
    part_order = [4, 2, 5, 1, 3, 9, 7, 10, 6, 8]
    ident_order = [3, 1, 4, 10, 2, 5, 8, 6, 9, 7]
    g["participants"] = [g["participants"][n - 1] for n in part_order]
    g["participantIdentities"] = [g["participantIdentities"][n - 1] for n in ident_order]
    scenario("out-of-order", {
        "description": "the most recent game lists participants (4,2,5,1,3,9,7,10,6,8) and "
                       "identities out of number order; user is participant 1, friends 2 and 4",
        "base": "default",
    }, games=[g], history=[gid] + ids[:19])

    gid, created = edge_game(7401300002)
    roster = [ME, BAIHU, stranger(511), stranger(512), stranger(513),
              XIAOLU, stranger(514), ATU, stranger(515), stranger(516)]
    g = five_v_five(gid, "ARAM", created, 1333, roster)
    scenario("friend-other-team", {
        "description": "the most recent game has friend 白狐 on the user's team (participants "
                       "1-5) and friends 山间小鹿 (6) and 阿土 (8) on the other team",
        "base": "default",
    }, games=[g], history=[gid] + ids[:19])

    gid, created = edge_game(7401300003)
    roster = [ME, ATU, stranger(521), stranger(522), stranger(523)] + [
        stranger(524 + i) for i in range(5)]
    g = five_v_five(gid, "ARAM", created, 1111, roster)
    ids_ = g["participantIdentities"]
    ids_[1]["player"]["gameName"] = ""               # 2: friend 阿土, gameName empty
    ids_[1]["player"]["summonerName"] = "旧时光"
    del ids_[2]["player"]["gameName"]                # 3: only summonerName
    ids_[2]["player"]["summonerName"] = "只有召唤师名"
    del ids_[3]["player"]["gameName"]                # 4: neither name
    del ids_[3]["player"]["summonerName"]
    del ids_[4]                                      # 5: no identity at all
    scenario("identity-edge", {
        "description": "the most recent game: participant 2 (friend 阿土) has gameName \"\" "
                       "and summonerName \"旧时光\", 3 has only summonerName \"只有召唤师名\", 4 "
                       "has neither, 5 has no identity; the user is participant 1",
        "base": "default",
    }, games=[g], history=[gid] + ids[:19])

    gid, created = edge_game(7401300004)
    g = arena(gid, created, 1290, arena_roster(97, BAIHU))
    scenario("arena", {
        "description": "the most recent game is Arena (CHERRY): 16 players in 8 two-player "
                       "teams (teamId 100..800, playerSubteamId 1..8); the user's partner is "
                       "friend 白狐",
        "base": "default",
    }, games=[g], history=[gid] + ids[:19])

    scenario("friends-500", {
        "description": "as default, but /lol-chat/v1/friends answers 500 with a JSON body",
        "base": "default",
        "overrides": {"/lol-chat/v1/friends": {"status": 500, "body": {
            "errorCode": "RPC_ERROR", "httpStatus": 500, "implementationDetails": {},
            "message": "Error retrieving friends"}}},
    })

    scenario("no-games", {
        "description": "as default, but the match history holds no game (an empty games array) "
                       "until the timeline finishes one",
        "base": "default",
    }, history=[])

    # A champion swap: before, cells 0-4 hold 12, 40, 7, 22, 99; the next state has cell 0
    # changed to 33 and cells 1 and 2 traded (7, 40).
    swap_roster = [stranger(531), ATU, ME, BAIHU, stranger(532)]
    before = [12, 40, 7, 22, 99]
    after = [33, 7, 40, 22, 99]
    steps = [[{"cellId": c, "championId": before[c]}] for c in range(5)]
    steps.append([{"cellId": 0, "championId": 33}, {"cellId": 1, "championId": 7},
                  {"cellId": 2, "championId": 40}])
    session = session_template(swap_roster, 2)
    roster = swap_roster + [stranger(533 + i) for i in range(5)]
    swap_game = five_v_five(TIMELINE_ID, "CLASSIC", HEAD_CREATED + 3600_000, 1502, roster,
                            champions=after + [64, 157, 103, 236, 412], winner=200)
    swap_game["queueId"] = 400
    scenario("champ-swap", {
        "description": "starts in ChampSelect with cells 0-4 holding 12, 40, 7, 22, 99 (user in "
                       "cell 2); once that session has been served (or on /advance) cell 0 "
                       "changes to 33 and cells 1 and 2 trade: 33, 7, 40, 22, 99",
        "base": "default",
        "startPhase": "ChampSelect",
        "startPicks": 5,
    }, {
        "champ-select.json": {"advanceOnRequest": True, "session": session, "steps": steps},
        "timeline-game.json": swap_game,
    })

    queue_scenarios(ids)


# ---------------------------------------------------------------------------------------------
# the client's queue table and the queues of 2025-2026

# id -> (localised name, gameMode, mapId, players per team, category, type). The client keeps
# queues without a name (tutorials, retired events) in the same table.
QUEUES = {
    0: ("", "CLASSIC", 11, 5, "Custom", "CUSTOM"),
    400: ("匹配模式（征召）", "CLASSIC", 11, 5, "PvP", "NORMAL"),
    420: ("排位赛 单排/双排", "CLASSIC", 11, 5, "PvP", "RANKED_SOLO_5x5"),
    430: ("匹配模式（自选）", "CLASSIC", 11, 5, "PvP", "NORMAL"),
    440: ("排位赛 灵活组排", "CLASSIC", 11, 5, "PvP", "RANKED_FLEX_SR"),
    450: ("极地大乱斗", "ARAM", 12, 5, "PvP", "ARAM_UNRANKED_5x5"),
    480: ("快速模式", "SWIFTPLAY", 11, 5, "PvP", "SWIFTPLAY"),
    490: ("快速匹配", "CLASSIC", 11, 5, "PvP", "QUICKPLAY"),
    900: ("无限火力", "URF", 11, 5, "PvP", "URF"),
    1700: ("斗魂竞技场", "CHERRY", 30, 2, "PvP", "CHERRY"),
    1750: ("斗魂竞技场 三人组", "CHERRY", 30, 3, "PvP", "CHERRY_TRIOS"),
    2000: ("", "TUTORIAL", 11, 5, "VersusAi", "TUTORIAL_MODULE_1"),
    2300: ("激斗峡谷", "BRAWL", 35, 5, "PvP", "BRAWL"),
    2400: ("海克斯大乱斗", "KIWI", 12, 5, "PvP", "KIWI"),
}


def queue_table():
    """GET /lol-game-queues/v1/queues: every queue the client knows, in the client's members."""
    out = []
    for qid, (name, mode, map_id, per_team, category, qtype) in QUEUES.items():
        out.append({
            "allowablePremadeSizes": list(range(1, per_team + 1)) if qid else [],
            "areFreeChampionsAllowed": True,
            "assetMutator": "",
            "category": category,
            "championsRequiredToPlay": 0 if qid in (0, 2000) else (20 if "RANKED" in qtype else 1),
            "description": name,
            "detailedDescription": "",
            "gameMode": mode,
            "gameTypeConfig": {"id": 1 if mode != "CHERRY" else 33, "name": "GAME_CFG_PICK_BLIND"
                               if qid in (430, 450, 900, 2400) else "GAME_CFG_DRAFT_STD"},
            "id": qid,
            "isBotHonoringAllowed": False,
            "isCustom": qid == 0,
            "isRanked": "RANKED" in qtype,
            "isTeamBuilderManaged": qid != 0,
            "lastToggledOffTime": 0,
            "lastToggledOnTime": 1735689600000 if qid in (480, 490, 1750, 2300, 2400) else 0,
            "mapId": map_id,
            "maxDivisionForPremadeSize2": "",
            "maxTierForPremadeSize2": "",
            "maximumParticipantListSize": per_team,
            "minLevel": 0 if qid in (0, 2000) else 10,
            "minimumParticipantListSize": 1,
            "name": name,
            "numPlayersPerTeam": per_team,
            "queueAvailability": "Available",
            "queueRewards": {"isChampionPointsEnabled": qid != 0, "isIpEnabled": True,
                             "isXpEnabled": qid != 0, "partySizeIpRewards": []},
            "removalFromGameAllowed": False,
            "removalFromGameDelayMinutes": 0,
            "shortName": name,
            "showPositionSelector": qid in (400, 420, 440, 490),
            "spectatorEnabled": qid != 2000,
            "type": qtype,
        })
    return out


def arena_trios(game_id, created, duration, roster):
    """18 players in 6 three-player teams; team k is teamId 100*k, playerSubteamId k."""
    g = game_shell(game_id, "CHERRY", created, duration)
    g["queueId"] = 1750
    champs = rng.sample(CHAMPIONS, 18)
    placements = list(range(1, 7))
    rng.shuffle(placements)
    parts, idents = [], []
    for n, who in enumerate(roster, start=1):
        sub = (n + 2) // 3
        place = placements[sub - 1]
        line = random_line(place <= 3, "CHERRY")
        extra = {"playerSubteamId": sub, "subteamPlacement": place,
                 "playerAugment1": rng.randint(1, 400), "playerAugment2": rng.randint(1, 400),
                 "playerAugment3": rng.randint(1, 400), "playerAugment4": rng.randint(1, 400)}
        parts.append(participant(n, 100 * sub, champs[n - 1],
                                 make_stats(n, place <= 3, *line, extra=extra)))
        idents.append(identity(n, who))
    g["participantIdentities"] = idents
    g["participants"] = parts
    g["teams"] = teams_block([100 * k for k in range(1, 7)], {100 * (placements.index(1) + 1)})
    return g


def queue_games():
    """One game of each queue of 2025-2026, most recent first, each with friends beside the user."""
    games = []
    created = HEAD_CREATED + 2 * 3600_000
    game_id = 7401400007
    plan = [(2400, "KIWI"), (2300, "BRAWL"), (490, "CLASSIC"), (480, "SWIFTPLAY"),
            (1750, "CHERRY"), (1700, "CHERRY"), (400, "CLASSIC")]
    for i, (queue, mode) in enumerate(plan):
        length = rng.randint(900, 1500)
        if queue == 1750:
            roster = [stranger(600 + s) for s in range(18)]
            roster[6:9] = [BAIHU, ME, XIAOLU]
            g = arena_trios(game_id, created, length, roster)
        elif queue == 1700:
            g = arena(game_id, created, length, arena_roster(60 + i, QIYUE))
        else:
            # The shell and the lines of a known mode; the game then says its own mode.
            shell_mode = "KIWI" if mode == "KIWI" else "CLASSIC"
            g = five_v_five(game_id, shell_mode, created, length, history_roster(70 + i, 2))
            g["gameMode"] = mode
            g["mapId"] = QUEUES[queue][2]
        g["queueId"] = queue
        games.append(g)
        game_id -= 1
        created -= (length + rng.randint(120, 900)) * 1000
    return games


def queue_scenarios(ids):
    games = queue_games()
    scenario("queues-2025", {
        "description": "the seven most recent games are one of each queue of 2025-2026: ARAM "
                       "Mayhem 2400 (KIWI), Brawl 2300 (BRAWL), Quickplay 490, Swiftplay 480 "
                       "(SWIFTPLAY), Arena for teams of three 1750 (user with 白狐 and 山间小鹿), "
                       "Arena 1700, normal draft 400; the queue table names them in Chinese",
        "base": "default",
    }, games=games, history=[g["gameId"] for g in games] + ids[:13])
    scenario("no-queue-table", {
        "description": "as queues-2025, but /lol-game-queues/v1/queues answers 404 (a client "
                       "without a queue table): games are named by their mode",
        "base": "queues-2025",
        "overrides": {"/lol-game-queues/v1/queues": {"status": 404, "body": {
            "errorCode": "RPC_ERROR", "httpStatus": 404, "implementationDetails": {},
            "message": "Invalid URI format"}}},
    })


if __name__ == "__main__":
    main()
