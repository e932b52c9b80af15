#pragma once
// minisign signatures: the public-key file and the signature file, both handed
// to us as the base64 text of the whole file, and their verification.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.hpp"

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

// The key id and the global signature alone: the trusted comment can be relied
// on before the data it belongs to has arrived.
Result<void> verify_trusted_comment(const Signature& sig, const PublicKey& key);

// The BLAKE2b-512 hash a prehashed ("ED") signature covers, fed piece by piece so
// that a package is checked as it streams to disk, never held whole in memory.
class Prehash {
public:
    Prehash();
    void update(std::string_view piece);
    std::array<unsigned char, 64> final();

private:
    alignas(64) unsigned char state_[384];
};

// Checks a prehashed signature against the hash of the data, and the trusted
// comment. A legacy ("Ed") signature needs the whole data at once and is refused.
Result<void> verify_prehashed(const std::array<unsigned char, 64>& hash, const Signature& sig,
                              const PublicKey& key);

}  // namespace tallyfox_lib::update
