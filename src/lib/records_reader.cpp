// Strict reading of GameResult records and of the history document, on
// Boost.JSON's event parser: only an event parser sees a duplicate key, and it
// lets a lookup check every record without building the ones it does not need.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <type_traits>
#include <unordered_set>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>

#include "lib/record_schema.hpp"
#include "lib/records.hpp"

namespace tallyfox_lib {
namespace {

using boost::json::string_view;
using error_code = boost::system::error_code;

constexpr int kUnknown = -1;

// One scalar of the document, as the parser gives it.
struct Scalar {
    enum class Kind : unsigned char { Int64, UInt64, Double, Bool, String, Null } kind;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    bool b = false;
    std::string* text = nullptr;  // may be moved from
};

template <class T>
inline constexpr bool is_scalar_v = std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
                                    std::is_same_v<T, double> || std::is_same_v<T, bool> ||
                                    std::is_same_v<T, std::string>;

// Puts a scalar into a member, when the member is of a kind that scalar can
// fill. Integers are exact JSON integers that fit the member (the parser gives
// an unsigned value only above the signed range); any other number only fills
// a double. Text is taken (moved) only when `keep`: a record that is only
// checked still has its text checked.
template <class T>
bool assign(T& slot, const Scalar& v, schema::Check check, bool keep) {
    using K = Scalar::Kind;
    if constexpr (std::is_same_v<T, std::int64_t>) {
        if (v.kind != K::Int64) return false;
        slot = v.i;
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        if (v.kind == K::Int64 && v.i >= 0) slot = static_cast<std::uint64_t>(v.i);
        else if (v.kind == K::UInt64) slot = v.u;
        else return false;
    } else if constexpr (std::is_same_v<T, double>) {
        if (v.kind == K::Int64) slot = static_cast<double>(v.i);
        else if (v.kind == K::UInt64) slot = static_cast<double>(v.u);
        else if (v.kind == K::Double && std::isfinite(v.d)) slot = v.d;
        else return false;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (v.kind != K::Bool) return false;
        slot = v.b;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (v.kind != K::String || !schema::passes(check, *v.text)) return false;
        if (keep) slot = std::move(*v.text);
    } else if constexpr (schema::is_optional<T>::value && is_scalar_v<typename T::value_type>) {
        typename T::value_type value{};
        if (!assign(value, v, check, keep)) return false;
        slot = std::move(value);
    } else {
        return false;  // a record or a list where a scalar stands
    }
    return true;
}

struct Level;

// One open container of a record: the object of a record, the array of a
// positional record, or a list.
struct Frame {
    const Level* level = nullptr;  // none: the history document's own object
    void* target = nullptr;        // the record or the list being filled
    int field = kUnknown;          // the current member; a positional record's next element
    unsigned seen = 0;             // the members met so far, one bit each in list order
    schema::Check check = schema::Check::Any;  // a list's elements
};

enum class Open : unsigned char { Reject, Skip, Enter };

// How one kind of container takes the parser's events. Each record and each
// list gets one from its field list, so a nested record needs no code here.
struct Level {
    bool (*key)(Frame&, std::string_view);
    bool (*scalar)(Frame&, const Scalar&, bool keep);
    // An object or an array opens inside this container; `child` is filled on Enter.
    Open (*open)(Frame&, bool object, bool keep, Frame& child);
    bool (*complete)(const Frame&);
    void (*after_child)(Frame&);  // a nested container has closed
};

template <class R>
const Level& record_level();
template <class E>
const Level& list_level();

// The container a record of type R is read from; a positional one starts at
// its first element.
template <class R>
Frame record_frame(R& r) {
    Frame f{&record_level<R>(), &r};
    if constexpr (schema::Schema<R>::positional) f.field = 0;
    return f;
}

// Where a member that holds a container is filled from an object (`object`)
// or an array. A record that is only checked reuses what stands in the slot
// instead of building anew.
template <class T>
Open enter(T& slot, schema::Check check, bool object, bool keep, Frame& child) {
    if constexpr (schema::is_optional<T>::value) {
        using S = typename T::value_type;
        if constexpr (schema::is_record<S>::value) {
            if (object == schema::Schema<S>::positional) return Open::Reject;
            if (keep || !slot) slot.emplace();
            child = record_frame(*slot);
            return Open::Enter;
        } else {
            return Open::Reject;
        }
    } else if constexpr (schema::is_vector<T>::value) {
        if (object) return Open::Reject;
        child = Frame{&list_level<typename T::value_type>(), &slot};
        child.check = check;
        return Open::Enter;
    } else if constexpr (schema::is_record<T>::value) {
        if (object == schema::Schema<T>::positional) return Open::Reject;
        if (keep) slot = T{};
        child = record_frame(slot);
        return Open::Enter;
    } else {
        return Open::Reject;
    }
}

// ---- a record written as an object: members by key ----

template <class R>
bool record_key(Frame& f, std::string_view k) {
    f.field = schema::field_index<R>(k);
    if (f.field == kUnknown) return true;
    const unsigned bit = 1u << f.field;
    if (f.seen & bit) return false;
    f.seen |= bit;
    return true;
}

template <class R>
bool record_scalar(Frame& f, const Scalar& v, bool keep) {
    if (f.field == kUnknown) return true;  // a member of another name is skipped
    R& r = *static_cast<R*>(f.target);
    const bool ok = schema::with_field<R>(f.field, [&](const auto& fd) {
        return assign(r.*fd.member, v, fd.check, keep);
    });
    f.field = kUnknown;
    return ok;
}

template <class R>
Open record_open(Frame& f, bool object, bool keep, Frame& child) {
    if (f.field == kUnknown) return Open::Skip;
    R& r = *static_cast<R*>(f.target);
    Open result = Open::Reject;
    schema::with_field<R>(f.field, [&](const auto& fd) {
        result = enter(r.*fd.member, fd.check, object, keep, child);
        return true;
    });
    return result;
}

template <class R>
bool record_complete(const Frame& f) {
    constexpr unsigned required = schema::required_fields<R>();
    return (f.seen & required) == required;
}

inline void forget_field(Frame& f) { f.field = kUnknown; }

// ---- a positional record: its fields in list order, all of them ----

template <class R>
bool row_scalar(Frame& f, const Scalar& v, bool keep) {
    R& r = *static_cast<R*>(f.target);
    const bool ok = schema::with_field<R>(f.field, [&](const auto& fd) {
        return assign(r.*fd.member, v, fd.check, keep);
    });
    if (ok) ++f.field;
    return ok;
}

template <class R>
Open row_open(Frame& f, bool object, bool keep, Frame& child) {
    R& r = *static_cast<R*>(f.target);
    Open result = Open::Reject;
    schema::with_field<R>(f.field, [&](const auto& fd) {
        result = enter(r.*fd.member, fd.check, object, keep, child);
        return true;
    });
    return result;
}

template <class R>
bool row_complete(const Frame& f) {
    return f.field == static_cast<int>(schema::field_count<R>);
}

inline void next_element(Frame& f) { ++f.field; }

// ---- a list: scalars or records, each added as it comes ----

template <class E>
bool list_scalar(Frame& f, const Scalar& v, bool keep) {
    if constexpr (is_scalar_v<E>) {
        auto& list = *static_cast<std::vector<E>*>(f.target);
        if (!keep) {
            E unused{};
            return assign(unused, v, f.check, false);
        }
        return assign(list.emplace_back(), v, f.check, true);
    } else {
        return false;
    }
}

template <class E>
Open list_open(Frame& f, bool object, bool keep, Frame& child) {
    if constexpr (schema::is_record<E>::value) {
        if (object == schema::Schema<E>::positional) return Open::Reject;
        auto& list = *static_cast<std::vector<E>*>(f.target);
        // Checking only: one element is filled again and again.
        E& e = keep || list.empty() ? list.emplace_back() : list.front();
        child = record_frame(e);
        return Open::Enter;
    } else {
        return Open::Reject;
    }
}

inline bool no_key(Frame&, std::string_view) { return false; }
inline bool always_complete(const Frame&) { return true; }
inline void nothing_after(Frame&) {}

template <class R>
const Level& record_level() {
    if constexpr (schema::Schema<R>::positional) {
        static constexpr Level level{no_key, row_scalar<R>, row_open<R>, row_complete<R>, next_element};
        return level;
    } else {
        static constexpr Level level{record_key<R>, record_scalar<R>, record_open<R>, record_complete<R>,
                                     forget_field};
        return level;
    }
}

template <class E>
const Level& list_level() {
    static constexpr Level level{no_key, list_scalar<E>, list_open<E>, always_complete, nothing_after};
    return level;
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

    // The open containers; the history document's own object at the bottom.
    std::vector<Frame> stack;
    int skip = 0;  // depth inside a container that belongs to an unknown member
    std::string key;
    std::string text;
    std::unordered_set<std::int64_t> ids;

    std::int64_t current_id = 0;
    bool keep = true;
    bool build = true;  // false: check every record, build none
    std::vector<StoredRecord>* spans = nullptr;
    const char* key_start = nullptr;  // where the current top-level key stands in the input
    bool key_in_parts = false;
    // The record being read. Only checked (not kept), it is filled over and
    // over without being cleared, so checking a long history allocates little.
    GameResult game;
    bool done = false;

    static bool reject(error_code& ec) {
        ec = boost::json::error::syntax;
        return false;
    }

    bool at_top() const { return stack.back().level == nullptr; }

    void start_game() {
        if (keep) game = GameResult{};
        stack.push_back(record_frame(game));
    }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    bool open(bool object, error_code& ec) {
        Frame child;
        switch (stack.back().level->open(stack.back(), object, keep, child)) {
            case Open::Enter: stack.push_back(child); return true;
            case Open::Skip: skip = 1; return true;
            case Open::Reject: break;
        }
        return reject(ec);
    }

    bool on_object_begin(error_code& ec) {
        if (skip > 0) { ++skip; return true; }
        if (stack.empty()) {
            if (history_mode) stack.push_back(Frame{});
            else start_game();
            return true;
        }
        if (at_top()) {
            start_game();
            return true;
        }
        return open(true, ec);
    }

    bool on_array_begin(error_code& ec) {
        if (skip > 0) { ++skip; return true; }
        if (stack.empty() || at_top()) return reject(ec);
        return open(false, ec);
    }

    bool close(error_code& ec) {
        if (skip > 0) { --skip; return true; }
        if (at_top()) {
            stack.pop_back();
            done = true;
            return true;
        }
        if (!stack.back().level->complete(stack.back())) return reject(ec);
        stack.pop_back();
        if (stack.empty() || at_top()) return finish_game(ec);
        stack.back().level->after_child(stack.back());
        return true;
    }

    bool finish_game(error_code& ec) {
        if (!history_mode) {
            *single = std::move(game);
            done = true;
            return true;
        }
        // A record filed under another game's id is damage, not a second
        // copy of that game.
        if (game.gameId != current_id) return reject(ec);
        if (spans) spans->push_back({current_id, std::string_view(key_start, 0), game.hasAccurateFloors});
        if (take) (*take)(game);
        else if (keep) history->emplace(current_id, std::move(game));
        return true;
    }

    bool on_object_end(std::size_t, error_code& ec) { return close(ec); }
    bool on_array_end(std::size_t, error_code& ec) { return close(ec); }

    bool on_key_part(string_view s, std::size_t, error_code&) {
        if (skip == 0) {
            key.append(s.data(), s.size());
            key_in_parts = true;
        }
        return true;
    }

    bool on_key(string_view s, std::size_t, error_code& ec) {
        if (skip > 0) return true;
        const bool top = at_top();
        if (top) key_start = key_in_parts ? nullptr : s.data();
        key_in_parts = false;
        key.append(s.data(), s.size());
        const bool ok = top ? take_id(key) : stack.back().level->key(stack.back(), key);
        key.clear();
        return ok ? true : reject(ec);
    }

    bool take_id(std::string_view k) {
        if (!parse_game_id(k, current_id)) return false;
        if (!ids.insert(current_id).second) return false;
        keep = build && (!only || *only == current_id);
        return true;
    }

    bool scalar(const Scalar& v, error_code& ec) {
        if (skip > 0) return true;
        if (stack.empty() || at_top()) return reject(ec);
        return stack.back().level->scalar(stack.back(), v, keep) ? true : reject(ec);
    }

    bool on_string_part(string_view s, std::size_t, error_code&) {
        if (skip == 0) text.append(s.data(), s.size());
        return true;
    }

    bool on_string(string_view s, std::size_t, error_code& ec) {
        if (skip > 0) {
            text.clear();
            return true;
        }
        text.append(s.data(), s.size());
        Scalar v{Scalar::Kind::String};
        v.text = &text;
        const bool ok = scalar(v, ec);
        text.clear();
        return ok;
    }

    bool on_number_part(string_view, error_code&) { return true; }

    bool on_int64(std::int64_t i, string_view, error_code& ec) {
        Scalar v{Scalar::Kind::Int64};
        v.i = i;
        return scalar(v, ec);
    }

    bool on_uint64(std::uint64_t u, string_view, error_code& ec) {
        Scalar v{Scalar::Kind::UInt64};
        v.u = u;
        return scalar(v, ec);
    }

    bool on_double(double d, string_view, error_code& ec) {
        Scalar v{Scalar::Kind::Double};
        v.d = d;
        return scalar(v, ec);
    }

    bool on_bool(bool b, error_code& ec) {
        Scalar v{Scalar::Kind::Bool};
        v.b = b;
        return scalar(v, ec);
    }

    bool on_null(error_code& ec) { return scalar(Scalar{Scalar::Kind::Null}, ec); }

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
