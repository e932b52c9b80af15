#pragma once
// The records' fields, each listed once: its JSON key, its member, what a
// string must hold beyond being text, and how it stands in the ledger's
// positional rows. The JSON writer, the JSON values of replies, the strict
// reader (nested records and lists included) and the ledger rows are all
// derived from these lists, so a new field is its member in records.hpp plus
// one row here (after the existing rows: the history file is read by key, but
// the ledger's rows are read by position), and a new nested record is its
// struct plus a Schema of its own. The page's copies (ui/src/types.ts, the
// column tables of ui/src/ledger.ts) are compared with these lists by tests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/records.hpp"

namespace tallyfox_lib::schema {

// What a text field accepts.
enum class Check : unsigned char {
    Any,
    NonEmpty,
    SettlementMode,  // one of kSettlementModes
};

// How a field stands in the ledger's row of its record.
enum class Ledger : unsigned char {
    Column,   // its own column, in list order
    Omit,     // not sent: the ledger never shows it
    Private,  // a column, left empty when the row's owner is not a friend
    Flag,     // a bit of one flags column, placed where the first flag field stands
};

template <class R, class T>
struct Field {
    using Record = R;
    using Type = T;
    std::string_view name;
    T R::*member;
    Check check = Check::Any;
    Ledger ledger = Ledger::Column;
    unsigned flag = 0;  // the bit, for Ledger::Flag
    // Always written, but read as its type's default where a record written
    // before the field existed lacks it.
    bool defaulted = false;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view name, T R::*member, Check check = Check::Any,
                            Ledger ledger = Ledger::Column, unsigned flag = 0) {
    return {name, member, check, ledger, flag};
}
template <class R, class T>
constexpr Field<R, T> field(std::string_view name, T R::*member, Ledger ledger, unsigned flag = 0) {
    return {name, member, Check::Any, ledger, flag};
}
// A field added after records were stored without it.
template <class R, class T>
constexpr Field<R, T> later_field(std::string_view name, T R::*member) {
    return {name, member, Check::Any, Ledger::Column, 0, true};
}

// `positional` records are written as an array of their fields, not an object.
template <class R>
struct Schema;

template <>
struct Schema<PlayerData> {
    static constexpr std::string_view name = "PlayerData";
    static constexpr bool positional = false;
    static constexpr auto fields = std::make_tuple(
        field("summonerName", &PlayerData::summonerName, Ledger::Private),
        field("championId", &PlayerData::championId, Ledger::Omit),
        field("damage", &PlayerData::damage),
        field("damageTaken", &PlayerData::damageTaken),
        field("goldEarned", &PlayerData::goldEarned),
        field("kills", &PlayerData::kills),
        field("deaths", &PlayerData::deaths),
        field("assists", &PlayerData::assists),
        field("floor", &PlayerData::floor),
        field("isFriend", &PlayerData::isFriend, Ledger::Flag, 1),
        field("isMe", &PlayerData::isMe, Ledger::Flag, 2));
};

template <>
struct Schema<SettledGroup> {
    static constexpr std::string_view name = "SettledGroup";
    static constexpr bool positional = true;  // [name, score]
    static constexpr auto fields = std::make_tuple(
        field("name", &SettledGroup::name),
        field("score", &SettledGroup::score));
};

template <>
struct Schema<Settlement> {
    static constexpr std::string_view name = "Settlement";
    static constexpr bool positional = false;
    static constexpr auto fields = std::make_tuple(
        field("rule", &Settlement::rule, Check::NonEmpty),
        field("mode", &Settlement::mode, Check::SettlementMode),
        field("payers", &Settlement::payers),
        field("groups", &Settlement::groups),
        field("settledAt", &Settlement::settledAt),
        later_field("stake", &Settlement::stake));
};

template <>
struct Schema<GameResult> {
    static constexpr std::string_view name = "GameResult";
    static constexpr bool positional = false;
    static constexpr auto fields = std::make_tuple(
        field("gameId", &GameResult::gameId),
        field("gameMode", &GameResult::gameMode),
        field("gameDuration", &GameResult::gameDuration),
        field("timestamp", &GameResult::timestamp),
        field("players", &GameResult::players),
        field("hasAccurateFloors", &GameResult::hasAccurateFloors, Ledger::Omit),
        field("settlement", &GameResult::settlement),
        field("queueId", &GameResult::queueId));
};

template <>
struct Schema<MatchSummary> {
    static constexpr std::string_view name = "MatchSummary";
    static constexpr bool positional = false;
    static constexpr auto fields = std::make_tuple(
        field("gameId", &MatchSummary::gameId),
        field("gameMode", &MatchSummary::gameMode),
        field("gameDuration", &MatchSummary::gameDuration),
        field("timestamp", &MatchSummary::timestamp),
        field("championId", &MatchSummary::championId),
        field("queueId", &MatchSummary::queueId));
};

// ---- walking the lists ----

template <class R>
inline constexpr std::size_t field_count = std::tuple_size_v<std::decay_t<decltype(Schema<R>::fields)>>;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Schema<T>::fields)>> : std::true_type {};

// Calls fn(field) for each field in list order.
template <class R, class F>
constexpr void for_each_field(F&& fn) {
    std::apply([&](const auto&... f) { (fn(f), ...); }, Schema<R>::fields);
}

// Calls fn(field) for the field at run-time index i; false when there is none
// or fn answers false.
template <class R, class F, std::size_t... I>
constexpr bool with_field_at(int i, F&& fn, std::index_sequence<I...>) {
    bool result = false;
    (void)((i == static_cast<int>(I) ? (result = fn(std::get<I>(Schema<R>::fields)), true) : false) || ...);
    return result;
}
template <class R, class F>
constexpr bool with_field(int i, F&& fn) {
    return with_field_at<R>(i, std::forward<F>(fn), std::make_index_sequence<field_count<R>>{});
}

// The index of the field with this key; -1 for a key the record does not have.
template <class R>
inline int field_index(std::string_view key) {
    int found = -1;
    int i = 0;
    for_each_field<R>([&](const auto& f) {
        if (found < 0 && f.name == key) found = i;
        ++i;
    });
    return found;
}

// One bit per field that must be present (every field but the optional and
// the defaulted ones).
template <class R>
constexpr unsigned required_fields() {
    static_assert(field_count<R> <= 32);
    unsigned mask = 0;
    unsigned bit = 1;
    for_each_field<R>([&](const auto& f) {
        using T = typename std::decay_t<decltype(f)>::Type;
        if (!is_optional<T>::value && !f.defaulted) mask |= bit;
        bit <<= 1;
    });
    return mask;
}

// Whether the field at index i holds a T.
template <class R, class T>
inline bool field_holds(int i) {
    return with_field<R>(i, [](const auto& f) {
        return std::is_same_v<typename std::decay_t<decltype(f)>::Type, T>;
    });
}

bool passes(Check check, std::string_view text);

}  // namespace tallyfox_lib::schema
