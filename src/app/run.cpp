#include "app/run.hpp"

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>

#include <boost/json/serialize.hpp>

#include "app/command_table.hpp"
#include "lcu/game_watcher.hpp"
#include "lib/app_paths.hpp"
#include "lib/app_state.hpp"
#include "lib/unsaved_games.hpp"
#include "lib/commands.hpp"
#include "shell/update_ops.hpp"
#include "update/update.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/visibility.hpp"
#include "window_layout/window_layout.hpp"

namespace tallyfox_lib {

namespace {

// At quit, waiting for the history's locks at most this long: a game whose
// save failed is then kept beside the history for the next start.
constexpr std::chrono::milliseconds kQuitSaveWait{500};

Result<void> setup(shell::App& app, AppState& state) {
    setup_history_path(state);
    install_parts(state);
    // 退出 asks first when results would be lost: saved nowhere, kept nowhere.
    auto unsaved_at_quit = [&state] { return keep_unsaved_games(state, kQuitSaveWait); };
    if (auto tray = shell::create_main_tray(app, unsaved_at_quit); !tray) return tray;
    if (shell::ShellWindow* window = app.window(shell::main_window_label)) {
        auto placed = window_layout::layout_window(
            window->layout(), window_layout::startup_content_height, true);
        if (!placed) {
            std::cerr << "初始化窗口位置失败：" << placed.error() << "\n";
        }
    }
    return {};
}

// A later start of the program asked for the window: the same as the tray's
// left click. Waits (a while) until it was done, so that start ends after it.
void show_for_later_start(shell::App& app) {
    auto done = std::make_shared<std::promise<void>>();
    auto shown = done->get_future();
    app.post_to_ui([&app, done] {
        shell::show_main_window(app);
        done->set_value();
    });
    shown.wait_for(std::chrono::seconds(5));
}

shell::StartClaim claim_start() {
    const auto folder = app_data_dir();
    if (!folder) {
        shell::StartClaim unchecked;
        unchecked.note = "找不到应用数据文件夹，无法确认是否已有 Tallyfox 在运行";
        return unchecked;
    }
    return shell::claim_instance(*folder);
}

}  // namespace

int run(const BuildIdentity& identity) {
    // Before the toolkit starts: a later start only hands over and ends.
    shell::StartClaim claim = claim_start();
    if (!claim.note.empty()) std::cerr << claim.note << "\n";
    if (claim.role == shell::StartRole::Forwarded) return 0;
    std::shared_ptr<shell::RunningInstance> instance = std::move(claim.instance);

    auto backend = shell::create_backend();
    if (!backend) {
        std::cerr << "启动应用失败: " << backend.error() << "\n";
        return 1;
    }
    // The update and process operations are part of the page bridge's
    // permission list, which the backend builds with the window.
    auto state = std::make_unique<AppState>();
    // The end of a game is the core's: it follows the client and records every
    // game itself, whatever the page shows or whether the window is hidden.
    auto relay = std::make_shared<shell::GameEventRelay>();
    auto watcher = std::make_unique<lcu::GameWatcher>(
        *state, [relay](const boost::json::object& event) { relay->send(boost::json::serialize(event)); });
    CommandTable table = build_command_table();
    add_watch_command(table, *watcher);
    auto dispatcher = std::make_unique<Dispatcher>(std::move(table), *state);

    shell::Hooks hooks;
    hooks.on_close_request = shell::handle_close_request;
    hooks.setup = [&state, &watcher, instance](shell::App& app) -> Result<void> {
        auto done = setup(app, *state);
        // After the history path is set: the first game it records must be stored.
        if (done) watcher->start();
        if (done && instance) instance->serve([&app] { show_for_later_start(app); });
        return done;
    };

    // An update killed halfway leaves its package file; nothing else removes it.
    update::remove_update_leftovers(identity.update);
    shell::ProgramServices program{identity.version, shell::make_update_ops(identity.update),
                                   identity.project_url, relay};
    if (instance) {
        // The restarted program must find the instance free, though this one
        // may not have ended yet when it starts.
        program.update.restart = [instance, restart = std::move(program.update.restart)] {
            instance->release();
            auto failed = restart();
            instance->reclaim();
            return failed;
        };
    }
    auto status = (*backend)->run(shell::WindowConfig{}, *dispatcher, std::move(program),
                                  std::move(hooks));
    if (!status) {
        std::cerr << "启动应用失败: " << status.error() << "\n";
        return 1;
    }
    // Games whose save failed: saved, or else kept for the next start.
    (void)keep_unsaved_games(*state, kQuitSaveWait);
    // The program ends now ("退出" ends it at once): calls still in flight on
    // the pool are abandoned rather than waited for, so the pool, the state
    // and the shell they may still touch are deliberately kept alive.
    (void)watcher.release();
    (void)dispatcher.release();
    (void)state.release();
    (void)backend->release();
    std::fflush(nullptr);
    return *status;
}

}  // namespace tallyfox_lib
