/*
 * Turns the records into JSON in two forms from one field walk: text through JsonWriter and
 * Boost.JSON values. Both go through for_each_member, which visits a record's fields in schema
 * order and drops absent optionals. A positional record becomes an array and any other record
 * becomes an object keyed by field name. Lists recurse element by element, and a nested record
 * recurses through its own Schema, so the same order and omissions hold at every depth.
 */
#include "records.hpp"

#include <charconv>

#include <boost/json.hpp>

#include "json_writer.hpp"
#include "record_schema.hpp"

namespace tallyfox_lib {

namespace schema {

bool passes(Check check, std::string_view text) {
    switch (check) {
        case Check::Any: return true;
        case Check::NonEmpty: return !text.empty();
        case Check::SettlementMode: return is_settlement_mode(text);
    }
    // Reached only for a Check outside the enumerators the switch names.
    return false;
}

}  // namespace schema

bool is_settlement_mode(std::string_view mode) {
    // Modes are compared exactly, so "Team" or " team" is not a settlement mode.
    for (auto m : kSettlementModes)
        if (mode == m) return true;
    return false;
}

namespace {

// Declared ahead so that a record holding a list and a list of records can each call the other's
// writer.
template <class R>
void write_record(JsonWriter& w, const R& r);
template <class T>
void write_value(JsonWriter& w, const std::vector<T>& list);
// enable_if limits this overload to types that have a Schema, so scalar members bind only to the
// exact overloads below, e.g. floor (uint64) to uint64.
template <class T, class = std::enable_if_t<schema::is_record<T>::value>>
void write_value(JsonWriter& w, const T& r);

void write_value(JsonWriter& w, std::int64_t v) { w.int64(v); }
void write_value(JsonWriter& w, std::uint64_t v) { w.uint64(v); }
void write_value(JsonWriter& w, double v) { w.number(v); }
void write_value(JsonWriter& w, bool v) { w.boolean(v); }
void write_value(JsonWriter& w, const std::string& v) { w.string(v); }
template <class T>
void write_value(JsonWriter& w, const std::vector<T>& list) {
    w.begin_array();
    for (const auto& v : list) write_value(w, v);
    w.end_array();
}
template <class T, class>
void write_value(JsonWriter& w, const T& r) {
    write_record(w, r);
}

// Calls fn(name, value) for each member a record holds, in list order. An
// absent optional member is left out: older readers never see its key, in
// the file or in a reply.
template <class R, class F>
void for_each_member(const R& r, F&& fn) {
    schema::for_each_field<R>([&](const auto& f) {
        const auto& v = r.*f.member;
        if constexpr (schema::is_optional<std::decay_t<decltype(v)>>::value) {
            if (v) fn(f.name, *v);
        } else {
            fn(f.name, v);
        }
    });
}

template <class R>
void write_record(JsonWriter& w, const R& r) {
    // A positional record such as SettledGroup is written without names, e.g. ["A",1.5].
    if constexpr (schema::Schema<R>::positional) {
        w.begin_array();
        for_each_member(r, [&](std::string_view, const auto& v) { write_value(w, v); });
        w.end_array();
    } else {
        w.begin_object();
        for_each_member(r, [&](std::string_view name, const auto& v) {
            // Schema names need no escaping, so they skip append_json_string.
            w.plain_key(name);
            write_value(w, v);
        });
        w.end_object();
    }
}

template <class R>
boost::json::value record_value(const R& r);
template <class T>
boost::json::value json_value(const std::vector<T>& list);
template <class T, class = std::enable_if_t<schema::is_record<T>::value>>
boost::json::value json_value(const T& r);

boost::json::value json_value(std::int64_t v) { return v; }
boost::json::value json_value(std::uint64_t v) { return v; }
boost::json::value json_value(double v) { return v; }
boost::json::value json_value(bool v) { return v; }
// The text is copied into the value, so the result does not depend on the record outliving it.
boost::json::value json_value(const std::string& v) { return boost::json::string_view(v); }
template <class T>
boost::json::value json_value(const std::vector<T>& list) {
    boost::json::array a;
    a.reserve(list.size());
    for (const auto& v : list) a.emplace_back(json_value(v));
    return a;
}
template <class T, class>
boost::json::value json_value(const T& r) {
    return record_value(r);
}

template <class R>
boost::json::value record_value(const R& r) {
    if constexpr (schema::Schema<R>::positional) {
        boost::json::array a;
        a.reserve(schema::field_count<R>);
        for_each_member(r, [&](std::string_view, const auto& v) { a.emplace_back(json_value(v)); });
        return a;
    } else {
        boost::json::object o;
        // Reserves room for every field, which exceeds the size when optional members are absent.
        o.reserve(schema::field_count<R>);
        for_each_member(r, [&](std::string_view name, const auto& v) { o.emplace(name, json_value(v)); });
        return o;
    }
}

}  // namespace

void write_json(JsonWriter& w, const PlayerData& p) { write_record(w, p); }
void write_json(JsonWriter& w, const Settlement& s) { write_record(w, s); }
void write_json(JsonWriter& w, const GameResult& g) { write_record(w, g); }
void write_json(JsonWriter& w, const MatchSummary& m) { write_record(w, m); }

std::string to_json_text(const GameResult& g) {
    std::string out;
    JsonWriter w(out);
    write_json(w, g);
    return out;
}

std::string to_json_text(const MatchSummary& m) {
    std::string out;
    JsonWriter w(out);
    write_json(w, m);
    return out;
}

boost::json::value to_json_value(const Settlement& s) { return record_value(s); }
boost::json::value to_json_value(const GameResult& g) { return record_value(g); }
boost::json::value to_json_value(const std::vector<MatchSummary>& list) { return json_value(list); }

// Keys are the map's ids in ascending order as decimal text, e.g. {"7":{...},"42":{...}}. Because
// std::map keeps ids sorted and unique, the same history always gives the same bytes.
void write_history(std::string& out, const GameHistory& history) {
    JsonWriter w(out);
    w.begin_object();
    // 24 bytes fit any int64 id, sign included.
    char buf[24];
    for (const auto& [id, game] : history) {
        auto r = std::to_chars(buf, buf + sizeof buf, id);
        w.key(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
        write_json(w, game);
    }
    w.end_object();
}

}  // namespace tallyfox_lib
