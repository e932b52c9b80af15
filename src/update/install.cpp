#include "install.hpp"

#include <system_error>

namespace tallyfox_lib::update {

// A package file's life is the same on every system; only where it is made
// and how it is put to use differ (install_posix.cpp, install_win.cpp).

PackageFile::PackageFile(PackageFile&& other) noexcept
    : path_(std::move(other.path_)), file_(other.file_), kept_(other.kept_) {
    other.file_ = os::kNoFile;
    other.kept_ = true;
}

PackageFile::~PackageFile() { discard(); }

void PackageFile::discard() {
    if (file_ != os::kNoFile) (void)os::close_file(file_);
    file_ = os::kNoFile;
    if (!kept_ && !path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    kept_ = true;
}

}  // namespace tallyfox_lib::update
