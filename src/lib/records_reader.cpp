// Strict reading of GameResult records and of the history document, on
// Boost.JSON's event parser: only an event parser sees a duplicate key, and it
// lets a lookup check every record without building the ones it does not need.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <unordered_set>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>

#include "record_schema.hpp"
#include "records.hpp"

namespace tallyfox_lib {
namespace {

using boost::json::string_view;
using error_code = boost::system::error_code;

enum class Level : unsigned char { Top, Game, Players, Player, Settlement, Payers, Groups, Group };

constexpr int kUnknown = -1;

// Required fields of each record, one bit each in list order.
constexpr unsigned kGameRequired = schema::required_fields<GameResult>();
constexpr unsigned kPlayerRequired = schema::required_fields<PlayerData>();
constexpr unsigned kSettlementRequired = schema::required_fields<Settlement>();

// Sets field f of r from a scalar of the document, when the field is of a
// kind that scalar can fill; false otherwise. Integers are exact JSON
// integers that fit the member; any other number only fills a double.
template <class R>
bool set_int64(R& r, int f, std::int64_t v) {
    return schema::with_field<R>(f, [&](const auto& fd) {
        using T = typename std::decay_t<decltype(fd)>::Type;
        if constexpr (std::is_same_v<T, std::int64_t>) {
            r.*fd.member = v;
            return true;
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            if (v < 0) return false;
            r.*fd.member = static_cast<std::uint64_t>(v);
            return true;
        } else if constexpr (std::is_same_v<T, double>) {
            r.*fd.member = static_cast<double>(v);
            return true;
        } else {
            return false;
        }
    });
}

template <class R>
bool set_uint64(R& r, int f, std::uint64_t v) {
    // The parser gives an unsigned value only above the signed range.
    return schema::with_field<R>(f, [&](const auto& fd) {
        using T = typename std::decay_t<decltype(fd)>::Type;
        if constexpr (std::is_same_v<T, std::uint64_t>) {
            r.*fd.member = v;
            return true;
        } else if constexpr (std::is_same_v<T, double>) {
            r.*fd.member = static_cast<double>(v);
            return true;
        } else {
            return false;
        }
    });
}

template <class R>
bool set_double(R& r, int f, double v) {
    return schema::with_field<R>(f, [&](const auto& fd) {
        using T = typename std::decay_t<decltype(fd)>::Type;
        if constexpr (std::is_same_v<T, double>) {
            if (!std::isfinite(v)) return false;
            r.*fd.member = v;
            return true;
        } else {
            return false;
        }
    });
}

template <class R>
bool set_bool(R& r, int f, bool v) {
    return schema::with_field<R>(f, [&](const auto& fd) {
        using T = typename std::decay_t<decltype(fd)>::Type;
        if constexpr (std::is_same_v<T, bool>) {
            r.*fd.member = v;
            return true;
        } else {
            return false;
        }
    });
}

// A text field takes `text` (moved) only when `keep`: a record that is only
// checked still has its text checked.
template <class R>
bool set_string(R& r, int f, std::string& text, bool keep) {
    return schema::with_field<R>(f, [&](const auto& fd) {
        using T = typename std::decay_t<decltype(fd)>::Type;
        if constexpr (std::is_same_v<T, std::string>) {
            if (!schema::passes(fd.check, text)) return false;
            if (keep) r.*fd.member = std::move(text);
            return true;
        } else {
            return false;
        }
    });
}

bool parse_game_id(std::string_view k, std::int64_t& out) {
    if (k.empty()) return false;
    const char* first = k.data();
    const char* last = k.data() + k.size();
    // from_chars accepts a leading '-' but no '+' or white space, as wanted.
    auto r = std::from_chars(first, last, out);
    return r.ec == std::errc() && r.ptr == last;
}

struct Handler {
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    bool history_mode = true;
    std::optional<std::int64_t> only;
    GameHistory* history = nullptr;
    const std::function<void(GameResult&)>* take = nullptr;  // instead of `history`
    GameResult* single = nullptr;

    std::vector<Level> stack;
    int skip = 0;  // depth inside a container that belongs to an unknown member
    int field = kUnknown;
    std::string key;
    std::string text;
    std::unordered_set<std::int64_t> ids;

