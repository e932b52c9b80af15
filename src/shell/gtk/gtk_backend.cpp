// The Linux shell: GTK 3 window, WebKitGTK web view with the embedded page,
// GtkStatusIcon tray, and the page bridge.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/app_paths.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/fixed_size_bin.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/picture_share.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/gtk/ui_queue.hpp"
#include "shell/backend_base.hpp"
#include "shell/page_files.hpp"
#include "shell/shell.hpp"

namespace tallyfox_lib::shell::gtk {

namespace {

bool env_flag(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && std::string_view(v) == "1";
}

// How often the web process measures its own memory (see make_context).
constexpr double kMemoryPollSeconds = 300;

// The page is drawn in software unless TALLYFOX_GPU=1 asks for hardware
// acceleration: measured here, it starts faster and uses less memory.
bool software_rendering() { return !env_flag("TALLYFOX_GPU"); }

constexpr const char* egl_vendor_files = "__EGL_VENDOR_LIBRARY_FILENAMES";
bool egl_hidden = false;

// Settings for GDK and WebKit that only the environment carries; set before
// GTK starts and before any thread of ours does. Settings the user made are
// left as they are.
void prepare_environment() {
    // WebKit's watch over the whole system's memory reads /proc/meminfo a byte
    // at a time every second or so, all day, to tell web processes to shed
    // caches when memory runs short; the one small page here has little to
    // shed. The web process still watches its own use.
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);

    // With software drawing the window process has no use for the GL
    // drivers, yet GDK (GLX, to choose a visual) and WebKit's context (EGL,
    // whose display it hands to the web processes) would load them: with
    // Mesa that is llvmpipe and LLVM, about 50 MB. GDK is told so; EGL is
    // kept from finding a driver while the web context is created (libglvnd's
    // vendor list) and given back before any web process starts, since those
    // do need it.
    if (!software_rendering()) return;
    g_setenv("GDK_GL", "disable", FALSE);
    if (std::getenv(egl_vendor_files) == nullptr &&
        std::getenv("__EGL_VENDOR_LIBRARY_DIRS") == nullptr) {
        g_setenv(egl_vendor_files, "/dev/null", TRUE);
        egl_hidden = true;
    }
}

void give_egl_back() {
    if (!egl_hidden) return;
    g_unsetenv(egl_vendor_files);
    egl_hidden = false;
}

// The page's background (#0A0E1A). The window and the web view show it from
// their first frame, before the page has loaded and painted: otherwise the
// window opens white and turns dark a moment later.
constexpr GdkRGBA page_background{10 / 255.0, 14 / 255.0, 26 / 255.0, 1.0};
constexpr const char* window_background_css = "window { background-color: #0A0E1A; }";

void paint_background_early(GtkWindow* window, WebKitWebView* view) {
    webkit_web_view_set_background_color(view, &page_background);
    GtkCssProvider* css = gtk_css_provider_new();
    if (gtk_css_provider_load_from_data(css, window_background_css, -1, nullptr)) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                       GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    g_object_unref(css);
}

GdkPixbuf* pixbuf_from_memory(const EmbeddedFile& file) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, file.data, file.size, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != nullptr) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

class GtkBackend final : public BackendBase {
public:
    // On the GTK thread, which the queue belongs to.
    explicit GtkBackend(std::shared_ptr<UiQueue> queue)
        : BackendBase(queue), layout_(std::make_unique<GdkLayoutWindow>(queue)) {}

private:
    Result<void> start_impl(const WindowConfig& config) override;
    void loop_impl() override { gtk_main(); }
    void quit_impl(int) override {
        if (gtk_main_level() > 0) gtk_main_quit();
    }
    void post_to_page_impl(std::string message) override;
    Result<void> create_tray_impl(TraySpec spec) override;
    bool confirm_quit_impl(std::string_view question) override;
    void stop_impl() override { layout_->detach(); }
    Result<void> put_picture_on_clipboard_impl(const SharedPicture& picture,
                                               const std::filesystem::path& file) override {
        return gtk::put_picture_on_clipboard(picture, file);
    }
    void file_dialog_impl(FileDialogSpec spec, FileDialogDone done) override {
        gtk::show_file_dialog(window_, std::move(spec), std::move(done));
    }
    std::filesystem::path picture_folder_impl() override { return gtk::picture_folder(); }
    std::filesystem::path downloads_folder_impl() const override { return gtk::download_dir(); }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
    static void schedule_setup(gpointer self, guint delay_ms);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self);
    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason, gpointer);

    WebKitWebContext* make_context();

    std::unique_ptr<GdkLayoutWindow> layout_;
    std::unique_ptr<Tray> tray_;
    WebKitWebView* view_ = nullptr;
    GtkWindow* window_ = nullptr;
};

