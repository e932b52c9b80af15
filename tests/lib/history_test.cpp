/*
 * Tests the game history store within one process: how a save decides whether to replace a stored
 * game, how a damaged file is read in part and its bytes copied aside once, how read and write
 * failures are put in words, and how settlements and corrections are written back. Each test gets
 * a HistoryTest fixture whose AppState points at game_history.json inside a temporary folder the
 * fixture owns. The tests call the store's functions and then check the file's exact bytes, its
 * write time and the files lying beside it. Small helpers build games, settlements and timestamps.
 * The concurrency tests share the one AppState across threads.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "os/file_lock.hpp"
#include "lib/history.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace tallyfox_lib;
namespace fs = std::filesystem;

namespace {

// Every test starts with no history file: the path is set in the fixture, but nothing is written
// there until a test saves.
class HistoryTest : public ::testing::Test {
protected:
    // `path` is assigned here because member initialization only fills `dir`. The state is pointed
    // at the file before the test body runs, so every store call in a test uses this one file.
    void SetUp() override {
        path = dir / "game_history.json";
        state.set_history_path(path);
    }

    // Binary mode, so tests compare the exact bytes the store wrote, with no newline translation.
    std::string file_text() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Truncates and writes raw bytes. This lets a test plant any document, damaged or not, in the
    // store's place.
    void write_file(const std::string& text) const {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Finds the copies of damaged files by their name prefix. `rfind(prefix, 0) == 0` is a
    // starts-with test.
    std::vector<fs::path> aside_files() const {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("game_history.json.damaged-", 0) == 0)
                out.push_back(e.path());
        return out;
    }

    // Must stay declared before `dir`: members are initialized in declaration order, and `dir` is
    // taken from `temp.path()`.
    tallyfox_test::TempDir temp;
    fs::path dir = temp.path(), path;
    // One state for the whole test. The concurrent tests share it between threads, so they also
    // share its in-process history lock.
    AppState state;
};

// A minimal game with one player who is both friend and self. `accurate` sets `hasAccurateFloors`,
// which the replacement rule looks at. `name` lets a test tell which of two records with the same
// id survived.
GameResult game(std::int64_t id, bool accurate, const std::string& name = "甲") {
    GameResult g;
    g.gameId = id;
    g.gameMode = "ARAM";
    g.hasAccurateFloors = accurate;
    PlayerData p;
    p.summonerName = name;
    p.floor = 1;
    p.isFriend = p.isMe = true;
    g.players.push_back(p);
    return g;
}

// The payer is both in the payer list and scored. A second player has a fixed score. `settledAt`
// starts at 0, and the store fills it with the settling time, as the check against `now_ms` later
// shows.
Settlement settlement(const std::string& payer, double score = 1.5) {
    return Settlement{"classic", "team", {payer}, {{payer, score}, {"另一位", 9}}, 0};
}

// Wall-clock milliseconds since the epoch. This is the unit the tests compare `settledAt` against.
std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// A negative id checks that the key keeps its sign: the file holds exactly one member keyed "-12",
// and a lookup of 12 finds nothing.
TEST_F(HistoryTest, FirstSaveCreatesFileWithOneMember) {
    auto saved = save_to_history(state, game(-12, true));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, SaveOutcome::Stored);
    // The whole file is compared: no whitespace and no other member, just the key and the record's
    // JSON text.
    EXPECT_EQ(file_text(), "{\"-12\":" + to_json_text(game(-12, true)) + "}");
    auto found = find_in_history(state, -12);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, game(-12, true));
    EXPECT_FALSE(find_in_history(state, 12));
}

// A stored accurate record resists only an inaccurate newcomer. The four cases cover every
// combination of the two flags.
TEST_F(HistoryTest, ReplacementRule) {
    struct Case {
        const char* what;
        bool stored_accurate;
        bool new_accurate;
        bool replaced;
    };
    const Case cases[] = {
        {"inaccurate then inaccurate", false, false, true},
        {"inaccurate then accurate", false, true, true},
        {"accurate then accurate", true, true, true},
        {"accurate then inaccurate", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a single stored record, not from the previous case's file.
        fs::remove(path);
        ASSERT_TRUE(save_to_history(state, game(5, c.stored_accurate, "旧")));
        const auto before = file_text();
        // The write time is taken as well as the bytes. A Kept save must not touch the file at
        // all, not even by rewriting the same bytes.
        const auto before_time = fs::last_write_time(path);
        auto saved = save_to_history(state, game(5, c.new_accurate, "新"));
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(*saved, c.replaced ? SaveOutcome::Stored : SaveOutcome::Kept);
        auto found = find_in_history(state, 5);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->players[0].summonerName, c.replaced ? "新" : "旧");
        if (!c.replaced) {
            EXPECT_EQ(file_text(), before);
            EXPECT_EQ(fs::last_write_time(path), before_time);
        }
    }
}

// A damaged file never hides the games that can still be read: each case
// holds game 1 (or not, when its record is the damaged one) and game 3.
TEST_F(HistoryTest, DamagedFilesServeWhatCanBeReadAndKeepTheirOriginalBytes) {
    // Game 1 is the record the cases damage. Game 3 stays intact so a case can show that the rest
    // of the file is still served.
    const std::string one = to_json_text(game(1, true, "甲"));
    const std::string three = to_json_text(game(3, false, "丙"));
    // The rest of the document after game 1's record: a comma, game 3 under key "3", and the
    // closing brace.
    const std::string tail = ",\"3\":" + three + "}";
    // Returns game 1's record with the first occurrence of `from` replaced by `to`, leaving the
    // rest of the text as written.
    auto with_one = [&](const std::string& from, const std::string& to) {
        std::string r = one;
        r.replace(r.find(from), from.size(), to);
        return r;
    };
    // `readable` holds the ids the reader must serve. `unreadable` is the count the notice must
    // carry. It is 0 when every game was read but the file still had bytes it should not.
    struct Case {
        const char* what;
        std::string text;
        std::set<std::int64_t> readable;
        std::size_t unreadable;
    };
    // For example, "cut off inside a record" keeps 5 + one.size() + 25 bytes: `{"1":`, game 1
    // whole, then `,"3":` and 20 bytes of game 3. Game 1 is served and game 3 counts as the one
    // unreadable record.
    const Case cases[] = {
        {"one bad number", "{\"1\":" + with_one("\"floor\":1", "\"floor\":1.5") + tail, {3}, 1},
        {"number out of range", "{\"1\":" + with_one("\"damage\":0", "\"damage\":1e400") + tail, {3}, 1},
        {"record lacks a field", "{\"1\":" + with_one(",\"hasAccurateFloors\":true", "") + tail, {3}, 1},
        {"duplicate member in a record", "{\"1\":" + with_one("\"kills\":0", "\"kills\":0,\"kills\":9") + tail,
         {3}, 1},
        {"invalid UTF-8", "{\"1\":" + with_one("甲", "\xff\xfe") + tail, {3}, 1},
        {"key differs from gameId", "{\"5\":" + one + tail, {3}, 1},
        {"member name abc", "{\"abc\":" + one + tail, {3}, 1},
        {"member name too large", "{\"9223372036854775808\":" + one + tail, {3}, 1},
        {"value not a record", "{\"1\":5" + tail, {3}, 1},
        {"the same game twice", "{\"1\":" + one + ",\"1\":" + with_one("甲", "乙") + tail, {1, 3}, 1},
        {"garbage after the end", "{\"1\":" + one + tail + "x#!", {1, 3}, 0},
        {"two documents", "{\"1\":" + one + "}{\"3\":" + three + "}", {1, 3}, 0},
        {"cut off inside a record", ("{\"1\":" + one + tail).substr(0, one.size() + 30), {1}, 1},
        {"not JSON at all", "hello", {}, 1},
    };
    // Per case, the folder is emptied first, so `aside_files` sees only this case's copy.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<fs::path> old;
        // Paths are gathered before any is removed, so the folder is not changed while it is being
        // iterated.
        for (auto& e : fs::directory_iterator(dir)) old.push_back(e.path());
        for (const auto& f : old) fs::remove(f);
        write_file(c.text);

        // Every command that reads serves the readable games and the notice;
        // reading twice makes one copy of the original bytes.
        for (int pass = 0; pass < 2; ++pass) {
            GameHistory all = read_whole_history(state);
            std::set<std::int64_t> ids;
            for (const auto& [id, g] : all) ids.insert(id);
            EXPECT_EQ(ids, c.readable);
            auto looked = lookup_in_history(state, 3);
            ASSERT_TRUE(looked) << looked.error();
            // Game 3 is found exactly when the case counts it readable. Game 1 may be missing, but
            // game 3 never is in these cases.
            EXPECT_EQ(looked->game.has_value(), c.readable.count(3) == 1);
            // There is a notice even when `unreadable` is 0, as for trailing garbage or two
            // documents.
            ASSERT_EQ(looked->notices.size(), 1u);
            EXPECT_EQ(looked->notices[0].unreadable, c.unreadable);
        }
        if (c.readable.count(1)) {
            // In "the same game twice" the first record under key 1 is served and the second
            // counts as unreadable.
            EXPECT_EQ(read_whole_history(state).at(1), game(1, true, "甲"));
        }
        // A record filed under key 5 whose gameId is 1 is served under neither id.
        EXPECT_FALSE(find_in_history(state, 5));
        auto aside = aside_files();
        // Exactly one copy, even after two reading passes and the lookups in between.
        ASSERT_EQ(aside.size(), 1u);
        std::ifstream in(aside[0], std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(ss.str(), c.text);
        // The notice names the copy by its file name only, not by its full path.
        EXPECT_EQ(history_notices(state).at(0).copy, aside[0].filename().string());

        // The next save writes every readable record and the new one; the
        // copy stays as it was and the notice stands until dismissed.
        std::vector<HistoryNotice> notices;
        // The save hands back the standing notices through the out-parameter, so a caller that
        // only saves still learns of the damage.
        ASSERT_TRUE(save_to_history(state, game(2, false), &notices));
        auto loaded = load_history_checked(path);
        // After the save the file is a whole document again, holding game 2 plus every readable
        // game.
        ASSERT_EQ(loaded.state, HistoryFileState::Readable) << file_text();
        std::set<std::int64_t> ids{2};
        ids.insert(c.readable.begin(), c.readable.end());
        std::set<std::int64_t> stored;
        for (const auto& [id, g] : loaded.games) stored.insert(id);
        EXPECT_EQ(stored, ids);
        // The copy made while reading is not overwritten or duplicated by the save.
        EXPECT_EQ(aside_files().size(), 1u);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].copy, aside[0].filename().string());
        // Dismissing clears the notices. A later lookup then carries none, though the copy stays
        // on disk.
        ASSERT_TRUE(dismiss_history_notices(state));
        EXPECT_TRUE(history_notices(state).empty());
        EXPECT_TRUE(lookup_in_history(state, 2)->notices.empty());
    }
}

// Count 0 switches to a different sentence, for a damaged file from which every game was still
// read. Both sentences name the copy.
TEST_F(HistoryTest, NoticeTextNamesTheCountAndTheCopy) {
    EXPECT_EQ((HistoryNotice{3, "game_history.json.damaged-20261214-2105", {}}).text(),
              "历史记录里有 3 局无法读取，原文件已另存为 game_history.json.damaged-20261214-2105");
    EXPECT_EQ((HistoryNotice{0, "game_history.json.damaged-20261214-2105", {}}).text(),
              "历史记录文件有损坏，对局均已读出，原文件已另存为 game_history.json.damaged-20261214-2105");
}

// A second, different damage (before or after a save) gets its own copy; no
// copy is ever written over.
TEST_F(HistoryTest, EachDamagedFileGetsItsOwnCopy) {
    // The first damage is trailing garbage after a valid document.
    const std::string one = to_json_text(game(1, true));
    write_file("{\"1\":" + one + "}x");
    // This save copies the first damaged file aside and writes games 1 and 2 as a whole document.
    ASSERT_TRUE(save_to_history(state, game(2, true)));
    // A second, different damage: the repaired file plus one byte. Its copy must not land on the
    // first copy's name.
    const std::string first_damage = file_text() + "y";
    write_file(first_damage);
    ASSERT_TRUE(save_to_history(state, game(3, true)));
    auto aside = aside_files();
    ASSERT_EQ(aside.size(), 2u);
    std::set<std::string> kept;
    for (const auto& f : aside) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        kept.insert(ss.str());
    }
    // Both originals are kept byte for byte, one in each copy.
    EXPECT_EQ(kept, (std::set<std::string>{"{\"1\":" + one + "}x", first_damage}));
    // Neither notice was dismissed, so both stand. The file itself holds games 1, 2 and 3.
    EXPECT_EQ(history_notices(state).size(), 2u);
    EXPECT_EQ(load_history(path).size(), 3u);
}

// A file that exists but cannot be read is not damaged: it is named in the
// failure with the reason, left where it is, and never written over.
TEST_F(HistoryTest, ReadErrorsFailEveryOperationAndMoveNothing) {
    // A folder in the file's place: the path exists but cannot be read as a file. This must not be
    // treated as a damaged file.
    fs::create_directory(path);
    std::ofstream(path / "inside", std::ios::binary) << "kept";
    // `u8string` bytes are copied into a `std::string`, so the path is shown as UTF-8 whether the
    // library returns `char8_t` or `char` text.
    const auto shown = path.u8string();
    const std::string expected =
        "无法读取历史记录文件 " + std::string(shown.begin(), shown.end()) + "：该位置是一个文件夹";
    auto looked = lookup_in_history(state, 1);
    ASSERT_FALSE(looked);
    EXPECT_EQ(looked.error(), expected);
    // A sink that ignores whatever it is given. The read must fail before it gets anything.
    struct Reader : HistorySink {
        void restart() override {}
        void take(GameResult&) override {}
    } reader;
    auto read = read_history_games(state, reader);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), expected);
    auto saved = save_to_history(state, game(1, true));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), expected);
    auto settled = settle_in_history(state, 1, settlement("白狐"), false);
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error(), expected);
    auto batch = settle_games_in_history(state, {{1, settlement("白狐"), false}, {2, settlement("白狐"), true}});
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error(), expected);
    bool asked = false;
    // The correction callback must never run, since the stored game could not be read.
    auto updated = update_stored_game(state, 1, [&](const GameResult& g) -> std::optional<GameResult> {
        asked = true;
        return g;
    });
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), expected);
    EXPECT_FALSE(asked);
    // Nothing was moved or copied: the folder and its contents stay where they were.
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(fs::exists(path / "inside"));
    EXPECT_TRUE(aside_files().empty());
}

#ifndef _WIN32
// A symbolic link in the file's place (the history kept on another disk) is
// written through: the link stays, its target holds the games.
TEST_F(HistoryTest, SavesWriteThroughASymbolicLink) {
    // The link's target folder exists, but the target file does not until the first save writes it
    // through the link.
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path target = elsewhere / "games.json";
    // A relative target, resolved against the link's own folder `dir`.
    fs::create_symlink(fs::path("elsewhere") / "games.json", path);  // relative, and missing at first
    ASSERT_TRUE(save_to_history(state, game(1, true)));
    ASSERT_TRUE(save_to_history(state, game(2, false)));
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(load_history(target).size(), 2u);
    EXPECT_TRUE(find_in_history(state, 2));

    // Damaged behind the link: the copy goes beside the link, the link stays.
    const std::string damaged = "{\"1\":" + to_json_text(game(1, true)) + "}x";
    std::ofstream(target, std::ios::binary) << damaged;
    // The copy goes beside the link in `dir`, where `aside_files` looks. The target is rewritten
    // with games 1 and 3, hence size 2.
    ASSERT_TRUE(save_to_history(state, game(3, true)));
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(load_history(target).size(), 2u);
    ASSERT_EQ(aside_files().size(), 1u);
    // Only the target sits in the target's folder: the save left no temporary file there.
    for (auto& e : fs::directory_iterator(elsewhere))
        EXPECT_EQ(e.path().filename().string(), "games.json");  // no temporary file left there
}
#endif

TEST_F(HistoryTest, AcceptedDocuments) {
    // An empty object is an empty history.
    write_file("{}");
    EXPECT_TRUE(load_history(path).empty());
    // An empty file, whitespace alone, and a UTF-8 byte order mark alone are each read as an empty
    // history with no notice.
    for (const char* blank : {"", " \n", "\xef\xbb\xbf"}) {
        write_file(blank);
        EXPECT_TRUE(read_whole_history(state).empty());
        EXPECT_TRUE(history_notices(state).empty());
    }
    // A byte order mark before a document is accepted without a notice.
    write_file("\xef\xbb\xbf{\"3\":" + to_json_text(game(3, true)) + "}");
    EXPECT_EQ(read_whole_history(state).size(), 1u);
    EXPECT_EQ(load_history(path).size(), 1u);
    EXPECT_TRUE(history_notices(state).empty());
    // Trailing whitespace is not damage: the save that follows makes no copy and keeps game 3
    // beside game 4.
    write_file("{\"3\":" + to_json_text(game(3, true)) + "} \t\r\n");
    EXPECT_EQ(load_history(path).size(), 1u);
    ASSERT_TRUE(save_to_history(state, game(4, true)));
    EXPECT_TRUE(aside_files().empty());
    EXPECT_EQ(load_history(path).size(), 2u);
}

// Files the store did not write itself, in several layouts. Each must still keep every record
// through the saves that follow.
TEST_F(HistoryTest, SavesKeepEveryStoredRecordWhateverItsLayout) {
    const std::string a = to_json_text(game(1, true, "甲"));
    const std::string b = to_json_text(game(-2, false, "乙"));
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"compact", "{\"1\":" + a + ",\"-2\":" + b + "}"},
        {"spaced", " {\n \"1\" : " + a + " ,\r\n\t\"-2\":\n" + b + "\n}\n"},
        {"escaped key", "{\"\\u0031\":" + a + ",\"-2\":" + b + "}"},
        {"unknown member inside", "{\"1\":" + a.substr(0, a.size() - 1) + ",\"x\":{\"y\":[1]}}" +
                                      ",\"-2\":" + b + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes over the previous case's file, so its three saves start from exactly
        // this layout.
        write_file(c.text);
        ASSERT_EQ(load_history(path).size(), 2u);
        // The three saves cover the three outcomes in turn: a new id, a replacement of an
        // inaccurate record, and a kept accurate record.
        ASSERT_TRUE(save_to_history(state, game(3, false, "丙")));    // a new game
        ASSERT_TRUE(save_to_history(state, game(-2, true, "乙改")));  // replaces an inaccurate record
        ASSERT_TRUE(save_to_history(state, game(1, false, "甲改")));  // kept: stored one is accurate
        auto loaded = load_history_checked(path);
        ASSERT_EQ(loaded.state, HistoryFileState::Readable) << file_text();
        ASSERT_EQ(loaded.games.size(), 3u);
        EXPECT_EQ(loaded.games.at(1), game(1, true, "甲"));
        EXPECT_EQ(loaded.games.at(-2), game(-2, true, "乙改"));
        EXPECT_EQ(loaded.games.at(3), game(3, false, "丙"));
        EXPECT_TRUE(aside_files().empty());
    }
}

// An AppState with no path set. A save then succeeds as StoreOff rather than failing, and a lookup
// finds nothing.
TEST_F(HistoryTest, EmptyPathTurnsTheStoreOff) {
    AppState off;
    auto saved = save_to_history(off, game(1, true));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, SaveOutcome::StoreOff);
    EXPECT_FALSE(find_in_history(off, 1));
    // The fixture's path is untouched: a store that is off creates no file.
    EXPECT_FALSE(fs::exists(path));
}

// The folder does not exist, so the save cannot write its file, and the error must carry the
// system's reason.
TEST_F(HistoryTest, WriteFailureIsReportedWithTheSystemsReason) {
    state.set_history_path(dir / "missing-folder" / "game_history.json");
    auto saved = save_to_history(state, game(1, true));
    ASSERT_FALSE(saved);
#ifdef _WIN32
    // The system's own text for ERROR_PATH_NOT_FOUND, in the user's language.
    const std::string prefix = "写入文件失败（", suffix = "）";
    // On Windows the reason is checked only for its shape: the prefix, the suffix, non-blank text,
    // no line breaks, and not the errno text.
    const std::string& reason = saved.error();
    ASSERT_GT(reason.size(), prefix.size() + suffix.size()) << reason;
    EXPECT_EQ(reason.substr(0, prefix.size()), prefix) << reason;
    EXPECT_EQ(reason.substr(reason.size() - suffix.size()), suffix) << reason;
    const std::string text = reason.substr(prefix.size(), reason.size() - prefix.size() - suffix.size());
    EXPECT_NE(text.find_first_not_of(" \r\n"), std::string::npos) << reason;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << reason;
    // The generic category reads ERROR_PATH_NOT_FOUND's number as an errno value. Getting that
    // text would mean the Windows code went through the wrong category.
    EXPECT_NE(text, std::generic_category().message(ERROR_PATH_NOT_FOUND)) << "an errno text for a Windows code";
#else
    // On other systems the reason is the ENOENT message, wrapped in the fixed prefix and suffix.
    EXPECT_EQ(saved.error(), "写入文件失败（" + std::generic_category().message(ENOENT) + "）");
#endif
    EXPECT_FALSE(find_in_history(state, 1));
}

#ifdef _WIN32
// Another program (a virus scanner, an editor) holding the history file open
// without sharing it for deletion blocks its replacement: a short hold is
// waited out, a lasting one fails in words with the file as it was.
TEST_F(HistoryTest, HistoryFileHeldOpenByAnotherProgram) {
    struct Case {
        const char* what;
        // With -1 the handle stays open until the save has returned, and the test closes it then.
        int release_after_ms;  // -1: held until the save returned
    };
    const Case cases[] = {{"held for a moment", 200}, {"held for good", -1}};
    std::int64_t id = 1;
    // The first save creates the file, so the handle below can open it with OPEN_EXISTING.
    ASSERT_TRUE(save_to_history(state, game(id++, true)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = file_text();
        // It is shared for reading only, not for deletion, so Windows refuses to rename another
        // file over it while it is open.
        HANDLE held = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        std::thread releaser;
        // The releaser closes the handle after the delay. A save that succeeds must have waited at
        // least that long.
        if (c.release_after_ms >= 0)
            releaser = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.release_after_ms));
                ::CloseHandle(held);
            });
        const auto new_id = id++;
        auto saved = save_to_history(state, game(new_id, true));
        // The handle is closed exactly once: by the releaser, or here when no releaser was
        // started.
        if (releaser.joinable()) releaser.join();
        else ::CloseHandle(held);

        if (c.release_after_ms >= 0) {
            ASSERT_TRUE(saved) << saved.error();
            EXPECT_TRUE(find_in_history(state, new_id));
        } else {
            ASSERT_FALSE(saved);
            // Windows says "access denied" for a rename over an open file, wine "sharing violation".
            EXPECT_TRUE(saved.error() == "没有写入权限" || saved.error() == "文件正被其他程序占用")
                << saved.error();
            // A failed save leaves the file's bytes as they were.
            EXPECT_EQ(file_text(), before);
        }
        // Neither outcome leaves a temporary file in the folder.
        for (auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
}

TEST(SaveFailureReason, WindowsErrorsInWordsAUserUnderstands) {
    struct Case {
        DWORD error;
        // A null reason means the general form: the fixed prefix, the system's text, and the fixed
        // suffix.
        const char* reason;  // null: the system's text in the general form
    };
    const Case cases[] = {
        {ERROR_DISK_FULL, "磁盘空间已满"},
        {ERROR_HANDLE_DISK_FULL, "磁盘空间已满"},
        {1295 /* ERROR_DISK_QUOTA_EXCEEDED */, "磁盘配额已用完"},
        {ERROR_ACCESS_DENIED, "没有写入权限"},
        {ERROR_WRITE_PROTECT, "没有写入权限"},
        {ERROR_SHARING_VIOLATION, "文件正被其他程序占用"},
        {ERROR_LOCK_VIOLATION, "文件正被其他程序占用"},
        {ERROR_FILE_NOT_FOUND, nullptr},
        {ERROR_INVALID_NAME, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto reason = save_failure_reason({static_cast<int>(c.error), std::system_category()});
        if (c.reason) {
            EXPECT_EQ(reason, c.reason);
        } else {
            EXPECT_EQ(reason.rfind("写入文件失败（", 0), 0u) << reason;
            // The system's text between the brackets must not be empty.
            EXPECT_GT(reason.size(), std::string("写入文件失败（）").size()) << reason;
        }
    }
}
#endif

