#pragma once
// The trust decision for the game client's local endpoint, shared by the
// requests (libcurl) and the event socket (Asio): the same roots, the same
// check of the name 127.0.0.1 against the certificate's alternative names.
#include <optional>
#include <string>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tallyfox_lib::lcu {

// The client's own root, plus the one named by TALLYFOX_CLIENT_CA (a stand-in
// client's root for demos and tests). Nothing when that extra file cannot be used.
std::optional<std::string> trusted_client_roots();

// A verify callback: the name is only ever taken from the subject alternative
// names, never from the common name of a certificate without them.
int verify_alt_names_only(int preverified, X509_STORE_CTX* store);

// Sets `ctx` to trust exactly `roots` (PEM), to verify the peer, and to refuse
// a leaf without alternative names. False when the roots cannot be loaded.
bool pin_client_roots(SSL_CTX* ctx, const std::string& roots);

// Requires the peer certificate of this connection to name the IP 127.0.0.1.
bool require_loopback_name(SSL* ssl);

}  // namespace tallyfox_lib::lcu
