#include "window_layout/window_commands.hpp"

#include <cstdint>

#include "window_layout/window_layout.hpp"

namespace tallyfox_lib::window_layout {

void register_window_commands(CommandTable& table) {
    table.add(CommandSpec{
        "resize_window",
        {ArgSpec{"height", ArgKind::UInt32}},
        [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
            // tallyfox-bridge serves the commands without any window.
            if (ctx.window == nullptr) return fail(FailureKind::Internal, "没有可调整的窗口");
            // The decoder has already limited the value to 0..4294967295.
            const auto height = static_cast<std::uint32_t>(args.get("height"));
            auto done = layout_window(*ctx.window, height, false);
            if (!done) return done.failure();
            return Json(nullptr);
        },
    });
}

}  // namespace tallyfox_lib::window_layout
