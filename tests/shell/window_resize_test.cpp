// window.resize: the page fits its own window through the shell, which runs
// the layout on the pool against the main window's size-and-place handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_state.hpp"
#include "lib/commands.hpp"
#include "shell/page_bridge.hpp"
#include "support/fake_shell.hpp"
#include "window_layout/window_layout.hpp"

namespace {

using namespace tallyfox_lib;
using window_layout::Position;
using window_layout::Size;
using window_layout::WorkArea;

// A framed window on a 1920x1040 work area at scale 1: it records every call
// and can be told to fail one of them by name.
class FakeLayout final : public window_layout::Window {
public:
    Size inner{420, 420};
    Position position{800, 100};
    std::vector<std::string> calls;
    std::string failing;

    static std::string failure_text(const std::string& name) { return "窗口操作失败: " + name; }

    Result<std::optional<WorkArea>> current_monitor_work_area() override {
        return enter("current_monitor_work_area", std::optional<WorkArea>(area_));
    }
    Result<std::optional<WorkArea>> primary_monitor_work_area() override {
        return enter("primary_monitor_work_area", std::optional<WorkArea>(area_));
    }
    Result<double> scale_factor() override { return enter("scale_factor", 1.0); }
    Result<Size> outer_size() override { return enter("outer_size", Size{inner.width + 2, inner.height + 30}); }
    Result<Size> inner_size() override { return enter("inner_size", inner); }
    Result<Position> outer_position() override { return enter("outer_position", position); }
    Result<void> set_inner_size(Size physical) override {
        if (auto r = enter("set_inner_size", 0); !r) return r.failure();
        if (before_resize) before_resize(physical);
        std::lock_guard lock(mutex_);
        inner = physical;
        return {};
    }
    Result<void> set_inner_size_logical(Size logical) override {
        if (auto r = enter("set_inner_size_logical", 0); !r) return r.failure();
        inner = logical;
        return {};
    }
    // Runs before each resize takes effect, on whichever thread lays out.
    std::function<void(Size)> before_resize;
    Size inner_now() {
        std::lock_guard lock(mutex_);
        return inner;
    }
    Result<void> set_outer_position(Position physical) override {
        if (auto r = enter("set_outer_position", 0); !r) return r.failure();
        position = physical;
        return {};
    }

private:
    template <class T>
    Result<T> enter(const std::string& name, T value) {
        {
            std::lock_guard lock(mutex_);
            calls.push_back(name);
        }
        if (name == failing) return fail(FailureKind::Internal, failure_text(name));
        return value;
    }
    WorkArea area_{0, 0, 1920, 1040};
    std::mutex mutex_;
};

class LayoutOnlyWindow final : public shell::ShellWindow {
public:
    explicit LayoutOnlyWindow(FakeLayout& layout) : layout_(layout) {}
    const std::string& label() const override { return label_; }
    Result<void> show() override { return {}; }
    Result<void> hide() override { return {}; }
    Result<void> unminimize() override { return {}; }
    Result<void> set_focus() override { return {}; }
    Result<bool> is_visible() override { return true; }
    Result<bool> is_minimized() override { return false; }
    Result<bool> is_maximized() override { return false; }
    Result<bool> is_focused() override { return true; }
    window_layout::Window& layout() override { return layout_; }

private:
    std::string label_ = "main";
    FakeLayout& layout_;
};

// The test's own thread is the window thread; the main window is there or not.
class Host final : public shell::PageHost {
public:
    std::optional<LayoutOnlyWindow> window;

