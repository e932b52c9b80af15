#include "shell/download_names.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace tallyfox_test {
namespace {

namespace fs = std::filesystem;
using tallyfox_lib::shell::unique_download_path;

class DownloadNames : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("tallyfox-dl-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
    fs::path dir_;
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
    for (const auto& [suggested, expected] : cases) {
        SCOPED_TRACE(suggested);
        EXPECT_EQ(unique_download_path(dir_, suggested), dir_ / expected);
    }
}

}  // namespace
}  // namespace tallyfox_test
