#pragma once
// The picture on the clipboard and the system's file dialogs, for Win32.
#include <windows.h>

#include <filesystem>

#include "lib/result.hpp"
#include "shell/shared_picture.hpp"
#include "shell/shell.hpp"

namespace tallyfox_lib::shell::win32 {

// Puts the picture on the clipboard, owned by `owner`, in the forms chat
// programs read: a file drop naming `file` (when given), a DIBV5 of its
// pixels made opaque, and the registered "PNG" format with its bytes.
// The window thread, whose apartment is initialised for COM.
Result<void> put_picture_on_clipboard(HWND owner, const SharedPicture& picture, const std::filesystem::path& file);

// The picture's pixels as CF_DIBV5 carries them: a BITMAPV5HEADER, then
// bottom-up rows of 32-bit BGRA, every pixel opaque (a translucent one is laid
// on the page's background first).
Result<std::string> dibv5_from_png(const SharedPicture& picture);

// The common item dialog, modal to `owner`; `done` runs before it returns.
void show_file_dialog(HWND owner, FileDialogSpec spec, FileDialogDone done);

// The user's temporary folder joined with the identifier and "pictures".
std::filesystem::path picture_folder();
// The user's Downloads known folder; empty when the system names none.
std::filesystem::path downloads_folder();

}  // namespace tallyfox_lib::shell::win32
