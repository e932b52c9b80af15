#pragma once
// The game client as the system's process table shows it (os/process_table.hpp).
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "os/process_table.hpp"

namespace tallyfox_lib::lcu {

// A running client: its pid, program path (empty when it cannot be told) and
// arguments, the program's name first.
using ClientProcess = os::ProcessInfo;

// Every process whose program is named LeagueClientUx.exe, by pid; an empty
// list when none runs. Fails with the system's reason when the table, or a
// listed client's command line, cannot be read (on Windows: a client running
// with more rights than this program, a protected process).
Result<std::vector<ClientProcess>> list_client_processes();

}  // namespace tallyfox_lib::lcu
