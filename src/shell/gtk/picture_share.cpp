/*
 * Puts a PNG picture, and optionally a URI for its file, on the clipboard, opens native file
 * dialogs, and names the folder for shared pictures. The clipboard copy lives in a heap
 * ClipboardContent that the clipboard owns from a successful set until it frees it through
 * drop_content. GTK calls give_content when another program asks for one of the offered formats. A
 * file dialog keeps its callback in a heap PendingDialog that on_response takes over, frees, and
 * answers once the dialog responds.
 */
#include "shell/gtk/picture_share.hpp"

#include <memory>
#include <string>
#include <utility>

namespace tallyfox_lib::shell::gtk {

namespace fs = std::filesystem;

namespace {

// These values travel as the info field of each target entry and come back as `target` in
// give_content.
enum Target : guint { kPng, kUriList };

struct ClipboardContent {
    std::string png;
    std::string uri_list;
};

void give_content(GtkClipboard*, GtkSelectionData* selection, guint target, gpointer data) {
    const auto* content = static_cast<const ClipboardContent*>(data);
    // Any target other than kPng is served the URI list; the data is set as 8-bit units.
    const std::string& bytes = target == kPng ? content->png : content->uri_list;
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}

// The clipboard calls this when the content is replaced or cleared.
void drop_content(GtkClipboard*, gpointer data) { delete static_cast<ClipboardContent*>(data); }

struct PendingDialog {
    GtkFileChooserNative* dialog;
    FileDialogDone done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Taking ownership here frees the PendingDialog when the handler returns.
    std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
    std::optional<fs::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = fs::path(name);
            g_free(name);
        }
    }
    // The callback is moved out so it can run after the dialog's reference is dropped. `chosen`
    // stays empty on cancel or when no filename comes back.
    FileDialogDone done = std::move(pending->done);
    g_object_unref(pending->dialog);
    done(std::move(chosen));
}

}  // namespace

Result<void> put_picture_on_clipboard(const SharedPicture& picture, const fs::path& file) {
    // The unique_ptr frees the content if the clipboard refuses it.
    auto content = std::make_unique<ClipboardContent>();
    content->png = picture.png;
    // GtkTargetEntry's target field is a non-const gchar*, hence the cast of the literal.
    std::vector<GtkTargetEntry> targets{{const_cast<gchar*>("image/png"), 0, kPng}};
    if (!file.empty()) {
        // If conversion to a URI fails, only the PNG is offered.
        if (gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr)) {
            // Lines in a text/uri-list end with CRLF.
            content->uri_list = std::string(uri) + "\r\n";
            g_free(uri);
            targets.push_back({const_cast<gchar*>("text/uri-list"), 0, kUriList});
        }
    }
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // On success the clipboard owns the content and frees it when replaced.
    if (!gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()), &give_content,
                                     &drop_content, content.get()))
        return fail(FailureKind::Internal, "无法写入剪贴板");
    (void)content.release();
    // Clipboard managers may keep it after the program ends.
    gtk_clipboard_set_can_store(clipboard, targets.data(), static_cast<gint>(targets.size()));
    return {};
}

void show_file_dialog(GtkWindow* parent, FileDialogSpec spec, FileDialogDone done) {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_SAVE;
    const char* accept = "保存";
    switch (spec.kind) {
        case FileDialogKind::SaveFile: break;
        case FileDialogKind::OpenFile:
            action = GTK_FILE_CHOOSER_ACTION_OPEN;
            accept = "打开";
            break;
        case FileDialogKind::ChooseFolder:
            action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
            accept = "选择";
            break;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(spec.title.c_str(), parent, action, accept, "取消");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (!spec.start_folder.empty()) {
        std::error_code ec;
        // The folder is created so the chooser can open it; a failure to create it is ignored
        // through `ec`.
        fs::create_directories(spec.start_folder, ec);
        gtk_file_chooser_set_current_folder(chooser, spec.start_folder.c_str());
    }
    if (spec.kind == FileDialogKind::SaveFile) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!spec.file_name.empty()) gtk_file_chooser_set_current_name(chooser, spec.file_name.c_str());
    }
    for (const FileTypeFilter& f : spec.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.label.c_str());
        gtk_file_filter_add_pattern(filter, f.pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // The PendingDialog is freed only by on_response, which also drops the dialog's reference.
    auto* pending = new PendingDialog{dialog, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(&on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

fs::path picture_folder() {
    // g_get_user_runtime_dir is the user's runtime folder, joined here with the app identifier.
    return fs::path(g_get_user_runtime_dir()) / std::string(app_identifier) / "pictures";
}

}  // namespace tallyfox_lib::shell::gtk
