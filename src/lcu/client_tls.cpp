/*
 * Sets up OpenSSL trust for the client's loopback endpoint. trusted_client_roots yields a PEM
 * bundle of the embedded root plus an optional extra file. pin_client_roots loads that bundle into
 * a new store that replaces the context's own, and installs verify_alt_names_only as the verify
 * callback. require_loopback_name then sets, on each connection, the IP that verification must
 * find in the leaf.
 */
#include "lcu/client_tls.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

#include "os/file.hpp"

namespace tallyfox_lib::lcu {

// The game client's published root certificate, embedded at build time.
extern const char kGameClientRootPem[];

namespace {

// True when the text yields at least one parsable PEM certificate; the memory BIO only views
// `pem`, and X509_free tolerates a null result.
bool holds_certificate(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return false;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    const bool found = cert != nullptr;
    X509_free(cert);
    BIO_free(bio);
    return found;
}

}  // namespace

std::optional<std::string> trusted_client_roots() {
    std::string roots = kGameClientRootPem;
    const char* extra_path = std::getenv("TALLYFOX_CLIENT_CA");
    // An unset or empty variable means the embedded root alone.
    if (!extra_path || !*extra_path) return roots;
    // Not inherited by the discovery's children.
    std::FILE* file = os::open_for_reading(extra_path);
    if (!file) return std::nullopt;
    std::string extra;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && extra.size() < (1u << 20)) extra.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    // A read error, or a file without any certificate, discards the embedded root too: the caller
    // gets nothing rather than a smaller set.
    if (failed || !holds_certificate(extra)) return std::nullopt;
    // The newline keeps the embedded PEM's last line from joining the extra file's first line.
    roots += '\n';
    roots += extra;
    return roots;
}

// Runs at handshake time, before anything is sent.
int verify_alt_names_only(int preverified, X509_STORE_CTX* store) {
    // Only the leaf at depth 0, and only once OpenSSL has already accepted it, is checked further;
    // every other result passes through unchanged.
    if (!preverified || X509_STORE_CTX_get_error_depth(store) != 0) return preverified;
    X509* leaf = X509_STORE_CTX_get_current_cert(store);
    if (leaf != nullptr && X509_get_ext_by_NID(leaf, NID_subject_alt_name, -1) >= 0) return 1;
    // A leaf without the extension fails as a hostname mismatch, which ends the handshake.
    X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
    return 0;
}


bool pin_client_roots(SSL_CTX* ctx, const std::string& roots) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return false;
    BIO* bio = BIO_new_mem_buf(roots.data(), static_cast<int>(roots.size()));
    int loaded = 0;
    while (bio != nullptr) {
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        if (cert == nullptr) break;
        if (X509_STORE_add_cert(store, cert) == 1) ++loaded;
        X509_free(cert);
    }
    BIO_free(bio);
    // With no certificate loaded, the store is freed and the context is left untouched.
    if (loaded == 0) {
        X509_STORE_free(store);
        return false;
    }
    // Replaces (and frees) the context's default store: the system's roots are never consulted.
    SSL_CTX_set_cert_store(ctx, store);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify_alt_names_only);
    return true;
}

bool require_loopback_name(SSL* ssl) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    return param != nullptr && X509_VERIFY_PARAM_set1_ip_asc(param, "127.0.0.1") == 1;
}

}  // namespace tallyfox_lib::lcu