// Only regular files named `game_history.json.tmp-<digits>-<digits>` are swept. An empty number, a
// missing number, a non-digit, a third number, an extra suffix or another base name keeps the
// file.
TEST_F(HistoryTest, NextSaveRemovesOurStaleTemporaryFilesAndNothingElse) {
    struct Case {
        const char* name;
        bool removed;
    };
    const Case cases[] = {
        {"game_history.json.tmp-4242-0", true},
        {"game_history.json.tmp-1-17", true},
        {"game_history.json.tmp-4242-", false},
        {"game_history.json.tmp--1", false},
        {"game_history.json.tmp-abc-1", false},
        {"game_history.json.tmp-1-2.bak", false},
        {"game_history.json.tmp-1-2-3", false},
        {"other.json.tmp-1-2", false},
        {"xgame_history.json.tmp-1-2", false},
        {"game_history.json.lock", false},
        {"game_history.json.unreadable-1700000000000", false},
    };
    ASSERT_TRUE(save_to_history(state, game(1, true)));
    // A killed save leaves a full-size copy.
    const std::string big(1 << 20, 'x');
    for (const auto& c : cases) std::ofstream(dir / c.name, std::ios::binary) << big;
    // Same pattern but not a regular file: left alone.
    fs::create_directory(dir / "game_history.json.tmp-7-7");
#ifndef _WIN32  // symbolic links need a privilege on Windows
    // A link with a sweepable name points at a file that must stay. The later size check shows the
    // target was neither removed nor truncated.
    fs::create_symlink(dir / "game_history.json.unreadable-1700000000000",
                       dir / "game_history.json.tmp-8-8");
#endif

    // The rule keeps the stored record, so this save writes nothing; it still sweeps.
    auto kept = save_to_history(state, game(1, false));
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, SaveOutcome::Kept);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(dir / c.name), !c.removed);
    }
    EXPECT_TRUE(fs::is_directory(dir / "game_history.json.tmp-7-7"));
