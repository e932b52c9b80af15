#include "lib/commands.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tallyfox_lib {

std::int64_t CommandArgs::get(std::string_view key) const {
    auto it = ints_.find(key);
    return it == ints_.end() ? 0 : it->second;
}

void CommandTable::add(CommandSpec spec) { specs_.push_back(std::move(spec)); }

const CommandSpec* CommandTable::find(std::string_view name) const {
    for (const auto& s : specs_)
        if (s.name == name) return &s;
    return nullptr;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& s : specs_) out.push_back(s.name);
    return out;
}

namespace {

std::string range_text(ArgKind kind) {
    switch (kind) {
        case ArgKind::Int64: return "-9223372036854775808 到 9223372036854775807 之间的整数";
        case ArgKind::UInt32: return "0 到 4294967295 之间的整数";
    }
    return {};
}

// Only a JSON integer counts: a string of digits, a fraction, an exponent
// (Boost.JSON reads 1e2 as a double), a boolean or null do not.
std::optional<std::int64_t> decode_arg(const Json& v, ArgKind kind) {
    if (!v.is_int64()) return std::nullopt;  // uint64 means above the signed range
    const std::int64_t i = v.get_int64();
    if (kind == ArgKind::UInt32 && (i < 0 || i > 4294967295LL)) return std::nullopt;
    return i;
}

}  // namespace

Result<DecodedCall> decode_call(const CommandTable& table, std::string_view name, const Json& args) {
    const CommandSpec* spec = table.find(name);
    if (!spec) return fail(FailureKind::BadCall, "未知命令：" + std::string(name));
    DecodedCall call{spec, {}};
    const boost::json::object* obj = args.if_object();
    if (!obj && !args.is_null())
        return fail(FailureKind::BadCall, "命令 " + spec->name + " 的参数必须是 JSON 对象");
    for (const auto& arg : spec->args) {
        const Json* v = obj ? obj->if_contains(arg.key) : nullptr;
        if (!v) return fail(FailureKind::BadCall, "命令 " + spec->name + " 缺少参数 " + arg.key);
        auto decoded = decode_arg(*v, arg.kind);
        if (!decoded)
            return fail(FailureKind::BadCall, "命令 " + spec->name + " 的参数 " + arg.key + " 无效：需要" +
                        range_text(arg.kind));
        call.args.set(arg.key, *decoded);
    }
    call.args.set_raw(args);
    return call;
}

namespace {

// A history command may have held hundreds of megabytes in many small blocks;
// glibc keeps freed blocks for the thread's next use unless asked to give
// them back. Other systems' allocators return large frees on their own.
void give_back_free_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

// A history command's reply and rows are blocks of megabytes. glibc raises its
// threshold for mapping a block on its own each time such a block is freed,
// after which the next ones land in the heap and stay with the process even
// when trimmed (tens of megabytes after one query of a large history). A
// fixed threshold keeps every block from 4 MB up mapped on its own, given
// back the moment it is freed.
void map_large_blocks_apart() {
#if defined(__GLIBC__)
    static const bool once = [] { return ::mallopt(M_MMAP_THRESHOLD, 4 << 20) == 1; }();
    (void)once;
#endif
}

}  // namespace

struct Dispatcher::Impl {
    Impl(unsigned threads, unsigned history_threads) : pool(threads), history_pool(history_threads) {}
    asio::thread_pool pool;
    asio::thread_pool history_pool;
    std::mutex m;
    std::condition_variable idle;
    std::size_t in_flight = 0;

    void begin() {
        std::lock_guard lock(m);
        ++in_flight;
    }
    void end() {
        std::lock_guard lock(m);
        if (--in_flight == 0) idle.notify_all();
    }
};

Dispatcher::Dispatcher(CommandTable table, AppState& state,
                       unsigned threads, unsigned history_threads)
    : table_(std::move(table)), state_(state),
      impl_(std::make_unique<Impl>(threads == 0 ? 1 : threads, history_threads == 0 ? 1 : history_threads)) {
    map_large_blocks_apart();
}

Dispatcher::~Dispatcher() {
    wait_idle();
    impl_->pool.join();
    impl_->history_pool.join();
}

namespace {

template <class T, class F>
Result<T> guarded(F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        return fail(FailureKind::Internal, std::string("内部错误：") + e.what());
    } catch (...) {
        return fail(FailureKind::Internal, "内部错误");
    }
}

template <class T, class Reply>
void deliver(Reply& reply, Result<T> out) {
    try {
        reply(std::move(out));
    } catch (...) {
        // A reply path that throws must not take the worker down.
    }
}

}  // namespace

void Dispatcher::submit(std::string name, Json args, Work work) {
    impl_->begin();
    const CommandSpec* spec = table_.find(name);
    const bool history = spec && spec->uses_history;
    asio::post(history ? impl_->history_pool : impl_->pool,
               [this, history, name = std::move(name), args = std::move(args), work = std::move(work)]() mutable {
        {
            CommandContext ctx{state_};
            work(decode_call(table_, name, args), ctx);
        }
        if (history) give_back_free_memory();
        impl_->end();
    });
}

void Dispatcher::call(std::string name, Json args, Reply reply) {
    submit(std::move(name), std::move(args),
           [reply = std::move(reply)](const Result<DecodedCall>& decoded, CommandContext& ctx) mutable {
        Result<Json> out = guarded<Json>([&]() -> Result<Json> {
            if (!decoded) return decoded.failure();
            const CommandSpec& spec = *decoded->spec;
            if (spec.run) return spec.run(ctx, decoded->args);
            auto text = spec.run_text(ctx, decoded->args);
            if (!text) return text.failure();
            return boost::json::parse(*text);
        });
        deliver(reply, std::move(out));
    });
}

void Dispatcher::call_text(std::string name, Json args, TextReply reply) {
    submit(std::move(name), std::move(args),
           [reply = std::move(reply)](const Result<DecodedCall>& decoded, CommandContext& ctx) mutable {
        Result<std::string> out = guarded<std::string>([&]() -> Result<std::string> {
            if (!decoded) return decoded.failure();
            const CommandSpec& spec = *decoded->spec;
            if (!spec.run) return spec.run_text(ctx, decoded->args);
            auto value = spec.run(ctx, decoded->args);
            if (!value) return value.failure();
            return boost::json::serialize(*value);
        });
        deliver(reply, std::move(out));
    });
}

void Dispatcher::post(std::function<void()> task) {
    impl_->begin();
    asio::post(impl_->pool, [this, task = std::move(task)] {
        try {
            task();
        } catch (...) {
        }
        impl_->end();
    });
}

void Dispatcher::wait_idle() {
    std::unique_lock lock(impl_->m);
    impl_->idle.wait(lock, [this] { return impl_->in_flight == 0; });
}

}  // namespace tallyfox_lib
