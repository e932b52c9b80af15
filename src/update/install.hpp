#pragma once
// Putting a verified package in place, and starting the program anew.
#include <filesystem>
#include <string_view>

#include "lib/result.hpp"
#include "os/file.hpp"

namespace tallyfox_lib::update {

// The running program's own file. Remembered on first use: once the file has
// been replaced, the kernel's link names the old, deleted file.
Result<std::filesystem::path> running_program_path();

// A new file of our own name that a package streams into, made where it will be
// used: on Linux beside the program's file (".tallyfox.update-XXXXXX", so that
// the final rename stays within one file system), on Windows in the temporary
// folder the installer runs from ("tallyfox-update-*.exe"). Nothing from the
// feed becomes part of its name. Removed when dropped unless it was installed.
class PackageFile {
public:
    // Linux: beside `target`. Windows: `target` is ignored.
    static Result<PackageFile> create(const std::filesystem::path& target);

    PackageFile(PackageFile&& other) noexcept;
    PackageFile& operator=(PackageFile&&) = delete;
    ~PackageFile();

    Result<void> write(std::string_view piece);
    const std::filesystem::path& path() const { return path_; }

    // Linux: gives the file `target`'s mode (and owner, as root), syncs it and
    // renames it over `target`, so that at every moment the path names either
    // the old file or the whole new one; the folder is synced after.
    Result<void> replace(const std::filesystem::path& target);

    // Windows: closes the file and starts it silently in update mode
    // (packaging/windows/installer.nsi: it installs, then starts the new
    // version), then ends this program so that the installer can replace its
    // file. Returns only on failure, and then the file is gone.
    Result<void> start_installer();

private:
    PackageFile() = default;
    void discard();

    std::filesystem::path path_;
    os::NativeFile file_ = os::kNoFile;
    bool kept_ = false;
};

// Removes the package files an interrupted or killed update left: beside the
// program's file on Linux, in the temporary folder on Windows (there also the
// installers of finished updates, which cannot delete themselves). A file still
// in use elsewhere on Windows cannot be deleted and stays for a later start.
void remove_leftovers(const std::filesystem::path& program);

// Runs the program's file anew in place of this process. Returns only on failure.
Result<void> restart_program();

}  // namespace tallyfox_lib::update
