#pragma once
// The command table: every command the page may call, as data, and the one
// dispatcher that decodes arguments and runs commands on the worker pool.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "app_state.hpp"
#include "result.hpp"

namespace tallyfox_lib {

using Json = boost::json::value;

// Deepest nesting a request may have, from the page or tallyfox-bridge: the
// commands take flat arguments, and the readers of a request recurse.
inline constexpr std::size_t max_request_depth = 64;

// What a command receives without the caller sending it.
struct CommandContext {
    AppState& state;
};

enum class ArgKind {
    Int64,   // a JSON integer from -9223372036854775808 to 9223372036854775807
    UInt32,  // a JSON integer from 0 to 4294967295
};

struct ArgSpec {
    std::string key;
    ArgKind kind;
};

// Decoded arguments; every declared argument is present once decoding succeeded.
class CommandArgs {
public:
    void set(std::string key, std::int64_t v) { ints_[std::move(key)] = v; }
    std::int64_t get(std::string_view key) const;

    // The arguments object as the page sent it (null when it sent none), for
    // commands whose arguments are more than integers and check them themselves.
    void set_raw(Json raw) { raw_ = std::move(raw); }
    const Json& raw() const { return raw_; }

private:
    std::map<std::string, std::int64_t, std::less<>> ints_;
    Json raw_;
};

using CommandFn = std::function<Result<Json>(CommandContext&, const CommandArgs&)>;
// A command that writes its reply's JSON text itself: for replies of
// megabytes, where a tree of values would cost more than the work.
using CommandTextFn = std::function<Result<std::string>(CommandContext&, const CommandArgs&)>;

struct CommandSpec {
    std::string name;
    std::vector<ArgSpec> args;
    CommandFn run;
    // Reads or writes the history file: such calls run on their own workers,
    // so that while another process holds the file they wait there and every
    // other command is still answered at once.
    bool uses_history = false;
    // Set instead of `run` by a command that writes its reply as text.
    CommandTextFn run_text = {};
};

class CommandTable {
public:
    void add(CommandSpec spec);
    const CommandSpec* find(std::string_view name) const;
    std::vector<std::string> names() const;

private:
    std::vector<CommandSpec> specs_;
};

// Checks a call against the table: the command's record and its decoded
// arguments, or the bridge's error text. Runs no command code.
struct DecodedCall {
    const CommandSpec* spec;
    CommandArgs args;
};
Result<DecodedCall> decode_call(const CommandTable& table, std::string_view name, const Json& args);

// Runs calls as tasks on a multi-threaded pool, never on the caller's thread.
class Dispatcher {
public:
    using Reply = std::function<void(Result<Json>)>;
    using TextReply = std::function<void(Result<std::string>)>;

    explicit Dispatcher(CommandTable table, AppState& state, unsigned threads = 4, unsigned history_threads = 2);
    ~Dispatcher();  // waits for the calls in flight
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Returns at once; `reply` runs exactly once, on a worker thread.
    void call(std::string name, Json args, Reply reply);
    // The same, with the reply as its compact JSON text: what the page and
    // tallyfox-bridge are sent. A command that writes its own text is never
    // turned into values on the way.
    void call_text(std::string name, Json args, TextReply reply);
    // Runs any work on the pool (the shell uses it for its own operations).
    void post(std::function<void()> task);
    // Blocks until every call made so far has replied.
    void wait_idle();

    const CommandTable& table() const { return table_; }
    AppState& state() { return state_; }

private:
    struct Impl;
    using Work = std::function<void(const Result<DecodedCall>&, CommandContext&)>;
    void submit(std::string name, Json args, Work work);

    CommandTable table_;
    AppState& state_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tallyfox_lib
