#include "shell/shared_picture.hpp"

#include <array>
#include <system_error>

#include <sodium.h>

#include "lib/history.hpp"
#include "os/file.hpp"
#include "os/text.hpp"

namespace tallyfox_lib::shell {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::array<unsigned char, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

struct Kind {
    std::string_view name;
    std::string_view stem;
};
constexpr std::array<Kind, 2> kKinds{{{"result", "红包局结算"}, {"ledger", "红包账本"}}};

// `base` + extension when no such file is there, else `base (1)` + extension, ...
// Built as paths throughout: on Windows a narrow text would go through the
// ANSI code page, which has no room for the Chinese names.
fs::path fresh_path(const fs::path& base, std::string_view extension) {
    fs::path candidate = base;
    candidate += extension;
    for (int n = 1; fs::exists(candidate) || fs::is_symlink(candidate); ++n) {
        candidate = base;
        candidate += " (" + std::to_string(n) + ")";
        candidate += extension;
    }
    return candidate;
}

}  // namespace

Result<SharedPicture> picture_from_page(std::string_view op, const json::object& args) {
    const std::string call(op);
    auto bad = [&](const std::string& why) { return fail(FailureKind::BadCall, "无效的调用：" + call + " " + why); };

    SharedPicture picture;
    const json::value* kind = args.if_contains("kind");
    if (kind == nullptr || !kind->is_string()) return bad("需要文本参数 kind");
    for (const Kind& k : kKinds) {
        if (k.name == kind->get_string()) picture.name_stem = k.stem;
    }
    if (picture.name_stem.empty()) return bad("的 kind 只能是 result 或 ledger");

    const json::value* text = args.if_contains("png");
    if (text == nullptr || !text->is_string()) return bad("需要 Base64 文本参数 png");
    const json::string& b64 = text->get_string();
    // Checked before decoding: the text alone must not cost more than the cap.
    if (b64.size() / 4 * 3 > kMaxPictureBytes) return bad("的图片过大");
    picture.png.resize(b64.size() / 4 * 3 + 3);
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(picture.png.data()), picture.png.size(), b64.data(),
                          b64.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return bad("的 png 不是 Base64 文本");
    picture.png.resize(length);

    // The signature, then IHDR, which the format puts first.
    if (picture.png.size() < 33 ||
        picture.png.compare(0, kPngSignature.size(), reinterpret_cast<const char*>(kPngSignature.data()),
                            kPngSignature.size()) != 0 ||
        big_endian(picture.png, 8) != 13 || picture.png.compare(12, 4, "IHDR") != 0)
        return bad("的数据不是 PNG 图片");
    picture.width = big_endian(picture.png, 16);
    picture.height = big_endian(picture.png, 20);
    if (picture.width == 0 || picture.height == 0 || picture.width > kMaxPictureSide ||
        picture.height > kMaxPictureSide ||
        std::uint64_t{picture.width} * picture.height > kMaxPicturePixels)
        return bad("的图片尺寸不可用");
    return picture;
}

std::string picture_file_name(const SharedPicture& picture, std::int64_t unix_ms) {
    return picture.name_stem + "-" + std::to_string(unix_ms) + ".png";
}

void prepare_picture_folder(const fs::path& folder) {
    std::error_code ec;
    // Only what is in it: the folder may be a link the user set up on purpose.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
    fs::create_directories(folder, ec);
}

Result<fs::path> write_picture_file(const fs::path& folder, const SharedPicture& picture, std::int64_t unix_ms) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return save_failure(ec);
    const fs::path file =
        fresh_path(folder / os::path_from_utf8(picture.name_stem + "-" + std::to_string(unix_ms)), ".png");
    if (ec = os::write_flushed_file(file, picture.png); ec) {
        std::error_code ignored;
        fs::remove(file, ignored);
        return save_failure(ec);
    }
    return file;
}

Result<void> save_picture_as(const fs::path& target, const SharedPicture& picture) {
    // Beside the target, so that the rename stays on one file system.
    const fs::path partial = fresh_path(target, ".part");
    std::error_code ec = os::write_flushed_file(partial, picture.png);
    if (!ec) ec = os::rename_over(partial, target);
    if (ec) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        return save_failure(ec);
    }
    return {};
}

}  // namespace tallyfox_lib::shell
