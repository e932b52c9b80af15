#include "update/transfer.hpp"

#include <curl/curl.h>

#include <mutex>
#include <optional>

#include "os/platform.hpp"

namespace tallyfox_lib::update {
namespace {

constexpr long connect_timeout_s = 10;
constexpr long feed_timeout_s = 30;
// A package may be large and the line slow, so the download has no total limit;
// it ends when it stalls instead.
constexpr long stall_bytes_per_s = 1024;
constexpr long stall_time_s = 60;

void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one easy handle and the error buffer libcurl writes into by address, so it is not copyable;
// describe prefers the buffer's detailed message and falls back to the generic text for the code.
struct Easy {
    CURL* handle = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    Easy() {
        ensure_curl();
        handle = curl_easy_init();
    }
    ~Easy() {
        if (handle) curl_easy_cleanup(handle);
    }
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;

    std::string describe(CURLcode code) const {
        return error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    }
};

// part returns an empty string when the part is missing or cannot be read, which check_address
// then matches against no allowed scheme.
struct CurlUrl {
    CURLU* handle = curl_url();
    ~CurlUrl() { curl_url_cleanup(handle); }
    std::string part(CURLUPart which) const {
        char* text = nullptr;
        if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || !text) return {};
        std::string out(text);
        curl_free(text);
        return out;
    }
};

void common_options(Easy& easy, const std::string& url, bool https_only) {
    CURL* h = easy.handle;
    // These limits apply to the first request and to every redirect; download_package narrows the
    // redirects further afterwards.
    const char* protocols = https_only ? "https" : "http,https";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, easy.error);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // called from worker threads
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connect_timeout_s);
    // With FAILONERROR, an answer of 400 or above ends the transfer as an error; other non-200
    // codes still arrive and are checked by the callers.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Tallyfox-Updater");
    // Windows' libcurl is built on OpenSSL, which knows no roots of its own
    // there: the feed and the package are checked against the system's store.
    if (os::kWindows) curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

std::string http_status_text(long code) { return "服务器回答 HTTP " + std::to_string(code); }

struct FeedSink {
    std::string body;
    bool too_large = false;
};

size_t on_feed_data(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<FeedSink*>(user);
    size_t len = size * count;
    // Returning 0 makes libcurl abort with a write error; too_large lets fetch_feed report the
    // size instead.
    if (sink.body.size() + len > feed_max_bytes) {
        sink.too_large = true;
        return 0;
    }
    sink.body.append(data, len);
    return len;
}

// Per-download state shared between download_package and on_package_data through the write-data
// pointer; the pointed-to callbacks are download_package's parameters and outlive the transfer,
// received never exceeds max_bytes, and error keeps the failure that stopped the transfer.
struct PackageSink {
    CURL* handle;
    const std::function<void(const ProgressEvent&)>* on_event;
    const std::function<Result<void>(std::string_view)>* write;
    std::uint64_t max_bytes;
    bool announced;
    std::uint64_t received = 0;
    bool started = false;
    std::optional<Failure> error;
    bool too_large = false;
};

std::string too_large_text(const PackageSink& sink) {
    if (!sink.announced) return "安装包超过本程序允许的大小（" + std::to_string(sink.max_bytes) + " 字节），已停止下载";
    return "安装包比发布信息写明的大小（" + std::to_string(sink.max_bytes) + " 字节）大，已停止下载";
}

bool emit(PackageSink& sink, const ProgressEvent& event) {
    // An exception must not unwind through libcurl's C frames.
    try {
        (*sink.on_event)(event);
        return true;
    } catch (...) {
        sink.error = fail(FailureKind::UpdateDownload, "进度回调失败");
        return false;
    }
}

