// The Linux process runner: programs run for real, without a shell.
#include <gtest/gtest.h>

#include "lcu/process_runner.hpp"

namespace {

using namespace tallyfox_lib::lcu;

std::string run(const std::string& program, const std::vector<std::string>& args) {
    auto out = run_hidden_process(program, args);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : std::string();
}

TEST(ProcessRunner, ProgramsRunForRealWithoutAShell) {
    // Each argument arrives unchanged: no shell splits or expands it.
    EXPECT_EQ(run("printf", {"%s|", "a b", "c\"d", "$HOME", "*", "; echo x"}), "a b|c\"d|$HOME|*|; echo x|");
    EXPECT_EQ(run("cat", {}), "");  // standard input is empty
    EXPECT_EQ(run("sh", {"-c", "echo out; echo err >&2"}), "out\n");  // standard error is not output

    const auto missing = run_hidden_process("tallyfox-no-such-program", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    // Not even the client queries are answered on Linux: there is no cmd.
    const auto query = run_hidden_process("cmd", {"/C", std::string(kWmicCommandLineQuery)});
    ASSERT_FALSE(query);
    EXPECT_EQ(query.error(), "No such file or directory");
}

}  // namespace
