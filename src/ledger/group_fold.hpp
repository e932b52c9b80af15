#pragma once
// The merge of the group's ledger files into one view. A fold keyed by device
// and revision, then by gameId: the same lines give the same view whatever
// order files and lines arrive in, and a line given twice (a friend's file in
// the shared folder and imported too) counts once.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ledger/ledger_lines.hpp"

namespace tallyfox_lib::ledger {

// A notice about one file, shown while the file stands as it is.
struct LedgerNotice {
    std::string file;
    std::string text;
    auto operator<=>(const LedgerNotice&) const = default;
};

class GroupFold {
public:
    // The lines of one file. The fold keeps pointers: `lines` must outlive it
    // and stay where it is.
    void add(const LedgerHeader& header, const std::vector<LedgerLine>& lines);
    void add_notice(LedgerNotice notice);

    // Text that changes whenever the merged content does, the same on every
    // device that holds the same lines.
    std::string version() const;

    struct Verdict {
        std::string deviceId;
        std::string owner;
        std::string by;
        std::int64_t rev = 0;
        const Settlement* settlement = nullptr;
    };
    enum class Status { Unsettled, Agreed, Conflict };
    struct Game {
        const GameResult* record = nullptr;  // the chosen record
        std::vector<PlayerData> players;     // the merged players, members flagged as friends
        std::size_t devices = 0;             // devices that recorded it
        std::vector<Verdict> verdicts;       // each settling device's latest, by owner then device
        Status status = Status::Unsettled;
        const Settlement* agreed = nullptr;
    };
    struct Member {
        std::string name;
        std::string puuid;
        std::string deviceId;
    };

    // The merged view; games only where two members or more played, newest first.
    struct View {
        std::vector<Member> members;
        std::vector<Game> games;
        std::vector<LedgerNotice> notices;
    };
    View view() const;

private:
    struct Device {
        LedgerHeader header;
        std::map<std::int64_t, const LedgerLine*> lines;  // by revision
    };
    std::map<std::string, Device> devices_;
    std::vector<LedgerNotice> notices_;
};

// The reply of get_group_ledger for the games with from <= timestamp < to,
// written whole; `sharing` and `last_read_at` describe the shared folder.
std::string group_ledger_reply(const GroupFold::View& view, const std::string& version, std::int64_t from,
                               std::int64_t to, std::string_view sharing, std::optional<std::int64_t> last_read_at);

}  // namespace tallyfox_lib::ledger