size_t on_package_data(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<PackageSink*>(user);
    size_t len = size * count;
    if (!sink.started) {
        // The body of the final answer is beginning; its headers are known now.
        long code = 0;
        curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &code);
        if (code != 200) {
            sink.error = fail(FailureKind::UpdateDownload, http_status_text(code));
            return 0;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // An announced Content-Length over the limit stops the transfer before any byte is
        // written; when no length is sent, the limit is enforced below as data arrives.
        if (length >= 0 && static_cast<std::uint64_t>(length) > sink.max_bytes) {
            sink.error = fail(FailureKind::UpdateRejected, too_large_text(sink));
            sink.too_large = true;
            return 0;
        }
        ProgressEvent started{ProgressEvent::Kind::Started, std::nullopt, 0};
        if (length >= 0) started.content_length = static_cast<std::uint64_t>(length);
        sink.started = true;
        if (!emit(sink, started)) return 0;
    }
    // Written as a subtraction so received + len cannot overflow, and since received stays at or
    // below max_bytes the difference never wraps: with max 100 and 90 received, a 20-byte piece is
    // refused because 20 > 10.
    if (len > sink.max_bytes - sink.received) {
        sink.error = fail(FailureKind::UpdateRejected, too_large_text(sink));
        sink.too_large = true;
        return 0;
    }
    // The caller's write may throw; as in emit, the exception is caught here so that none crosses
    // libcurl.
    Result<void> written = [&]() -> Result<void> {
        try {
            return (*sink.write)(std::string_view(data, len));
        } catch (...) {
            return fail(FailureKind::UpdateDownload, "写入安装包失败");
        }
    }();
    if (!written) {
        sink.error = written.failure();
        return 0;
    }
    sink.received += len;
    if (!emit(sink, ProgressEvent{ProgressEvent::Kind::Progress, std::nullopt, len})) return 0;
    return len;
}

}  // namespace

Result<void> check_address(const std::string& url, bool https_only) {
    CurlUrl parsed;
    if (!parsed.handle || curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return fail(FailureKind::UpdateDownload, "地址无效：" + url);
    std::string scheme = parsed.part(CURLUPART_SCHEME);
    if (scheme == "https") return {};
    // The host is compared as exact text, so "localhost" or any other loopback address is refused.
    if (scheme == "http" && !https_only && parsed.part(CURLUPART_HOST) == "127.0.0.1") return {};
    return fail(FailureKind::UpdateDownload, "只接受 https 地址：" + url);
}

Result<std::string> fetch_feed(const std::string& url, bool https_only) {
    if (auto ok = check_address(url, https_only); !ok) return ok.failure();
    Easy easy;
    if (!easy.handle) return fail(FailureKind::UpdateDownload, "无法初始化网络请求");
    FeedSink sink;
    common_options(easy, url, https_only);
    curl_easy_setopt(easy.handle, CURLOPT_TIMEOUT, feed_timeout_s);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, on_feed_data);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(easy.handle);
    // Checked before rc, because the abort from on_feed_data also turns rc into a write error.
    if (sink.too_large) return fail(FailureKind::UpdateFeedInvalid, "更新信息过大");
    if (rc != CURLE_OK) return fail(FailureKind::UpdateDownload, easy.describe(rc));
    long code = 0;
    curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) return fail(FailureKind::UpdateDownload, http_status_text(code));
    return std::move(sink.body);
}

Result<std::uint64_t> download_package(
    const std::string& url, bool https_only, std::uint64_t max_bytes, bool announced,
    const std::function<Result<void>(std::string_view)>& write,
    const std::function<void(const ProgressEvent&)>& on_event, bool* refused) {
    if (auto ok = check_address(url, https_only); !ok) return ok.failure();
    Easy easy;
    if (!easy.handle) return fail(FailureKind::UpdateDownload, "无法初始化网络请求");
    PackageSink sink{easy.handle, &on_event, &write, max_bytes, announced, 0, false, {}, false};
    common_options(easy, url, https_only);
    // The package address itself may be plain http to loopback in test builds,
    // but a redirect never leaves https: it is where a hijacked mirror would send us.
    curl_easy_setopt(easy.handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy.handle, CURLOPT_LOW_SPEED_LIMIT, stall_bytes_per_s);
    curl_easy_setopt(easy.handle, CURLOPT_LOW_SPEED_TIME, stall_time_s);
    curl_easy_setopt(easy.handle, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, on_package_data);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(easy.handle);
    // refused tells a deliberate rejection (too large, or redirected off https) apart from network
    // and write failures; it is set only when the pointer is given.
    if (refused) *refused = sink.too_large || rc == CURLE_UNSUPPORTED_PROTOCOL;
    // A reason recorded by a callback takes precedence over rc, which after such an abort is only
    // libcurl's write error.
    if (sink.error) return *sink.error;
    // The first address passed check_address, so a refused protocol can only
    // come from a redirect.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) return fail(FailureKind::UpdateRejected, "安装包地址被转到了非 https 地址，已拒绝");
    if (rc != CURLE_OK) return fail(FailureKind::UpdateDownload, easy.describe(rc));
    long code = 0;
    curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) return fail(FailureKind::UpdateDownload, http_status_text(code));
    // A 200 answer with no body is treated as a failure rather than as a zero-byte result.
    if (sink.received == 0) return fail(FailureKind::UpdateDownload, "安装包是空的");
    return sink.received;
}

}  // namespace tallyfox_lib::update
