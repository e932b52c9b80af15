// The framing of the page's calls over WebView2's message channel.
#include "shell/win32/page_messages.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tallyfox_lib;
using namespace tallyfox_lib::shell::win32;

// The call's message arrives as a JSON string inside the envelope and comes back unescaped, as
// text.
TEST(PageMessages, ReadsTheIdAndTheCallText) {
    auto call = parse_page_call(R"({"id":7,"message":"{\"op\":\"app.version\",\"args\":{}}"})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 7);
    EXPECT_EQ(call->message, R"({"op":"app.version","args":{}})");
}

// These are refused: empty or broken JSON, non-objects, a missing id or message, an id that is a
// string or not a whole number, and a message that is an object.
TEST(PageMessages, IgnoresWhatIsNotACall) {
    for (const char* json : {"", "null", R"("{\"op\":\"x\"}")", "[]", R"({"message":"{}"})",
                             R"({"id":"7","message":"{}"})", R"({"id":1.5,"message":"{}"})",
                             R"({"id":7,"message":{"op":"x"}})", R"({"id":7})", "{\"id\":7,"}) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(parse_page_call(json));
    }
}

// A reply embeds its text as an escaped string, while an event's payload goes in as JSON. An error
// takes the reply's place, and negative ids pass through unchanged.
TEST(PageMessages, AnswersCarryTheIdAndTheTextOrTheError) {
    EXPECT_EQ(page_reply_json(7, Result<std::string>(std::string(R"({"gameId":1})"))),
              R"({"id":7,"reply":"{\"gameId\":1}"})");
    EXPECT_EQ(page_reply_json(-3, Result<std::string>(fail(FailureKind::ClientNoData, "API /x 返回 404"))),
              R"({"id":-3,"error":"API /x 返回 404"})");
    EXPECT_EQ(page_event_json(2, R"({"event":"Finished"})"), R"({"event":2,"payload":{"event":"Finished"}})");
    EXPECT_EQ(page_parked_reply_json(9, "/reply/0123abcd"), R"({"id":9,"fetch":"/reply/0123abcd"})");
}

}  // namespace
