#include "window_layout/window_commands.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <future>
#include <string>

#include "lib/app_state.hpp"
#include "lib/commands.hpp"

namespace {

using tallyfox_lib::AppState;
using tallyfox_lib::CommandTable;
using tallyfox_lib::Dispatcher;
using tallyfox_lib::Json;
using tallyfox_lib::Result;
using tallyfox_lib::window_layout::register_window_commands;

// Runs one call through the real dispatcher (on its worker pool) and waits.
Result<Json> call(const std::string& args_json) {
    CommandTable table;
    register_window_commands(table);
    AppState state;
    Dispatcher dispatcher(std::move(table), state, 2);
    std::promise<Result<Json>> reply;
    dispatcher.call("resize_window", boost::json::parse(args_json),
                    [&](Result<Json> r) { reply.set_value(std::move(r)); });
    return reply.get_future().get();
}

// Callers of the command table (tallyfox-bridge) have no window: they are
// told so, once the height itself is right.
TEST(ResizeWindow, WithoutAWindowItFails) {
    auto r = call(R"({"height": 500})");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "没有可调整的窗口");
}

TEST(ResizeWindow, BadHeightIsRefusedByName) {
    for (const char* args : {R"({"height": -1})", R"({"height": 4294967296})",
                             R"({"height": 300.5})", R"({"height": 3e2})", R"({"height": "300"})",
                             R"({"height": null})", R"({})"}) {
        SCOPED_TRACE(args);
        auto r = call(args);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find("height"), std::string::npos) << r.error();
    }
}

}  // namespace
