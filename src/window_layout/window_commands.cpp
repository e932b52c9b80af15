#include "window_layout/window_commands.hpp"

namespace tallyfox_lib::window_layout {

void register_window_commands(CommandTable& table) {
    table.add(CommandSpec{
        "resize_window",
        {ArgSpec{"height", ArgKind::UInt32}},
        [](CommandContext&, const CommandArgs&) -> Result<Json> {
            // The page's window is the shell's (its window.resize); whoever
            // calls the command table itself has none.
            return fail(FailureKind::Internal, "没有可调整的窗口");
        },
    });
}

}  // namespace tallyfox_lib::window_layout