    void post_to_ui(std::function<void()> task) override { ui_.post(std::move(task)); }
    shell::ShellWindow* main_window() override { return window ? &*window : nullptr; }
    void emit_event(std::int64_t, const std::string&) override {}
    void exit(int) override {}
    bool pump_until(const std::function<bool()>& done) { return ui_.pump_until(done); }

private:
    tallyfox_test::PumpedUiThread ui_;
};

FakeLayout framed_window() { return FakeLayout{}; }

// Sends window.resize with `args_json` and waits for its reply.
Result<std::string> resize(FakeLayout* layout, const std::string& args_json) {
    AppState state;
    Dispatcher dispatcher(CommandTable{}, state, 2);
    Host host;
    if (layout != nullptr) host.window.emplace(*layout);
    shell::PageBridge bridge(dispatcher, host, {"0.0.0", {}});
    std::optional<Result<std::string>> reply;
    bridge.handle(R"({"op":"window.resize","args":)" + args_json + "}",
                  [&](Result<std::string> r) { reply.emplace(std::move(r)); });
    EXPECT_TRUE(host.pump_until([&] { return reply.has_value(); })) << "no reply";
    dispatcher.wait_idle();
    return reply.value_or(fail(FailureKind::Internal, "<no reply>"));
}

TEST(WindowResize, FitsTheMainWindowAndKeepsItsPlace) {
    struct Case {
        std::string args;
        std::uint32_t content_height;
    };
    for (const Case& c : std::vector<Case>{{R"({"height": 600})", 600},
                                           {R"({"height": 0})", 160},
                                           {R"({"height": 4294967295})", 820},
                                           {R"({"height": 300, "extra": "x"})", 300}}) {
        SCOPED_TRACE(c.args);
        FakeLayout w = framed_window();
        auto r = resize(&w, c.args);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, "null");
        EXPECT_EQ(w.inner, (window_layout::Size{420, c.content_height}));
        // Not the start-up placement: the current position was asked for and kept.
        EXPECT_NE(std::find(w.calls.begin(), w.calls.end(), "outer_position"), w.calls.end());
        EXPECT_EQ(w.position, (window_layout::Position{800, 100}));
    }
}

TEST(WindowResize, WindowFailureTextReachesThePageUnchanged) {
    FakeLayout w = framed_window();
    w.failing = "set_outer_position";
    auto r = resize(&w, R"({"height": 500})");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), FakeLayout::failure_text("set_outer_position"));
    EXPECT_EQ(w.inner, (window_layout::Size{420, 500}));  // the size change stays
}

TEST(WindowResize, BadHeightIsRefusedBeforeAnyWindowCall) {
    for (const char* args : {R"({"height": -1})", R"({"height": 4294967296})", R"({"height": 300.5})",
                             R"({"height": 3e2})", R"({"height": "300"})", R"({"height": null})", R"({})"}) {
        SCOPED_TRACE(args);
        FakeLayout w = framed_window();
        auto r = resize(&w, args);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.kind(), FailureKind::BadCall);
        EXPECT_NE(r.error().find("height"), std::string::npos) << r.error();
        EXPECT_TRUE(w.calls.empty());
    }
}

TEST(WindowResize, WithoutTheMainWindowItFails) {
    auto r = resize(nullptr, R"({"height": 500})");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "找不到主窗口");
}

// The page asks twice in a row (its height, then the height with the drawn
// banner measured); each layout runs on the pool. However the two are
// scheduled, the window ends at the height asked for last, not at whichever
// layout happened to finish last.
TEST(WindowResize, TheLastHeightAskedForStands) {
    FakeLayout w = framed_window();
    std::mutex m;
    std::condition_variable cv;
    // The first request's layout is held until the second has had every chance
    // to finish before it (or a second has passed).
    w.before_resize = [&](Size logical) {
        std::unique_lock lock(m);
        if (logical.height == 468)
            cv.wait_for(lock, std::chrono::seconds(1), [&] { return w.inner_now().height == 480; });
        else
            cv.notify_all();
    };
    AppState state;
    Dispatcher dispatcher(CommandTable{}, state, 2);
    Host host;
    host.window.emplace(w);
    shell::PageBridge bridge(dispatcher, host, {"0.0.0", {}});
    int replies = 0;
    std::vector<std::string> errors;
    for (int h : {468, 480})
        bridge.handle(R"({"op":"window.resize","args":{"height":)" + std::to_string(h) + "}}",
                      [&](Result<std::string> r) {
                          ++replies;
                          if (!r) errors.push_back(r.error());
                      });
    ASSERT_TRUE(host.pump_until([&] { return replies == 2; })) << "no reply";
    dispatcher.wait_idle();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(w.inner_now(), (window_layout::Size{420, 480}));
}

}  // namespace