#ifndef _WIN32
    EXPECT_TRUE(fs::is_symlink(dir / "game_history.json.tmp-8-8"));
#endif
    EXPECT_EQ(fs::file_size(dir / "game_history.json.unreadable-1700000000000"), big.size());
    EXPECT_TRUE(find_in_history(state, 1));
}

TEST_F(HistoryTest, ConcurrentSavesLoseNothing) {
    // 8 threads of 25 saves each on one state. Without locking, their read-modify-write cycles
    // would drop each other's games.
    constexpr int kThreads = 8;
    constexpr int kPerThread = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Half the ids are shared between threads, half are the thread's own.
                const std::int64_t id = (i % 2 == 0) ? i : 1000 * (t + 1) + i;
                // The accuracy flag varies with `(i + t) % 3`. So saves of a shared id mix
                // replacements and kept records.
                EXPECT_TRUE(save_to_history(state, game(id, (i + t) % 3 != 0)));
            }
        });
    }
    for (auto& th : threads) th.join();
    auto loaded = load_history_checked(path);
    ASSERT_EQ(loaded.state, HistoryFileState::Readable);
    std::size_t expected = 0;
    // Even i in 0..24 gives 13 shared ids. Odd i gives 12 ids per thread, for 8 threads. That
    // makes 13 + 96 = 109 games.
    for (int i = 0; i < kPerThread; ++i) expected += (i % 2 == 0) ? 1 : kThreads;
    EXPECT_EQ(loaded.games.size(), expected);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 1; i < kPerThread; i += 2) EXPECT_TRUE(loaded.games.count(1000 * (t + 1) + i));
    // No temporary file is left behind.
    for (auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// User names are often Chinese, and the history sits in the user's folder: the
// path must stay intact through every file operation (on Windows: wide text,
// never the ANSI code page).
TEST_F(HistoryTest, EverythingWorksUnderAFolderWithAChineseName) {
    // Two nested Chinese-named folders, so every part of the path needs wide text on Windows.
    const fs::path user = dir / fs::path(u8"测试用户") / fs::path(u8"数据");
    fs::create_directories(user);
    const fs::path chinese = user / "game_history.json";
    state.set_history_path(chinese);
    // A damaged file and a stale temporary file, so the first save must copy aside and sweep under
    // this path.
    std::ofstream(chinese, std::ios::binary) << "not JSON";
    std::ofstream(user / "game_history.json.tmp-4242-0", std::ios::binary) << "stale";

    ASSERT_TRUE(save_to_history(state, game(1, true, "甲")));
    auto saved = save_to_history(state, game(2, false, "乙"));
    ASSERT_TRUE(saved) << saved.error();

    auto found = find_in_history(state, 2);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, game(2, false, "乙"));
    auto loaded = load_history_checked(chinese);
    ASSERT_EQ(loaded.state, HistoryFileState::Readable);
    EXPECT_EQ(loaded.games.size(), 2u);
    // The lock file is created beside the history under the same Chinese folder.
    EXPECT_TRUE(fs::exists(history_lock_path(chinese)));
    EXPECT_FALSE(fs::exists(user / "game_history.json.tmp-4242-0"));
    int aside = 0;
    for (auto& e : fs::directory_iterator(user)) {
        const auto name = e.path().filename().u8string();
        EXPECT_EQ(name.find(u8".tmp-"), std::u8string::npos);
        // Exactly one copy of the damaged file sits beside the history.
        aside += name.rfind(u8"game_history.json.damaged-", 0) == 0;
    }
    EXPECT_EQ(aside, 1);
    // Nothing landed in a folder of a mangled name beside it.
    std::size_t entries = 0;
    // `dir` holds only the first Chinese folder. A mis-encoded path would have created a second
    // entry.
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(HistoryTest, AGameIsSettledOnceUnlessResettled) {
    ASSERT_TRUE(save_to_history(state, game(5, true)));
    ASSERT_TRUE(save_to_history(state, game(6, false)));

    // `settledAt` must fall between this time and the time after the call.
    const auto before = now_ms();
    auto first = settle_in_history(state, 5, settlement("白狐"), false);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->changed);
    EXPECT_GE(first->settlement.settledAt, before);
    EXPECT_LE(first->settlement.settledAt, now_ms());
    Settlement expected = settlement("白狐");
    // The expected settlement takes the stored time, since only the store knows the moment of
    // settling.
    expected.settledAt = first->settlement.settledAt;
    EXPECT_EQ(first->settlement, expected);
    auto stored = find_in_history(state, 5);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->settlement, expected);
    GameResult unchanged = game(5, true);
    unchanged.settlement = expected;
    // Settling touched nothing but the settlement itself.
    EXPECT_EQ(*stored, unchanged);
    EXPECT_FALSE(find_in_history(state, 6)->settlement);

    // A second settling answers with the stored verdict and writes nothing.
    const auto text = file_text();
    const auto time = fs::last_write_time(path);
    auto again = settle_in_history(state, 5, settlement("山间小鹿"), false);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->changed);
    EXPECT_EQ(again->settlement, expected);
    EXPECT_EQ(file_text(), text);
    EXPECT_EQ(fs::last_write_time(path), time);

    // Resettle replaces the verdict, here with another payer and score, and leaves game 6 as it
    // was.
    auto resettled = settle_in_history(state, 5, settlement("山间小鹿", -3), true);
    ASSERT_TRUE(resettled) << resettled.error();
    EXPECT_TRUE(resettled->changed);
    EXPECT_EQ(resettled->settlement.payers, std::vector<std::string>{"山间小鹿"});
    EXPECT_EQ(find_in_history(state, 5)->settlement, resettled->settlement);
    EXPECT_EQ(find_in_history(state, 6), game(6, false));
}

