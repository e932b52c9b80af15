// The identity a release build ships with: the one the program's executable is
// made with (src/app/program.cmake), compiled into this test the same way.
#include "app/build_identity.hpp"

#include <gtest/gtest.h>

#include "update/minisign.hpp"
#include "update/transfer.hpp"

namespace {

using namespace tallyfox_lib;

TEST(ReleaseIdentity, ItsUpdateConfigurationIsUsable) {
    const BuildIdentity& identity = build_identity();
    EXPECT_EQ(identity.version, TALLYFOX_TEST_PROJECT_VERSION);
    const update::UpdateConfig& config = identity.update;
    EXPECT_EQ(config.current_version, identity.version);
    ASSERT_FALSE(config.endpoints.empty());
    EXPECT_EQ(config.pubkey.size(), 152u);
    auto key = update::parse_public_key(config.pubkey);
    EXPECT_TRUE(key.ok()) << key.error();
    EXPECT_TRUE(config.install_target.empty()) << "the program replaces its own file";
    for (const auto& endpoint : config.endpoints) {
        SCOPED_TRACE(endpoint);
        EXPECT_TRUE(update::check_address(endpoint, config.https_only).ok());
    }
    // The About line's link: the one outside address the shell opens.
    EXPECT_TRUE(identity.project_url.starts_with("https://")) << identity.project_url;
    if (config.https_only) {
        for (const auto& endpoint : config.endpoints) EXPECT_TRUE(endpoint.starts_with("https://"));
    }
}

}  // namespace
