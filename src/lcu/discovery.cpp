/*
 * Finds the port and password of a running client. When the platform can list client processes,
 * each client's arguments are searched, and then the lockfile beside the first known executable is
 * read. When it cannot, a cmd query and then a PowerShell query are run for the command line, and
 * then for the executable path that leads to the lockfile. If every method fails, their texts are
 * joined under the labels wmic, powershell and lockfile. All process, file and path access goes
 * through DiscoveryPlatform, whose system implementation is one static SystemPlatform.
 */
#include "lcu/discovery.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "lcu/credentials.hpp"
#include "os/file.hpp"
#include "os/platform.hpp"
#include "os/process_runner.hpp"
#include "os/system_error.hpp"
#include "os/text.hpp"

namespace tallyfox_lib::lcu {
namespace {

constexpr std::string_view kNotFound = "未找到 LeagueClientUx.exe";
constexpr std::string_view kNoPortOrToken = "命令行中未找到 port/token";
constexpr std::string_view kNoPath = "无法获取进程路径";

// Windows accepts both separators when a path is read, while join writes only the native one.
constexpr std::string_view kSeparators = os::kWindows ? "\\/" : "/";
constexpr char kSeparator = os::kWindows ? '\\' : '/';

bool is_separator(char c) { return kSeparators.find(c) != std::string_view::npos; }

// Length of the part of the path that a parent can never remove: the root
// separator, after a drive prefix on Windows.
std::size_t root_length(std::string_view path) {
    std::size_t n = 0;
    if (os::kWindows && path.size() >= 2 && path[1] == ':') n = 2;
    if (n < path.size() && is_separator(path[n])) ++n;
    return n;
}

class SystemPlatform final : public DiscoveryPlatform {
public:
    Result<std::vector<ClientProcess>> client_processes() override { return list_client_processes(); }

