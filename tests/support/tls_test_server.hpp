#pragma once
// A real HTTPS server on 127.0.0.1 for the request tests: a throw-away CA, a
// leaf certificate with chosen names, and cpp-httplib serving handlers that
// each test sets. Requests are recorded so tests can count and inspect them.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lcu_test {

struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

inline Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error("key generation failed");
    return key;
}

// A certificate for `subject_key`; self-signed when `issuer` is null. An
// X.509 version 1 certificate carries no extensions, as the game client's root.
inline Cert make_cert(EVP_PKEY* subject_key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                      bool is_ca, const std::string& subject_alt_names, bool version1 = false) {
    static std::atomic<long> serial{1};
    Cert cert(X509_new());
    X509_set_version(cert.get(), version1 ? 0 : 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), subject_key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    auto add = [&](int nid, const std::string& value) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    };
    if (!version1) {
        add(NID_basic_constraints, is_ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
        if (is_ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
        if (!subject_alt_names.empty()) add(NID_subject_alt_name, subject_alt_names);
    }
    X509_sign(cert.get(), issuer_key ? issuer_key : subject_key, EVP_sha256());
    return cert;
}

inline std::string to_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
}

struct TestCa {
    Key key = make_key();
    Cert cert;
    explicit TestCa(const std::string& name, bool version1 = false)
        : cert(make_cert(key.get(), name, nullptr, nullptr, true, "", version1)) {}
    std::string pem() const { return to_pem(cert.get()); }
    void write_pem(const std::filesystem::path& path) const {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        const std::string text = pem();
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
};

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::multimap<std::string, std::string> headers;
};

class TlsTestServer {
public:
    // A leaf issued by `ca` for the given subject alternative names (none when
    // empty) and common name.
    TlsTestServer(const TestCa& ca, const std::string& names = "IP:127.0.0.1,DNS:localhost",
                  const std::string& common_name = "rclient")
        : key_(make_key()), cert_(make_cert(key_.get(), common_name, ca.cert.get(), ca.key.get(), false, names)),
          server_(cert_.get(), key_.get()) {
        // Recorded before routing, so a request is counted by the time its answer arrives.
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            RecordedRequest r;
            r.method = req.method;
            r.target = req.target;
            for (const auto& [k, v] : req.headers) {
                // cpp-httplib adds the peer's address as pseudo headers.
                if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") {
                    r.headers.emplace(k, v);
                }
            }
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(r));
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // Answers leave at once: without this, Nagle's algorithm holds the
        // part of an answer written after the TLS session tickets (or after
        // the head) until the client's delayed ACK, about 40 ms later.
        // Accepted sockets inherit it from the listening one.
        server_.set_tcp_nodelay(true);
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind the test server");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TlsTestServer() { stop(); }

    void stop() {
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

    httplib::SSLServer& http() { return server_; }
    int port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }
    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t request_count() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }

private:
    Key key_;
    Cert cert_;
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

// Sets an environment variable for one scope (the tests run on one thread).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, &value) {}
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace lcu_test
