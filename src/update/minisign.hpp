#pragma once
// minisign signatures: the public-key file and the signature file, both handed
// to us as the base64 text of the whole file, and their verification.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "../lib/result.hpp"

namespace tallyfox_lib::update {

struct PublicKey {
    std::array<unsigned char, 8> key_id;
    std::array<unsigned char, 32> key;
};

struct Signature {
    bool prehashed;  // "ED": the signature is over the BLAKE2b-512 hash of the data
    std::array<unsigned char, 8> key_id;
    std::array<unsigned char, 64> signature;
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature;  // over signature + trusted comment
};

// `file_base64` is the base64 text of a minisign public-key file
// ("untrusted comment: ..." and the key line).
Result<PublicKey> parse_public_key(std::string_view file_base64);

// `file_base64` is the base64 text of a minisign signature file.
Result<Signature> parse_signature(std::string_view file_base64);

// Checks the key id, the signature over `data` and the global signature over the
// trusted comment. Success only when all three hold.
Result<void> verify(std::string_view data, const Signature& sig, const PublicKey& key);

}  // namespace tallyfox_lib::update
