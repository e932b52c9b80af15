// The records' one field list against what is derived from it: the history
// file's bytes, the reply values, the ledger's positional rows and the page's
// record types.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "lib/history_commands.hpp"
#include "lib/record_schema.hpp"
#include "lib/records.hpp"

using namespace tallyfox_lib;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Three games covering every field and kind: a settled game with escapes in
// names and groups, a floor at the top of its range, scores that are integral,
// tiny, huge and negative; an unsettled game with a stranger; a settled game
// with no players, no payers and no groups.
const std::string& fixture() {
    static const std::string text = read_file(TALLYFOX_TEST_FIXTURES "/history-full-records.json");
    return text;
}

// Keys of every object in document order, nested ones included.
void collect_keys(const boost::json::value& v, std::vector<std::string>& out) {
    if (const auto* o = v.if_object()) {
        for (const auto& [k, x] : *o) {
            out.emplace_back(k);
            collect_keys(x, out);
        }
    } else if (const auto* a = v.if_array()) {
        for (const auto& x : *a) collect_keys(x, out);
    }
}

}  // namespace

TEST(RecordSchema, FullRecordsRoundTripByteForByte) {
    ASSERT_FALSE(fixture().empty());
    auto history = read_history(fixture());
    ASSERT_TRUE(history) << history.error();
    ASSERT_EQ(history->size(), 3u);
    std::string written;
    write_history(written, *history);
    EXPECT_EQ(written, fixture());

    auto scanned = scan_history(fixture());
    ASSERT_TRUE(scanned);
    ASSERT_TRUE(scanned->has_value());
    ASSERT_EQ((*scanned)->size(), 3u);
    for (const auto& record : **scanned) {
        SCOPED_TRACE(record.id);
        auto one = read_game_result(record.text);
        ASSERT_TRUE(one) << one.error();
        EXPECT_EQ(*one, history->at(record.id));
        EXPECT_EQ(to_json_text(*one), record.text);
        EXPECT_EQ(record.hasAccurateFloors, one->hasAccurateFloors);
    }
    const auto& settled = history->at(9007199254740991);
    ASSERT_TRUE(settled.settlement);
    EXPECT_EQ(settled.players.at(1).floor, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(settled.players.at(2).summonerName.back(), '\0');
    EXPECT_EQ(settled.settlement->groups.at(1).score, 30.0);
    EXPECT_EQ(settled.settlement->groups.at(4).score, 1.2345678901234568e+20);
    EXPECT_FALSE(history->at(1).settlement);
    // The queue: kept where the record has one (0 included), absent where it has none.
    EXPECT_EQ(settled.queueId, 1750);
    EXPECT_EQ(history->at(1).queueId, 0);
    EXPECT_FALSE(history->at(2).queueId);
}

TEST(RecordSchema, ReplyValuesHaveTheFileFormsKeysAndValues) {
    auto history = read_history(fixture());
    ASSERT_TRUE(history);
    for (const auto& [id, game] : *history) {
        SCOPED_TRACE(id);
        const auto value = to_json_value(game);
        const auto parsed = boost::json::parse(to_json_text(game));
        std::vector<std::string> value_keys, text_keys;
        collect_keys(value, value_keys);
        collect_keys(parsed, text_keys);
        EXPECT_EQ(value_keys, text_keys);
        auto back = read_game_result(boost::json::serialize(value));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, game);
    }
    // The reply's own text, as the page and the bridge receive it (a double in
    // Boost's form, the floor unsigned).
    EXPECT_EQ(boost::json::serialize(to_json_value(history->at(2))),
              R"({"gameId":2,"gameMode":"","gameDuration":0,"timestamp":5,"players":[],"hasAccurateFloors":false,)"
              R"("settlement":{"rule":"classic","mode":"solo","payers":[],"groups":[],"settledAt":0,"stake":0}})");
    const auto settled = boost::json::serialize(to_json_value(history->at(9007199254740991)));
    EXPECT_NE(settled.find(R"("floor":18446744073709551615,)"), std::string::npos) << settled;
    EXPECT_NE(settled.find(R"(["路人",3E1],["",-5E-1],["x",1E-7],["y",1.2345678901234568E20]])"), std::string::npos)
        << settled;
    const std::vector<MatchSummary> list{{-3, "CHERRY", 60, 1000, 7, 1750}, {4, "", 0, 0, 0, std::nullopt}};
    EXPECT_EQ(boost::json::serialize(to_json_value(list)),
              R"([{"gameId":-3,"gameMode":"CHERRY","gameDuration":60,"timestamp":1000,"championId":7,"queueId":1750},)"
              R"({"gameId":4,"gameMode":"","gameDuration":0,"timestamp":0,"championId":0}])");
}