    std::int64_t current_id = 0;
    bool keep = true;
    bool build = true;  // false: check every record, build none
    std::vector<StoredRecord>* spans = nullptr;
    const char* key_start = nullptr;  // where the current top-level key stands in the input
    bool key_in_parts = false;
    GameResult game;
    PlayerData player;
    Settlement settlement;
    SettledGroup group;
    int group_index = 0;  // the next element of a [name, score] pair
    unsigned game_seen = 0;
    unsigned player_seen = 0;
    unsigned settlement_seen = 0;
    bool done = false;

    static bool reject(error_code& ec) {
        ec = boost::json::error::syntax;
        return false;
    }

    Level level() const { return stack.back(); }

    void start_game() {
        game = GameResult{};
        game_seen = 0;
        field = kUnknown;
    }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    bool on_object_begin(error_code& ec) {
        if (skip > 0) { ++skip; return true; }
        if (stack.empty()) {
            if (history_mode) {
                stack.push_back(Level::Top);
            } else {
                stack.push_back(Level::Game);
                start_game();
            }
            return true;
        }
        switch (level()) {
            case Level::Top:
                stack.push_back(Level::Game);
                start_game();
                return true;
            case Level::Players:
                stack.push_back(Level::Player);
                player = PlayerData{};
                player_seen = 0;
                field = kUnknown;
                return true;
            case Level::Game:
                if (schema::field_holds<GameResult, std::optional<Settlement>>(field)) {
                    stack.push_back(Level::Settlement);
                    settlement = Settlement{};
                    settlement_seen = 0;
                    field = kUnknown;
                    return true;
                }
                [[fallthrough]];
            case Level::Player:
            case Level::Settlement:
                if (field != kUnknown) return reject(ec);
                skip = 1;
                return true;
            case Level::Payers:
            case Level::Groups:
            case Level::Group:
                break;
        }
        return reject(ec);
    }

    bool on_object_end(std::size_t, error_code& ec) {
        if (skip > 0) { --skip; return true; }
        switch (level()) {
            case Level::Player:
                if ((player_seen & kPlayerRequired) != kPlayerRequired) return reject(ec);
                stack.pop_back();
                if (keep) game.players.push_back(std::move(player));
                field = kUnknown;
                return true;
            case Level::Settlement:
                if ((settlement_seen & kSettlementRequired) != kSettlementRequired) return reject(ec);
                stack.pop_back();
                if (keep) game.settlement = std::move(settlement);
                field = kUnknown;
                return true;
            case Level::Game:
                if ((game_seen & kGameRequired) != kGameRequired) return reject(ec);
                // A record filed under another game's id is damage, not a
                // second copy of that game.
                if (history_mode && game.gameId != current_id) return reject(ec);
                stack.pop_back();
                if (!history_mode) {
                    *single = std::move(game);
                    done = true;
                } else {
                    if (spans)
                        spans->push_back({current_id, std::string_view(key_start, 0), game.hasAccurateFloors});
                    if (take) (*take)(game);
                    else if (keep) history->emplace(current_id, std::move(game));
                }
                field = kUnknown;
                return true;
            case Level::Top:
                stack.pop_back();
                done = true;
                return true;
            case Level::Players:
            case Level::Payers:
            case Level::Groups:
            case Level::Group:
                break;
        }
        return reject(ec);
    }

    bool on_array_begin(error_code& ec) {
        if (skip > 0) { ++skip; return true; }
        if (stack.empty()) return reject(ec);
        if (level() == Level::Game) {
            if (schema::field_holds<GameResult, std::vector<PlayerData>>(field)) {
                stack.push_back(Level::Players);
                return true;
            }
            if (field != kUnknown) return reject(ec);
            skip = 1;
            return true;
        }
        if (level() == Level::Settlement) {
            const bool payers = schema::field_holds<Settlement, std::vector<std::string>>(field);
            if (payers || schema::field_holds<Settlement, std::vector<SettledGroup>>(field)) {
                stack.push_back(payers ? Level::Payers : Level::Groups);
                field = kUnknown;
                return true;
            }
            if (field != kUnknown) return reject(ec);
            skip = 1;
            return true;
        }
        if (level() == Level::Groups) {
            stack.push_back(Level::Group);
            group = SettledGroup{};
            group_index = 0;
            return true;
        }
        if (level() == Level::Player && field == kUnknown) {
            skip = 1;
            return true;
        }
        return reject(ec);
    }

