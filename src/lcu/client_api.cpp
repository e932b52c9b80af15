/*
 * Talks to the game client's local HTTPS API on 127.0.0.1. ClientApi::create turns the credentials
 * into a Basic authorization value and configures one libcurl handle with this program's trusted
 * roots, timeouts, no proxy and the header and body callbacks. Every get goes through request,
 * which performs a GET on that shared handle. On that call, on_header and on_body fill a Transfer
 * that lives on request's stack. request then maps the outcome to a FailureKind or parses the body
 * as JSON. acquire_client first reuses the credentials cached in AppState if a summoner lookup
 * still succeeds, and otherwise discovers new ones and stores them.
 */
#include "lcu/client_api.hpp"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sodium.h>

#include <boost/json/parse.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lcu/client_tls.hpp"
#include "lcu/credentials.hpp"
#include "lcu/discovery.hpp"
#include "lcu/json_read.hpp"

namespace tallyfox_lib::lcu {

namespace {

// Connecting gets 2 s and the whole transfer 5 s. When either runs out before a final head
// arrives, the status stays 0 and request reports the call as unanswered.
constexpr long kConnectTimeoutMs = 2000;
constexpr long kTotalTimeoutMs = 5000;
// The client's largest answers (one game's full data) are tens of kilobytes;
// the bound only keeps a misbehaving endpoint from filling the memory.
constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;
// The answers nest a handful of levels; the bound only limits hostile input.
constexpr std::size_t kMaxJsonDepth = 128;

// Serves both as the name lookup and as the probe that proves cached credentials still work in
// acquire_client.
constexpr const char* kSummonerPath = "/lol-summoner/v1/current-summoner";

// libcurl's global set-up is not safe to race; commands start on several threads.
void init_curl_once() {
    // The first caller runs the initialisation; concurrent callers block until it has finished,
    // and later ones skip it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string base64(std::string_view bytes) {
    // The encoded length counts the terminating NUL, so strlen trims the string afterwards. For
    // example, 10 input bytes give a buffer of 17 and a 16-character result.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

void wipe(std::string& secret) {
    // The bytes are overwritten before the length drops to zero, so the cleared text does not
    // linger in the string's buffer.
    sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

bool is_valid_port(std::string_view port) {
    // Accepts only ASCII digits, with no sign or spaces, and checks the bound after each digit so
    // the value cannot overflow. For example, "8080" passes, "65536" fails at its last digit, and
    // "" fails at once.
    if (port.empty()) return false;
    unsigned long value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return false;
    }
    return true;
}

// The reason phrases of the IANA HTTP status code registry.
const char* reason_phrase(long code) {
    // Returns nullptr for any code not listed; status_text then supplies its own placeholder.
    switch (code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return nullptr;  // unassigned, or marked "(Unused)" (306, 418)
    }
}

std::string status_text(long code) {
    char digits[8];
    // Pads to three digits, and snprintf cuts anything longer than seven characters. For example,
    // 404 gives "404 Not Found" and 599 gives "599 <unknown status code>".
    std::snprintf(digits, sizeof digits, "%03ld", code);
    const char* phrase = reason_phrase(code);
    return std::string(digits) + " " + (phrase ? phrase : "<unknown status code>");
}

// A request that got no answer: one whose encrypted connection failed (the
// client's certificate did not hold, or the handshake broke) is told apart
// from one nobody answered.
FailureKind unanswered_kind(CURLcode rc) {
    // Used only when no final status arrived. Refused connections, timeouts and other transport
    // errors all become NoAnswer.
    switch (rc) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return FailureKind::Tls;
        default:
            return FailureKind::NoAnswer;
    }
}

// Only non-2xx statuses reach this. 401 and 403 mean refused, 500–599 mean a client-side error,
// and everything else (404, 429, 3xx) counts as no data.
FailureKind status_kind(long status) {
    if (status == 401 || status == 403) return FailureKind::ClientRefused;
    if (status >= 500 && status <= 599) return FailureKind::ClientError;
    return FailureKind::ClientNoData;
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void*) {
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    // Keeps the verify mode libcurl already set and only installs verify_alt_names_only as
    // OpenSSL's verify callback.
    SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), verify_alt_names_only);
    return CURLE_OK;
}

