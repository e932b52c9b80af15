/*
 * Drives the page bridge end to end against a fake host. Each message is parsed and checked
 * against the permission list and the argument specs. It is then either run as a dispatcher
 * command off the test thread or answered by a window, application, update, picture or dialog
 * operation, and the reply comes back on the thread that pumps the host. The fixture wires a
 * two-command table, scripted update operations and the fake host together. Its send and post
 * helpers wait by pumping until the raw reply or the page-form answer arrives.
 */
#include "shell/page_bridge.hpp"

#include <atomic>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "os/file.hpp"
#include "support/fake_shell.hpp"
#include "support/picture_bytes.hpp"
#include "support/temp_dir.hpp"

namespace tallyfox_test {
namespace {

namespace json = boost::json;

// These are the only commands the dispatcher knows here: echo_id declares one Int64 argument and
// echoes it, and failing always fails with NoAccount. Both bump runs, so a refused call can be
// shown to have run nothing, and echo_id records the thread it ran on.
CommandTable test_table(std::atomic<int>& runs, std::thread::id& ran_on) {
    CommandTable table;
    table.add(CommandSpec{"echo_id",
                          {ArgSpec{"gameId", ArgKind::Int64}},
                          [&](CommandContext&, const CommandArgs& args) -> Result<Json> {
                              ++runs;
                              ran_on = std::this_thread::get_id();
                              return Json(json::object{{"gameId", args.get("gameId")}});
                          }});
    table.add(CommandSpec{"failing", {}, [&](CommandContext&, const CommandArgs&) -> Result<Json> {
                              ++runs;
                              return fail(FailureKind::NoAccount, "无法获取 PUUID");
                          }});
    return table;
}

// Members are built in declaration order and destroyed in reverse. So runs and ran_on outlive
// dispatcher, whose commands hold references to them, and update_events and check_result exist
// before bridge, whose update operations read them through this.
struct Fixture {
    std::atomic<int> runs{0};
    std::thread::id ran_on;
    AppState state;
    FakeHost host;
    Dispatcher dispatcher{test_table(runs, ran_on), state, 2};
    std::vector<json::value> update_events;
    // Starts as JSON null, which is the reply update.check gives when there is no offer; tests
    // swap in an offer or a failure.
    Result<json::value> check_result = json::value(nullptr);
    // The version comes with the program build, not from the shell.
    shell::PageBridge bridge{dispatcher, host, {"7.8.9", update_ops()}};

    // check returns check_result as it stands at call time. download_and_install feeds each queued
    // event to the bridge's callback in order and then succeeds. restart always fails, so its text
    // can be seen coming back.
    shell::UpdateOps update_ops() {
        shell::UpdateOps ops;
        ops.check = [this]() -> Result<json::value> { return check_result; };
        ops.download_and_install =
            [this](const std::function<void(json::value)>& on_event) -> Result<void> {
            for (const auto& e : update_events) on_event(e);
            return {};
        };
        ops.restart = []() -> Result<void> { return fail(FailureKind::UpdateRestart, "无法启动新的程序"); };
        return ops;
    }

    // Sends one message and pumps the UI queue until its reply has come.
    Result<std::string> send(std::string_view message) {
        std::optional<Result<std::string>> reply;
        const auto ui = std::this_thread::get_id();
        // handle yields the raw Result with the operation's own text and kind, not the page's JSON
        // answer. Logging "reply" lets a test order it against the progress events in host.log.
        bridge.handle(message, [&](Result<std::string> r) {
            EXPECT_EQ(std::this_thread::get_id(), ui) << "reply off the UI thread";
            host.log.push_back("reply");
            reply.emplace(std::move(r));
        });
        // pump_until reports false when the reply never comes; the test is then marked failed and
        // send returns an Internal failure instead of reading an empty optional.
        EXPECT_TRUE(host.pump_until([&] { return reply.has_value(); })) << "no reply";
        if (!reply) return fail(FailureKind::Internal, "<no reply>");
        return std::move(*reply);
    }

