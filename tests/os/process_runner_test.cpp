// The Linux process runner: programs run for real, without a shell.
#include <gtest/gtest.h>

#include "lcu/discovery.hpp"
#include "os/process_runner.hpp"
#include "os/system_error.hpp"

namespace {

using namespace tallyfox_lib::os;
using tallyfox_lib::lcu::kWmicCommandLineQuery;

std::string run(const std::string& program, const std::vector<std::string>& args) {
    auto out = run_hidden_process(program, args);
    EXPECT_FALSE(out.error) << out.error.message();
    return out.output;
}

TEST(ProcessRunner, ProgramsRunForRealWithoutAShell) {
    // Each argument arrives unchanged: no shell splits or expands it.
    EXPECT_EQ(run("printf", {"%s|", "a b", "c\"d", "$HOME", "*", "; echo x"}), "a b|c\"d|$HOME|*|; echo x|");
    EXPECT_EQ(run("cat", {}), "");  // standard input is empty
    EXPECT_EQ(run("sh", {"-c", "echo out; echo err >&2"}), "out\n");  // standard error is not output

    const auto missing = run_hidden_process("tallyfox-no-such-program", {});
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(system_error_text(missing.error), "No such file or directory");
    // Not even the client queries are answered on Linux: there is no cmd.
    const auto query = run_hidden_process("cmd", {"/C", std::string(kWmicCommandLineQuery)});
    ASSERT_TRUE(query.error);
    EXPECT_EQ(system_error_text(query.error), "No such file or directory");
}

}  // namespace
