// The built-in configuration and the page's view of the facility's values.
#include <boost/json.hpp>

#include "update/minisign.hpp"
#include "update/transfer.hpp"
#include "update_test_support.hpp"

namespace {
using namespace update_test;
namespace json = boost::json;

TEST(UpdateConfig, BuiltInConfigurationIsUsable) {
    const UpdateConfig& config = built_in_config();
    EXPECT_TRUE(config.active);
    EXPECT_FALSE(config.dialog);
    // The running version must be the build's project version, as compiled into the test.
    EXPECT_EQ(config.current_version, TALLYFOX_TEST_PROJECT_VERSION);
    ASSERT_FALSE(config.endpoints.empty());
    // The key is fixed at 152 characters and must also parse, so a cut or padded key fails here.
    EXPECT_EQ(config.pubkey.size(), 152u);
    auto key = parse_public_key(config.pubkey);
    EXPECT_TRUE(key.ok()) << key.error();
    EXPECT_TRUE(config.install_target.empty()) << "the program replaces its own file";
    // Each shipped endpoint must pass the same address policy, under the config's own https_only.
    for (const auto& endpoint : config.endpoints) {
        SCOPED_TRACE(endpoint);
        EXPECT_TRUE(check_address(endpoint, config.https_only).ok());
    }
    if (config.https_only) {
        for (const auto& endpoint : config.endpoints) EXPECT_TRUE(endpoint.starts_with("https://"));
    }
}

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
        // Started carries contentLength only when the length is known, Progress carries the chunk
        // size, and Finished has no data key. Serialized text is compared, so key order matters
        // too.
        EXPECT_EQ(json::serialize(to_page_json(c.event)), c.json);
    }
}

TEST(UpdatePageJson, MissingNotesAndDateStayEmpty) {
    UpdateInfo info;
    info.version = "0.1.3";
    info.current_version = "0.1.2";
    info.raw_json = R"({"version":"0.1.3","platforms":{}})";
    // raw_json is held as text, but the page gets it parsed. A missing date becomes null, and
    // missing notes become an empty body.
    EXPECT_EQ(to_page_json(info), json::parse(R"({"version":"0.1.3","currentVersion":"0.1.2",
        "date":null,"body":"","rawJson":{"version":"0.1.3","platforms":{}}})"));
}

}  // namespace