    // Posts one message as a web view does and pumps until its answer came.
    std::string post(std::string_view message) {
        std::optional<std::string> answer;
        // receive is the web view entry point: its callback gets the finished answer text,
        // carrying id with ok, error and kind, or fetch.
        bridge.receive(message, [&](std::string a) { answer.emplace(std::move(a)); });
        EXPECT_TRUE(host.pump_until([&] { return answer.has_value(); })) << "no answer";
        return answer.value_or("<no answer>");
    }
};

TEST(PageBridge, AnswersEveryMessageWithItsIdAndTheValueOrTheFailureAndItsKind) {
    struct Case {
        std::string message;
        std::string answer;
    };
    // A message without an id is still answered, with id null. A refused shell op and a non-object
    // args both come back as bad_call, with the op named in the text.
    const std::vector<Case> cases = {
        {R"({"id":1,"op":"echo_id","args":{"gameId":5}})", R"({"id":1,"ok":{"gameId":5}})"},
        {R"({"id":2,"op":"app.version","args":{}})", R"({"id":2,"ok":"7.8.9"})"},
        {R"({"id":3,"op":"window.isVisible"})", R"({"id":3,"ok":true})"},
        {R"({"id":4,"op":"failing","args":{}})", R"({"id":4,"error":"无法获取 PUUID","kind":"no_account"})"},
        {R"({"id":5,"op":"window.close"})", R"({"id":5,"error":"不允许的操作：window.close","kind":"bad_call"})"},
        {R"({"id":6,"op":"echo_id","args":[]})",
         R"({"id":6,"error":"无效的调用：echo_id 的参数不是对象","kind":"bad_call"})"},
        {R"({"op":"app.version"})", R"({"id":null,"ok":"7.8.9"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh fixture per case keeps one message's effects on the fake host out of the next.
        Fixture f;
        EXPECT_EQ(f.post(c.message), c.answer);
    }
}

TEST(PageBridge, ALargeValueIsParkedAndFetchedOnceFromThePagesOrigin) {
    Fixture f;
    // The value has kParkFrom characters, so its JSON text with quotes is two longer and past the
    // parking threshold. The answer then holds only id and a fetch path instead of ok.
    const std::string big(shell::ParkedReplies::kParkFrom, 'x');
    f.check_result = json::value(json::string(big));
    const std::string answer = f.post(R"({"id":8,"op":"update.check"})");
    const json::object parsed = json::parse(answer).as_object();
    ASSERT_EQ(parsed.size(), 2u) << answer;
    EXPECT_EQ(parsed.at("id"), 8);
    const std::string path(parsed.at("fetch").as_string());
    EXPECT_TRUE(path.starts_with("/reply/")) << path;
    // The parked text is the serialized JSON string, quotes included, and a second take of the
    // same path finds nothing.
    EXPECT_EQ(f.bridge.parked_replies().take(path), "\"" + big + "\"");
    EXPECT_FALSE(f.bridge.parked_replies().take(path));
}

TEST(PageBridge, RunsACommandOnThePoolAndRepliesWithItsJsonText) {
    Fixture f;
    // The near-minimum int64 must come back unchanged, and an argument the command does not
    // declare is accepted rather than refused.
    auto r = f.send(R"({"op":"echo_id","args":{"gameId":-9223372036854775807,"extra":true}})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, R"({"gameId":-9223372036854775807})");
    // The command ran on another thread, while send's callback check shows the reply still arrived
    // on the test thread.
    EXPECT_NE(f.ran_on, std::this_thread::get_id());
}

TEST(PageBridge, PassesACommandsFailureTextUnchanged) {
    Fixture f;
    auto r = f.send(R"({"op":"failing"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "无法获取 PUUID");
    EXPECT_EQ(r.kind(), FailureKind::NoAccount);  // the command's own kind, passed through with it
}

TEST(PageBridge, BadArgumentsAndUnknownCommandsFailWithoutRunningAnything) {
    // Each case fails before the command body runs. A fractional or quoted number is not Int64, a
    // missing argument is refused, and operation names match case-sensitively.
    const char* cases[] = {
        R"({"op":"echo_id","args":{"gameId":1.5}})",
        R"({"op":"echo_id","args":{"gameId":"42"}})",
        R"({"op":"echo_id","args":{}})",
        R"({"op":"Echo_id","args":{"gameId":1}})",
        R"({"op":"no_such_command"})",
    };
    for (const char* message : cases) {
        SCOPED_TRACE(message);
        Fixture f;
        auto r = f.send(message);
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().empty());
        EXPECT_EQ(f.runs, 0);
    }
}

TEST(PageBridge, RefusesShellOperationsOffThePermissionList) {
    // Besides what no page should reach, the window and application queries
    // the page never makes are not offered either.
    for (const char* op : {"window.close", "window.setTitle", "fs.readFile", "shell.open",
                           "process.kill", "update.install", "Window.show", "window.hide",
                           "window.setFocus", "window.isMaximized", "window.isFocused",
                           "window.scaleFactor", "window.innerSize", "window.outerSize",
                           "window.outerPosition", "app.name", "app.identifier", "process.exit"}) {
        SCOPED_TRACE(op);
        Fixture f;
        // The refusal text is a fixed prefix followed by the op exactly as sent. Untouched window
        // calls and exit status show the refusal comes before any host call.
        auto r = f.send(std::string(R"({"op":")") + op + R"("})");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("不允许的操作：") + op);
        EXPECT_TRUE(f.host.window.calls.empty());
        EXPECT_FALSE(f.host.exit_status);
    }
}

TEST(PageBridge, RejectsMessagesThatAreNotACall) {
    // Empty or non-JSON text, a non-object, an object without a text op, and a non-object args all
    // fail with the invalid-call prefix. This holds even for an allowed shell op like window.show.
    for (const char* message : {"", "not json", "[]", "{}", R"({"op":1})",
                                R"({"op":"window.show","args":[1]})",
                                R"({"op":"echo_id","args":"gameId=1"})"}) {
        SCOPED_TRACE(message);
        Fixture f;
        auto r = f.send(message);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("无效的调用")) << r.error();
        EXPECT_TRUE(f.host.window.calls.empty());
        EXPECT_EQ(f.runs, 0);
    }
}

// The page's calls have the same depth limit as tallyfox-bridge's lines, and a
// deeper one is told so rather than taken for a message without an operation.
TEST(PageBridge, CallsNestedBeyondTheLimitAreRefusedByName) {
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    struct Case {
        std::size_t depth;  // of the whole message
        bool served;
    };
    for (const Case c : {Case{3, true}, Case{64, true}, Case{65, false}, Case{200000, false}}) {
        SCOPED_TRACE(c.depth);
        Fixture f;
        // The outer object and args add two levels, so nested(depth - 2) makes the whole message
        // exactly depth deep. For depth 3 the x value is "[]", and the limit lies between 64 and
        // 65.
        auto r = f.send(R"({"op":"echo_id","args":{"gameId":1,"x":)" + nested(c.depth - 2) + "}}");
        if (c.served) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, R"({"gameId":1})");
        } else {
            ASSERT_FALSE(r);
            // Both too-deep cases, even at 200000 levels, get this same text and run nothing.
            EXPECT_EQ(r.error(), "无效的调用：嵌套层数过多");
            EXPECT_EQ(f.runs, 0);
        }
    }
}

TEST(PageBridge, AnswersTheWindowAndApplicationOperations) {
    Fixture f;
    // Starting hidden makes the first isVisible answer false, so show's effect can be seen. Action
    // ops reply null, and only they are recorded in calls.
    f.host.window.visible = false;
    EXPECT_EQ(*f.send(R"({"op":"window.isVisible"})"), "false");
    EXPECT_EQ(*f.send(R"({"op":"window.show","args":{}})"), "null");
    EXPECT_EQ(*f.send(R"({"op":"window.unminimize"})"), "null");
    EXPECT_EQ(*f.send(R"({"op":"window.isVisible"})"), "true");
    EXPECT_EQ(*f.send(R"({"op":"window.isMinimized"})"), "false");
    EXPECT_EQ(f.host.window.calls, (std::vector<std::string>{"show", "unminimize"}));
    // The version is the one given to the bridge at construction, replied as a JSON string.
    EXPECT_EQ(*f.send(R"({"op":"app.version"})"), "\"7.8.9\"");
}

TEST(PageBridge, UpdateCheckRepliesWithTheOfferOrNull) {
    Fixture f;
    // With check_result still null the reply text is null. An offer object passes through as it
    // is, and a failing check brings its own text back.
    EXPECT_EQ(*f.send(R"({"op":"update.check"})"), "null");
    f.check_result = json::value(json::object{{"version", "0.2.0"}, {"currentVersion", "0.1.2"}});
    EXPECT_EQ(*f.send(R"({"op":"update.check"})"),
              R"({"version":"0.2.0","currentVersion":"0.1.2"})");
    f.check_result = fail(FailureKind::NoAnswer, "error sending request");
    auto r = f.send(R"({"op":"update.check"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "error sending request");
}

TEST(PageBridge, DownloadDeliversEveryProgressEventInOrderBeforeTheReply) {
    Fixture f;
    f.update_events = {
        json::parse(R"({"event":"Started","data":{"contentLength":300}})"),
        json::parse(R"({"event":"Progress","data":{"chunkLength":100}})"),
        json::parse(R"({"event":"Progress","data":{"chunkLength":200}})"),
        json::parse(R"({"event":"Finished"})"),
    };
    // channel 7 is the number every progress event must be tagged with, as the loop below checks.
    auto r = f.send(R"({"op":"update.downloadAndInstall","args":{"channel":7}})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "null");
    // Every event reaches host.log before send's callback logs "reply", so the page sees all
    // progress before the download's result.
    EXPECT_EQ(f.host.log,
              (std::vector<std::string>{
                  R"(event {"event":"Started","data":{"contentLength":300}})",
                  R"(event {"event":"Progress","data":{"chunkLength":100}})",
                  R"(event {"event":"Progress","data":{"chunkLength":200}})",
                  R"(event {"event":"Finished"})", "reply"}));
    for (const auto& [channel, payload] : f.host.events) EXPECT_EQ(channel, 7);
}

TEST(PageBridge, DownloadNeedsAnIntegerChannel) {
    // A missing, quoted or fractional channel is refused before the download starts, so no event
    // is sent.
    for (const char* args : {"{}", R"({"channel":"7"})", R"({"channel":1.5})"}) {
        SCOPED_TRACE(args);
        Fixture f;
        auto r = f.send(std::string(R"({"op":"update.downloadAndInstall","args":)") + args + "}");
        ASSERT_FALSE(r);
        EXPECT_TRUE(f.host.events.empty());
    }
}

TEST(PageBridge, ARestartThatReturnsFailsWithItsText) {
    Fixture f;
    auto r = f.send(R"({"op":"process.restart"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "无法启动新的程序");
}

TEST(PageBridge, OverlappingCallsEachGetTheirOwnReply) {
    Fixture f;
    // All eight calls are started before any pumping, so they are in flight together. Each reply
    // is stored at its own index and must carry that index's gameId.
    std::vector<std::optional<Result<std::string>>> replies(8);
    for (int i = 0; i < 8; ++i) {
        f.bridge.handle(R"({"op":"echo_id","args":{"gameId":)" + std::to_string(i) + "}}",
                        [&replies, i](Result<std::string> r) { replies[i].emplace(std::move(r)); });
    }
    ASSERT_TRUE(f.host.pump_until([&] {
        for (const auto& r : replies) {
            if (!r) return false;
        }
        return true;
    }));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(**replies[i], R"({"gameId":)" + std::to_string(i) + "}");
    }
}

// Serializes op and args into a call message, so args built as JSON objects, such as picture_args,
// reach the bridge as the page would send them.
std::string call_text(std::string_view op, const json::object& args) {
    return json::serialize(json::object{{"op", op}, {"args", args}});
}

std::string file_bytes(const std::filesystem::path& p) {
    std::string out;
    EXPECT_EQ(os::read_whole_file(p, out), os::ReadOutcome::Ok) << p;
    return out;
}

TEST(PageBridge, CopyingAPictureHandsTheSameBytesToTheClipboardAndAsAFileOfOurOwn) {
    TempDir dir;
    Fixture f;
    // Pointing host.pictures at the temp folder gives the copy somewhere to keep its file.
    f.host.pictures = dir.path();
    const std::string png = png_bytes(64, 48);
    // A copy replies null and gives the clipboard both the PNG bytes and a file of the same bytes.
    // The file carries the result kind's prefix and sits in the pictures folder.
    EXPECT_EQ(*f.send(call_text("picture.copy", picture_args(png, "result"))), "null");
    ASSERT_EQ(f.host.clipboard.size(), 1u);
    EXPECT_EQ(f.host.clipboard[0].png, png);
    const auto& file = f.host.clipboard[0].file;
    EXPECT_EQ(file.parent_path(), dir.path());
    const std::u8string name = file.filename().u8string();
    EXPECT_TRUE(name.starts_with(u8"红包局结算-") && name.ends_with(u8".png")) << file;
    EXPECT_EQ(file_bytes(file), png);

    // No folder to keep files in: the picture still reaches the clipboard.
    f.host.pictures.clear();
    EXPECT_EQ(*f.send(call_text("picture.copy", picture_args(png, "ledger"))), "null");
    ASSERT_EQ(f.host.clipboard.size(), 2u);
    EXPECT_EQ(f.host.clipboard[1].png, png);
    EXPECT_TRUE(f.host.clipboard[1].file.empty());
}

TEST(PageBridge, APictureThatIsNotAPngReachesNeitherClipboardNorDialog) {
    TempDir dir;
    Fixture f;
    f.host.pictures = dir.path();
    // A dialog answer is ready, so an empty dialogs list shows save refused the bytes before
    // showing one; the empty folder shows copy wrote no file.
    f.host.dialog_answer = std::optional<std::filesystem::path>(dir.path() / "x.png");
    for (const char* op : {"picture.copy", "picture.save"}) {
        SCOPED_TRACE(op);
        auto r = f.send(call_text(op, picture_args("GIF89a, not a PNG at all", "result")));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.kind(), FailureKind::BadCall);
    }
    EXPECT_TRUE(f.host.clipboard.empty());
    EXPECT_TRUE(f.host.dialogs.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PageBridge, SavingAPictureOffersTheDownloadsFolderAndWritesWhereTheUserChose) {
    TempDir dir;
    Fixture f;
    const std::string png = png_bytes(7, 9);
    const auto target = dir.path() / u8"群聊.png";
    f.host.dialog_answer = std::optional<std::filesystem::path>(target);
    // The reply carries only the chosen file name, not the full path.
    EXPECT_EQ(*f.send(call_text("picture.save", picture_args(png, "ledger"))), R"({"name":"群聊.png"})");
    EXPECT_EQ(file_bytes(target), png);
    ASSERT_EQ(f.host.dialogs.size(), 1u);
    const shell::FileDialogSpec& spec = f.host.dialogs[0];
    EXPECT_EQ(spec.kind, shell::FileDialogKind::SaveFile);
    // The dialog offers the downloads folder, a name carrying the ledger kind's prefix, and one
    // *.png filter.
    EXPECT_EQ(spec.start_folder, std::filesystem::path("/home/someone/Downloads"));
    EXPECT_TRUE(spec.file_name.starts_with("红包账本-") && spec.file_name.ends_with(".png")) << spec.file_name;
    ASSERT_EQ(spec.filters.size(), 1u);
    EXPECT_EQ(spec.filters[0].pattern, "*.png");

    // Cancelled: nothing written, and no failure.
    std::filesystem::remove(target);
    f.host.dialog_answer = std::optional<std::filesystem::path>{};
    EXPECT_EQ(*f.send(call_text("picture.save", picture_args(png, "result"))), "null");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // A dialog that cannot be shown, and a place that cannot be written: their texts.
    f.host.dialog_answer = fail(FailureKind::Internal, "无法打开文件对话框");
    auto no_dialog = f.send(call_text("picture.save", picture_args(png, "result")));
    ASSERT_FALSE(no_dialog);
    EXPECT_EQ(no_dialog.error(), "无法打开文件对话框");
    // A target under a folder that does not exist makes the write fail with WriteFailed.
    f.host.dialog_answer = std::optional<std::filesystem::path>(dir.path() / "gone" / "x.png");
    auto unwritable = f.send(call_text("picture.save", picture_args(png, "result")));
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.kind(), FailureKind::WriteFailed);
}


TEST(PageBridge, TheLedgerDialogsAnswerTheChosenPathOrNullAndTakeOnlyAPlainNameFromThePage) {
    Fixture f;
    // chooseFolder ignores the page's title for the shell's own and answers the chosen path inside
    // an object.
    f.host.dialog_answer = std::optional<std::filesystem::path>(std::filesystem::path(u8"/home/someone/同步盘/账本"));
    EXPECT_EQ(*f.send(call_text("dialog.chooseFolder", json::parse(R"({"title":"x"})").as_object())), R"({"path":"/home/someone/同步盘/账本"})");
    ASSERT_EQ(f.host.dialogs.size(), 1u);
    EXPECT_EQ(f.host.dialogs[0].kind, shell::FileDialogKind::ChooseFolder);
    EXPECT_EQ(f.host.dialogs[0].title, "选择共享账本文件夹");

    struct Case {
        const char* args;
        const char* offered;
    } cases[] = {
        {R"({"name":"tallyfox-a1b2-20261214.jsonl"})", "tallyfox-a1b2-20261214.jsonl"},
        {R"({"name":"../../.bashrc.jsonl"})", "tallyfox-ledger.jsonl"},
        {R"({"name":"a.sh"})", "tallyfox-ledger.jsonl"},
        {R"({"name":5})", "tallyfox-ledger.jsonl"},
        {R"({})", "tallyfox-ledger.jsonl"},
    };
    // Only a plain, well-formed ledger name is offered as it is. A path with .., a wrong
    // extension, a non-text name or no name falls back to the default. A cancelled dialog answers
    // null in every case.
    f.host.dialog_answer = std::optional<std::filesystem::path>{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        f.host.dialogs.clear();
        EXPECT_EQ(*f.send(call_text("dialog.saveFile", json::parse(c.args).as_object())), "null");
        ASSERT_EQ(f.host.dialogs.size(), 1u);
        EXPECT_EQ(f.host.dialogs[0].kind, shell::FileDialogKind::SaveFile);
        EXPECT_EQ(f.host.dialogs[0].file_name, c.offered);
        ASSERT_EQ(f.host.dialogs[0].filters.size(), 1u);
        EXPECT_EQ(f.host.dialogs[0].filters[0].pattern, "*.jsonl");
    }
    f.host.dialogs.clear();
    f.host.dialog_answer = std::optional<std::filesystem::path>(std::filesystem::path("/tmp/lumen.jsonl"));
    EXPECT_EQ(*f.send(call_text("dialog.openFile", json::object{})), R"({"path":"/tmp/lumen.jsonl"})");
    EXPECT_EQ(f.host.dialogs[0].kind, shell::FileDialogKind::OpenFile);
}

}  // namespace
}  // namespace tallyfox_test
