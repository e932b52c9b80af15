#pragma once
// A discovery platform with a prepared process table, or one whose read is
// refused and whose child processes then print prepared texts. Paths and
// files are the real system's, so lockfile tests read real files.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lcu/discovery.hpp"
#include "os/command_line.hpp"

namespace lcu_test {

// Which of the four client queries a call is, by its last argument.
enum class Query { WmicCommandLine, PowerShellCommandLine, WmicPath, PowerShellPath, Other };

inline Query query_of(const std::string& program, const std::vector<std::string>& args) {
    using namespace tallyfox_lib::lcu;
    if (program == "cmd" && args.size() == 2 && args[0] == "/C") {
        if (args[1] == kWmicCommandLineQuery) return Query::WmicCommandLine;
        if (args[1] == kWmicExecutablePathQuery) return Query::WmicPath;
    }
    if (program == "powershell" && args.size() == 3 && args[0] == "-NoProfile" && args[1] == "-Command") {
        if (args[2] == kPowerShellCommandLineQuery) return Query::PowerShellCommandLine;
        if (args[2] == kPowerShellExecutablePathQuery) return Query::PowerShellPath;
    }
    return Query::Other;
}

class FakePlatform : public tallyfox_lib::lcu::DiscoveryPlatform {
public:
    // The native table; no client runs unless a test says otherwise.
    tallyfox_lib::Result<std::vector<tallyfox_lib::lcu::ClientProcess>> table =
        std::vector<tallyfox_lib::lcu::ClientProcess>{};
    int table_reads = 0;

    void refuse_native_read(std::string why = "Access is denied.") { table = tallyfox_lib::fail(tallyfox_lib::FailureKind::ClientNotFound, std::move(why)); }
    // A client started with `command_line`, its arguments as Windows' table shows them.
    void add_client(const std::string& command_line, std::string program_path = "") {
        if (!table) table = std::vector<tallyfox_lib::lcu::ClientProcess>{};
        const auto pid = static_cast<std::uint32_t>(1000 + table->size());
        table->push_back({pid, std::move(program_path), tallyfox_lib::os::split_windows_command_line(command_line)});
    }

    // What each query prints; a query without an entry prints nothing.
    std::map<Query, tallyfox_lib::Result<std::string>> answers;
    std::vector<Query> calls;

    void set(Query q, std::string output) { answers.insert_or_assign(q, tallyfox_lib::Result<std::string>(output)); }
    void set_unstartable(Query q, std::string description) {
        answers.insert_or_assign(q, tallyfox_lib::Result<std::string>(tallyfox_lib::fail(tallyfox_lib::FailureKind::ClientNotFound, std::move(description))));
    }

    tallyfox_lib::Result<std::vector<tallyfox_lib::lcu::ClientProcess>> client_processes() override {
        ++table_reads;
        return table;
    }
    tallyfox_lib::Result<std::string> run_hidden(const std::string& program,
                                                 const std::vector<std::string>& args) override {
        const Query q = query_of(program, args);
        calls.push_back(q);
        const auto it = answers.find(q);
        if (it == answers.end()) return std::string();
        return it->second;
    }
    std::optional<std::string> parent_directory(const std::string& path) override {
        return system().parent_directory(path);
    }
    std::string join(const std::string& directory, std::string_view file_name) override {
        return system().join(directory, file_name);
    }
    tallyfox_lib::Result<std::string> read_text_file(const std::string& path) override {
        files_read.push_back(path);
        return system().read_text_file(path);
    }
    std::vector<std::string> files_read;

private:
    static tallyfox_lib::lcu::DiscoveryPlatform& system() { return tallyfox_lib::lcu::system_discovery_platform(); }
};

inline std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(TALLYFOX_TEST_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace lcu_test