    bool on_array_end(std::size_t, error_code& ec) {
        if (skip > 0) { --skip; return true; }
        switch (level()) {
            case Level::Group:
                if (group_index != static_cast<int>(schema::field_count<SettledGroup>)) return reject(ec);
                stack.pop_back();
                if (keep) settlement.groups.push_back(std::move(group));
                return true;
            case Level::Players:
            case Level::Payers:
            case Level::Groups:
                stack.pop_back();
                field = kUnknown;
                return true;
            default:
                return reject(ec);
        }
    }

    bool on_key_part(string_view s, std::size_t, error_code&) {
        if (skip == 0) {
            key.append(s.data(), s.size());
            key_in_parts = true;
        }
        return true;
    }

    bool on_key(string_view s, std::size_t, error_code& ec) {
        if (skip > 0) return true;
        if (!stack.empty() && level() == Level::Top) key_start = key_in_parts ? nullptr : s.data();
        key_in_parts = false;
        key.append(s.data(), s.size());
        bool ok = take_key(key);
        key.clear();
        return ok ? true : reject(ec);
    }

    bool take_key(std::string_view k) {
        switch (level()) {
            case Level::Top: {
                if (!parse_game_id(k, current_id)) return false;
                if (!ids.insert(current_id).second) return false;
                keep = build && (!only || *only == current_id);
                return true;
            }
            case Level::Game: {
                field = schema::field_index<GameResult>(k);
                if (field == kUnknown) return true;
                const unsigned bit = 1u << field;
                if (game_seen & bit) return false;
                game_seen |= bit;
                return true;
            }
            case Level::Player: {
                field = schema::field_index<PlayerData>(k);
                if (field == kUnknown) return true;
                const unsigned bit = 1u << field;
                if (player_seen & bit) return false;
                player_seen |= bit;
                return true;
            }
            case Level::Settlement: {
                field = schema::field_index<Settlement>(k);
                if (field == kUnknown) return true;
                const unsigned bit = 1u << field;
                if (settlement_seen & bit) return false;
                settlement_seen |= bit;
                return true;
            }
            case Level::Players:
            case Level::Payers:
            case Level::Groups:
            case Level::Group:
                break;
        }
        return false;
    }

    // A scalar value: where is it, and does it fit the field?
    enum class Where { Skipped, Game, Player, Settlement, Payers, Group, Bad };
    Where scalar_where() {
        if (skip > 0) return Where::Skipped;
        if (stack.empty()) return Where::Bad;
        switch (level()) {
            case Level::Game: return field == kUnknown ? Where::Skipped : Where::Game;
            case Level::Player: return field == kUnknown ? Where::Skipped : Where::Player;
            case Level::Settlement: return field == kUnknown ? Where::Skipped : Where::Settlement;
            case Level::Payers: return Where::Payers;
            case Level::Group: return Where::Group;
            default: return Where::Bad;
        }
    }

    // The next element of a positional group.
    bool group_took(bool ok) {
        if (ok) ++group_index;
        return ok;
    }

    bool on_string_part(string_view s, std::size_t, error_code&) {
        if (skip == 0) text.append(s.data(), s.size());
        return true;
    }

    bool on_string(string_view s, std::size_t, error_code& ec) {
        Where w = scalar_where();
        if (w == Where::Skipped) { text.clear(); return true; }
        text.append(s.data(), s.size());
        bool ok = false;
        switch (w) {
            case Where::Game: ok = set_string(game, field, text, keep); break;
            case Where::Player: ok = set_string(player, field, text, keep); break;
            case Where::Settlement: ok = set_string(settlement, field, text, true); break;
            case Where::Group: ok = group_took(set_string(group, group_index, text, true)); break;
            case Where::Payers:
                if (keep) settlement.payers.push_back(std::move(text));
                ok = true;
                break;
            default: break;
        }
        text.clear();
        if (w != Where::Payers) field = kUnknown;
        return ok ? true : reject(ec);
    }

    bool on_number_part(string_view, error_code&) { return true; }

