#pragma once
// What the page hands over as a picture: PNG bytes as Base64 text. The bytes
// need only the signature and the header chunk for the checks that read them.
#include <cstdint>
#include <string>

#include <boost/json/object.hpp>
#include <sodium.h>

namespace tallyfox_test {

inline std::string png_bytes(std::uint32_t width, std::uint32_t height) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    auto put32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
    };
    put32(13);
    out += "IHDR";
    put32(width);
    put32(height);
    out += std::string("\x08\x06\x00\x00\x00", 5);
    put32(0x12345678);  // the chunk's CRC: not read
    out += std::string("\x00\x00\x00\x00IEND\xae\x42\x60\x82", 12);
    return out;
}

inline std::string to_base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

inline boost::json::object picture_args(const std::string& png, const char* kind) {
    return boost::json::object{{"png", to_base64(png)}, {"kind", kind}};
}

}  // namespace tallyfox_test
