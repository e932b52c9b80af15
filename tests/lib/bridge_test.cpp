// Drives the real tallyfox-bridge executable through pipes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/json.hpp>

namespace fs = std::filesystem;

namespace {

struct BridgeRun {
    std::vector<boost::json::value> replies;
    int status = -1;
};

BridgeRun run_bridge(const std::string& input) {
    const fs::path dir = fs::temp_directory_path() / ("tallyfox-bridge-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path in = dir / "in.txt";
    const fs::path out = dir / "out.txt";
    std::ofstream(in, std::ios::binary) << input;
    const std::string cmd = "XDG_DATA_HOME='" + (dir / "data").string() + "' '" TALLYFOX_BRIDGE_PATH "' < '" +
                            in.string() + "' > '" + out.string() + "'";
    BridgeRun run;
    run.status = std::system(cmd.c_str());
    std::ifstream o(out, std::ios::binary);
    std::string line;
    while (std::getline(o, line)) run.replies.push_back(boost::json::parse(line));
    fs::remove_all(dir);
    return run;
}

}  // namespace

TEST(Bridge, BadLinesGetErrorRepliesAndTheNextLineIsServed) {
    std::string huge(10 * 1024 * 1024, 'x');
    const std::string input =
        "garbage\n" +
        huge + "\n" +
        "{\"id\":1,\"cmd\":\"\xff\xfe\"}\n"
        "{\"id\":2}\n"
        "{\"id\":3,\"cmd\":5}\n"
        "{\"id\":4,\"cmd\":\"check_connection\",\"args\":[]}\n"
        "[1,2]\n"
        "{\"id\":{\"nested\":[1]},\"cmd\":\"no_such_command\"}\n"
        "{\"id\":\"r\",\"cmd\":\"resize_window\",\"args\":{\"height\":-1}}\n"
        "{\"id\":\"last\",\"cmd\":\"Resize_window\"}";  // no final newline
    auto run = run_bridge(input);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    ASSERT_EQ(run.replies.size(), 10u);
    std::map<std::string, int> by_id;
    int null_ids = 0;
    for (auto& r : run.replies) {
        auto& o = r.as_object();
        ASSERT_TRUE(o.contains("error")) << boost::json::serialize(r);
        ASSERT_TRUE(o.at("error").is_string());
        EXPECT_FALSE(o.contains("ok"));
        if (o.at("id").is_null())
            ++null_ids;
        else
            by_id[boost::json::serialize(o.at("id"))]++;
    }
    // garbage, the huge line, invalid UTF-8 and the array cannot name an id.
    EXPECT_EQ(null_ids, 4);
    for (const char* id : {"2", "3", "4", "{\"nested\":[1]}", "\"r\"", "\"last\""})
        EXPECT_EQ(by_id[id], 1) << id;
}

TEST(Bridge, ResizeWithoutWindowFailsWithText) {
    auto run = run_bridge("{\"id\":1,\"cmd\":\"resize_window\",\"args\":{\"height\":500}}\n");
    ASSERT_EQ(run.replies.size(), 1u);
    const auto& o = run.replies[0].as_object();
    EXPECT_EQ(o.at("id"), 1);
    ASSERT_TRUE(o.contains("error"));
}

TEST(Bridge, EmptyInputExitsCleanly) {
    auto run = run_bridge("");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_TRUE(run.replies.empty());
}