    bool on_int64(std::int64_t v, string_view, error_code& ec) {
        Where w = scalar_where();
        if (w == Where::Skipped) return true;
        bool ok = false;
        switch (w) {
            case Where::Game: ok = set_int64(game, field, v); break;
            case Where::Player: ok = set_int64(player, field, v); break;
            case Where::Settlement: ok = set_int64(settlement, field, v); break;
            case Where::Group: ok = group_took(set_int64(group, group_index, v)); break;
            default: break;
        }
        if (w != Where::Group) field = kUnknown;
        return ok ? true : reject(ec);
    }

    bool on_uint64(std::uint64_t v, string_view, error_code& ec) {
        Where w = scalar_where();
        if (w == Where::Skipped) return true;
        bool ok = false;
        switch (w) {
            case Where::Game: ok = set_uint64(game, field, v); break;
            case Where::Player: ok = set_uint64(player, field, v); break;
            case Where::Settlement: ok = set_uint64(settlement, field, v); break;
            case Where::Group: ok = group_took(set_uint64(group, group_index, v)); break;
            default: break;
        }
        if (w != Where::Group) field = kUnknown;
        return ok ? true : reject(ec);
    }

    bool on_double(double v, string_view, error_code& ec) {
        Where w = scalar_where();
        if (w == Where::Skipped) return true;
        bool ok = false;
        switch (w) {
            case Where::Game: ok = set_double(game, field, v); break;
            case Where::Player: ok = set_double(player, field, v); break;
            case Where::Settlement: ok = set_double(settlement, field, v); break;
            case Where::Group: ok = group_took(set_double(group, group_index, v)); break;
            default: break;
        }
        if (w != Where::Group) field = kUnknown;
        return ok ? true : reject(ec);
    }

    bool on_bool(bool b, error_code& ec) {
        Where w = scalar_where();
        if (w == Where::Skipped) return true;
        bool ok = false;
        switch (w) {
            case Where::Game: ok = set_bool(game, field, b); break;
            case Where::Player: ok = set_bool(player, field, b); break;
            case Where::Settlement: ok = set_bool(settlement, field, b); break;
            case Where::Group: ok = group_took(set_bool(group, group_index, b)); break;
            default: break;
        }
        field = kUnknown;
        return ok ? true : reject(ec);
    }

    bool on_null(error_code& ec) {
        if (scalar_where() == Where::Skipped) return true;
        return reject(ec);
    }

    bool on_comment_part(string_view, error_code& ec) { return reject(ec); }
    bool on_comment(string_view, error_code& ec) { return reject(ec); }
};

// Written by some editors at the start of a UTF-8 file; not part of the JSON.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view without_bom(std::string_view json) {
    if (json.substr(0, kByteOrderMark.size()) == kByteOrderMark) json.remove_prefix(kByteOrderMark.size());
    return json;
}

boost::json::parse_options parse_limits() {
    boost::json::parse_options opts;
    opts.max_depth = 64;
    return opts;
}

bool run_parser(Handler& h, std::string_view json) {
    json = without_bom(json);
    boost::json::basic_parser<Handler> parser(parse_limits());
    parser.handler() = std::move(h);
    error_code ec;
    std::size_t n = parser.write_some(false, json.data(), json.size(), ec);
    const bool ok = !ec && n == json.size() && parser.done() && parser.handler().done;
    h = std::move(parser.handler());
    return ok;
}

}  // namespace

Result<GameResult> read_game_result(std::string_view json) {
    GameResult out;
    Handler h;
    h.history_mode = false;
    h.single = &out;
    if (!run_parser(h, json)) return fail(FailureKind::IncompleteGameData, "无法读取对局记录");
    return out;
}

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes of each record: from the '{' after its key to the '}' before the
// next key (or before the document's closing brace).
bool locate_records(std::string_view json, std::vector<StoredRecord>& records) {
    const char* begin = json.data();
    const char* end = json.data() + json.size();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const char* key = records[i].text.data();
        // A key written with escapes was decoded elsewhere: its bytes are not in the input.
        if (key == nullptr || key <= begin || key >= end || key[-1] != '"') return false;
        const char* p = key;
        while (p < end && *p != '"') ++p;
        ++p;
        while (p < end && is_ws(*p)) ++p;
        if (p >= end || *p != ':') return false;
        ++p;
        while (p < end && is_ws(*p)) ++p;
        if (p >= end || *p != '{') return false;
        const char* q;
        if (i + 1 < records.size()) {
            const char* next = records[i + 1].text.data();
            if (next == nullptr || next <= p) return false;
            q = next - 2;  // before the next key's opening quote
            while (q > p && is_ws(*q)) --q;
            if (*q != ',') return false;
            --q;
        } else {
            q = end - 1;
            while (q > p && is_ws(*q)) --q;
            if (*q != '}') return false;  // the document's own closing brace
            --q;
        }
        while (q > p && is_ws(*q)) --q;
        if (*q != '}') return false;
        records[i].text = std::string_view(p, static_cast<std::size_t>(q - p + 1));
    }
    return true;
}

}  // namespace

