#pragma once
// A command's handle to the game client's local HTTPS API, and the credential
// cache that spares a discovery on every call.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "lib/app_state.hpp"
#include "lib/result.hpp"

namespace tallyfox_lib::lcu {

using Json = boost::json::value;

class ClientApi {
public:
    // Fails with "builder error" when the HTTP client cannot be set up.
    static Result<ClientApi> create(ClientCredentials credentials);

    // GET https://127.0.0.1:<port><path> with Basic authentication; the JSON
    // answer, or one of the request failure texts.
    Result<Json> get(std::string_view path) const;
    // The same, where a 404 Not Found fails with the kind the caller knows it
    // means (a game the match history does not have yet); the text is the same.
    Result<Json> get(std::string_view path, FailureKind when_not_found) const;
    // The same, where 404 Not Found means "nothing there" rather than a failure.
    Result<std::optional<Json>> get_if_found(std::string_view path) const;

    const std::string& port() const { return port_; }

private:
    // `get`, telling the answer's status (0 without one) through `status`.
    Result<Json> request(std::string_view path, long* status) const;

    // The HTTP client: one libcurl easy handle, owned by this ClientApi alone,
    // so connections live no longer than the command that made them.
    struct HttpDeleter {
        void operator()(void* handle) const;
    };
    using Http = std::unique_ptr<void, HttpDeleter>;

    ClientApi(std::string port, std::string authorization, Http http)
        : port_(std::move(port)), authorization_(std::move(authorization)), http_(std::move(http)) {}
    std::string port_;
    std::string authorization_;  // base64 of "riot:" + token; the token itself is not kept
    Http http_;
};

// The name a current-summoner answer gives the user: its displayName when not
// empty, otherwise the Riot ID gameName#tagLine (gameName alone without a tag),
// otherwise "未知".
std::string summoner_name(const Json& summoner);
// The same, asked of the client.
Result<std::string> current_summoner_name(const ClientApi& api);

class DiscoveryPlatform;

// Cached credentials when they still answer, otherwise a fresh discovery.
Result<ClientApi> acquire_client(AppState& state);
// The same with discovery on the given platform (tests substitute one).
Result<ClientApi> acquire_client(AppState& state, DiscoveryPlatform& platform);

}  // namespace tallyfox_lib::lcu
