/*
 * Builds a throw-away two-level certificate chain with OpenSSL: a self-signed CA and a server
 * certificate that the CA signs for the loopback names. It also exports certificates as PEM and
 * makes random URL-safe tokens. make_server_identity creates both P-256 keys first. It then fills
 * the CA certificate through new_cert and add_ext and self-signs it, and builds the leaf, whose
 * issuer name and authority key identifier come from that CA. Keys and certificates are held in
 * the unique_ptr aliases, so each early return frees whatever was already made.
 */
#include "certs.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdint>

namespace tallyfox_sim {
namespace {

KeyPtr make_key() {
  // P-256 keys are generated in well under a millisecond; RSA would cost ~100 ms per start.
  return KeyPtr(EVP_EC_gen("P-256"));
}

// Writes 128 random bits into the serial field that the certificate already owns. Returns false
// when the random source or the BIGNUM conversion fails, and the serial is then left unset.
bool set_random_serial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  bytes[0] &= 0x7f;  // serial numbers must be positive
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (bn == nullptr) return false;
  // The BIGNUM is only a temporary used for the conversion, so it is freed whether or not the
  // conversion succeeded.
  bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

// Builds one extension from OpenSSL config text such as "critical,CA:TRUE" and appends it. The
// context names the issuer and subject so that "hash" and "keyid:always" can read their keys.
// X509_add_ext stores its own copy, which is why the local extension is freed here.
bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

X509Ptr new_cert(const char* common_name, EVP_PKEY* subject_key) {
  X509Ptr cert(X509_new());
  if (!cert) return nullptr;
  if (X509_set_version(cert.get(), 2) != 1 || !set_random_serial(cert.get())) return nullptr;
  // Valid from an hour ago so that small clock differences never reject it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Tallyfox simulator"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  if (X509_set_pubkey(cert.get(), subject_key) != 1) return nullptr;
  return cert;
}

}  // namespace

// On any failure this sets error and returns an empty identity with null pointers. On success
// error is left as it was.
ServerIdentity make_server_identity(std::string& error) {
  ServerIdentity id;
  KeyPtr ca_key = make_key();
  id.leaf_key = make_key();
  if (!ca_key || !id.leaf_key) {
    error = "key generation failed";
    return {};
  }

  // Using the CA's own subject as its issuer makes it self-signed. pathlen:0 lets it sign only
  // end-entity certificates.
  id.ca_cert = new_cert("Tallyfox simulator throw-away CA", ca_key.get());
  X509* ca = id.ca_cert.get();
  if (ca == nullptr || X509_set_issuer_name(ca, X509_get_subject_name(ca)) != 1 ||
      !add_ext(ca, ca, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
      !add_ext(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_ext(ca, ca, NID_subject_key_identifier, "hash") ||
      X509_sign(ca, ca_key.get(), EVP_sha256()) == 0) {
    error = "CA certificate creation failed";
    return {};
  }

  id.leaf_cert = new_cert("rclient", id.leaf_key.get());
  X509* leaf = id.leaf_cert.get();
  // The CA already carries its subject key identifier from "hash", so the leaf's "keyid:always"
  // authority key identifier can be copied from it. That is why the CA must be finished before the
  // leaf is built.
  if (leaf == nullptr || X509_set_issuer_name(leaf, X509_get_subject_name(ca)) != 1 ||
      !add_ext(leaf, ca, NID_basic_constraints, "critical,CA:FALSE") ||
      !add_ext(leaf, ca, NID_key_usage, "critical,digitalSignature") ||
      !add_ext(leaf, ca, NID_ext_key_usage, "serverAuth") ||
      !add_ext(leaf, ca, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
      !add_ext(leaf, ca, NID_subject_key_identifier, "hash") ||
      !add_ext(leaf, ca, NID_authority_key_identifier, "keyid:always") ||
      X509_sign(leaf, ca_key.get(), EVP_sha256()) == 0) {
    error = "server certificate creation failed";
    return {};
  }
  return id;
}

// The PEM text is copied out before the BIO is freed, because the pointer from BIO_get_mem_data
// points into the BIO's own buffer. Returns an empty string when any step fails.
std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return {};
  std::string out;
  if (PEM_write_bio_X509(bio, cert) == 1) {
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    if (len > 0) out.assign(data, static_cast<std::size_t>(len));
  }
  BIO_free(bio);
  return out;
}

std::string random_token(std::size_t bytes) {
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string raw(bytes, '\0');
  // A failure of the random source gives an empty token rather than a weaker one.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    return {};
  }
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : raw) {
    // Each byte shifts eight more bits into acc, and every full group of six bits becomes one
    // character, most significant bits first. Older bits eventually shift out of the 32-bit value,
    // but only the pending low bits are ever read.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(acc >> bits) & 0x3f]);
    }
  }
  // The 2 or 4 leftover bits are shifted up and zero-padded into one last character, with no '='
  // added. For 16 bytes: 128 bits give 21 characters from 126 bits, and the 2 remaining bits make
  // the 22nd.
  if (bits > 0) out.push_back(alphabet[(acc << (6 - bits)) & 0x3f]);
  return out;
}

}  // namespace tallyfox_sim