TEST_F(HistoryTest, SettlingAGameTheFileCannotGiveChangesNothing) {
    // A missing file is a game not in the history. The call creates no file.
    auto missing_file = settle_in_history(state, 5, settlement("白狐"), false);
    ASSERT_FALSE(missing_file);
    EXPECT_EQ(missing_file.error(), kNotInHistory);
    EXPECT_FALSE(fs::exists(path));

    ASSERT_TRUE(save_to_history(state, game(5, true)));
    const auto text = file_text();
    // An unknown id fails the same way even with resettle, and the file keeps its bytes.
    auto unknown = settle_in_history(state, 7, settlement("白狐"), true);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), kNotInHistory);
    EXPECT_EQ(file_text(), text);

    AppState off;
    // A store that is off gives kNotInHistory here. A save gives StoreOff success instead.
    auto store_off = settle_in_history(off, 5, settlement("白狐"), false);
    ASSERT_FALSE(store_off);
    EXPECT_EQ(store_off.error(), kNotInHistory);
}

TEST_F(HistoryTest, ANewRecordOfASettledGameKeepsItsSettlement) {
    struct Layout {
        const char* what;
        // With an escaped key, the record's bytes cannot be copied over: every record is read and
        // written anew.
        bool escaped_key;  // the record's bytes cannot be copied: every record is read and written anew
    } layouts[] = {{"plain file", false}, {"key written with an escape", true}};
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.what);
        // Each layout starts from a fresh file, with game 5 settled and game 8 beside it.
        fs::remove(path);
        ASSERT_TRUE(save_to_history(state, game(5, true, "旧")));
        ASSERT_TRUE(save_to_history(state, game(8, true)));
        ASSERT_TRUE(settle_in_history(state, 5, settlement("白狐"), false));
        const auto settled = find_in_history(state, 5)->settlement;
        if (l.escaped_key) {
            auto text = file_text();
            text.replace(text.find("\"5\":"), 4, "\"\\u0035\":");
            write_file(text);
        }
        // The new record carries no settlement, so it takes over the stored one while its own
        // player data replaces the old.
        ASSERT_TRUE(save_to_history(state, game(5, true, "新")));
        auto stored = find_in_history(state, 5);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->players[0].summonerName, "新");
        EXPECT_EQ(stored->settlement, settled);

        // A record that brings its own settlement replaces it.
        GameResult own = game(5, true, "新");
        own.settlement = settlement("山间小鹿");
        ASSERT_TRUE(save_to_history(state, own));
        EXPECT_EQ(find_in_history(state, 5), own);
        EXPECT_TRUE(find_in_history(state, 8));
    }
}