void GtkBackend::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkBackend*>(self_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri != nullptr && is_page_uri(uri)) {
        std::string_view path = std::string_view(uri).substr(page_origin.size());
        path = path.substr(0, path.find_first_of("?#"));
        if (auto parked = self->take_parked_reply(path)) {
            // The stream owns the text until WebKit has read it.
            auto* text = new std::string(std::move(*parked));
            GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                                       [](gpointer t) { delete static_cast<std::string*>(t); }, text);
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* response =
                webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
            webkit_uri_scheme_response_set_content_type(response, "application/json; charset=utf-8");
            // Served once: no cache of the web process may keep megabytes of it.
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(headers, "Cache-Control", "no-store");
            webkit_uri_scheme_response_set_http_headers(response, headers);
            webkit_uri_scheme_response_set_status(response, 200, nullptr);
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(stream);
            g_bytes_unref(bytes);
            return;
        }
    }
    const EmbeddedFile* file = find_page_file(embedded_page(), uri ? uri : "");
    if (file == nullptr) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "没有这个页面文件：%s",
                                    uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes live in the executable for the whole run: no copy.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        file->data, static_cast<gssize>(file->size), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->size));
    const std::string mime(file->mime);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self_ptr) {
    auto* self = static_cast<GtkBackend*>(self_ptr);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const std::string_view uri = webkit_uri_request_get_uri(req);
        // The About line's link: the project's own address, clicked by the
        // user, opens in the system's browser; the window never leaves the page.
        // The page's link reads back normalised, with "/" after a bare host.
        if (!self->project_url().empty() &&
            (uri == self->project_url() || uri == self->project_url() + "/") &&
            webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
            webkit_navigation_action_is_user_gesture(action)) {
            g_app_info_launch_default_for_uri_async(self->project_url().c_str(), nullptr, nullptr, nullptr,
                                                    nullptr);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // The page itself, the pictures it makes for download, and empty
        // frames; every other place is refused.
        if (is_page_uri(uri) || uri.starts_with("blob:tallyfox://app/") || uri == "about:blank" ||
            uri == "about:srcdoc") {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(resp)) {
            webkit_policy_decision_download(decision);
        } else {
            webkit_policy_decision_use(decision);
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

gboolean GtkBackend::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer self_ptr) {
    auto* self = static_cast<GtkBackend*>(self_ptr);
    const char* page = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
    if (page == nullptr || !is_page_uri(page)) {
        webkit_script_message_reply_return_error_message(reply, "不允许的来源");
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "无效的调用：消息必须是 JSON 文本");
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    const std::string message(text);
    g_free(text);

    webkit_script_message_reply_ref(reply);
    auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    // The answer is the promise's value of the page's postMessage.
    self->page_message(message, [reply, context](std::string answer_text) {
        JSCValue* answer = jsc_value_new_string(context, answer_text.c_str());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    });
    return TRUE;
}

gboolean GtkBackend::on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    static_cast<GtkBackend*>(self_ptr)->request_close();
    return TRUE;  // the close itself is cancelled; the handler hid the window
}

gboolean GtkBackend::on_map(GtkWidget* widget, GdkEvent*, gpointer self_ptr) {
    // The setup runs once the window is on screen and the window manager has
    // announced its frame: the first placement needs the frame's size. A
    // window manager that never announces one gets half a second.
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk != nullptr && frame_extents_known(gdk)) {
        schedule_setup(self_ptr, 0);
    } else {
        g_signal_connect(widget, "property-notify-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventProperty* event, gpointer p) -> gboolean {
                             if (event->atom ==
                                 gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) {
                                 schedule_setup(p, 0);
                             }
                             return FALSE;
                         }),
                         self_ptr);
        schedule_setup(self_ptr, 500);
    }
    return FALSE;
}

void GtkBackend::schedule_setup(gpointer self_ptr, guint delay_ms) {
    // From the loop rather than inside GTK's own event handling.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delay_ms,
        +[](gpointer p) -> gboolean {
            static_cast<GtkBackend*>(p)->run_setup();
            return G_SOURCE_REMOVE;
        },
        self_ptr, nullptr);
}

void GtkBackend::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                       gpointer self_ptr) {
    auto* self = static_cast<GtkBackend*>(self_ptr);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(product_name).c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                         return static_cast<GtkBackend*>(p)->view_;
                     }),
                     self);
}

void GtkBackend::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                           gpointer) {
    // The page is the whole program's face: bring it back.
    webkit_web_view_reload(view);
}

WebKitWebContext* GtkBackend::make_context() {
    // Local storage (the page's two settings) lives beside the history file.
    WebKitWebsiteDataManager* data = nullptr;
    if (auto dir = app_data_dir()) {
        const std::string base = (*dir / "webview").string();
        const std::string cache =
            (std::filesystem::path(g_get_user_cache_dir()) / std::string(app_identifier)).string();
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                               "base-cache-directory", cache.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    // The web process measures its own memory by reading its whole memory
    // map, a few milliseconds each time, every 30 s by default: more often
    // than one small page needs.
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                    data, "memory-pressure-settings", memory,
                                                    nullptr));
    webkit_memory_pressure_settings_free(memory);
    give_egl_back();
    g_object_unref(data);

    const std::string scheme(page_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &GtkBackend::on_scheme_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    connect_downloads(context);

    if (env_flag("TALLYFOX_AUTOMATION")) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started",
                         G_CALLBACK(&GtkBackend::on_automation_started), this);
    }
    return context;
}

