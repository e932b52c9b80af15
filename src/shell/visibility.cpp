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

void handle_tray_icon(App& app, TrayMouseEvent event) {
    if (event == TrayMouseEvent::LeftRelease) show_main_window(app);
}

void handle_window_event(App& app, ShellWindow& window, WindowEvent event) {
    if (event == WindowEvent::CloseRequested) (void)window.hide();
}

Result<void> create_main_tray(App& app) {
    TraySpec spec;
    spec.id = std::string(tray_id);
    spec.tooltip = std::string(product_name);
    spec.menu = {
        TrayMenuItem{std::string(tray_show_item), "显示窗口"},
        TrayMenuItem{std::string(tray_quit_item), "退出"},
    };
    spec.menu_on_left_click = false;
    spec.on_menu = [&app](std::string_view id) { handle_tray_menu(app, id); };
    spec.on_icon = [&app](TrayMouseEvent event) { handle_tray_icon(app, event); };
    return app.create_tray(std::move(spec));
}

}  // namespace tallyfox_lib::shell
