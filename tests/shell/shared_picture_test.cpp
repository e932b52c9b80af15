/*
 * Covers how a picture sent by the page becomes bytes and files. picture_from_page decodes the
 * base64 png argument, checks its PNG header, reads width and height, and keeps the kind that sets
 * the file name prefix. picture_file_name adds a number to that prefix. write_picture_file puts
 * the picture in a folder that prepare_picture_folder has emptied or created, never overwriting.
 * save_picture_as replaces a chosen file whole.
 */
#include "shell/shared_picture.hpp"

#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include "os/file.hpp"
#include "support/picture_bytes.hpp"
#include "support/temp_dir.hpp"

namespace tallyfox_test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using tallyfox_lib::FailureKind;
namespace shell = tallyfox_lib::shell;

// Reads a file with the program's own reader and fails the test if the read is not Ok.
std::string read_file(const fs::path& p) {
    std::string out;
    EXPECT_EQ(tallyfox_lib::os::read_whole_file(p, out), tallyfox_lib::os::ReadOutcome::Ok) << p;
    return out;
}

TEST(SharedPicture, TakesAPngFromThePageWithItsSizeAndOurName) {
    // 840 by 1204 is read back from the IHDR chunk, and the kind sets the prefix of the name built
    // from the given number.
    const std::string png = png_bytes(840, 1204);
    auto picture = shell::picture_from_page("picture.copy", picture_args(png, "ledger"));
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->png, png);
    EXPECT_EQ(picture->width, 840u);
    EXPECT_EQ(picture->height, 1204u);
    EXPECT_EQ(shell::picture_file_name(*picture, 1700000000123), "红包账本-1700000000123.png");
    auto result = shell::picture_from_page("picture.copy", picture_args(png, "result"));
    ASSERT_TRUE(result);
    EXPECT_EQ(shell::picture_file_name(*result, 5), "红包局结算-5.png");
}

TEST(SharedPicture, RefusesWhatIsNotASanePngOfTheOffer) {
    std::string not_png = png_bytes(10, 10);
    // Changing byte 1 breaks the eight-byte PNG signature. Replacing bytes 12 to 15, the first
    // chunk's type, makes that chunk IDAT instead of IHDR.
    not_png[1] = 'J';
    std::string no_ihdr = png_bytes(10, 10);
    no_ihdr.replace(12, 4, "IDAT");
    // Base64 of this length decodes to at least four bytes more than kMaxPictureBytes, since every
    // four characters give three bytes.
    const std::string huge_text(shell::kMaxPictureBytes / 3 * 4 + 8, 'A');
    const struct {
        const char* what;
        json::object args;
    } cases[] = {
        {"no kind", json::object{{"png", to_base64(png_bytes(2, 2))}}},
        {"unknown kind", picture_args(png_bytes(2, 2), "../../etc")},
        {"kind not text", json::object{{"png", to_base64(png_bytes(2, 2))}, {"kind", 1}}},
        {"no png", json::object{{"kind", "result"}}},
        {"png not text", json::object{{"png", json::array{1, 2}}, {"kind", "result"}}},
        {"not base64", json::object{{"png", "iVBORw0KGgo*!"}, {"kind", "result"}}},
        {"wrong signature", picture_args(not_png, "result")},
        {"IHDR not first", picture_args(no_ihdr, "result")},
        {"cut short", picture_args(png_bytes(10, 10).substr(0, 20), "result")},
        {"no width", picture_args(png_bytes(0, 10), "result")},
        {"no height", picture_args(png_bytes(10, 0), "result")},
        {"too wide", picture_args(png_bytes(shell::kMaxPictureSide + 1, 1), "result")},
        {"too many pixels", picture_args(png_bytes(16384, 4096), "result")},
        {"text beyond the cap", json::object{{"png", huge_text}, {"kind", "result"}}},
    };
    // The cut-short case ends after byte 20, inside IHDR just after the width field, so the height
    // is missing. Each case must fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto picture = shell::picture_from_page("picture.save", c.args);
        ASSERT_FALSE(picture);
        EXPECT_EQ(picture.kind(), FailureKind::BadCall);
        // Every refusal is BadCall and names the op passed in, here picture.save.
        EXPECT_NE(picture.error().find("picture.save"), std::string::npos) << picture.error();
    }
}

TEST(SharedPicture, TheFolderIsEmptiedAtStartAndNoFileIsEverOverwritten) {
    TempDir dir;
    const fs::path folder = dir.path() / "pictures";
    // Stale files and nested folders from an earlier run must all be removed, and a missing folder
    // with missing parents is created.
    fs::create_directories(folder / "old" / "deeper");
    tallyfox_lib::os::write_flushed_file(folder / "红包局结算-1.png", "old");
    shell::prepare_picture_folder(folder);
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));

    shell::prepare_picture_folder(dir.path() / "missing" / "pictures");
    EXPECT_TRUE(fs::is_directory(dir.path() / "missing" / "pictures"));

    auto picture = shell::picture_from_page("picture.copy", picture_args(png_bytes(3, 4), "result"));
    ASSERT_TRUE(picture);
    // Writing the same picture twice with number 77 gives the second file " (1)" rather than
    // replacing the first.
    auto first = shell::write_picture_file(folder, *picture, 77);
    auto second = shell::write_picture_file(folder, *picture, 77);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->filename(), fs::path(u8"红包局结算-77.png"));
    EXPECT_EQ(second->filename(), fs::path(u8"红包局结算-77 (1).png"));
    EXPECT_EQ(read_file(*first), picture->png);
    EXPECT_EQ(read_file(*second), picture->png);
}

TEST(SharedPicture, SavingReplacesTheChosenFileWholeOrLeavesItAlone) {
    TempDir dir;
    auto picture = shell::picture_from_page("picture.save", picture_args(png_bytes(5, 5), "result"));
    ASSERT_TRUE(picture);
    const fs::path target = dir.path() / u8"我的图片.png";
    // The older content is longer than the PNG, so leftover bytes would show if the file were only
    // overwritten in place.
    tallyfox_lib::os::write_flushed_file(target, "an older file, longer than the picture itself ......");
    ASSERT_TRUE(shell::save_picture_as(target, *picture));
    EXPECT_EQ(read_file(target), picture->png);
    // A single entry in the folder shows no temporary file is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1) << "a partial file left";

    const fs::path nowhere = dir.path() / "gone" / "x.png";
    // A target under a missing folder fails with WriteFailed and creates nothing.
    auto saved = shell::save_picture_as(nowhere, *picture);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.kind(), FailureKind::WriteFailed) << saved.error();
    EXPECT_FALSE(fs::exists(nowhere));
}

}  // namespace
}  // namespace tallyfox_test
