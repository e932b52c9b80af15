// The group ledger's commands through the dispatcher, as the page and
// tallyfox-bridge call them: arguments checked before any file is touched.
#include <gtest/gtest.h>

#include <future>

#include <boost/json.hpp>

#include "ledger/group_ledger.hpp"
#include "ledger/ledger_commands.hpp"
#include "lib/history.hpp"
#include "ledger_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace tallyfox_lib;
namespace fs = std::filesystem;

namespace {

// Each test gets its own empty data folder and shared folder, and an AppState whose history file
// lives in the data folder. The ledger is installed with an owner callback that names 白狐, the same
// name the fixture games record as `me`.
class LedgerCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Pointing the history at the temporary folder means save_to_history in a test writes
        // there and nowhere else.
        state.set_history_path(data.path() / "game_history.json");
        ledger::install_group_ledger(state, [] { return ledger::LedgerOwner{"白狐", "p"}; });
    }
    // Builds a fresh command table and dispatcher on each call, then blocks on the promise until
    // the reply callback fires. The test reads every reply in line even if the handler runs on
    // another thread. State persists between calls only through `state`.
    Result<Json> call(const std::string& command, const std::string& args) {
        CommandTable table;
        ledger::register_ledger_commands(table);
        Dispatcher dispatcher(std::move(table), state);
        std::promise<Result<Json>> reply;
        dispatcher.call(command, boost::json::parse(args), [&](Result<Json> r) { reply.set_value(std::move(r)); });
        return reply.get_future().get();
    }
    // Serializes the path as a JSON string, so backslashes, quotes and non-ASCII characters are
    // escaped before the text is spliced into an argument object.
    static std::string quoted(const fs::path& p) { return boost::json::serialize(Json(p.string())); }

    tallyfox_test::TempDir data, shared;
    AppState state;
};

}  // namespace

TEST_F(LedgerCommandsTest, SharingIsTurnedOnAndOffAndTheFileStays) {
    auto off = call("get_shared_folder", "{}");
    ASSERT_TRUE(off) << off.error();
    EXPECT_TRUE(off->at("path").is_null());
    // The id is read while sharing is still off and compared after sharing is turned on, which
    // shows that turning sharing on does not replace it.
    const std::string id(off->at("deviceId").as_string());
    EXPECT_TRUE(ledger::is_device_id(id));

    // The game is stored before sharing starts, and the view below still counts one member.
    ASSERT_TRUE(save_to_history(state, ledger_fixture::game(7, 7000, "白狐", {"青柠"})));
    auto on = call("set_shared_folder", R"({"path":)" + quoted(shared.path()) + "}");
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ(on->at("path").as_string(), shared.path().string());
    EXPECT_EQ(on->at("deviceId").as_string(), id);  // made once
    // The shared file's name is derived from the device id alone.
    const auto file = shared.path() / ledger::ledger_file_name(id);
    ASSERT_TRUE(fs::exists(file));

    auto view = call("get_group_ledger", R"({"from":0,"to":100000})");
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->at("sharing").at("state"), "on");
    EXPECT_EQ(view->at("members").as_array().size(), 1u);

    // A null path turns sharing off, but the file already written in the shared folder is left on
    // disk.
    ASSERT_TRUE(call("set_shared_folder", R"({"path":null})"));
    EXPECT_TRUE(call("get_shared_folder", "{}")->at("path").is_null());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(call("get_group_ledger", R"({"from":0,"to":1})")->at("sharing").at("state"), "off");
}

// Each row is a command, its arguments and the exact text it must fail with. A relative path is
// refused with the same text as a missing folder.
TEST_F(LedgerCommandsTest, BadArgumentsAreRefusedWithTheirReason) {
    const std::string missing = (data.path() / "nowhere").string();
    struct Case {
        std::string command, args, error;
    };
    const Case cases[] = {
        {"set_shared_folder", "{}", "命令 set_shared_folder 缺少参数 path"},
        {"set_shared_folder", R"({"path":7})", "命令 set_shared_folder 的参数 path 无效：需要文件路径（文本）"},
        {"set_shared_folder", R"({"path":""})", "命令 set_shared_folder 的参数 path 无效：需要文件路径（文本）"},
        {"set_shared_folder", R"({"path":"relative/folder"})", "共享账本文件夹不存在或不是文件夹"},
        {"set_shared_folder", R"({"path":)" + boost::json::serialize(Json(missing)) + "}", "共享账本文件夹不存在或不是文件夹"},
        {"export_ledger_file", R"({"path":"x.jsonl"})", "导出的位置无效：需要一个已存在文件夹中的文件"},
        {"export_ledger_file", R"({"path":)" + quoted(data.path()) + "}", "导出的位置无效：需要一个已存在文件夹中的文件"},
        {"import_ledger_file", R"({"path":)" + boost::json::serialize(Json(missing)) + "}", "要导入的账本文件不存在"},
        {"import_ledger_file", R"({})", "命令 import_ledger_file 的参数 path 无效：需要文件路径（文本）"},
        {"get_group_ledger", R"({"from":5,"to":1})", "命令 get_group_ledger 的参数 from 不能大于 to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        auto reply = call(c.command, c.args);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.error);
    }
    // None of the refused set_shared_folder calls turned sharing on.
    EXPECT_TRUE(call("get_shared_folder", "{}")->at("path").is_null());
}
