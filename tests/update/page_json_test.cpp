// The page's view of the facility's values.
#include <boost/json.hpp>

#include "support/update_feed.hpp"

namespace {
using namespace update_test;
namespace json = boost::json;

// The exact page strings for each event kind. Started with no length has an empty data object, and
// Finished has no data key at all.
TEST(UpdatePageJson, ProgressEventsHaveThePageShape) {
    struct Case {
        ProgressEvent event;
        const char* json;
    } cases[] = {
        {{ProgressEvent::Kind::Started, 1234, 0}, R"({"event":"Started","data":{"contentLength":1234}})"},
        {{ProgressEvent::Kind::Started, std::nullopt, 0}, R"({"event":"Started","data":{}})"},
        {{ProgressEvent::Kind::Progress, std::nullopt, 65536}, R"({"event":"Progress","data":{"chunkLength":65536}})"},
        {{ProgressEvent::Kind::Finished, std::nullopt, 0}, R"({"event":"Finished"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Compares serialized text, so key order and spacing must match exactly.
        EXPECT_EQ(json::serialize(to_page_json(c.event)), c.json);
    }
}

// Missing date and notes come out as null and "", and rawJson appears as a parsed object, not a
// string.
TEST(UpdatePageJson, MissingNotesAndDateStayEmpty) {
    UpdateInfo info;
    info.version = "0.1.3";
    info.current_version = "0.1.2";
    info.raw_json = R"({"version":"0.1.3","platforms":{}})";
    // json::value equality compares structure, so key order and whitespace in the expected text do
    // not matter.
    EXPECT_EQ(to_page_json(info), json::parse(R"({"version":"0.1.3","currentVersion":"0.1.2",
        "date":null,"body":"","rawJson":{"version":"0.1.3","platforms":{}}})"));
}

}  // namespace
