/*
 * Closing the main window only hides it; the tray icon brings it back or ends the program.
 * create_main_tray builds the menu and hands handle_tray_menu and show_main_window to the tray as
 * callbacks. A left click and the "show" item both reopen the window, and "quit" asks for
 * confirmation only when unsaved results would be lost.
 */
#include "shell/visibility.hpp"

namespace tallyfox_lib::shell {

void show_main_window(App& app) {
    ShellWindow* window = app.window(main_window_label);
    if (window == nullptr) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

std::string unsaved_quit_question(std::size_t unsaved) {
    return "有 " + std::to_string(unsaved) + " 局结果尚未保存，仍要退出吗？";
}

void handle_tray_menu(App& app, std::string_view item_id, const QuitCheck& check) {
    if (item_id == tray_show_item) {
        show_main_window(app);
    } else if (item_id == tray_quit_item) {
        // An empty check counts as zero unsaved results, so quit exits at once without asking.
        const std::size_t unsaved = check ? check() : 0;
        // If check returns 2, the question names 2 games; declining returns without exiting.
        if (unsaved > 0 && !app.confirm_quit(unsaved_quit_question(unsaved))) return;
        app.exit(0);
    }
}

void handle_close_request(App& app, ShellWindow& window) { (void)window.hide(); }

Result<void> create_main_tray(App& app, QuitCheck check) {
    TraySpec spec;
    spec.id = std::string(tray_id);
    spec.tooltip = std::string(product_name);
    spec.menu = {
        TrayMenuItem{std::string(tray_show_item), "显示窗口"},
        TrayMenuItem{std::string(tray_quit_item), "退出"},
    };
    // Both callbacks hold app by reference, so app must outlive the tray; check is moved into the
    // menu callback.
    spec.on_menu = [&app, check = std::move(check)](std::string_view id) { handle_tray_menu(app, id, check); };
    spec.on_left_click = [&app] { show_main_window(app); };
    return app.create_tray(std::move(spec));
}

}  // namespace tallyfox_lib::shell
