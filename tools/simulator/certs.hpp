#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace tallyfox_sim {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A throw-away certificate authority and the server certificate it issued for the loopback
// endpoint (IP:127.0.0.1, DNS:localhost). Only the CA certificate leaves the process.
struct ServerIdentity {
  X509Ptr ca_cert;
  X509Ptr leaf_cert;
  KeyPtr leaf_key;
};

// Empty error text on success.
ServerIdentity make_server_identity(std::string& error);

std::string to_pem(X509* cert);

// Random text made of base64url characters (letters, digits, '-', '_'), as the game client's
// passwords are; 16 random bytes give 22 characters.
std::string random_token(std::size_t bytes = 16);

}  // namespace tallyfox_sim
