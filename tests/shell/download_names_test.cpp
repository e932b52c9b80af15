/*
 * Checks how a suggested download name becomes a path in the target folder. A free name is kept,
 * and a taken one gets the first free " (n)" before its extension. Only the last path part of the
 * suggestion is used, with fallbacks for empty or dot-leading names.
 */
#include "shell/download_names.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tallyfox_test {
namespace {

namespace fs = std::filesystem;
using tallyfox_lib::shell::unique_download_path;

class DownloadNames : public ::testing::Test {
protected:
    void touch(const std::string& name) { temp_.write(name, "x"); }
    TempDir temp_;
    const fs::path& dir_ = temp_.path();
};

TEST_F(DownloadNames, KeepsAFreeNameAndNumbersTakenOnes) {
    const std::string name = "红包局结算-1712345678901.png";
    EXPECT_EQ(unique_download_path(dir_, name), dir_ / name);
    touch(name);
    EXPECT_EQ(unique_download_path(dir_, name), dir_ / "红包局结算-1712345678901 (1).png");
    touch("红包局结算-1712345678901 (1).png");
    EXPECT_EQ(unique_download_path(dir_, name), dir_ / "红包局结算-1712345678901 (2).png");
}

TEST_F(DownloadNames, StaysInsideTheFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"../../etc/passwd", "passwd"},
        {"/tmp/x.png", "x.png"},
        {"a\\b.png", "b.png"},
        {"", "download"},
        {".bashrc", "download.bashrc"},
        {"dir/", "download"},
    };
    // Backslash counts as a separator too. A name that starts with a dot gets "download" put in
    // front of it, and an empty or trailing-slash name becomes just "download".
    for (const auto& [suggested, expected] : cases) {
        SCOPED_TRACE(suggested);
        EXPECT_EQ(unique_download_path(dir_, suggested), dir_ / expected);
    }
}

}  // namespace
}  // namespace tallyfox_test
