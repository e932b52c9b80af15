/*
 * Reads minisign public-key and signature files, each given as base64 of the whole file, and
 * checks their Ed25519 signatures with libsodium. Both parsers decode the outer base64, split the
 * text into lines and decode the key or signature line again, copying fixed-size fields out by
 * offset: a two-byte algorithm tag, an eight-byte key id, then the key or signature. verify takes
 * the whole data, while Prehash and verify_prehashed let a caller hash a stream piece by piece and
 * check the result at the end. Every check ends in verify_trusted_comment, and each entry point
 * calls ensure_sodium first.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace tallyfox_lib::update {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// minisign itself refuses longer trusted comments.
constexpr std::size_t trusted_comment_max = 8192;

void ensure_sodium() {
    // Safe to call from any thread and any number of times.
    if (sodium_init() < 0) std::abort();
}

// Decodes into a buffer of max_len bytes and then shrinks it to the decoded length; text that
// would decode to more than max_len makes libsodium fail, so each caller's bound also rejects an
// overlong field.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text, std::size_t max_len) {
    std::vector<unsigned char> out(max_len);
    std::size_t len = 0;
    // Without an end pointer libsodium refuses any character it cannot decode.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

// Lines of a text file; a trailing "\r" is dropped so files written on Windows
// read the same. A final empty line (after the last line break) is not a line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // A last line with no line break ends the loop here; text left empty after a final break
        // adds no line, so "a\nb\n" yields two lines.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::optional<std::string> decode_file(std::string_view file_base64) {
    // Large enough for a signature file with the longest trusted comment.
    auto bytes = decode_base64(file_base64, 16384);
    if (!bytes) return std::nullopt;
    // The line views returned by split_lines point into this string, so callers keep the returned
    // string alive while they use the lines.
    return std::string(bytes->begin(), bytes->end());
}

template <std::size_t N>
void copy_to(std::array<unsigned char, N>& dst, const unsigned char* src) {
    std::memcpy(dst.data(), src, N);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file_base64) {
    auto file = decode_file(file_base64);
    if (!file) return fail(FailureKind::UpdateSignature, "公钥不是有效的 base64 文本");
    auto lines = split_lines(*file);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return fail(FailureKind::UpdateSignature, "公钥文件格式无效");
    auto key = decode_base64(lines[1], 64);
    // The key line must decode to exactly 42 bytes: the "Ed" tag, the key id at offset 2 and the
    // 32-byte key at offset 10; the 64-byte bound makes a longer line fail in decoding.
    if (!key || key->size() != 2 + 8 + 32 || std::memcmp(key->data(), "Ed", 2) != 0)
        return fail(FailureKind::UpdateSignature, "公钥格式无效");
    PublicKey out;
    copy_to(out.key_id, key->data() + 2);
    copy_to(out.key, key->data() + 10);
    return out;
}

Result<Signature> parse_signature(std::string_view file_base64) {
    auto file = decode_file(file_base64);
    if (!file) return fail(FailureKind::UpdateSignature, "签名不是有效的 base64 文本");
    auto lines = split_lines(*file);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
        !lines[2].starts_with(trusted_prefix))
        return fail(FailureKind::UpdateSignature, "签名文件格式无效");
    auto sig = decode_base64(lines[1], 128);
    if (!sig || sig->size() != 2 + 8 + 64) return fail(FailureKind::UpdateSignature, "签名格式无效");
    Signature out;
    // The tag selects the mode: "ED" means the signature covers the hash, "Ed" means it covers the
    // raw data, and any other tag is refused.
    if (std::memcmp(sig->data(), "ED", 2) == 0)
        out.prehashed = true;
    else if (std::memcmp(sig->data(), "Ed", 2) == 0)
        out.prehashed = false;
    else
        return fail(FailureKind::UpdateSignature, "不支持的签名算法");
    copy_to(out.key_id, sig->data() + 2);
    copy_to(out.signature, sig->data() + 10);
    out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    if (out.trusted_comment.size() > trusted_comment_max) return fail(FailureKind::UpdateSignature, "签名的可信注释过长");
    auto global = decode_base64(lines[3], 128);
    if (!global || global->size() != 64) return fail(FailureKind::UpdateSignature, "签名格式无效");
    copy_to(out.global_signature, global->data());
    return out;
}

Result<void> verify_trusted_comment(const Signature& sig, const PublicKey& key) {
    ensure_sodium();
    if (sig.key_id != key.key_id) return fail(FailureKind::UpdateSignature, "签名所用的密钥不是本程序信任的密钥");
    // The global signature covers the 64 signature bytes followed by the exact trusted comment
    // bytes, so a comment moved over from another signature fails here even when the data
    // signature holds.
    std::vector<unsigned char> global_message(sig.signature.begin(), sig.signature.end());
    global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(),
                                    global_message.size(), key.key.data()) != 0)
        return fail(FailureKind::UpdateSignature, "签名的可信注释无效");
    return {};
}

Result<void> verify(std::string_view data, const Signature& sig, const PublicKey& key) {
    ensure_sodium();
    if (sig.key_id != key.key_id) return fail(FailureKind::UpdateSignature, "签名所用的密钥不是本程序信任的密钥");

    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
    const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t message_len = data.size();
    // For a prehashed signature the data is first reduced to its unkeyed 64-byte BLAKE2b hash, and
    // the signature is then checked over that hash instead of the data.
    if (sig.prehashed) {
        crypto_generichash(hash.data(), hash.size(), message, message_len, nullptr, 0);
        message = hash.data();
        message_len = hash.size();
    }
    if (crypto_sign_verify_detached(sig.signature.data(), message, message_len, key.key.data()) != 0)
        return fail(FailureKind::UpdateSignature, "安装包的签名无效");
    return verify_trusted_comment(sig, key);
}

static_assert(sizeof(crypto_generichash_state) <= 384);
static_assert(crypto_generichash_BYTES_MAX == 64);

Prehash::Prehash() {
    ensure_sodium();
    // An unkeyed 64-byte hash, the same one verify computes for an "ED" signature; state_ is raw
    // storage whose size the static_assert above checks against libsodium's state type.
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0, 64);
}

void Prehash::update(std::string_view piece) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_),
                              reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

std::array<unsigned char, 64> Prehash::final() {
    std::array<unsigned char, 64> out;
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), out.data(), out.size());
    return out;
}

Result<void> verify_prehashed(const std::array<unsigned char, 64>& hash, const Signature& sig,
                              const PublicKey& key) {
    ensure_sodium();
    // A legacy signature is refused before the key check, because it covers the raw data and
    // cannot be checked against a hash.
    if (!sig.prehashed) return fail(FailureKind::UpdateSignature, "安装包使用旧式签名，无法在下载时校验");
    if (sig.key_id != key.key_id) return fail(FailureKind::UpdateSignature, "签名所用的密钥不是本程序信任的密钥");
    if (crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data()) != 0)
        return fail(FailureKind::UpdateSignature, "安装包的签名无效");
    return verify_trusted_comment(sig, key);
}

}  // namespace tallyfox_lib::update
