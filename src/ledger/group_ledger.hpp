#pragma once
// This device's side of the group ledger: its device id, the shared-folder
// setting, its own ledger file (kept in the data folder and copied line by
// line into the shared folder), the friends' files it reads, and their merge.
//
// In the data folder, under ledger/:
//   device-id                    made once, 32 random hex digits
//   settings.json                {"sharedFolder": "<folder>" | null}
//   tallyfox-<device id>.jsonl   this device's own ledger file
//   imported/tallyfox-<id>.jsonl the friends' files imported by hand
//   ledger.lock                  taken while this device's file is appended to
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ledger/group_fold.hpp"
#include "ledger/ledger_lines.hpp"
#include "lib/app_state.hpp"
#include "lib/result.hpp"

namespace tallyfox_lib::ledger {

struct LedgerOwner {
    std::string name;
    std::string puuid;
};
// Who uses this machine, asked of the game client when the ledger file is
// made; nothing when the client cannot tell.
using OwnerSource = std::function<std::optional<LedgerOwner>()>;

class GroupLedger : public HistoryListener {
public:
    GroupLedger(AppState& state, OwnerSource owner);
    ~GroupLedger() override;

    // A game stored, settled or corrected: its new lines go to this device's
    // file (and the shared folder's copy) once the file exists.
    void stored(const GameResult& record) override;

    struct FolderSetting {
        std::optional<std::filesystem::path> folder;
        std::string deviceId;
    };
    Result<FolderSetting> shared_folder();
    // Turning sharing on writes this device's stored games and settlements to
    // its file in the folder first; off leaves the file where it is.
    Result<FolderSetting> set_shared_folder(std::optional<std::filesystem::path> folder);

    // This device's ledger file, written whole to `path`: the lines it holds.
    Result<std::size_t> export_file(const std::filesystem::path& path);

    struct Imported {
        std::string deviceId;
        std::string owner;
        std::size_t added = 0;  // lines this machine did not hold yet
    };
    Result<Imported> import_file(const std::filesystem::path& path);

    // The reply of get_group_ledger (see ledger_commands.hpp); with `unless`
    // equal to the present version, only that nothing changed.
    Result<std::string> group_ledger(std::int64_t from, std::int64_t to, const std::string& unless);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Makes the ledger this state's history listener; the commands find it there.
std::shared_ptr<GroupLedger> install_group_ledger(AppState& state, OwnerSource owner = {});
std::shared_ptr<GroupLedger> group_ledger_of(AppState& state);

}  // namespace tallyfox_lib::ledger
