#pragma once
// What the Windows tools print for the client queries, for canned answers in
// tests and benchmarks.
#include <string>
#include <string_view>
#include <vector>

namespace lcu_test {

// WMIC's "get <property> /value" through a pipe, one block per process: WMIC
// writes CR LF, and the console's text-mode pipe turns each LF into CR LF
// again, hence CR CR LF.
inline std::string format_wmic_value(std::string_view property, const std::vector<std::string>& values) {
    constexpr std::string_view kEnd = "\r\r\n";
    std::string out;
    for (const auto& value : values) {
        out.append(kEnd).append(kEnd);
        out.append(property).append("=").append(value).append(kEnd);
    }
    if (!values.empty()) out.append(kEnd).append(kEnd);
    return out;
}

// PowerShell prints one line per non-empty value.
inline std::string format_powershell_lines(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& value : values) {
        if (!value.empty()) out.append(value).append("\r\n");
    }
    return out;
}

}  // namespace lcu_test
