// The claim on the running copy, several starts made from this one process:
// the lock and the channel behave the same between processes (the Linux
// end-to-end test and the Windows program test start the real program twice).
#include "shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using tallyfox_lib::shell::claim_instance;
using tallyfox_lib::shell::StartClaim;
using tallyfox_lib::shell::StartRole;

void expect_first(const StartClaim& claim) {
    EXPECT_EQ(claim.role, StartRole::First) << claim.note;
    EXPECT_TRUE(claim.instance);
    EXPECT_EQ(claim.note, "");
}

TEST(SingleInstance, LaterStartsAreForwardedToTheFirstCopy) {
    const tallyfox_test::TempDir dir("tallyfox-instance");
    const auto folder = dir.path() / "data";  // made by the claim
    StartClaim first = claim_instance(folder);
    expect_first(first);
    std::atomic<int> shows{0};
    first.instance->serve([&] { ++shows; });
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        const StartClaim later = claim_instance(folder);
        EXPECT_EQ(later.role, StartRole::Forwarded) << later.note;
        EXPECT_EQ(later.note, "");
        EXPECT_FALSE(later.instance);
        // The later start ends only once the window was shown.
        EXPECT_EQ(shows.load(), start);
    }
}

TEST(SingleInstance, SeparateDataFoldersDoNotMeet) {
    const tallyfox_test::TempDir dir("tallyfox-instance");
    const StartClaim a = claim_instance(dir.path() / "a");
    const StartClaim b = claim_instance(dir.path() / "b");
    expect_first(a);
    expect_first(b);
}

// A start made while the first copy is still building its window is answered
// once the copy serves; it is neither lost nor taken for a first start.
TEST(SingleInstance, AStartDuringTheFirstCopysStartUpWaitsForIt) {
    const tallyfox_test::TempDir dir("tallyfox-instance");
    StartClaim first = claim_instance(dir.path());
    expect_first(first);
    std::atomic<int> shows{0};
    std::thread late_serve([&] {
        std::this_thread::sleep_for(500ms);
        first.instance->serve([&] { ++shows; });
    });
    const StartClaim later = claim_instance(dir.path());
    late_serve.join();
    EXPECT_EQ(later.role, StartRole::Forwarded) << later.note;
    EXPECT_EQ(shows.load(), 1);
}

// The update's restart: the claim is let go for the successor and taken back
// when there is none; a copy that ended leaves the claim free.
TEST(SingleInstance, ReleasedClaimGoesToTheNextStartAndComesBack) {
    const tallyfox_test::TempDir dir("tallyfox-instance");
    StartClaim old_copy = claim_instance(dir.path());
    expect_first(old_copy);
    std::atomic<int> old_shows{0};
    old_copy.instance->serve([&] { ++old_shows; });

    old_copy.instance->release();
    {
        StartClaim successor = claim_instance(dir.path());
        expect_first(successor);
        // While the successor holds it the old copy cannot take it back.
        old_copy.instance->reclaim();
        std::atomic<int> successor_shows{0};
        successor.instance->serve([&] { ++successor_shows; });
        EXPECT_EQ(claim_instance(dir.path()).role, StartRole::Forwarded);
        EXPECT_EQ(successor_shows.load(), 1);
        EXPECT_EQ(old_shows.load(), 0);
    }
    // The successor ended (it could not start, say): the old copy serves again.
    old_copy.instance->reclaim();
    EXPECT_EQ(claim_instance(dir.path()).role, StartRole::Forwarded);
    EXPECT_EQ(old_shows.load(), 1);

    old_copy.instance.reset();
    expect_first(claim_instance(dir.path()));
}

}  // namespace