TEST_F(HistoryTest, RecordIfNewServesTheStoredGame) {
    // The first call stores the game and answers `fresh` with the same game.
    auto first = record_if_new(state, game(5, false, "甲"));
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->fresh);
    EXPECT_EQ(first->record, game(5, false, "甲"));
    const auto text = file_text();

    // Even with accurate floors now: the game was judged once.
    auto second = record_if_new(state, game(5, true, "乙"));
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->fresh);
    EXPECT_EQ(second->record, game(5, false, "甲"));
    EXPECT_EQ(file_text(), text);

    // Callers racing for one game all get the one record that stays.
    std::vector<GameResult> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            auto r = record_if_new(state, game(9, true, "玩家" + std::to_string(i)));
            // A failed call leaves a default-made game in its slot, which then fails the
            // comparison below.
            if (r) got[i] = r->record;
        });
    for (auto& t : threads) t.join();
    const auto kept = find_in_history(state, 9);
    ASSERT_TRUE(kept);
    for (const auto& g : got) EXPECT_EQ(g, *kept);

    // A store that is off records nothing and answers not fresh with the game as given.
    AppState off;
    auto store_off = record_if_new(off, game(5, true, "丙"));
    ASSERT_TRUE(store_off);
    EXPECT_FALSE(store_off->fresh);
    EXPECT_EQ(store_off->record, game(5, true, "丙"));
}

