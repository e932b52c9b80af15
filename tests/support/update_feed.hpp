#pragma once
// Real pieces for the update tests: temporary folders, key pairs and signatures
// made by the minisign program, and feed servers on loopback.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "update/binding.hpp"
#include "update/update.hpp"

namespace update_test {
namespace fs = std::filesystem;
using namespace tallyfox_lib::update;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string to_base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

inline std::string from_base64(const std::string& text) {
    std::string out(text.size(), '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        ADD_FAILURE() << "not base64: " << text;
    out.resize(len);
    return out;
}

inline mode_t file_mode(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

using tallyfox_test::TempDir;

// The names in a folder, sorted.
inline std::vector<std::string> folder_names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs a program with arguments (no shell), stdin from /dev/null; its exit status.
inline int run_program(const std::vector<std::string>& args) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A key pair made by Debian's minisign, unencrypted, in its own folder.
class MinisignKey {
public:
    MinisignKey() {
        int rc = run_program({TALLYFOX_TEST_MINISIGN, "-G", "-W", "-p", pub_path().string(), "-s",
                              sec_path().string()});
        EXPECT_EQ(rc, 0) << "minisign -G failed";
    }
    // What the program's configuration holds: the base64 text of the public-key file.
    std::string pubkey_base64() const { return to_base64(read_file(pub_path())); }
    fs::path secret_key_file() const { return sec_path(); }

    // The base64 text of the signature file for `bytes`, as a feed carries it;
    // by default bound to release 0.1.3 and the file name "tallyfox-0.1.3-linux-x86_64".
    std::string sign(const std::string& bytes, bool legacy = false,
                     const std::string& trusted_comment = binding_comment("0.1.3", "tallyfox-0.1.3-linux-x86_64")) const {
        fs::path data = dir_.path() / "package";
        fs::path sig = dir_.path() / "package.minisig";
        write_file(data, bytes);
        std::vector<std::string> args = {TALLYFOX_TEST_MINISIGN, "-S", "-s", sec_path().string(),
                                          "-m", data.string(), "-x", sig.string(), "-t",
                                          trusted_comment};
        if (legacy) args.push_back("-l");
        EXPECT_EQ(run_program(args), 0) << "minisign -S failed";
        return to_base64(read_file(sig));
    }

private:
    fs::path pub_path() const { return dir_.path() / "key.pub"; }
    fs::path sec_path() const { return dir_.path() / "key.sec"; }
    TempDir dir_;
};

// An HTTP server on 127.0.0.1 in its own thread; handlers are set before start().
class FeedServer {
public:
    httplib::Server server;

    // Bound at once, so addresses are known before the handlers are set.
    FeedServer() : port_(server.bind_to_any_port("127.0.0.1")) {}
    // On a given port, for programs whose feed address was fixed when they were built.
    explicit FeedServer(int port) : port_(server.bind_to_port("127.0.0.1", port) ? port : 0) {}

    void start() {
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FeedServer() {
        server.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port() const { return port_; }

    void serve(const std::string& path, std::string body,
               const std::string& type = "application/octet-stream") {
        server.Get(path, [body = std::move(body), type](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, type.c_str());
        });
    }
    // Without a Content-Length: the body goes out in chunks of `piece` bytes.
    void serve_chunked(const std::string& path, std::string body, std::size_t piece) {
        server.Get(path, [body = std::move(body), piece](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [body, piece](size_t offset, httplib::DataSink& sink) {
                    if (offset >= body.size()) {
                        sink.done();
                        return true;
                    }
                    return sink.write(body.data() + offset, std::min(piece, body.size() - offset));
                });
        });
    }
    void serve_status(const std::string& path, int status) {
        server.Get(path, [status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content("no", "text/plain");
        });
    }

private:
    int port_ = 0;
    std::thread thread_;
};

// Nothing listens on port 1 of the loopback address (it would need root).
inline const std::string down_address = "http://127.0.0.1:1/latest.json";

inline std::string release_json(const std::string& version, const std::string& url,
                                const std::string& signature) {
    return R"({"version":")" + version + R"(","notes":"修复若干问题","pub_date":"2025-03-01T12:00:00Z",)" +
           R"("platforms":{"linux-x86_64":{"url":")" + url + R"(","signature":")" + signature +
           R"("},"windows-x86_64":{"url":"https://example.invalid/setup.exe","signature":"x"}}})";
}

inline UpdateConfig test_config(std::vector<std::string> endpoints, std::string pubkey) {
    UpdateConfig config;
    config.endpoints = std::move(endpoints);
    config.pubkey = std::move(pubkey);
    config.current_version = "0.1.2";
    config.https_only = false;  // plain http, on 127.0.0.1 only
    return config;
}

// Pseudo-random bytes, large enough to arrive in several pieces.
inline std::string package_bytes(std::size_t size, unsigned seed = 7) {
    std::string out(size, '\0');
    unsigned x = seed;
    for (auto& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

}  // namespace update_test
