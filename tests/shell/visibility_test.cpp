/*
 * Checks the tray and window-visibility handlers against a FakeApp, whose fake main window records
 * each call it receives and whose exit_status, questions and tray fields record what a handler did
 * to the app. Each test builds its own FakeApp, gives it a main window with emplace when one is
 * needed, calls one handler and compares the recorded calls, exit status or tray contents. The
 * order of calls is part of what is checked: showing must be show, unminimize, set_focus, and
 * closing must be a single hide.
 */
#include "shell/visibility.hpp"

#include <gtest/gtest.h>

#include "support/fake_shell.hpp"

namespace tallyfox_test {
namespace {

using Calls = std::vector<std::string>;

TEST(ShowMainWindow, ShowsUnminimisesAndFocusesInThatOrder) {
    FakeApp app;
    app.main.emplace();
    app.main->visible = false;
    shell::show_main_window(app);
    EXPECT_EQ(app.main->calls, (Calls{"show", "unminimize", "set_focus"}));
    EXPECT_TRUE(app.main->visible);
}

TEST(ShowMainWindow, TriesEveryStepWhenEarlierOnesFail) {
    FakeApp app;
    app.main.emplace();
    // fail_all makes each fake step report failure; all three calls are still recorded, so
    // show_main_window goes on after a failed step instead of stopping.
    app.main->fail_all = true;
    shell::show_main_window(app);
    EXPECT_EQ(app.main->calls, (Calls{"show", "unminimize", "set_focus"}));
}

TEST(ShowMainWindow, WithoutAMainWindowDoesNothing) {
    FakeApp app;
    // main is left empty here, so neither handler may touch a window or set an exit status.
    shell::show_main_window(app);
    shell::handle_tray_menu(app, "show");
    EXPECT_FALSE(app.exit_status);
}

TEST(TrayMenu, ShowShowsQuitExitsWithZeroOthersAreIgnored) {
    FakeApp show_app;
    show_app.main.emplace();
    shell::handle_tray_menu(show_app, "show");
    EXPECT_EQ(show_app.main->calls, (Calls{"show", "unminimize", "set_focus"}));
    EXPECT_FALSE(show_app.exit_status);

    FakeApp quit_app;
    quit_app.main.emplace();
    quit_app.main->visible = false;
    // Quit exits with status 0 even while the window is hidden, and it makes no window calls at
    // all.
    shell::handle_tray_menu(quit_app, "quit");
    EXPECT_EQ(quit_app.exit_status, 0);
    EXPECT_TRUE(quit_app.main->calls.empty());

    // Item ids must match exactly: another case, the empty id and an unknown id all do nothing.
    for (const char* other : {"Show", "QUIT", "", "exit"}) {
        SCOPED_TRACE(other);
        FakeApp app;
        app.main.emplace();
        shell::handle_tray_menu(app, other);
        EXPECT_TRUE(app.main->calls.empty());
        EXPECT_FALSE(app.exit_status);
    }
}

TEST(TrayMenu, QuitAsksFirstWhenResultsWouldBeLost) {
    struct Case {
        std::size_t lost;
        bool answer;
        bool exits;
        std::vector<std::string> asked;
    };
    // Each row gives the count the callback reports as lost, the fake user's answer, whether the
    // app exits, and the questions expected. With 0 lost nothing is asked and the app exits even
    // though the answer is false; the question carries the count.
    const Case cases[] = {
        {0, false, true, {}},
        {1, false, false, {"有 1 局结果尚未保存，仍要退出吗？"}},
        {1, true, true, {"有 1 局结果尚未保存，仍要退出吗？"}},
        {3, true, true, {"有 3 局结果尚未保存，仍要退出吗？"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lost) + (c.answer ? " 退出" : " 取消"));
        FakeApp app;
        app.main.emplace();
        app.answer_quit = c.answer;
        int checked = 0;
        // The lost-count callback must run exactly once per quit, which checked records.
        shell::handle_tray_menu(app, "quit", [&] {
            ++checked;
            return c.lost;
        });
        EXPECT_EQ(checked, 1);
        EXPECT_EQ(app.questions, c.asked);
        EXPECT_EQ(app.exit_status.has_value(), c.exits);
    }
    // "show" never asks.
    FakeApp app;
    app.main.emplace();
    shell::handle_tray_menu(app, "show", [] { return std::size_t{1}; });
    EXPECT_TRUE(app.questions.empty());
}

TEST(CloseRequest, HidesTheWindowAndLeavesTheProgramRunning) {
    FakeApp app;
    app.main.emplace();
    // A close request hides the window instead of exiting: one hide call, visible false, no exit
    // status.
    shell::handle_close_request(app, *app.main);
    EXPECT_EQ(app.main->calls, Calls{"hide"});
    EXPECT_FALSE(app.main->visible);
    EXPECT_FALSE(app.exit_status);
}

TEST(MainTray, HasTheIdTooltipAndTwoItemsInOrder) {
    FakeApp app;
    app.main.emplace();
    ASSERT_TRUE(shell::create_main_tray(app));
    ASSERT_TRUE(app.tray);
    EXPECT_EQ(app.tray->id, "main-tray");
    EXPECT_EQ(app.tray->tooltip, "Tallyfox");
    ASSERT_EQ(app.tray->menu.size(), 2u);
    EXPECT_EQ(app.tray->menu[0].id, "show");
    EXPECT_EQ(app.tray->menu[0].text, "显示窗口");
    EXPECT_EQ(app.tray->menu[1].id, "quit");
    EXPECT_EQ(app.tray->menu[1].text, "退出");

    // The registered handlers are the tray's behaviour, not copies of it.
    app.tray->on_left_click();
    app.tray->on_menu("quit");
    EXPECT_EQ(app.main->calls, (Calls{"show", "unminimize", "set_focus"}));
    EXPECT_EQ(app.exit_status, 0);
}

TEST(MainTray, AFailureToCreateItIsReturned) {
    FakeApp app;
    // tray_failure makes the fake refuse to create the tray; its text must come back unchanged as
    // the error.
    app.tray_failure = "no tray";
    auto made = shell::create_main_tray(app);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "no tray");
}

}  // namespace
}  // namespace tallyfox_test