// A damaged file is settled as a save treats it: its bytes are kept aside
// once before anything is written, then every readable record is written
// again with the settlement. Each case holds readable games 1 and 3 (or fewer).
TEST_F(HistoryTest, DamagedFilesAreSettledKeepingEveryReadableGame) {
    const std::string one = to_json_text(game(1, true, "甲"));
    const std::string three = to_json_text(game(3, false, "丙"));
    const std::string four = to_json_text(game(4, false, "丁"));
    struct Case {
        const char* what;
        std::string text;
        std::set<std::int64_t> readable;
    };
    const Case cases[] = {
        {"one bad number", "{\"1\":" + one + ",\"4\":" + four.substr(0, 20) + "1O" + four.substr(20) + ",\"3\":" + three + "}",
         {1, 3}},
        {"key differs from gameId", "{\"1\":" + one + ",\"5\":" + four + ",\"3\":" + three + "}", {1, 3}},
        {"garbage after the end", "{\"1\":" + one + ",\"3\":" + three + "}x#!", {1, 3}},
        {"cut off inside a record", "{\"1\":" + one + ",\"3\":" + three.substr(0, 30), {1}},
        {"not JSON at all", "hello", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<fs::path> old;
        for (auto& e : fs::directory_iterator(dir)) old.push_back(e.path());
        for (const auto& f : old) fs::remove(f);
        write_file(c.text);

        std::vector<HistoryNotice> notices;
        // Games 1, 3 and 4 are settled in one call. The answers come back in request order, one
        // per request.
        auto settled = settle_games_in_history(
            state, {{1, settlement("白狐"), false}, {3, settlement("山间小鹿"), false}, {4, settlement("白狐"), false}},
            &notices);
        ASSERT_TRUE(settled) << settled.error();
        ASSERT_EQ(settled->size(), 3u);
        for (std::int64_t id : {1, 3, 4}) {
            SCOPED_TRACE(id);
            // Maps each id to its place in the request: 1 is first, 3 second, 4 third.
            const auto& answer = (*settled)[id == 1 ? 0 : id == 3 ? 1 : 2];
            if (c.readable.count(id)) {
                ASSERT_TRUE(answer) << answer.error();
                EXPECT_TRUE(answer->changed);
            } else {
                ASSERT_FALSE(answer);
                EXPECT_EQ(answer.error(), kNotInHistory);
            }
        }
        const auto aside = aside_files();
        // With nothing readable there is nothing to settle. The damaged file stays in place and no
        // copy is made.
        if (c.readable.empty()) {
            // Nothing to settle: nothing written, nothing copied.
            EXPECT_EQ(file_text(), c.text);
            EXPECT_TRUE(aside.empty());
            EXPECT_TRUE(notices.empty());
            continue;
        }
        ASSERT_EQ(aside.size(), 1u);
        std::ifstream in(aside[0], std::ios::binary);
        std::stringstream kept;
        kept << in.rdbuf();
        // The copy holds the damaged bytes as they were before anything was written.
        EXPECT_EQ(kept.str(), c.text);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].copy, aside[0].filename().string());

        auto loaded = load_history_checked(path);
        ASSERT_EQ(loaded.state, HistoryFileState::Readable) << file_text();
        std::set<std::int64_t> ids;
        for (const auto& [id, g] : loaded.games) {
            ids.insert(id);
            ASSERT_TRUE(g.settlement);
            GameResult bare = g;
            bare.settlement.reset();
            // Each stored game equals its original apart from the added settlement.
            EXPECT_EQ(bare, id == 1 ? game(1, true, "甲") : game(3, false, "丙"));
        }
        EXPECT_EQ(ids, c.readable);
        EXPECT_EQ(loaded.games.at(1).settlement->payers, std::vector<std::string>{"白狐"});

        // Settled again later: the file is whole now, no second copy is made.
        auto again = settle_in_history(state, 1, settlement("丙"), true, &notices);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(aside_files().size(), 1u);
    }
}

