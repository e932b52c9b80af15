#pragma once
// Windows passes a program its arguments as one text, quoted by the rules of
// its C runtime (CommandLineToArgvW reads them back). The rules are text
// rules, the same on every system; the process runner quotes with them and
// the process table splits with them, each once.
#include <string>
#include <string_view>
#include <vector>

namespace tallyfox_lib::os {

// One argument quoted by the Windows rules, and a whole command line of such
// arguments joined by spaces.
std::string quote_windows_argument(std::string_view arg);
std::string join_windows_command_line(const std::vector<std::string>& args);

// The arguments of a Windows command line: the first (the program) ends at
// the first white space outside quotes, and its quotes are only grouping;
// every later one follows the C runtime's backslash and quote rules.
// split_windows_command_line(join_windows_command_line(args)) == args
// whenever the program's name holds no quote (no Windows path does).
std::vector<std::string> split_windows_command_line(std::string_view line);

}  // namespace tallyfox_lib::os
