/*
 * Keeps large reply texts under one-time random paths. `park` stores a text under a fresh path and
 * drops the oldest entries beyond kMaxParked. `take` hands a text out once and then erases it.
 * Both lock the same mutex, so different threads may park and take at once.
 */
#include "shell/parked_replies.hpp"

#include <random>

namespace tallyfox_lib::shell {
namespace {

// 128 random bits: only the page that was told the address can name it.
std::string random_token() {
    // The random device is shared by every caller, so this mutex serializes its draws.
    static std::mutex m;
    static std::random_device device;
    std::lock_guard lock(m);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (int word = 0; word < 4; ++word) {
        std::uint32_t bits = device();
        // Four 32-bit draws, each written as eight hex digits from the lowest nibble up, give a
        // 32-character token.
        for (int i = 0; i < 8; ++i, bits >>= 4) out += digits[bits & 15];
    }
    return out;
}

}  // namespace

std::string ParkedReplies::park(std::string text) {
    std::string path = std::string(kPathPrefix) + random_token();
    std::lock_guard lock(m_);
    parked_.emplace_back(path, std::move(text));
    while (parked_.size() > kMaxParked) parked_.pop_front();
    return path;
}

std::optional<std::string> ParkedReplies::take(std::string_view path) {
    if (!path.starts_with(kPathPrefix)) return std::nullopt;
    std::lock_guard lock(m_);
    for (auto it = parked_.begin(); it != parked_.end(); ++it) {
        if (it->first != path) continue;
        std::string text = std::move(it->second);
        parked_.erase(it);
        return text;
    }
    return std::nullopt;
}

}  // namespace tallyfox_lib::shell