Result<void> GtkBackend::start_impl(const WindowConfig& config) {
    WebKitWebContext* context = make_context();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tallyfox",
                                                                            nullptr);
    g_signal_connect(content, "script-message-with-reply-received::tallyfox",
                     G_CALLBACK(&GtkBackend::on_script_message), this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    if (software_rendering()) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    const gboolean automated = env_flag("TALLYFOX_AUTOMATION") ? TRUE : FALSE;
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", content, "settings", settings,
                                         "is-controlled-by-automation", automated, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(&GtkBackend::on_web_process_terminated), nullptr);
    // A web page's own menu (reload, back, inspect) has no place in this window.
    g_signal_connect(view_, "context-menu", G_CALLBACK(+[]() -> gboolean { return TRUE; }),
                     nullptr);

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    window_ = window;
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_role(window, config.label.c_str());
    gtk_window_set_decorated(window, config.decorated);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_accept_focus(window, TRUE);
    gtk_window_set_focus_on_map(window, config.focused);
    // The content's size is set on this holder: the view itself would hold
    // the window at the page's height (see fixed_size_bin.hpp).
    GtkWidget* content_box = fixed_size_bin_new();
    gtk_widget_set_size_request(content_box, static_cast<int>(config.inner_width),
                                static_cast<int>(config.inner_height));
    gtk_container_add(GTK_CONTAINER(content_box), GTK_WIDGET(view_));
    gtk_container_add(GTK_CONTAINER(window), content_box);

    GList* icons = nullptr;
    for (const EmbeddedFile& f : embedded_icons()) {
        if (GdkPixbuf* p = pixbuf_from_memory(f)) icons = g_list_append(icons, p);
    }
    if (icons != nullptr) {
        gtk_window_set_icon_list(window, icons);
        g_list_free_full(icons, g_object_unref);
    }

    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), this);
    g_signal_connect(window, "map-event", G_CALLBACK(&GtkBackend::on_map), this);

    layout_->attach(window, content_box);
    set_main_window(std::make_unique<GtkShellWindow>(config.label, window, *layout_));

    paint_background_early(window, view_);
    const std::string entry = std::string(page_origin) + "/" + config.entry;
    webkit_web_view_load_uri(view_, entry.c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
    if (config.focused) gtk_window_present(window);
    return {};
}

Result<void> GtkBackend::create_tray_impl(TraySpec spec) {
    GdkPixbuf* icon = nullptr;
    // The largest icon: the tray scales it down to its own size.
    std::size_t best = 0;
    for (const EmbeddedFile& f : embedded_icons()) {
        if (f.size > best) {
            if (GdkPixbuf* p = pixbuf_from_memory(f)) {
                if (icon) g_object_unref(icon);
                icon = p;
                best = f.size;
            }
        }
    }
    auto tray = Tray::create(std::move(spec), icon);
    if (icon) g_object_unref(icon);
    if (!tray) return tray.failure();
    tray_ = std::move(*tray);
    return {};
}

bool GtkBackend::confirm_quit_impl(std::string_view question) {
    const std::string text(question);
    // No parent: the window may be hidden in the tray when 退出 is chosen.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                                               "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(product_name).c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_CANCEL, "退出", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return answer == GTK_RESPONSE_ACCEPT;
}

void GtkBackend::post_to_page_impl(std::string message) {
    if (view_ == nullptr) return;
    // The message is JSON, and so a script expression of its own.
    const std::string script = "if (typeof window.__tallyfoxReceive === 'function') "
                               "window.__tallyfoxReceive(" +
                               message + ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

}  // namespace

Result<std::unique_ptr<Backend>> create_backend() {
    g_set_prgname("tallyfox");
    g_set_application_name(std::string(product_name).c_str());
    prepare_environment();
    if (!gtk_init_check(nullptr, nullptr)) {
        give_egl_back();
        const char* display = std::getenv("DISPLAY");
        return fail(FailureKind::Internal, std::string("无法连接图形显示（DISPLAY=") + (display ? display : "未设置") +
                    "）");
    }
    // The queue belongs to the thread that makes it: the GTK thread.
    return std::unique_ptr<Backend>(std::make_unique<GtkBackend>(UiQueue::create()));
}

}  // namespace tallyfox_lib::shell::gtk

namespace tallyfox_lib::shell {

Result<std::unique_ptr<Backend>> create_backend() { return gtk::create_backend(); }

}  // namespace tallyfox_lib::shell
