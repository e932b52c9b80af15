#pragma once
// Failures are values: an operation yields its value or a failure, which is
// one human-readable text and the kind of thing that went wrong. The text is
// what peers compare byte for byte; the kind is what callers (the page's
// sentences, retry decisions) act on, so nobody has to match sentences.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tallyfox_lib {

enum class FailureKind {
    Internal,            // a fault of this program (the default until named)
    BadCall,             // the caller sent an unknown command or bad arguments
    ClientNotFound,      // no running game client could be found
    ClientRefused,       // the client answered, but refused (401/403)
    NoAnswer,            // the client or a server did not answer in time, or refused the connection
    Tls,                 // the encrypted connection could not be set up or trusted
    ClientError,         // the client answered with an error status
    ClientNoData,        // the client has no such data (yet)
    BadGameData,         // the client's game data is incomplete or wrong
    HistoryNotUpdated,   // the game is not in the client's match history yet
    HistoryUnreadable,   // the history file cannot be read or is damaged
    HistoryBusy,         // another process holds the history file
    NotInHistory,        // the game asked for is not in the history file
    DiskFull,            // a write ran out of space
    NoPermission,        // the system refused access
    UpdateUnavailable,   // no update information could be had
    UpdateDownload,      // the installer could not be downloaded
    UpdateSignature,     // the installer's signature does not hold
    UpdateInstall,       // the installer could not be put in place or run
    EventSocket,         // the client's live event socket is unavailable (polling takes over)
};

// The kinds as they travel in replies; the page names them the same way
// (ui/src/errors.ts). Append only: peers may keep what they were sent.
inline constexpr std::array<std::pair<FailureKind, std::string_view>, 20> failure_kind_names{{
    {FailureKind::Internal, "internal"},
    {FailureKind::BadCall, "bad_call"},
    {FailureKind::ClientNotFound, "client_not_found"},
    {FailureKind::ClientRefused, "client_refused"},
    {FailureKind::NoAnswer, "no_answer"},
    {FailureKind::Tls, "tls"},
    {FailureKind::ClientError, "client_error"},
    {FailureKind::ClientNoData, "client_no_data"},
    {FailureKind::BadGameData, "bad_game_data"},
    {FailureKind::HistoryNotUpdated, "history_not_updated"},
    {FailureKind::HistoryUnreadable, "history_unreadable"},
    {FailureKind::HistoryBusy, "history_busy"},
    {FailureKind::NotInHistory, "not_in_history"},
    {FailureKind::DiskFull, "disk_full"},
    {FailureKind::NoPermission, "no_permission"},
    {FailureKind::UpdateUnavailable, "update_unavailable"},
    {FailureKind::UpdateDownload, "update_download"},
    {FailureKind::UpdateSignature, "update_signature"},
    {FailureKind::UpdateInstall, "update_install"},
    {FailureKind::EventSocket, "event_socket"},
}};

constexpr std::string_view kind_name(FailureKind kind) {
    for (const auto& [k, name] : failure_kind_names)
        if (k == kind) return name;
    return "internal";
}

constexpr std::optional<FailureKind> kind_from_name(std::string_view name) {
    for (const auto& [k, n] : failure_kind_names)
        if (n == name) return k;
    return std::nullopt;
}

struct Failure {
    FailureKind kind = FailureKind::Internal;
    std::string text;
};

inline Failure fail(FailureKind kind, std::string text) { return Failure{kind, std::move(text)}; }
// Unnamed failures count as this program's own fault.
inline Failure fail(std::string text) { return Failure{FailureKind::Internal, std::move(text)}; }

// The same failure with more said before its text; the kind stays.
inline Failure prefixed(std::string_view prefix, Failure f) {
    f.text.insert(0, prefix);
    return f;
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(v_).text; }
    FailureKind kind() const { return std::get<1>(v_).kind; }
    Failure failure() const { return std::get<1>(v_); }

private:
    std::variant<T, Failure> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure f) : failure_(std::move(f)) {}
    bool ok() const { return !failure_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const {
        static const std::string none;
        return failure_ ? failure_->text : none;
    }
    FailureKind kind() const { return failure_ ? failure_->kind : FailureKind::Internal; }
    Failure failure() const { return *failure_; }

private:
    std::optional<Failure> failure_;
};

}  // namespace tallyfox_lib