// Many games settled in one step: each answered as settle_in_history would,
// in order, and a game the file does not hold fails alone.
TEST_F(HistoryTest, ManyGamesAreSettledInOneStep) {
    // Game 5 is accurate, and games 6 and 7 are not. Game 6 is settled beforehand so the batch
    // meets an existing verdict.
    for (std::int64_t id : {5, 6, 7}) ASSERT_TRUE(save_to_history(state, game(id, id == 5)));
    ASSERT_TRUE(settle_in_history(state, 6, settlement("旧"), false));
    const auto six = find_in_history(state, 6)->settlement;

    const auto before = now_ms();
    // The requests are answered in order, as settle_in_history would answer them one by one. A
    // repeated id sees the result of its earlier request.
    auto settled = settle_games_in_history(state, {
                                                      {5, settlement("白狐"), false},
                                                      {6, settlement("新"), false},      // settled before: kept
                                                      {99, settlement("白狐"), false},   // not stored
                                                      {5, settlement("山间小鹿"), false},  // named twice: the first stays
                                                      {7, settlement("甲"), false},
                                                      {7, settlement("乙"), true},      // resettled in the same step
                                                  });
    ASSERT_TRUE(settled) << settled.error();
    ASSERT_EQ(settled->size(), 6u);
    const auto& a = *settled;
    ASSERT_TRUE(a[0]);
    EXPECT_TRUE(a[0]->changed);
    EXPECT_GE(a[0]->settlement.settledAt, before);
    ASSERT_TRUE(a[1]);
    EXPECT_FALSE(a[1]->changed);
    EXPECT_EQ(a[1]->settlement, six);
    ASSERT_FALSE(a[2]);
    EXPECT_EQ(a[2].error(), kNotInHistory);
    ASSERT_TRUE(a[3]);
    EXPECT_FALSE(a[3]->changed);
    // The second request for game 5 gets the first request's settlement back, unchanged.
    EXPECT_EQ(a[3]->settlement, a[0]->settlement);
    ASSERT_TRUE(a[4] && a[5]);
    // Game 7 is first settled, then resettled in the same step. The stored verdict is the later
    // one.
    EXPECT_TRUE(a[5]->changed);

    const auto all = load_history(path);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.at(5).settlement, a[0]->settlement);
    EXPECT_EQ(all.at(6).settlement, six);
    EXPECT_EQ(all.at(7).settlement, a[5]->settlement);
    EXPECT_EQ(all.at(7).settlement->payers, std::vector<std::string>{"乙"});
    GameResult bare = all.at(5);
    bare.settlement.reset();
    EXPECT_EQ(bare, game(5, true));

    // Nothing to change: the file keeps its bytes.
    const auto text = file_text();
    const auto time = fs::last_write_time(path);
    // Both games are already settled and neither request resettles, so the file keeps its bytes
    // and write time.
    auto unchanged = settle_games_in_history(state, {{5, settlement("丙"), false}, {6, settlement("丙"), false}});
    ASSERT_TRUE(unchanged);
    EXPECT_FALSE((*unchanged)[0]->changed || (*unchanged)[1]->changed);
    EXPECT_EQ(file_text(), text);
    EXPECT_EQ(fs::last_write_time(path), time);

    AppState off;
    // With the store off, the call itself succeeds, but each game fails alone with kNotInHistory.
    auto store_off = settle_games_in_history(off, {{5, settlement("白狐"), false}});
    ASSERT_TRUE(store_off);
    ASSERT_FALSE(store_off->front());
    EXPECT_EQ(store_off->front().error(), kNotInHistory);
}