TEST(RecordSchema, LedgerRowsArePositionalAndNameOnlyFriends) {
    auto history = read_history(fixture());
    ASSERT_TRUE(history);
    const auto reply = history_games_reply(*history, std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::int64_t>::max());
    // Newest first. The settled game lists its friends only; the unsettled one
    // keeps the stranger without a name; flags: 1 friend, 2 me.
    const std::string settled_row =
        R"([9007199254740991,"CLASSIC",1834,1757013960123,[)"
        R"(["夜半听风",31245,20110,12850,9,3,11,1,3],)"
        R"(["好友\"甲\"\\/",0,45012,9050,0,12,4,18446744073709551615,1]],)"
        R"({"rule":"op-score","mode":"team","payers":["好友\"甲\"\\/","夜半听风"],)"
        R"("groups":[["夜半听风 + 好友\"甲\"\\/",12.75],["路人",30],["",-0.5],["x",1e-07],)"
        R"(["y",123456789012345683968]],"settledAt":1757014000456,"stake":0},1750])";
    const std::string empty_row = R"([2,"",0,5,[],{"rule":"classic","mode":"solo","payers":[],"groups":[],"settledAt":0,"stake":0},null])";
    const std::string open_row =
        R"([1,"ARAM",0,-1,[["好友\"甲\"\\/",1,2,3,4,5,6,7,1],["",9,10,11,12,13,14,15,0]],null,0])";
    EXPECT_EQ(reply, R"({"stored":3,"games":[)" + settled_row + "," + empty_row + "," + open_row + "]}");
}

namespace {

template <class T>
std::string ts_type(schema::Check check) {
    if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, double>) {
        return "number";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "boolean";
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (check != schema::Check::SettlementMode) return "string";
        std::string out;
        for (auto m : kSettlementModes) out += (out.empty() ? "'" : " | '") + std::string(m) + "'";
        return out;
    } else if constexpr (schema::is_optional<T>::value) {
        return ts_type<typename T::value_type>(check);
    } else if constexpr (schema::is_vector<T>::value) {
        return ts_type<typename T::value_type>(check) + "[]";
    } else if constexpr (schema::Schema<T>::positional) {
        std::string out;
        schema::for_each_field<T>([&](const auto& f) {
            out += (out.empty() ? "[" : ", ") + ts_type<typename std::decay_t<decltype(f)>::Type>(f.check);
        });
        return out + "]";
    } else {
        return std::string(schema::Schema<T>::name);
    }
}

// "name: type" (or "name?: type") for each field, in list order.
template <class R>
std::vector<std::string> schema_members() {
    std::vector<std::string> out;
    schema::for_each_field<R>([&](const auto& f) {
        using T = typename std::decay_t<decltype(f)>::Type;
        // A field later records added is filled in by the reader (stake 0), so every
        // reply carries it; only a truly optional field may be missing on the page.
        const bool may_lack = schema::is_optional<T>::value;
        out.push_back(std::string(f.name) + (may_lack ? "?" : "") + ": " + ts_type<T>(f.check));
    });
    return out;
}