// Per-request state shared by both callbacks through HEADERDATA and WRITEDATA. It dies when
// request returns, which is why those pointers are cleared after the transfer.
struct Transfer {
    CURL* curl = nullptr;
    long status = 0;  // the final status, set once the answer's head has ended
    std::string body;
    bool body_too_large = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // A blank line ends a response head; only then is the status read. With "100 Continue"
    // followed by "200", the interim 100 is skipped and status becomes 200. Returning the full
    // count keeps the transfer going.
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) transfer->status = code;  // 1xx heads are interim
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // The body of a failed answer is not read: stopping here ends the transfer.
    if (transfer->status < 200 || transfer->status > 299) return 0;
    // Past 64 MiB in total the transfer is aborted and flagged, and request turns that into
    // BadAnswer.
    if (transfer->body.size() + n > kMaxBodyBytes) {
        transfer->body_too_large = true;
        return 0;
    }
    transfer->body.append(data, n);
    return n;
}

// Frees the header list on every return path of request, the early failures included.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

// Releases the easy handle held by Http when the ClientApi goes away.
void ClientApi::HttpDeleter::operator()(void* handle) const { curl_easy_cleanup(static_cast<CURL*>(handle)); }

Result<ClientApi> ClientApi::create(ClientCredentials credentials) {
    init_curl_once();
    // The token is consumed: both it and the plain user:password text are zeroed once encoded.
    std::string user_password = "riot:" + credentials.token;
    std::string authorization = base64(user_password);
    wipe(user_password);
    wipe(credentials.token);

    const auto roots = trusted_client_roots();
    if (!roots) return fail(FailureKind::BadConnectionInfo, "builder error");
    Http http(curl_easy_init());
    if (!http) return fail(FailureKind::BadConnectionInfo, "builder error");
    CURL* curl = static_cast<CURL*>(http.get());

    // CURL_BLOB_COPY makes libcurl keep its own copy, so roots may go away after this call.
    curl_blob ca_blob{const_cast<char*>(roots->data()), roots->size(), CURL_BLOB_COPY};
    // If any option is refused, create fails with "builder error". NOSIGNAL keeps libcurl's
    // timeouts from relying on signals while commands run on several threads.
    const bool configured =
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
        // No proxy of any kind: neither a configured one nor the *_proxy variables.
        curl_easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*") == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
        // The peer is checked against our roots only (chain and host name);
        // the system's store and directory are not consulted.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca_blob) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
        // Our roots are self-signed anchors; nothing else in the store may end a chain.
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_PARTIALCHAIN)) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
    if (!configured) return fail(FailureKind::BadConnectionInfo, "builder error");

    // The port is stored unchecked; every request validates it before use.
    return ClientApi(std::move(credentials.port), std::move(authorization), std::move(http));
}

// Every non-2xx status keeps the kind chosen by status_kind.
Result<Json> ClientApi::get(std::string_view path) const { return request(path, nullptr); }

// Only a 404 changes kind, to when_not_found, and its message stays as is. A 500, for example,
// still fails as ClientError.
Result<Json> ClientApi::get(std::string_view path, FailureKind when_not_found) const {
    long status = 0;
    auto answer = request(path, &status);
    if (answer || status != 404) return answer;
    auto failure = answer.failure();
    failure.kind = when_not_found;
    return failure;
}

// Three outcomes: a value, an empty optional for 404, or the failure for anything else.
Result<std::optional<Json>> ClientApi::get_if_found(std::string_view path) const {
    long status = 0;
    auto answer = request(path, &status);
    if (answer) return std::optional<Json>(std::move(answer).value());
    if (status == 404) return std::optional<Json>();
    return answer.failure();
}

