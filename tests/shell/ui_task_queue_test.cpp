// The window thread's task queue without a toolkit: this test's own thread is
// the window thread, and a wake-up is a flag it serves by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/ui_task_queue.hpp"

namespace tallyfox_lib::shell {
namespace {

class HandServedQueue final : public UiTaskQueue {
public:
    int wakes = 0;
    bool refuse_wake = false;
    // What the event loop would do after a wake-up.
    void serve() { run_pending(); }

private:
    bool wake() override {
        ++wakes;
        return !refuse_wake;
    }
};

TEST(UiTaskQueue, RunsInPostingOrderWithOneWakeUpPerBatch) {
    HandServedQueue queue;
    std::vector<std::string> ran;
    queue.post([&] {
        ran.push_back("a");
        // Posted while a batch runs: after this batch, in a batch of its own.
        queue.post([&] { ran.push_back("c"); });
    });
    queue.post([&] { ran.push_back("b"); });
    EXPECT_TRUE(ran.empty()) << "a post never runs inside the call";
    EXPECT_EQ(queue.wakes, 1);

    queue.serve();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(queue.wakes, 2);
    queue.serve();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(UiTaskQueue, AWakeUpThatFailedIsTriedAgainByTheNextPost) {
    HandServedQueue queue;
    queue.refuse_wake = true;
    int ran = 0;
    queue.post([&] { ++ran; });
    queue.refuse_wake = false;
    queue.post([&] { ++ran; });
    EXPECT_EQ(queue.wakes, 2);
    queue.serve();
    EXPECT_EQ(ran, 2);
}

TEST(UiTaskQueue, InvokeFromAWorkerRunsOnTheWindowThreadAndReturnsItsResult) {
    HandServedQueue queue;
    const auto window_thread = std::this_thread::get_id();
    auto worker = std::async(std::launch::async, [&] {
        return queue.invoke<std::thread::id>(
            [&]() -> Result<std::thread::id> { return std::this_thread::get_id(); });
    });
    while (queue.wakes == 0) std::this_thread::yield();
    queue.serve();
    auto result = worker.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, window_thread);

    // On the window thread itself it runs at once.
    auto direct = queue.invoke<int>([]() -> Result<int> { return 7; });
    ASSERT_TRUE(direct);
    EXPECT_EQ(*direct, 7);
}

TEST(UiTaskQueue, CloseReleasesAWaitingWorkerAndDropsLaterPosts) {
    HandServedQueue queue;
    std::atomic<bool> ran{false};
    auto worker = std::async(std::launch::async, [&] {
        return queue.invoke<int>([&]() -> Result<int> {
            ran = true;
            return 1;
        });
    });
    while (queue.wakes == 0) std::this_thread::yield();
    queue.close();
    auto result = worker.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), window_gone_text);

    queue.post([&] { ran = true; });
    queue.serve();
    EXPECT_FALSE(ran) << "nothing runs once the queue is closed";
    EXPECT_FALSE(queue.invoke<int>([]() -> Result<int> { return 1; }));
}

}  // namespace
}  // namespace tallyfox_lib::shell
