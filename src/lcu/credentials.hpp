#pragma once
// The text rules of credential discovery: reading port and password out of the
// client's command line, its lockfile and the tools' printed answers. Pure
// functions; the processes and files they read come from discovery.hpp.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_state.hpp"
#include "lib/result.hpp"

namespace tallyfox_lib::lcu {

// Port and password from a command line: the digits after the first
// "--app-port=" and the run of letters, digits, "_" and "-" after the first
// "--remoting-auth-token=". Nothing when either is missing or empty.
std::optional<ClientCredentials> parse_command_line(std::string_view text);
// The same over a process's arguments: the first argument holding each key
// gives its value, which ends with that argument at the latest.
std::optional<ClientCredentials> parse_arguments(const std::vector<std::string>& arguments);

// Port (third field) and password (fourth) of a lockfile's content, or
// "lockfile 格式异常" when it has fewer than four ":"-separated fields.
Result<ClientCredentials> parse_lockfile_content(std::string_view content);

// The executable path from a WMIC "/value" answer: the first line that starts
// with "ExecutablePath=", prefix removed, trimmed. Nothing when there is no
// such line or it leaves nothing.
std::optional<std::string> wmic_executable_path(std::string_view output);

// UTF-8 decoding as the tools' output needs it: every ill-formed sequence
// (each maximal subpart) becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Removes Unicode White_Space at both ends of valid UTF-8.
std::string_view trim_white_space(std::string_view text);

bool is_white_space(char32_t c);
// Alphabetic, or numeric in the general categories Nd, Nl and No.
bool is_alphanumeric(char32_t c);

}  // namespace tallyfox_lib::lcu
