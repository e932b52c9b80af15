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
    Internal,              // a fault of this program
    BadCall,               // the caller sent an unknown command or bad arguments
    ClientNotFound,        // no running game client could be found
    ClientRefused,         // the client answered, but refused (401/403)
    NoAnswer,              // the client did not answer in time, or refused the connection
    Tls,                   // the encrypted connection to the client could not be set up or trusted
    ClientError,           // the client answered with a server error (5xx)
    ClientNoData,          // the client answered with another status: it has no such data (yet)
    GameNotFound,          // the client's match history has no game of that id (yet)
    BadAnswer,             // the client's answer could not be read (cut short, not JSON)
    BadConnectionInfo,     // the client's port or certificate cannot be used for a request
    NoAccount,             // the client names no logged-in account
    NoGames,               // the client's match history holds no game
    IncompleteGameData,    // the client's game data lacks a part a result needs
    BadGameData,           // a value in the client's game data is wrong
    BadGameId,             // a game id that no game can have
    HistoryNotUpdated,     // the game is not in the client's match history yet
    HistoryUnreadable,     // the history file's content cannot be read
    HistoryReadFailed,     // the system refused to read the history file
    HistoryBusy,           // another process holds the history file
    HistoryBackupFailed,   // the history file is damaged and could not be set aside
    NotInHistory,          // the game asked for is not in the history file
    DiskFull,              // a write ran out of space or quota
    NoPermission,          // the system refused a write
    WriteFailed,           // a write failed for another reason
    EventSocket,           // the client's live event socket is unavailable (polling takes over)
    UpdateUnavailable,     // no update information could be had, or none is on offer
    UpdateFeedInvalid,     // the update information (or this program's version) is wrong
    UpdateBusy,            // another update is running
    UpdateRejected,        // the package is not the release that was offered
    UpdateSignature,       // the package's signature does not hold
    UpdateDownload,        // the package could not be downloaded
    UpdateInstall,         // the new program could not be put in place
    UpdateInstallerStart,  // the installer could not be written or started
    UpdateNoTarget,        // there is no program file this platform replaces
    UpdateRestart,         // the new program is in place but could not be started
};

// The kinds as they travel in replies; the page names them the same way
// (ui/src/failure.ts, compared by a page test). In the enum's order.
inline constexpr std::array<std::pair<FailureKind, std::string_view>, 36> failure_kind_names{{
    {FailureKind::Internal, "internal"},
    {FailureKind::BadCall, "bad_call"},
    {FailureKind::ClientNotFound, "client_not_found"},
    {FailureKind::ClientRefused, "client_refused"},
    {FailureKind::NoAnswer, "no_answer"},
    {FailureKind::Tls, "tls"},
    {FailureKind::ClientError, "client_error"},
    {FailureKind::ClientNoData, "client_no_data"},
    {FailureKind::GameNotFound, "game_not_found"},
    {FailureKind::BadAnswer, "bad_answer"},
    {FailureKind::BadConnectionInfo, "bad_connection_info"},
    {FailureKind::NoAccount, "no_account"},
    {FailureKind::NoGames, "no_games"},
    {FailureKind::IncompleteGameData, "incomplete_game_data"},
    {FailureKind::BadGameData, "bad_game_data"},
    {FailureKind::BadGameId, "bad_game_id"},
    {FailureKind::HistoryNotUpdated, "history_not_updated"},
    {FailureKind::HistoryUnreadable, "history_unreadable"},
    {FailureKind::HistoryReadFailed, "history_read_failed"},
    {FailureKind::HistoryBusy, "history_busy"},
    {FailureKind::HistoryBackupFailed, "history_backup_failed"},
    {FailureKind::NotInHistory, "not_in_history"},
    {FailureKind::DiskFull, "disk_full"},
    {FailureKind::NoPermission, "no_permission"},
    {FailureKind::WriteFailed, "write_failed"},
    {FailureKind::EventSocket, "event_socket"},
    {FailureKind::UpdateUnavailable, "update_unavailable"},
    {FailureKind::UpdateFeedInvalid, "update_feed_invalid"},
    {FailureKind::UpdateBusy, "update_busy"},
    {FailureKind::UpdateRejected, "update_rejected"},
    {FailureKind::UpdateSignature, "update_signature"},
    {FailureKind::UpdateDownload, "update_download"},
    {FailureKind::UpdateInstall, "update_install"},
    {FailureKind::UpdateInstallerStart, "update_installer_start"},
    {FailureKind::UpdateNoTarget, "update_no_target"},
    {FailureKind::UpdateRestart, "update_restart"},
}};

// Every kind has its name, at its own place: a kind added to the enum and
// not here (or out of order) stops the build.
static_assert([] {
    for (std::size_t i = 0; i < failure_kind_names.size(); ++i)
        if (static_cast<std::size_t>(failure_kind_names[i].first) != i) return false;
    return static_cast<std::size_t>(FailureKind::UpdateRestart) + 1 == failure_kind_names.size();
}());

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
