#pragma once
// The system's process table, read in process (Linux: /proc; Windows: a
// process snapshot and process queries). Reading it starts no child process,
// unlike asking WMIC or PowerShell.
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tallyfox_lib::os {

struct ProcessInfo {
    std::uint32_t pid = 0;
    std::string program_path;  // empty when it cannot be told
    // As the process was started, the program's name first (Linux: argv as
    // /proc shows it; Windows: the command line split by its C runtime's rules).
    std::vector<std::string> arguments;
};

struct ProcessList {
    std::vector<ProcessInfo> processes;  // by pid
    std::error_code error;               // the table, or a listed process's arguments, could not be read
};

// Every process whose program file is named `program_name`, letter case
// ignored as Windows does (on Linux only ASCII letters' case). On Linux a program run by a Windows compatibility
// layer (its loader is the program file) is found by its argv[0] instead.
// Fails when the system refuses to show a matching process's arguments (on
// Windows: a process running with more rights than this one, a protected one).
ProcessList list_processes_named(std::string_view program_name);

// Whether a file name is `program_name`, letter case ignored as above.
bool is_program_name(std::string_view file_name, std::string_view program_name);

unsigned long current_process_id();

}  // namespace tallyfox_lib::os
