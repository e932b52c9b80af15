#pragma once
// Putting a verified package in place, and starting the program anew.
#include <filesystem>
#include <string_view>

#include "../lib/result.hpp"

namespace tallyfox_lib::update {

// The running program's own file. Remembered on first use: once the file has
// been replaced, the kernel's link names the old, deleted file.
Result<std::filesystem::path> running_program_path();

// Replaces `target` with `bytes` so that at every moment the path names either
// the old file or the whole new one: a new file in the same folder, with the old
// file's mode, synced and then renamed over it. On failure `target` is unchanged
// and the new file is gone.
Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Windows: writes the verified installer to a new file of our own name in the
// temporary folder, starts it silently in update mode (packaging/windows/
// installer.nsi: it installs, then starts the new version) and ends this program
// so that the installer can replace its file. Returns only on failure, and then
// no file of ours is left in the temporary folder.
Result<void> start_installer(std::string_view bytes);

// Runs the program's file anew in place of this process. Returns only on failure.
Result<void> restart_program();

}  // namespace tallyfox_lib::update
