#pragma once
// The result picture the page hands over for the clipboard or a file: its
// bytes are outside input, checked here before any platform code sees them,
// and every name a file of it gets is ours.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "lib/result.hpp"

namespace tallyfox_lib::shell {

// Larger than any picture of the page (a long ledger at twice its size is a
// few megabytes), small enough that a hostile page cannot make us hold much.
inline constexpr std::size_t kMaxPictureBytes = 32u * 1024 * 1024;
// Each side, and the whole: what a DIB of the decoded picture may cost.
inline constexpr std::uint32_t kMaxPictureSide = 16384;
inline constexpr std::uint64_t kMaxPicturePixels = 32ull * 1024 * 1024;

struct SharedPicture {
    std::string png;  // the PNG file's bytes
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // "红包局结算" or "红包账本": what the files are called.
    std::string name_stem;
};

// Reads {png: base64 text, kind: "result"|"ledger"} as `op` received it.
// Fails (BadCall) on a missing or mistyped member, text that is not base64,
// bytes that are not a PNG with a sane header, or more than the caps allow.
Result<SharedPicture> picture_from_page(std::string_view op, const boost::json::object& args);

// The name a picture's file gets: stem + "-" + milliseconds + ".png".
std::string picture_file_name(const SharedPicture& picture, std::int64_t unix_ms);

// The program's own folder for passing picture files: created when missing,
// emptied when it holds anything (files of an earlier run). Failures are
// ignored: the folder is then simply not used.
void prepare_picture_folder(const std::filesystem::path& folder);

// Writes the picture into `folder` under a fresh name (never over a file that
// is there) and returns its path; the failure's kind says a full disk or a
// refused write.
Result<std::filesystem::path> write_picture_file(const std::filesystem::path& folder,
                                                 const SharedPicture& picture, std::int64_t unix_ms);

// Writes the picture to the path the user chose, replacing a file there only
// as a whole: a failed save leaves the old file as it was.
Result<void> save_picture_as(const std::filesystem::path& target, const SharedPicture& picture);

}  // namespace tallyfox_lib::shell