Result<std::optional<std::vector<StoredRecord>>> scan_history(std::string_view json) {
    json = without_bom(json);
    std::vector<StoredRecord> records;
    Handler h;
    h.history_mode = true;
    h.build = false;
    h.spans = &records;
    GameHistory unused;
    h.history = &unused;
    if (!run_parser(h, json)) return fail(FailureKind::HistoryUnreadable, "历史记录文件无法读取");
    if (!locate_records(json, records)) return std::optional<std::vector<StoredRecord>>();
    return std::optional<std::vector<StoredRecord>>(std::move(records));
}

Result<GameHistory> read_history(std::string_view json, std::optional<std::int64_t> only) {
    GameHistory out;
    Handler h;
    h.history_mode = true;
    h.only = only;
    h.history = &out;
    if (!run_parser(h, json)) return fail(FailureKind::HistoryUnreadable, "历史记录文件无法读取");
    return out;
}

struct HistoryStream::Impl {
    explicit Impl(std::function<void(GameResult&)> take) : parser(parse_limits()), take(std::move(take)) {
        parser.handler().history_mode = true;
        parser.handler().take = &this->take;
    }
    boost::json::basic_parser<Handler> parser;
    std::function<void(GameResult&)> take;
    std::string head;  // the first bytes, until a byte-order mark can be told
    bool started = false;
    bool failed = false;

    bool feed(std::string_view piece, bool more) {
        error_code ec;
        while (!failed && (!piece.empty() || !more)) {
            if (parser.done()) {
                // After the document only white space may follow.
                for (char c : piece) failed = failed || !is_ws(c);
                break;
            }
            const std::size_t n = parser.write_some(more, piece.data(), piece.size(), ec);
            if (ec) failed = true;
            piece.remove_prefix(n);
            if (!more) break;
        }
        return !failed;
    }
};

HistoryStream::HistoryStream(std::function<void(GameResult&)> take)
    : impl_(std::make_unique<Impl>(std::move(take))) {}
HistoryStream::~HistoryStream() = default;

bool HistoryStream::write(std::string_view piece) {
    if (impl_->failed) return false;
    if (!impl_->started) {
        impl_->head.append(piece);
        if (impl_->head.size() < kByteOrderMark.size()) return true;
        impl_->started = true;
        const std::string head = std::move(impl_->head);
        return impl_->feed(without_bom(head), true);
    }
    return impl_->feed(piece, true);
}

bool HistoryStream::finish() {
    if (!impl_->started) {
        impl_->started = true;
        const std::string head = std::move(impl_->head);
        if (!impl_->feed(without_bom(head), true)) return false;
    }
    if (!impl_->feed({}, false)) return false;
    return impl_->parser.done() && impl_->parser.handler().done;
}

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::size_t skip_ws(std::string_view s, std::size_t i) {
    while (i < s.size() && is_ws(s[i])) ++i;
    return i;
}

// Just past the string whose opening quote is at `i`; npos when it never ends.
std::size_t string_end(std::string_view s, std::size_t i) {
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] == '\\') ++j;
        else if (s[j] == '"') return j + 1;
    }
    return npos;
}

