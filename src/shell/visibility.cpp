#include "shell/visibility.hpp"

namespace tallyfox_lib::shell {

void show_main_window(App& app) {
    ShellWindow* window = app.window(main_window_label);
    if (window == nullptr) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

void handle_tray_menu(App& app, std::string_view item_id) {
    if (item_id == tray_show_item) {
        show_main_window(app);
    } else if (item_id == tray_quit_item) {
        app.exit(0);
    }
}

void handle_close_request(App& app, ShellWindow& window) { (void)window.hide(); }

Result<void> create_main_tray(App& app) {
    TraySpec spec;
    spec.id = std::string(tray_id);
    spec.tooltip = std::string(product_name);
    spec.menu = {
        TrayMenuItem{std::string(tray_show_item), "显示窗口"},
        TrayMenuItem{std::string(tray_quit_item), "退出"},
    };
    spec.on_menu = [&app](std::string_view id) { handle_tray_menu(app, id); };
    spec.on_left_click = [&app] { show_main_window(app); };
    return app.create_tray(std::move(spec));
}

}  // namespace tallyfox_lib::shell