std::vector<std::string> page_members(const std::string& source, const std::string& name) {
    const std::regex block("export interface " + name + R"( \{([^}]*)\})");
    std::smatch m;
    if (!std::regex_search(source, m, block)) return {};
    const std::string body = std::regex_replace(m[1].str(), std::regex(R"(/\*[\s\S]*?\*/|//[^\n]*)"), "");
    std::vector<std::string> out;
    const std::regex member(R"((\w+\??):\s*([^;]+);)");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), member); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str() + ": " + (*it)[2].str());
    return out;
}

}  // namespace

TEST(RecordSchema, PageTypesAreTheSchemasFields) {
    const std::string source = read_file(TALLYFOX_UI_TYPES);
    ASSERT_FALSE(source.empty());
    struct Case {
        std::string name;
        std::vector<std::string> fields;
        std::vector<std::string> page_only;  // members the page adds beyond the record
    };
    const Case cases[] = {
        {"PlayerData", schema_members<PlayerData>(), {}},
        // get_damage_ranking's reply adds why the game could not be stored, and its kind.
        {"GameResult", schema_members<GameResult>(), {"historyError?: string", "historyErrorKind?: string"}},
        {"Settlement", schema_members<Settlement>(), {}},
        {"MatchSummary", schema_members<MatchSummary>(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto expected = c.fields;
        expected.insert(expected.end(), c.page_only.begin(), c.page_only.end());
        EXPECT_EQ(page_members(source, c.name), expected);
    }
}

namespace {

// "name: position" for each column of a record's ledger row, as the core
// writes it: the flag fields share one column named "flags".
template <class R>
std::vector<std::string> ledger_columns() {
    std::vector<std::string> out;
    bool flags = false;
    schema::for_each_field<R>([&](const auto& f) {
        if (f.ledger == schema::Ledger::Omit) return;
        if (f.ledger == schema::Ledger::Flag) {
            if (flags) return;
            flags = true;
            out.push_back("flags: " + std::to_string(out.size()));
            return;
        }
        out.push_back(std::string(f.name) + ": " + std::to_string(out.size()));
    });
    return out;
}

template <class R>
std::vector<std::string> ledger_flags() {
    std::vector<std::string> out;
    schema::for_each_field<R>([&](const auto& f) {
        if (f.ledger == schema::Ledger::Flag) out.push_back(std::string(f.name) + ": " + std::to_string(f.flag));
    });
    return out;
}

// The members of `export const NAME = { a: 0, b: 1 } as const;`, in order.
std::vector<std::string> page_table(const std::string& source, const std::string& name) {
    const std::regex block("export const " + name + R"( = \{([^}]*)\} as const;)");
    std::smatch m;
    if (!std::regex_search(source, m, block)) return {};
    const std::string body = m[1].str();
    std::vector<std::string> out;
    const std::regex member(R"((\w+):\s*(\d+))");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), member); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str() + ": " + (*it)[2].str());
    return out;
}

}  // namespace

TEST(RecordSchema, PageLedgerColumnsAreTheSchemasPositions) {
    const std::string source = read_file(TALLYFOX_UI_LEDGER);
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(page_table(source, "GAME_COLUMNS"), ledger_columns<GameResult>());
    EXPECT_EQ(page_table(source, "PLAYER_COLUMNS"), ledger_columns<PlayerData>());
    EXPECT_EQ(page_table(source, "PLAYER_FLAGS"), ledger_flags<PlayerData>());
    // The tables above are what the rows hold: one real row read by them.
    auto history = read_history(fixture());
    ASSERT_TRUE(history);
    const auto reply = boost::json::parse(history_games_reply(*history, -1, 0));
    const auto& row = reply.at("games").at(0).as_array();
    const auto& player = row.at(4).as_array().at(0).as_array();
    const auto& game = history->at(1);
    EXPECT_EQ(row.size(), ledger_columns<GameResult>().size());
    EXPECT_EQ(player.size(), ledger_columns<PlayerData>().size());
    EXPECT_EQ(row.at(1).as_string(), game.gameMode);
    EXPECT_EQ(player.at(1).as_int64(), game.players.at(0).damage);
}