// Just past the object that opens at `i`, brackets counted outside strings;
// npos when the text ends first. Which brackets pair up is left to the strict
// reading of the record.
std::size_t object_end(std::string_view s, std::size_t i) {
    int depth = 0;
    for (std::size_t j = i; j < s.size();) {
        const char c = s[j];
        if (c == '"') {
            j = string_end(s, j);
            if (j == npos) return npos;
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return j + 1;
        ++j;
    }
    return npos;
}

// The key of a member as a game id; a key written with escapes is decoded.
std::optional<std::int64_t> member_id(std::string_view quoted) {
    std::string_view raw = quoted.substr(1, quoted.size() - 2);
    std::string decoded;
    if (raw.find('\\') != npos) {
        error_code ec;
        auto v = boost::json::parse(boost::json::string_view(quoted.data(), quoted.size()), ec);
        if (ec || !v.is_string()) return std::nullopt;
        decoded = std::string(v.as_string().data(), v.as_string().size());
        raw = decoded;
    }
    std::int64_t id = 0;
    if (!parse_game_id(raw, id)) return std::nullopt;
    return id;
}

// Where the next member of the top-level object seems to start at or after
// `from`: a quoted decimal key, a colon and an object, right after a comma,
// an opening brace or a closing one.
std::size_t next_member(std::string_view s, std::size_t from) {
    for (std::size_t i = s.find('"', from); i != npos; i = s.find('"', i + 1)) {
        std::size_t back = i;
        while (back > 0 && is_ws(s[back - 1])) --back;
        if (back == 0 || (s[back - 1] != ',' && s[back - 1] != '{' && s[back - 1] != '}')) continue;
        std::size_t j = i + 1;
        if (j < s.size() && s[j] == '-') ++j;
        const std::size_t digits = j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        if (j == digits || j >= s.size() || s[j] != '"') continue;
        j = skip_ws(s, j + 1);
        if (j >= s.size() || s[j] != ':') continue;
        j = skip_ws(s, j + 1);
        if (j < s.size() && s[j] == '{') return i;
    }
    return npos;
}

// Games that a stretch of text no member could be read from seems to hold.
std::size_t games_in(std::string_view region) {
    std::size_t n = 0;
    for (std::size_t at = region.find("\"gameId\""); at != npos; at = region.find("\"gameId\"", at + 1)) ++n;
    return n;
}

}  // namespace

SalvagedHistory salvage_history(std::string_view json) {
    json = without_bom(json);
    SalvagedHistory out;
    std::unordered_set<std::int64_t> ids;
    // A stretch that is not members: skipped up to the next member, its games
    // counted as unreadable (at least one unless it is only the text after
    // the document's end).
    auto resync = [&](std::size_t from, bool after_end) {
        const std::size_t next = next_member(json, from);
        const std::string_view region = json.substr(from, next == npos ? npos : next - from);
        const std::size_t games = games_in(region);
        out.unreadable += games ? games : (after_end || region.empty()) ? 0 : 1;
        return next;
    };
    std::size_t i = skip_ws(json, 0);
    bool after_end = false;
    if (i >= json.size() || json[i] != '{') {
        i = resync(i, false);
    } else {
        ++i;
    }
    while (i != npos && i < json.size()) {
        i = skip_ws(json, i);
        if (i >= json.size()) break;  // cut off between members: no game is known to be lost
        if (json[i] == ',') {
            ++i;
            continue;
        }
        if (json[i] == '}') {
            after_end = true;
            i = skip_ws(json, i + 1);
            if (i < json.size()) i = resync(i, true);
            continue;
        }
        const std::size_t key_end = json[i] == '"' ? string_end(json, i) : npos;
        std::size_t value = key_end == npos ? npos : skip_ws(json, key_end);
        if (value != npos && value < json.size() && json[value] == ':') {
            value = skip_ws(json, value + 1);
        } else {
            value = npos;
        }
        if (value == npos || value >= json.size() || json[value] != '{') {
            i = resync(i, after_end);
            continue;
        }
        const std::size_t value_end = object_end(json, value);
        if (value_end == npos) {  // cut short inside this record
            out.unreadable += std::max<std::size_t>(1, games_in(json.substr(value)));
            break;
        }
        const std::string_view text = json.substr(value, value_end - value);
        const auto id = member_id(json.substr(i, key_end - i));
        std::optional<GameResult> game;
        if (id) {
            if (auto read = read_game_result(text)) game = std::move(*read);
        }
        if (game && game->gameId == *id && ids.insert(*id).second) {
            out.records.push_back({*id, text, game->hasAccurateFloors});
        } else {
            ++out.unreadable;
        }
        i = value_end;
    }
    return out;
}

}  // namespace tallyfox_lib
