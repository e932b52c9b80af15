/*
 * Reads and writes the lines of a device's ledger file. Writing builds each line with JsonWriter
 * and ends it with a newline. Reading parses a line with Boost.JSON under a nesting limit, then
 * checks it strictly against the record schema through record_from and from_value, so any wrong
 * type, missing member or failed check drops the whole line. parse_ledger reads a file's bytes
 * incrementally: ParsedLedger keeps how far the last read got and a running hash of those bytes,
 * so a file that grows by appends is read on from where it stopped.
 */
#include "ledger/ledger_lines.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "lib/json_writer.hpp"
#include "lib/record_schema.hpp"

namespace tallyfox_lib::ledger {
namespace {

using boost::json::value;

// A ledger file name is kPrefix, a 32-digit device id, then kSuffix; device_id_of_file_name relies
// on these exact lengths.
constexpr std::string_view kPrefix = "tallyfox-";
constexpr std::string_view kSuffix = ".jsonl";

// ---- a record from a parsed line, field by field as the schema lists them ----

template <class T>
bool from_value(const value& v, T& out, schema::Check check);

// Positional records are JSON arrays of exactly field_count entries in schema order; other records
// are objects keyed by field name, and keys the schema does not list are ignored.
template <class R>
bool record_from(const value& v, R& out) {
    if constexpr (schema::Schema<R>::positional) {
        const auto* a = v.if_array();
        if (a == nullptr || a->size() != schema::field_count<R>) return false;
        std::size_t i = 0;
        bool ok = true;
        // Once one field fails, && skips the rest, so i stops advancing too; the size check above
        // keeps every index in bounds.
        schema::for_each_field<R>([&](const auto& f) { ok = ok && from_value((*a)[i++], out.*f.member, f.check); });
        return ok;
    } else {
        const auto* o = v.if_object();
        if (o == nullptr) return false;
        bool ok = true;
        schema::for_each_field<R>([&](const auto& f) {
            if (!ok) return;
            using T = typename std::decay_t<decltype(f)>::Type;
            const value* member = o->if_contains(f.name);
            if (member == nullptr) {
                // Optional members may be absent, later ones read as their default.
                ok = schema::is_optional<T>::value || f.defaulted;
                return;
            }
            ok = from_value(*member, out.*f.member, f.check);
        });
        return ok;
    }
}

template <class T>
bool from_value(const value& v, T& out, schema::Check check) {
    if constexpr (std::is_same_v<T, std::int64_t>) {
        // Only a JSON integer that fits: 1e2 or 5.0 is no count.
        if (!v.is_int64()) return false;
        out = v.get_int64();
        return true;
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        // Boost.JSON stores a non-negative number that fits int64 as int64, so both kinds are
        // accepted; a negative one fails.
        if (v.is_uint64()) out = v.get_uint64();
        else if (v.is_int64() && v.get_int64() >= 0) out = static_cast<std::uint64_t>(v.get_int64());
        else return false;
        return true;
    } else if constexpr (std::is_same_v<T, double>) {
        if (v.is_int64()) out = static_cast<double>(v.get_int64());
        else if (v.is_uint64()) out = static_cast<double>(v.get_uint64());
        else if (v.is_double()) out = v.get_double();
        else return false;
        return std::isfinite(out);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_bool()) return false;
        out = v.get_bool();
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return false;
        out.assign(v.get_string().data(), v.get_string().size());
        return schema::passes(check, out);
    } else if constexpr (schema::is_optional<T>::value) {
        // The optional is filled before reading, so a member that is present must itself be valid;
        // only absence leaves the optional empty.
        out.emplace();
        return from_value(v, *out, check);
    } else if constexpr (schema::is_vector<T>::value) {
        const auto* a = v.if_array();
        if (a == nullptr) return false;
        out.clear();
        out.reserve(a->size());
        for (const auto& e : *a) {
            out.emplace_back();
            if (!from_value(e, out.back(), check)) return false;
        }
        return true;
    } else {
        return record_from(v, out);
    }
}

boost::json::parse_options line_limits() {
    boost::json::parse_options opt;
    // Nesting deeper than 16 levels makes the parse fail, and callers treat that like any
    // unreadable line.
    opt.max_depth = 16;
    return opt;
}

// One parsed line, in a buffer reused line after line.
std::optional<value> parse_object(std::string_view line, boost::json::monotonic_resource& mr) {
    boost::system::error_code ec;
    // The parsed value lives in mr's memory, so it must not outlive mr; callers copy out what they
    // need before mr ends.
    value v = boost::json::parse(line, ec, &mr, line_limits());
    if (ec || !v.is_object()) return std::nullopt;
    return v;
}

std::optional<std::string> text_member(const boost::json::object& o, std::string_view key) {
    const value* v = o.if_contains(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string(v->get_string());
}

// A line with a game member is a game line whatever else it holds: an invalid game fails the line
// rather than falling back to a settlement reading. rev must be an integer of at least 1, and at
// must be an integer.
std::optional<LedgerLine> line_from(const boost::json::object& o) {
    const value* rev = o.if_contains("rev");
    const value* at = o.if_contains("at");
    if (rev == nullptr || !rev->is_int64() || rev->get_int64() < 1) return std::nullopt;
    if (at == nullptr || !at->is_int64()) return std::nullopt;
    LedgerLine out;
    out.rev = rev->get_int64();
    out.at = at->get_int64();
    if (const value* game = o.if_contains("game")) {
        GameResult g;
        if (!record_from(*game, g) || !is_valid_game_id(g.gameId)) return std::nullopt;
        g.settlement.reset();  // a game line never decides who pays
        out.body = std::move(g);
        return out;
    }
    const value* id = o.if_contains("gameId");
    const value* settlement = o.if_contains("settlement");
    auto by = text_member(o, "by");
    // A settlement line needs all three of an integer gameId, a settlement member and a text by; a
    // negative stake fails the line.
    if (id == nullptr || !id->is_int64() || !is_valid_game_id(id->get_int64()) || settlement == nullptr || !by)
        return std::nullopt;
    SettleEntry entry;
    entry.gameId = id->get_int64();
    entry.by = std::move(*by);
    if (!record_from(*settlement, entry.settlement) || entry.settlement.stake < 0) return std::nullopt;
    out.body = std::move(entry);
    return out;
}

// newer is set only when the format number is above kLedgerFormat, so the caller can tell a later
// file from a broken header. owner and puuid must be text, but any text passes.
std::optional<LedgerHeader> header_from(const boost::json::object& o, bool& newer) {
    const value* format = o.if_contains("tallyfoxLedger");
    if (format == nullptr || !format->is_int64() || format->get_int64() < 1) return std::nullopt;
    if (format->get_int64() > kLedgerFormat) {
        newer = true;
        return std::nullopt;
    }
    auto id = text_member(o, "deviceId");
    auto owner = text_member(o, "owner");
    auto puuid = text_member(o, "puuid");
    if (!id || !is_device_id(*id) || !owner || !puuid) return std::nullopt;
    return LedgerHeader{format->get_int64(), std::move(*id), std::move(*owner), std::move(*puuid)};
}

void begin_line(JsonWriter& w, std::int64_t rev, std::int64_t at) {
    w.begin_object();
    w.plain_key("rev");
    w.int64(rev);
    w.plain_key("at");
    w.int64(at);
}

}  // namespace

bool is_device_id(std::string_view id) {
    // Uppercase digits fail, so each device id has exactly one spelling.
    if (id.size() != 32) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string ledger_file_name(std::string_view device_id) {
    return std::string(kPrefix) + std::string(device_id) + std::string(kSuffix);
}

std::optional<std::string> device_id_of_file_name(std::string_view name) {
    if (name.size() != kPrefix.size() + 32 + kSuffix.size()) return std::nullopt;
    if (name.substr(0, kPrefix.size()) != kPrefix || name.substr(name.size() - kSuffix.size()) != kSuffix)
        return std::nullopt;
    const auto id = name.substr(kPrefix.size(), 32);
    if (!is_device_id(id)) return std::nullopt;
    return std::string(id);
}

std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t seed) {
    // Each byte is XORed in and the result multiplied by a constant, so byte order matters. The
    // state is just h, so hashing a string in pieces, each result seeding the next piece, equals
    // hashing it whole; parse_ledger relies on this.
    std::uint64_t h = seed;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string header_line(const LedgerHeader& header) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.plain_key("tallyfoxLedger");
    w.int64(header.format);
    w.plain_key("deviceId");
    w.string(header.deviceId);
    w.plain_key("owner");
    w.string(header.owner);
    w.plain_key("puuid");
    w.string(header.puuid);
    w.end_object();
    out += '\n';
    return out;
}

// A game counts only when some player is a friend and not the user; a game with only the user and
// strangers stays out.
bool shares_game(const GameResult& game) {
    for (const auto& p : game.players)
        if (p.isFriend && !p.isMe) return true;
    return false;
}

std::string game_line(std::int64_t rev, std::int64_t at, const GameResult& game) {
    // Works on a copy, so the stored record keeps its settlement and all its players; settlements
    // are written only by settle_line.
    GameResult known = game;
    known.settlement.reset();
    std::erase_if(known.players, [](const PlayerData& p) { return !p.isMe && !p.isFriend; });
    std::string out;
    JsonWriter w(out);
    begin_line(w, rev, at);
    w.plain_key("game");
    write_json(w, known);
    w.end_object();
    out += '\n';
    return out;
}

std::string settle_line(std::int64_t rev, std::int64_t at, std::int64_t game_id, std::string_view by,
                        const Settlement& settlement) {
    std::string out;
    JsonWriter w(out);
    begin_line(w, rev, at);
    w.plain_key("gameId");
    w.int64(game_id);
    w.plain_key("by");
    w.string(by);
    w.plain_key("settlement");
    write_json(w, settlement);
    w.end_object();
    out += '\n';
    return out;
}

std::optional<LedgerLine> read_line(std::string_view line) {
    // The hash covers the line exactly as given, which matches what parse_ledger hashes once the
    // ending is stripped.
    boost::json::monotonic_resource mr;
    auto v = parse_object(line, mr);
    if (!v) return std::nullopt;
    auto out = line_from(v->get_object());
    if (out) out->hash = hash_bytes(line);
    return out;
}

std::optional<LedgerHeader> read_header(std::string_view line) {
    boost::json::monotonic_resource mr;
    auto v = parse_object(line, mr);
    if (!v) return std::nullopt;
    bool newer = false;
    return header_from(v->get_object(), newer);
}

void parse_ledger(std::string_view bytes, ParsedLedger& into) {
    if (into.newer_format || into.bad_header) return;
    unsigned char buffer[16384];
    // bytes must start with the bytes read before: reading resumes at into.whole, the offset just
    // past the last complete line.
    std::size_t at = into.whole;
    // One line a record: no growth of the list on the way.
    into.lines.reserve(into.lines.size() +
                       static_cast<std::size_t>(std::count(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), '\n')));
    while (at < bytes.size()) {
        const auto end = bytes.find('\n', at);
        if (end == std::string_view::npos) break;  // torn: read again once it is whole
        std::string_view line = bytes.substr(at, end - at);
        // The running hash covers the raw bytes, including the newline and any carriage return.
        // For example, after a 2-byte header line, a 3-byte line and a torn tail, whole is 5 and
        // the tail waits for the next read.
        into.whole_hash = hash_bytes(bytes.substr(at, end + 1 - at), into.whole_hash);
        at = end + 1;
        into.whole = at;
        // Accepts CRLF endings; blank or whitespace-only lines are passed over without counting as
        // garbled.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        if (line.size() > kMaxLineBytes) {
            ++into.garbled;
            continue;
        }
        boost::json::monotonic_resource mr(buffer, sizeof buffer);
        auto v = parse_object(line, mr);
        // The first readable line must be the header; once it is set, this and later calls read
        // every line as a ledger line.
        if (!into.header) {
            bool newer = false;
            if (v) into.header = header_from(v->get_object(), newer);
            if (newer) {
                into.newer_format = true;
                return;
            }
            if (!into.header) {
                // A first line that is not a header marks the file, and every later call returns
                // at once.
                into.bad_header = true;
                return;
            }
            continue;
        }
        std::optional<LedgerLine> parsed;
        if (v) parsed = line_from(v->get_object());
        if (!parsed) {
            ++into.garbled;
            continue;
        }
        parsed->hash = hash_bytes(line);
        into.lines.push_back(std::move(*parsed));
    }
}

}  // namespace tallyfox_lib::ledger
