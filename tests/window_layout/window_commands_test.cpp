#include "window_layout/window_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <future>
#include <string>
#include <vector>

#include "support/fake_window.hpp"
#include "lib/app_state.hpp"
#include "lib/commands.hpp"

namespace {

using tallyfox_lib::AppState;
using tallyfox_lib::CommandTable;
using tallyfox_lib::Dispatcher;
using tallyfox_lib::Json;
using tallyfox_lib::Result;
using tallyfox_lib::window_layout::Position;
using tallyfox_lib::window_layout::register_window_commands;
using tallyfox_lib::window_layout::Size;
using tallyfox_lib::window_layout::WorkArea;
using tallyfox_test::FakeWindow;

CommandTable window_table() {
    CommandTable table;
    register_window_commands(table);
    return table;
}

FakeWindow framed_window() {
    FakeWindow w;
    w.current = WorkArea{0, 0, 1920, 1040};
    w.primary = w.current;
    w.frame = {2, 30};
    w.position = {800, 100};
    return w;
}

// Runs one call through the real dispatcher (on its worker pool) and waits.
Result<Json> call(FakeWindow* window, const std::string& args_json) {
    AppState state;
    Dispatcher dispatcher(window_table(), state, window, 2);
    std::promise<Result<Json>> reply;
    dispatcher.call("resize_window", boost::json::parse(args_json),
                    [&](Result<Json> r) { reply.set_value(std::move(r)); });
    return reply.get_future().get();
}

TEST(ResizeWindow, FitsTheCallingWindowAndKeepsItsPlace) {
    struct Case {
        std::string args;
        std::uint32_t content_height;
    };
    for (const Case& c : std::vector<Case>{{R"({"height": 600})", 600},
                                           {R"({"height": 0})", 160},
                                           {R"({"height": 4294967295})", 820},
                                           {R"({"height": 300, "extra": "x"})", 300}}) {
        SCOPED_TRACE(c.args);
        FakeWindow w = framed_window();
        auto r = call(&w, c.args);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r->is_null());
        EXPECT_EQ(w.inner, (Size{420, c.content_height}));
        // Not the start-up placement: the current position was asked for and kept.
        EXPECT_NE(std::find(w.calls.begin(), w.calls.end(), "outer_position"), w.calls.end());
        EXPECT_EQ(w.position, (Position{800, 100}));
    }
}

TEST(ResizeWindow, WindowFailureTextReachesThePageUnchanged) {
    FakeWindow w = framed_window();
    w.fail_call("set_outer_position");
    auto r = call(&w, R"({"height": 500})");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), FakeWindow::failure_text("set_outer_position"));
    EXPECT_EQ(w.inner, (Size{420, 500}));  // the size change stays
}

TEST(ResizeWindow, WithoutAWindowItFails) {
    auto r = call(nullptr, R"({"height": 500})");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "没有可调整的窗口");
}

TEST(ResizeWindow, BadHeightIsRefusedBeforeAnyWindowCall) {
    for (const char* args : {R"({"height": -1})", R"({"height": 4294967296})",
                             R"({"height": 300.5})", R"({"height": 3e2})", R"({"height": "300"})",
                             R"({"height": null})", R"({})"}) {
        SCOPED_TRACE(args);
        FakeWindow w = framed_window();
        auto r = call(&w, args);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find("height"), std::string::npos) << r.error();
        EXPECT_TRUE(w.calls.empty());
    }
}

}  // namespace
