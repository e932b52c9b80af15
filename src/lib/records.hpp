#pragma once
// The game records that travel to the page and into the history file. Their
// JSON keys, order and forms are listed once, in record_schema.hpp: a new
// member here needs its row there (and in the page's ui/src/types.ts, which a
// test compares with the list).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "lib/result.hpp"

namespace tallyfox_lib {

struct PlayerData {
    std::string summonerName;
    std::int64_t championId = 0;
    std::int64_t damage = 0;
    std::int64_t damageTaken = 0;
    std::int64_t goldEarned = 0;
    std::int64_t kills = 0;
    std::int64_t deaths = 0;
    std::int64_t assists = 0;
    std::uint64_t floor = 0;
    bool isFriend = false;
    bool isMe = false;

    bool operator==(const PlayerData&) const = default;
};

// One group of a settled game as it was shown: its name and its score. Rules
// may average, so a score is any finite number.
struct SettledGroup {
    std::string name;
    double score = 0;

    bool operator==(const SettledGroup&) const = default;
};

// Who pays, fixed when the game was settled: the rule and the 2v2/solo mode
// chosen at that moment, so later changes of either never rewrite the past.
struct Settlement {
    std::string rule;                 // the page's rule id
    std::string mode;                 // "team" or "solo"
    std::vector<std::string> payers;  // empty when nobody pays in that game
    std::vector<SettledGroup> groups; // in display order
    std::int64_t settledAt = 0;       // epoch milliseconds
    // The red envelope of that game in fen, 0 when only who pays is counted;
    // read as 0 from records settled before stakes existed.
    std::int64_t stake = 0;

    bool operator==(const Settlement&) const = default;
};

// A game id the page can name: positive, and exact as a JavaScript number
// (above 2^53-1 the page would round it and ask for another game).
inline constexpr std::int64_t kMaxGameId = 9007199254740991;
inline bool is_valid_game_id(std::int64_t id) { return id > 0 && id <= kMaxGameId; }

// The modes a settlement may name.
inline constexpr std::string_view kSettlementModes[] = {"team", "solo"};
bool is_settlement_mode(std::string_view mode);

struct GameResult {
    std::int64_t gameId = 0;
    std::string gameMode;
    std::int64_t gameDuration = 0;
    std::int64_t timestamp = 0;
    std::vector<PlayerData> players;
    bool hasAccurateFloors = false;
    // Absent until the game is settled; written after the other members so
    // readers that know only those skip it.
    std::optional<Settlement> settlement;
    // The client's queue the game was played in, which names it in the
    // client's own words; absent in records made before it was kept, and for
    // games whose data gave none.
    std::optional<std::int64_t> queueId;

    bool operator==(const GameResult&) const = default;
};

struct MatchSummary {
    std::int64_t gameId = 0;
    std::string gameMode;
    std::int64_t gameDuration = 0;
    std::int64_t timestamp = 0;
    std::int64_t championId = 0;
    std::optional<std::int64_t> queueId;  // absent when the client gave none

    bool operator==(const MatchSummary&) const = default;
};

class JsonWriter;
void write_json(JsonWriter& w, const PlayerData& p);
void write_json(JsonWriter& w, const GameResult& g);
void write_json(JsonWriter& w, const MatchSummary& m);
void write_json(JsonWriter& w, const Settlement& s);

// Compact JSON text of one record.
std::string to_json_text(const GameResult& g);
std::string to_json_text(const MatchSummary& m);

// The same objects as JSON values, keys in record order (command results).
boost::json::value to_json_value(const GameResult& g);
boost::json::value to_json_value(const std::vector<MatchSummary>& list);
boost::json::value to_json_value(const Settlement& s);

// Strict reading of one GameResult: every field required, no duplicate keys,
// exact types and ranges; members with other names are skipped.
Result<GameResult> read_game_result(std::string_view json);

// game id -> record, as stored in the history file.
using GameHistory = std::map<std::int64_t, GameResult>;

// Strict reading of a whole history document. With `only` set, every record is
// checked but only the one with that id is kept (a lookup need not build the rest).
Result<GameHistory> read_history(std::string_view json, std::optional<std::int64_t> only = std::nullopt);

// One stored record as it stands in the history document.
struct StoredRecord {
    std::int64_t id;
    std::string_view text;  // the record's own bytes, a view into the document
    bool hasAccurateFloors;
};

// Checks a history document exactly as strictly as read_history, building no
// record, and locates each record's bytes so a save can copy the records it
// does not change. Nothing (but success) when the bytes cannot be located, as
// for a key written with escapes; the caller then reads the records instead.
Result<std::optional<std::vector<StoredRecord>>> scan_history(std::string_view json);

// Strict reading of a history document handed over in pieces, so that a large
// file need not be held whole: each record goes to `take` (which may move from
// it) as soon as it is complete. A leading byte-order mark is skipped. When
// write or finish answers false the document is not a valid history, and the
// records already taken must be dropped by the caller.
class HistoryStream {
public:
    explicit HistoryStream(std::function<void(GameResult&)> take);
    ~HistoryStream();
    bool write(std::string_view piece);
    bool finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What can still be read from a history document the strict reading rejects:
// each member that stands on its own and holds a valid record filed under its
// own gameId, the first of any id given twice; the rest, as well as it can be
// told, counted as unreadable games. Text after the document's end is skipped
// (records found in it are kept) and counts no game unless it names some.
struct SalvagedHistory {
    std::vector<StoredRecord> records;  // views into the document
    std::size_t unreadable = 0;
};
SalvagedHistory salvage_history(std::string_view json);

// Compact text of a whole history document.
void write_history(std::string& out, const GameHistory& history);

}  // namespace tallyfox_lib
