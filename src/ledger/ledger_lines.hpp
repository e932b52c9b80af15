#pragma once
// A device's ledger file, tallyfox-<device id>.jsonl: one JSON object per
// line, each ended by "\n". The first line is the header:
//   {"tallyfoxLedger":1,"deviceId":"<32 hex>","owner":"<display name>","puuid":"<puuid>"}
// then, in the order the device made them, lines numbered by the device's
// revision (1, 2, ...) and stamped with when they were written (epoch ms):
//   {"rev":n,"at":ms,"game":<record without its settlement, the writer's friends only>}
//   {"rev":n,"at":ms,"gameId":id,"by":"<who settled>","settlement":<settlement>}
// Lines are only ever appended. The files come from other machines: every
// line is read strictly, and a line that cannot be read is skipped, never
// guessed at.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/records.hpp"

namespace tallyfox_lib::ledger {

// The format this program writes and reads; a file of a later one is left alone.
inline constexpr std::int64_t kLedgerFormat = 1;

// Bounds on what a friend's file may make this program hold.
inline constexpr std::size_t kMaxLedgerFileBytes = std::size_t(64) << 20;
inline constexpr std::size_t kMaxLineBytes = std::size_t(1) << 20;

struct LedgerHeader {
    std::int64_t format = kLedgerFormat;
    std::string deviceId;
    std::string owner;  // the display name, as the device's own games name its user
    std::string puuid;  // empty when it was not known
    bool operator==(const LedgerHeader&) const = default;
};

struct SettleEntry {
    std::int64_t gameId = 0;
    std::string by;
    Settlement settlement;
};

// A line holds a game or a settlement, never both: one of them in place
// keeps a friend's file of 20,000 lines small in memory.
struct LedgerLine {
    std::int64_t rev = 0;
    std::int64_t at = 0;
    std::uint64_t hash = 0;  // of the line's bytes: tells two lines of one rev apart
    std::variant<GameResult, SettleEntry> body;

    const GameResult* game() const { return std::get_if<GameResult>(&body); }
    const SettleEntry* settle() const { return std::get_if<SettleEntry>(&body); }
};

// A device id: 32 lowercase hex digits. Nothing else ever reaches a file name.
bool is_device_id(std::string_view id);
// "tallyfox-<device id>.jsonl"
std::string ledger_file_name(std::string_view device_id);
// The device id a file name stands for, when it is a ledger file's name.
std::optional<std::string> device_id_of_file_name(std::string_view name);

std::string header_line(const LedgerHeader& header);
// Only the players the writer knows (itself and its friends) are written: the
// names of strangers never leave this machine.
std::string game_line(std::int64_t rev, std::int64_t at, const GameResult& game);
std::string settle_line(std::int64_t rev, std::int64_t at, std::int64_t game_id, std::string_view by,
                        const Settlement& settlement);
// Whether a stored game belongs in the ledger: it has a friend of the user.
bool shares_game(const GameResult& game);

std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t seed = 1469598103934665603ull);

// What a file's bytes held, read a whole line at a time. Bytes after the last
// "\n" are a line still being written (a sync in progress) and wait for the
// next read.
struct ParsedLedger {
    std::optional<LedgerHeader> header;
    bool newer_format = false;    // the header names a later format: nothing else was read
    bool bad_header = false;      // the first line is no header: nothing else was read
    std::size_t garbled = 0;      // lines skipped as unreadable
    std::vector<LedgerLine> lines;
    std::size_t whole = 0;        // bytes read: up to and including the last "\n"
    std::uint64_t whole_hash = hash_bytes({});  // hash of those bytes
};

// Reads the lines of `bytes` after `into.whole` (what was read before stays).
void parse_ledger(std::string_view bytes, ParsedLedger& into);

// The line's own record: nothing when it is not a valid line.
std::optional<LedgerLine> read_line(std::string_view line);
std::optional<LedgerHeader> read_header(std::string_view line);

}  // namespace tallyfox_lib::ledger