    Result<std::string> run_hidden(const std::string& program, const std::vector<std::string>& args) override {
        // Linux has neither tool: the answer is the one starting them would
        // give, without a child process. Only an unreadable /proc leads here.
        if (!os::kWindows) return fail(FailureKind::ClientNotFound, os::system_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
        auto run = os::run_hidden_process(program, args);
        // Output goes back as raw bytes, and the callers decode it.
        if (run.error) return fail(FailureKind::ClientNotFound, os::system_error_text(run.error));
        return std::move(run.output);
    }

    std::optional<std::string> parent_directory(const std::string& path) override {
        std::string_view p = path;
        const std::size_t root = root_length(p);
        while (p.size() > root && is_separator(p.back())) p.remove_suffix(1);
        if (p.size() == root) return std::nullopt;  // a bare root (or nothing at all)
        // Example: "C:\Riot\League\LeagueClientUx.exe" cuts back past the file name and its
        // separator, leaving "C:\Riot\League". "/x" leaves the root "/". A bare name leaves an
        // empty string, which join turns into the file name alone.
        std::size_t cut = p.size();
        while (cut > root && !is_separator(p[cut - 1])) --cut;
        while (cut > root && is_separator(p[cut - 1])) --cut;
        return std::string(p.substr(0, cut));
    }

    std::string join(const std::string& directory, std::string_view file_name) override {
        if (directory.empty()) return std::string(file_name);
        std::string path = directory;
        // A directory that already ends in a separator, such as a root "C:\", gets none added.
        if (!is_separator(path.back())) path += kSeparator;
        path += file_name;
        return path;
    }

    Result<std::string> read_text_file(const std::string& path) override {
        std::FILE* file = os::open_for_reading(os::path_from_utf8(path));
        if (!file) return fail(FailureKind::ClientNotFound, std::generic_category().message(errno));
        std::string content;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
        const bool failed = std::ferror(file) != 0;
        // errno is saved before fclose, which may change it.
        const int error = errno;
        std::fclose(file);
        if (failed) return fail(FailureKind::ClientNotFound, std::generic_category().message(error));
        // A literal U+FFFD passes this check; only ill-formed bytes fail it.
        if (!is_valid_utf8(content)) return fail(FailureKind::ClientNotFound, "stream did not contain valid UTF-8");
        return content;
    }
};

Result<ClientCredentials> by_command_line(DiscoveryPlatform& platform, const std::string& program,
                                          const std::vector<std::string>& args) {
    const auto output = platform.run_hidden(program, args);
    if (!output) return output.failure();
    const std::string text = decode_utf8_lossy(*output);
    // Output that is only white space is reported as no client found.
    if (trim_white_space(text).empty()) return fail(FailureKind::ClientNotFound, std::string(kNotFound));
    // The whole text, not the trimmed one: the tool's "CommandLine=" prefix and
    // blank lines are simply skipped by the search for the two arguments.
    if (auto credentials = parse_command_line(text)) return std::move(*credentials);
    return fail(FailureKind::ClientNotFound, std::string(kNoPortOrToken));
}

Result<ClientCredentials> by_lockfile(DiscoveryPlatform& platform) {
    const auto wmic = platform.run_hidden("cmd", {"/C", std::string(kWmicExecutablePathQuery)});
    if (!wmic) return wmic.failure();
    // Without an ExecutablePath line, PowerShell is asked instead, and its whole trimmed output is
    // taken as the path.
    auto path = wmic_executable_path(decode_utf8_lossy(*wmic));
    if (!path) {
        const auto powershell =
            platform.run_hidden("powershell", {"-NoProfile", "-Command", std::string(kPowerShellExecutablePathQuery)});
        // A PowerShell failure ends this method with that failure; no further source is tried.
        if (!powershell) return powershell.failure();
        const std::string text = decode_utf8_lossy(*powershell);
        const std::string_view trimmed = trim_white_space(text);
        if (trimmed.empty()) return fail(FailureKind::ClientNotFound, std::string(kNoPath));
        path = std::string(trimmed);
    }
    return read_lockfile(*path, platform);
}

// The text users see when every method failed, under the tools' labels.
std::string all_failed(std::string_view wmic, std::string_view powershell, std::string_view lockfile) {
    std::string text = "所有检测方式均失败:";
    text.append("\nwmic: ").append(wmic);
    text.append("\npowershell: ").append(powershell);
    text.append("\nlockfile: ").append(lockfile);
    return text;
}

Result<ClientCredentials> by_tools(DiscoveryPlatform& platform) {
    auto wmic = by_command_line(platform, "cmd", {"/C", std::string(kWmicCommandLineQuery)});
    if (wmic) return wmic;
    auto powershell =
        by_command_line(platform, "powershell", {"-NoProfile", "-Command", std::string(kPowerShellCommandLineQuery)});
    if (powershell) return powershell;
    auto lockfile = by_lockfile(platform);
    if (lockfile) return lockfile;
    // Each label carries that method's own failure text, in the order the methods were tried.
    return fail(FailureKind::ClientNotFound, all_failed(wmic.error(), powershell.error(), lockfile.error()));
}

// Each client's arguments on their own: two clients' arguments never mix.
Result<ClientCredentials> by_listed_command_lines(const std::vector<ClientProcess>& clients) {
    // An empty table stays on the process-table path: by_process_table then reports "未找到
    // LeagueClientUx.exe" under both tool labels and "无法获取进程路径" for the lockfile.
    if (clients.empty()) return fail(FailureKind::ClientNotFound, std::string(kNotFound));
    for (const auto& client : clients) {
        std::vector<std::string> arguments;
        arguments.reserve(client.arguments.size());
        // Each argument is decoded on its own, and the first client whose arguments hold both keys
        // decides.
        for (const auto& argument : client.arguments) arguments.push_back(decode_utf8_lossy(argument));
        if (auto credentials = parse_arguments(arguments)) return *credentials;
    }
    return fail(FailureKind::ClientNotFound, std::string(kNoPortOrToken));
}

Result<ClientCredentials> by_listed_program_path(DiscoveryPlatform& platform,
                                                 const std::vector<ClientProcess>& clients) {
    for (const auto& client : clients) {
        // Only the first client with a known path is tried, and its lockfile's failure is returned
        // as is.
        if (!client.program_path.empty()) return read_lockfile(client.program_path, platform);
    }
    return fail(FailureKind::ClientNotFound, std::string(kNoPath));
}

Result<ClientCredentials> by_process_table(DiscoveryPlatform& platform, const std::vector<ClientProcess>& clients) {
    auto command_line = by_listed_command_lines(clients);
    if (command_line) return command_line;
    auto lockfile = by_listed_program_path(platform, clients);
    if (lockfile) return lockfile;
    // Both tools would have read this same table and failed alike: users and
    // their bug reports keep the text they know.
    return fail(FailureKind::ClientNotFound, all_failed(command_line.error(), command_line.error(), lockfile.error()));
}

}  // namespace

Result<std::vector<ClientProcess>> list_client_processes() {
    auto table = os::list_processes_named("LeagueClientUx.exe");
    if (table.error) return fail(FailureKind::ClientNotFound, os::system_error_text(table.error));
    return std::move(table.processes);
}

DiscoveryPlatform& system_discovery_platform() {
    // One instance for the whole program, made on first use.
    static SystemPlatform platform;
    return platform;
}

Result<ClientCredentials> read_lockfile(const std::string& executable_path, DiscoveryPlatform& platform) {
    const auto directory = platform.parent_directory(executable_path);
    // parent_directory gives nothing for a bare root or an empty path.
    if (!directory) return fail(FailureKind::ClientNotFound, "无法获取目录");
    const auto content = platform.read_text_file(platform.join(*directory, "lockfile"));
    if (!content) return fail(FailureKind::ClientNotFound, "lockfile: " + content.error());
    return parse_lockfile_content(*content);
}

Result<ClientCredentials> read_lockfile(const std::string& executable_path) {
    return read_lockfile(executable_path, system_discovery_platform());
}

Result<ClientCredentials> discover_credentials(DiscoveryPlatform& platform) {
    const auto clients = platform.client_processes();
    // Only a failure to read the table leads to the tools; a readable table with no client never
    // runs them.
    if (clients) return by_process_table(platform, *clients);
    return by_tools(platform);
}

Result<ClientCredentials> discover_credentials() { return discover_credentials(system_discovery_platform()); }

}  // namespace tallyfox_lib::lcu
