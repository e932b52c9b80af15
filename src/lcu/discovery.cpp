#include "discovery.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "credentials.hpp"
#include "process_runner.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tallyfox_lib::lcu {
namespace {

constexpr std::string_view kNotFound = "未找到 LeagueClientUx.exe";

#ifdef _WIN32
constexpr std::string_view kSeparators = "\\/";
constexpr char kSeparator = '\\';
#else
constexpr std::string_view kSeparators = "/";
constexpr char kSeparator = '/';
#endif

bool is_separator(char c) { return kSeparators.find(c) != std::string_view::npos; }

// Length of the part of the path that a parent can never remove: the root
// separator, after a drive prefix on Windows.
std::size_t root_length(std::string_view path) {
    std::size_t n = 0;
#ifdef _WIN32
    if (path.size() >= 2 && path[1] == ':') n = 2;
#endif
    if (n < path.size() && is_separator(path[n])) ++n;
    return n;
}

class SystemPlatform final : public DiscoveryPlatform {
public:
    Result<std::string> run_hidden(const std::string& program, const std::vector<std::string>& args) override {
        return run_hidden_process(program, args);
    }

    std::optional<std::string> parent_directory(const std::string& path) override {
        std::string_view p = path;
        const std::size_t root = root_length(p);
        while (p.size() > root && is_separator(p.back())) p.remove_suffix(1);
        if (p.size() == root) return std::nullopt;  // a bare root (or nothing at all)
        std::size_t cut = p.size();
        while (cut > root && !is_separator(p[cut - 1])) --cut;
        while (cut > root && is_separator(p[cut - 1])) --cut;
        return std::string(p.substr(0, cut));
    }

    std::string join(const std::string& directory, std::string_view file_name) override {
        if (directory.empty()) return std::string(file_name);
        std::string path = directory;
        if (!is_separator(path.back())) path += kSeparator;
        path += file_name;
        return path;
    }

    Result<std::string> read_text_file(const std::string& path) override {
#ifdef _WIN32
        const int wide_len = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(wide_len), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), wide_len);
        std::FILE* file = _wfopen(wide.c_str(), L"rb");
#else
        std::FILE* file = std::fopen(path.c_str(), "rbe");
#endif
        if (!file) return fail(std::generic_category().message(errno));
        std::string content;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
        const bool failed = std::ferror(file) != 0;
        const int error = errno;
        std::fclose(file);
        if (failed) return fail(std::generic_category().message(error));
        if (!is_valid_utf8(content)) return fail("stream did not contain valid UTF-8");
        return content;
    }
};

Result<ClientCredentials> by_command_line(DiscoveryPlatform& platform, const std::string& program,
                                          const std::vector<std::string>& args) {
    const auto output = platform.run_hidden(program, args);
    if (!output) return output.failure();
    const std::string text = decode_utf8_lossy(*output);
    if (trim_white_space(text).empty()) return fail(std::string(kNotFound));
    // The whole text, not the trimmed one: the tool's "CommandLine=" prefix and
    // blank lines are simply skipped by the search for the two arguments.
    if (auto credentials = parse_command_line(text)) return std::move(*credentials);
    return fail("命令行中未找到 port/token");
}

Result<ClientCredentials> by_lockfile(DiscoveryPlatform& platform) {
    const auto wmic = platform.run_hidden("cmd", {"/C", std::string(kWmicExecutablePathQuery)});
    if (!wmic) return wmic.failure();
    auto path = wmic_executable_path(decode_utf8_lossy(*wmic));
    if (!path) {
        const auto powershell =
            platform.run_hidden("powershell", {"-NoProfile", "-Command", std::string(kPowerShellExecutablePathQuery)});
        if (!powershell) return powershell.failure();
        const std::string text = decode_utf8_lossy(*powershell);
        const std::string_view trimmed = trim_white_space(text);
        if (trimmed.empty()) return fail("无法获取进程路径");
        path = std::string(trimmed);
    }
    return read_lockfile(*path, platform);
}

}  // namespace

DiscoveryPlatform& system_discovery_platform() {
    static SystemPlatform platform;
    return platform;
}

Result<ClientCredentials> read_lockfile(const std::string& executable_path, DiscoveryPlatform& platform) {
    const auto directory = platform.parent_directory(executable_path);
    if (!directory) return fail("无法获取目录");
    const auto content = platform.read_text_file(platform.join(*directory, "lockfile"));
    if (!content) return fail("lockfile: " + content.error());
    return parse_lockfile_content(*content);
}

Result<ClientCredentials> read_lockfile(const std::string& executable_path) {
    return read_lockfile(executable_path, system_discovery_platform());
}

Result<ClientCredentials> discover_credentials(DiscoveryPlatform& platform) {
    std::string failures = "所有检测方式均失败:";

    auto wmic = by_command_line(platform, "cmd", {"/C", std::string(kWmicCommandLineQuery)});
    if (wmic) return wmic;
    failures += "\nwmic: " + wmic.error();

    auto powershell =
        by_command_line(platform, "powershell", {"-NoProfile", "-Command", std::string(kPowerShellCommandLineQuery)});
    if (powershell) return powershell;
    failures += "\npowershell: " + powershell.error();

    auto lockfile = by_lockfile(platform);
    if (lockfile) return lockfile;
    failures += "\nlockfile: " + lockfile.error();

    return fail(std::move(failures));
}

Result<ClientCredentials> discover_credentials() { return discover_credentials(system_discovery_platform()); }

}  // namespace tallyfox_lib::lcu