// The correction of a stored game is one step under the history locks: while
// `change` runs, neither this process's other threads nor other processes
// get in, so a settlement stored in between waits and is kept.
TEST_F(HistoryTest, AStoredGameIsChangedInOneLockedStep) {
    ASSERT_TRUE(save_to_history(state, game(5, true, "甲")));
    ASSERT_TRUE(save_to_history(state, game(8, false)));
    ASSERT_TRUE(settle_in_history(state, 5, settlement("白狐"), false));

    std::thread settler;
    // It starts as a failure, so a settler that never ran fails the check below.
    Result<SettleOutcome> resettled = fail(FailureKind::Internal, "not run");
    auto updated = update_stored_game(state, 5, [&](const GameResult& stored) -> std::optional<GameResult> {
        EXPECT_EQ(stored.settlement->payers, std::vector<std::string>{"白狐"});
        // Between the read and the save: both locks are held...
        std::async(std::launch::async, [&] {
            EXPECT_FALSE(state.history_lock().try_lock());
            std::error_code ec;
            EXPECT_FALSE(os::FileLock::acquire(history_lock_path(path), ec, std::chrono::milliseconds(0)));
            EXPECT_EQ(ec, std::errc::timed_out);
        }).get();
        // ...and a settlement of the same game lands only after the save.
        settler = std::thread([&] { resettled = settle_in_history(state, 5, settlement("山间小鹿"), true); });
        GameResult corrected = stored;
        corrected.players[0].damage = 777;
        return corrected;
    });
    // It is joined only after update_stored_game has returned. Joining inside the callback would
    // wait for a thread that is itself waiting on the locks the callback holds.
    settler.join();
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_TRUE(updated->changed);
    EXPECT_EQ(updated->record->players[0].damage, 777);
    ASSERT_TRUE(resettled) << resettled.error();
    auto stored = find_in_history(state, 5);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->players[0].damage, 777);
    EXPECT_EQ(stored->settlement, resettled->settlement);
    EXPECT_EQ(find_in_history(state, 8), game(8, false));

    // No change, or no such game: nothing is written.
    const auto text = file_text();
    // Returning the stored game unchanged gives `changed` false, and nothing is written.
    auto same = update_stored_game(state, 5, [](const GameResult& g) -> std::optional<GameResult> { return g; });
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->changed);
    EXPECT_EQ(same->record, stored);
    bool asked = false;
    // For an id not stored, the callback is never called and no record is returned.
    auto missing = update_stored_game(state, 42, [&](const GameResult& g) -> std::optional<GameResult> {
        asked = true;
        return g;
    });
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->record);
    EXPECT_FALSE(asked);
    // Neither call above wrote anything, so the bytes match those taken before them.
    EXPECT_EQ(file_text(), text);
}