// A malformed port yields "builder error" before the handle is touched.
Result<Json> ClientApi::request(std::string_view path, long* status_out) const {
    const std::string url = "https://127.0.0.1:" + port_ + std::string(path);
    if (!is_valid_port(port_)) return fail(FailureKind::BadConnectionInfo, "builder error");
    CURL* curl = static_cast<CURL*>(http_.get());

    Transfer transfer;
    transfer.curl = curl;
    HeaderList headers;
    // curl_slist_append copies the line, so the local text can be wiped right after.
    std::string authorization = "Authorization: Basic " + authorization_;
    headers.list = curl_slist_append(nullptr, authorization.c_str());
    wipe(authorization);
    // libcurl adds "Accept: */*" by itself; the request carries only the
    // Authorization header (and the Host line HTTP/1.1 needs).
    if (headers.list) headers.list = curl_slist_append(headers.list, "Accept:");
    // A failure of either append leaves the list null and ends the request here.
    if (!headers.list) return fail(FailureKind::BadConnectionInfo, "builder error");

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    const CURLcode rc = curl_easy_perform(curl);
    // The handle outlives this call, while headers and transfer are destroyed on return. Clearing
    // them keeps the next perform from reaching freed memory.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

    // Receives 0 when no final head arrived, so get's 404 checks see no match.
    if (status_out != nullptr) *status_out = transfer.status;
    if (transfer.status == 0) {
        // A malformed URL counts as bad connection info rather than as an unanswered call.
        if (rc == CURLE_URL_MALFORMAT) return fail(FailureKind::BadConnectionInfo, "builder error");
        return fail(unanswered_kind(rc), "error sending request for url (" + url + ")");
    }
    // For example, a 404 gives ClientNoData with "API <path> 返回 404 Not Found".
    if (transfer.status < 200 || transfer.status > 299) {
        return fail(status_kind(transfer.status), "API " + std::string(path) + " 返回 " + status_text(transfer.status));
    }
    // Reached with a 2xx status when the body broke off midway, for instance on the 5 s timeout,
    // or went over the size limit.
    if (rc != CURLE_OK || transfer.body_too_large) return fail(FailureKind::BadAnswer, "error decoding response body");

    // One name stored with broken bytes must not make the whole answer
    // unreadable: each ill-formed sequence becomes U+FFFD and the rest stands.
    if (!is_valid_utf8(transfer.body)) transfer.body = decode_utf8_lossy(transfer.body);

    boost::json::parse_options options;
    options.max_depth = kMaxJsonDepth;
    boost::system::error_code ec;
    // Parse errors come back through ec; the catch turns any exception thrown while parsing into
    // the same BadAnswer.
    try {
        Json value = boost::json::parse(transfer.body, ec, {}, options);
        if (ec) return fail(FailureKind::BadAnswer, "error decoding response body");
        return value;
    } catch (const std::exception&) {
        return fail(FailureKind::BadAnswer, "error decoding response body");
    }
}

std::string summoner_name(const Json& summoner) {
    // Missing or non-text members count as empty. For example, displayName "", gameName "Fox" and
    // tagLine "CN1" give "Fox#CN1", while no gameName gives "未知".
    auto text = [&](std::string_view key) { return text_member(summoner, key).value_or(std::string_view()); };
    if (const auto display = text("displayName"); !display.empty()) return std::string(display);
    // Recent clients leave displayName empty and name the player by Riot ID.
    const auto game_name = text("gameName");
    if (game_name.empty()) return "未知";
    const auto tag = text("tagLine");
    if (tag.empty()) return std::string(game_name);
    return std::string(game_name) + "#" + std::string(tag);
}

// acquire_client uses this only as a success check on the cached credentials.
Result<std::string> current_summoner_name(const ClientApi& api) {
    auto answer = api.get(kSummonerPath);
    if (!answer) return answer.failure();
    return summoner_name(*answer);
}

Result<ClientApi> acquire_client(AppState& state, DiscoveryPlatform& platform) {
    // Cached credentials must pass a live summoner lookup before they are reused. Any failure on
    // that path clears them and falls through to discovery.
    if (auto cached = state.credentials()) {
        if (auto api = ClientApi::create(std::move(*cached))) {
            if (current_summoner_name(*api)) return std::move(*api);
        }
        // The client went away or restarted: forget what no longer works.
        state.clear_credentials();
    }
    auto found = discover_credentials(platform);
    if (!found) return found.failure();
    // A copy is taken because create consumes and wipes the token. The credentials are stored only
    // after create succeeds, without a probe call.
    ClientCredentials to_store = *found;
    auto api = ClientApi::create(std::move(*found));
    if (!api) return api.failure();
    state.store_credentials(std::move(to_store));
    return api;
}

// The same lookup, using the system's discovery platform.
Result<ClientApi> acquire_client(AppState& state) { return acquire_client(state, system_discovery_platform()); }

}  // namespace tallyfox_lib::lcu
