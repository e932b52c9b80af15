#pragma once
// The game client as the system's process table shows it, read in process
// (Linux: /proc; Windows: a process snapshot and process queries). Polling it
// starts no child process, unlike asking WMIC or PowerShell.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../lib/result.hpp"

namespace tallyfox_lib::lcu {

struct ClientProcess {
    std::uint32_t pid = 0;
    std::string program_path;  // empty when it cannot be told
    // The arguments as one text, quoted the Windows way: the same text WMIC
    // would print, so the same parsing rules apply.
    std::string command_line;
};

// LeagueClientUx.exe, letter case ignored as Windows does.
inline bool is_client_program_name(std::string_view file_name) {
    constexpr std::string_view kLower = "leagueclientux.exe";
    if (file_name.size() != kLower.size()) return false;
    for (std::size_t i = 0; i < kLower.size(); ++i) {
        const char c = file_name[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kLower[i]) return false;
    }
    return true;
}

// Every process whose program is named LeagueClientUx.exe, by pid; an empty
// list when none runs. Fails with the system's reason when the table, or a
// listed client's command line, cannot be read (on Windows: a client running
// with more rights than this program, a protected process).
Result<std::vector<ClientProcess>> list_client_processes();

}  // namespace tallyfox_lib::lcu
