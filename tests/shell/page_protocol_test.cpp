// The page's messages as every web view carries them.
#include "shell/page_protocol.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tallyfox_lib;
using namespace tallyfox_lib::shell;

// A read call holds an optional integer id, the op text, args as an object, and refused, which
// stays empty when the message is a valid call.
TEST(PageProtocol, ReadsTheIdTheOperationAndItsArguments) {
    auto call = read_page_call(R"({"id":7,"op":"get_game_result","args":{"gameId":42}})");
    EXPECT_FALSE(call.refused);
    EXPECT_EQ(call.id, 7);
    EXPECT_EQ(call.op, "get_game_result");
    EXPECT_EQ(call.args.at("gameId"), 42);

    // Without id and args the call is still accepted, with no id and empty args.
    auto bare = read_page_call(R"({"op":"app.version"})");
    EXPECT_FALSE(bare.refused);
    EXPECT_FALSE(bare.id);
    EXPECT_TRUE(bare.args.empty());
}

// The id is read wherever the message is an object, so even a refusal reaches
// its caller; anything but an integer is no id.
TEST(PageProtocol, RefusesWhatIsNotACallAndKeepsTheIdItCanRead) {
    struct Case {
        std::string message;
        std::optional<std::int64_t> id;
        const char* error;
    };
    // A string or fractional id is dropped without refusing the call, and a non-object args is
    // refused with the op named in the text.
    const Case cases[] = {
        {"", std::nullopt, "无效的调用：缺少操作名"},
        {"[]", std::nullopt, "无效的调用：缺少操作名"},
        {R"({"id":3})", 3, "无效的调用：缺少操作名"},
        {R"({"id":3,"op":5})", 3, "无效的调用：缺少操作名"},
        {R"({"id":"3","op":"x"})", std::nullopt, nullptr},
        {R"({"id":1.5,"op":"x"})", std::nullopt, nullptr},
        {R"({"id":-4,"op":"x","args":[1]})", -4, "无效的调用：x 的参数不是对象"},
        // Too deep to be read whole: the id is still found where the page puts it.
        {R"({"id":5,"op":"x","args":)" + std::string(70, '[') + std::string(70, ']') + "}",
         5, "无效的调用：嵌套层数过多"},
        {R"( { "id" : -6 , "op":"x","args":)" + std::string(70, '[') + std::string(70, ']') + "}",
         -6, "无效的调用：嵌套层数过多"},
        {R"({"op":"x","id":5,"args":)" + std::string(70, '[') + std::string(70, ']') + "}",
         std::nullopt, "无效的调用：嵌套层数过多"},
        {R"({"id":5.5,"op":"x","args":)" + std::string(70, '[') + std::string(70, ']') + "}",
         std::nullopt, "无效的调用：嵌套层数过多"},
    };
    // For messages too deep to parse whole, the id is still found when it is the first key and an
    // integer, even with spaces around it. After op, or when fractional, it is lost.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 40));
        auto call = read_page_call(c.message);
        EXPECT_EQ(call.id, c.id);
        if (c.error == nullptr) {
            EXPECT_FALSE(call.refused);
        } else {
            ASSERT_TRUE(call.refused);
            EXPECT_EQ(call.refused->text, c.error);
            EXPECT_EQ(call.refused->kind, FailureKind::BadCall);
        }
    }
}

// page_answer puts the reply text in ok as it is, without quoting it again, and escapes quotes,
// backslashes and newlines in failure text. page_parked_answer and page_event give the fetch and
// progress-event shapes.
TEST(PageProtocol, AnswersCarryTheIdAndTheValueOrTheTextAndKind) {
    EXPECT_EQ(page_answer(7, Result<std::string>(std::string(R"({"gameId":1})"))), R"({"id":7,"ok":{"gameId":1}})");
    EXPECT_EQ(page_answer(-3, Result<std::string>(fail(FailureKind::ClientError, "API /x 返回 404"))),
              R"({"id":-3,"error":"API /x 返回 404","kind":"client_error"})");
    EXPECT_EQ(page_answer(std::nullopt, Result<std::string>(fail(FailureKind::Internal, "引号\"与\\反斜杠\n"))),
              R"({"id":null,"error":"引号\"与\\反斜杠\n","kind":"internal"})");
    EXPECT_EQ(page_parked_answer(9, "/reply/0123abcd"), R"({"id":9,"fetch":"/reply/0123abcd"})");
    EXPECT_EQ(page_event(2, R"({"event":"Finished"})"), R"({"event":2,"payload":{"event":"Finished"}})");
}

}  // namespace
