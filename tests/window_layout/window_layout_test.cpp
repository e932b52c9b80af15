/*
 * Tests layout_window and clamp_position against a FakeWindow that records each call by name,
 * keeps the sizes and position set on it, and can fail a chosen call. layout_window clamps the
 * logical content height to 160..820. It scales that height, the 420 logical width and the 12 px
 * margin by the scale factor, rounding halves away from zero. It shrinks the content to fit the
 * work area, then places the outer frame: in the top-right corner at start-up, or clamped into the
 * margin band from its current place on a resize. With no monitor known, only a logical size is
 * set.
 */
#include "window_layout/window_layout.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "support/fake_window.hpp"

namespace tallyfox_lib::window_layout {
// Readable failure messages.
std::ostream& operator<<(std::ostream& os, const Size& s) {
    // gtest finds these printers through argument-dependent lookup, so they sit in the namespace
    // of Size and Position and show values in failure messages.
    return os << s.width << "x" << s.height;
}
std::ostream& operator<<(std::ostream& os, const Position& p) {
    return os << "(" << p.x << ", " << p.y << ")";
}
}  // namespace tallyfox_lib::window_layout

namespace {

using tallyfox_lib::Result;
using tallyfox_lib::window_layout::clamp_position;
using tallyfox_lib::window_layout::layout_window;
using tallyfox_lib::window_layout::Position;
using tallyfox_lib::window_layout::Size;
using tallyfox_lib::window_layout::WorkArea;
using tallyfox_test::FakeWindow;

using Calls = std::vector<std::string>;

constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

// A 1.5x screen with a 2 px wide, 32 px tall frame: the worked example.
FakeWindow scaled_1_5_window() {
    // At scale 1.5 the margin is 18 and the width is 630. The outer frame is 632 wide and, at the
    // start-up height of 630, 662 tall. The corner of the 2560-wide area is then x = 2560 - 632 -
    // 18 = 1910, y = 18.
    FakeWindow w;
    w.current = WorkArea{0, 0, 2560, 1400};
    w.primary = WorkArea{0, 0, 2560, 1400};
    w.scale = 1.5;
    w.frame = {2, 32};
    w.inner = {630, 630};       // what the shell made of 420 x 420 logical
    w.position = {300, 200};    // wherever the shell put it
    return w;
}

// The numbers expected from this window imply no frame and scale 1, so the outer size equals the
// content and the margin is 12.
FakeWindow plain_1080p_window() {
    FakeWindow w;
    w.current = WorkArea{0, 0, 1920, 1040};
    w.primary = WorkArea{0, 0, 1920, 1040};
    return w;
}

// Start-up order: both work areas, the scale, then outer and inner size, whose difference is the
// frame. Then the inner resize, a fresh outer size, and the move.
const Calls initial_calls = {"current_monitor_work_area", "primary_monitor_work_area",
                             "scale_factor",              "outer_size",
                             "inner_size",                "set_inner_size",
                             "outer_size",                "set_outer_position"};
// A resize also reads the current position, before resizing, so the window can stay where the user
// left it.
const Calls resize_calls = {"current_monitor_work_area", "primary_monitor_work_area",
                            "scale_factor",              "outer_size",
                            "inner_size",                "outer_position",
                            "set_inner_size",            "outer_size",
                            "set_outer_position"};

// At 820 the content is 630 x 1230 and the outer 632 x 1262. The lowest top in the band is 1400 -
// 1262 - 18 = 120, so y = 18 stays. A known monitor never leads to a logical size.
TEST(LayoutWindow, WorkedExampleStartUpThenTallest) {
    FakeWindow w = scaled_1_5_window();

    ASSERT_TRUE(layout_window(w, 420, true).ok());
    EXPECT_EQ(w.calls, initial_calls);
    EXPECT_EQ(w.inner, (Size{630, 630}));
    EXPECT_EQ(w.position, (Position{1910, 18}));

    w.calls.clear();
    ASSERT_TRUE(layout_window(w, 820, false).ok());
    EXPECT_EQ(w.calls, resize_calls);
    EXPECT_EQ(w.inner, (Size{630, 1230}));
    EXPECT_EQ(w.position, (Position{1910, 18}));
    EXPECT_FALSE(w.logical_inner.has_value());
}

TEST(LayoutWindow, RequestedHeightIsClampedTo160Through820) {
    struct Case {
        std::uint32_t requested;
        std::uint32_t content_height;
    };
    for (const Case& c : std::vector<Case>{{0, 160},
                                           {100, 160},
                                           {159, 160},
                                           {160, 160},
                                           {500, 500},
                                           {820, 820},
                                           {821, 820},
                                           {5000, 820},
                                           {u32_max, 820}}) {
        SCOPED_TRACE("requested " + std::to_string(c.requested));
        FakeWindow w = plain_1080p_window();
        ASSERT_TRUE(layout_window(w, c.requested, false).ok());
        EXPECT_EQ(w.inner, (Size{420, c.content_height}));
    }
}

TEST(LayoutWindow, ScaleRoundsHalvesAwayFromZero) {
    struct Case {
        double scale;
        std::uint32_t height;
        Size content;
        Position position;  // top-right: x = 1920 - width - M, y = M
    };
    // 1.25: M = 15, width 525.  1.125: M = 13.5 -> 14, width 472.5 -> 473,
    // height 300 * 1.125 = 337.5 -> 338.  2: M = 24.
    for (const Case& c : std::vector<Case>{{1.0, 420, {420, 420}, {1488, 12}},
                                           {1.25, 420, {525, 525}, {1380, 15}},
                                           {1.25, 300, {525, 375}, {1380, 15}},
                                           {1.125, 300, {473, 338}, {1433, 14}},
                                           {2.0, 420, {840, 840}, {1056, 24}}}) {
        SCOPED_TRACE("scale " + std::to_string(c.scale) + " height " + std::to_string(c.height));
        FakeWindow w = plain_1080p_window();
        // A 1200-high area keeps the height from limiting the content, so only rounding shows.
        // Scale 2 gives 840 wide and x = 1920 - 840 - 24 = 1056.
        w.current = WorkArea{0, 0, 1920, 1200};
        w.scale = c.scale;
        ASSERT_TRUE(layout_window(w, c.height, true).ok());
        EXPECT_EQ(w.inner, c.content);
        EXPECT_EQ(w.position, c.position);
    }
}

TEST(LayoutWindow, WorkAreaShorterThanTargetShrinksContentAndSitsAtTopMargin) {
    struct Case {
        std::string name;
        WorkArea area;
        Size content;
        Position position;
    };
    // Scale 2 (M = 24), frame 2 x 32, height 820 -> target 840 x 1640.
    for (const Case& c : std::vector<Case>{
             // room height 728 - 32 - 48 = 648; outer 680, slack 48, MY 24.
             {"laptop", {0, 0, 1366, 728}, {840, 648}, {1366 - 842 - 24, 24}},
             // room width 800 - 2 - 48 = 750 too.
             {"narrow", {0, 100, 800, 600}, {750, 520}, {24, 124}},
             // No room left at all: each side still gets 1 px (outer 3 x 33),
             // and the margin shrinks to half the remaining slack.
             {"tiny", {10, 20, 40, 50}, {1, 1}, {10 + 37 - 37 / 2, 20 + 17 - 17 / 2}},
         }) {
        // Each window starts at (700, 400). In "laptop" the band allows x up to 1366 - 842 - 24 =
        // 500 and y only 728 - 680 - 24 = 24, so both coordinates are clamped.
        SCOPED_TRACE(c.name);
        FakeWindow w;
        w.current = c.area;
        w.scale = 2.0;
        w.frame = {2, 32};
        w.position = {700, 400};
        ASSERT_TRUE(layout_window(w, 820, false).ok());
        EXPECT_EQ(w.inner, c.content);
        EXPECT_EQ(w.position, c.position);
    }
}

TEST(LayoutWindow, HugeScaleSaturatesInsteadOfWrapping) {
    // The expected position implies an outer size of 1 x 1, leaving slacks of 1919 and 1039. Half
    // of each (959 and 519) becomes the margin, so x = 1920 - 1 - 959 = 960.
    FakeWindow w = plain_1080p_window();
    w.scale = 1e12;  // 12 * s and 420 * s are far beyond 32 bits
    ASSERT_TRUE(layout_window(w, 420, true).ok());
    // 2 x M saturates, so the room is the 1 px minimum on both sides.
    EXPECT_EQ(w.inner, (Size{1, 1}));
    // The margin shrinks to half the slack: centred.
    EXPECT_EQ(w.position, (Position{1919 - 1919 / 2, 1039 / 2}));
}

TEST(LayoutWindow, WindowHalfOffTheRightEdgeIsPulledBackKeepingItsHeight) {
    FakeWindow w = plain_1080p_window();
    w.position = {1700, 300};  // right edge at 2120 on a 1920 wide area
    ASSERT_TRUE(layout_window(w, 500, false).ok());
    EXPECT_EQ(w.inner, (Size{420, 500}));
    // At height 500 the band allows x up to 1488 and y from 12 to 1040 - 500 - 12 = 528, so only x
    // changes.
    EXPECT_EQ(w.position, (Position{1920 - 420 - 12, 300}));
}

TEST(LayoutWindow, WindowThatFitsStaysWhereTheUserLeftIt) {
    FakeWindow w = plain_1080p_window();
    w.position = {600, 250};
    // At 700 high the lowest top is 1040 - 700 - 12 = 328, so y = 250 stays.
    ASSERT_TRUE(layout_window(w, 700, false).ok());
    EXPECT_EQ(w.position, (Position{600, 250}));
    // Growing past the bottom band moves it up just enough.
    ASSERT_TRUE(layout_window(w, 820, false).ok());
    EXPECT_EQ(w.position, (Position{600, 1040 - 820 - 12}));
}

TEST(LayoutWindow, UsesTheMonitorHoldingTheWindowElseThePrimary) {
    struct Case {
        std::string name;
        std::optional<WorkArea> current;
        std::optional<WorkArea> primary;
        Position position;
    };
    const WorkArea primary{0, 0, 1920, 1040};
    for (const Case& c : std::vector<Case>{
             {"second monitor right", WorkArea{1920, 0, 2560, 1400}, primary, {1920 + 2560 - 432, 12}},
             {"second monitor left, above", WorkArea{-1280, -300, 1280, 984}, primary,
              {-1280 + 1280 - 432, -300 + 12}},
             {"current unknown", std::nullopt, primary, {1920 - 432, 12}},
         }) {
        SCOPED_TRACE(c.name);
        FakeWindow w;
        w.current = c.current;
        w.primary = c.primary;
        // With no frame and scale 1, the outer size is 420 x 420 and the corner sits 432 left of
        // the area's right edge. With no current area, the primary one is used.
        ASSERT_TRUE(layout_window(w, 420, true).ok());
        EXPECT_EQ(w.position, c.position);
    }
}

TEST(LayoutWindow, SecondMonitorWorkAreaBoundsAResize) {
    FakeWindow w;
    w.current = WorkArea{1920, 0, 1280, 1024};
    w.primary = WorkArea{0, 0, 1920, 1040};
    w.position = {3000, 900};  // past the second monitor's right and bottom bands
    // The current monitor bounds the move, not the primary: 1920 + 1280 - 420 - 12 = 2768 and 1024
    // - 820 - 12 = 192.
    ASSERT_TRUE(layout_window(w, 820, false).ok());
    EXPECT_EQ(w.inner, (Size{420, 820}));
    EXPECT_EQ(w.position, (Position{1920 + 1280 - 420 - 12, 1024 - 820 - 12}));
}

TEST(LayoutWindow, NoMonitorKnownSetsOnlyTheLogicalSize) {
    for (bool initial : {true, false}) {
        SCOPED_TRACE(initial ? "initial" : "resize");
        FakeWindow w;
        w.scale = 2.0;
        w.position = {55, 66};
        // 5000 is still clamped to 820, but the scale of 2 is not applied. No physical size or
        // position is touched.
        ASSERT_TRUE(layout_window(w, 5000, initial).ok());
        EXPECT_EQ(w.calls, (Calls{"current_monitor_work_area", "primary_monitor_work_area",
                                  "set_inner_size_logical"}));
        EXPECT_EQ(w.logical_inner, (Size{420, 820}));
        EXPECT_EQ(w.inner, (Size{420, 420}));
        EXPECT_EQ(w.position, (Position{55, 66}));
    }
}

TEST(LayoutWindow, StartUpAlwaysGoesToTheTopRightCorner) {
    for (Position shell_placed : {Position{0, 0}, Position{600, 300}, Position{-5000, 9000},
                                  Position{1910, 18}}) {
        SCOPED_TRACE(testing::PrintToString(shell_placed));
        FakeWindow w = scaled_1_5_window();
        w.position = shell_placed;
        // Start-up ignores where the shell put the window, even far outside the area. The last
        // case already sits at the result.
        ASSERT_TRUE(layout_window(w, 420, true).ok());
        EXPECT_EQ(w.position, (Position{1910, 18}));
    }
}

TEST(LayoutWindow, FrameLargerThanOuterSizeCountsAsNoFrame) {
    // A backend that briefly reports an outer size smaller than the inner one
    // (no frame extents yet) must not wrap the frame into a huge number.
    class ShrunkOuter : public FakeWindow {
    public:
        Result<Size> outer_size() override {
            auto s = FakeWindow::outer_size();
            // Only the first successful outer_size read, the one the frame is derived from, comes
            // back 10 px smaller than the inner size.
            if (s && ++asked_ == 1) return Size{s->width - 10, s->height - 10};
            return s;
        }

    private:
        int asked_ = 0;
    };
    ShrunkOuter w;
    w.current = WorkArea{0, 0, 1920, 1040};
    ASSERT_TRUE(layout_window(w, 820, true).ok());
    EXPECT_EQ(w.inner, (Size{420, 820}));
    // With the frame counted as zero, x = 1920 - 420 - 12 = 1488.
    EXPECT_EQ(w.position, (Position{1488, 12}));
}

TEST(LayoutWindow, FirstFailureEndsItWithThatErrorAndKeepsEarlierChanges) {
    struct Case {
        std::string call;
        int occurrence;
        bool resized;  // the inner size had already changed when it failed
    };
    for (const Case& c : std::vector<Case>{{"current_monitor_work_area", 1, false},
                                           {"primary_monitor_work_area", 1, false},
                                           {"scale_factor", 1, false},
                                           {"outer_size", 1, false},
                                           {"inner_size", 1, false},
                                           {"outer_position", 1, false},
                                           {"set_inner_size", 1, false},
                                           {"outer_size", 2, true},
                                           {"set_outer_position", 1, true}}) {
        SCOPED_TRACE(c.call + " #" + std::to_string(c.occurrence));
        FakeWindow w = scaled_1_5_window();
        // A completed move would clamp (5000, 5000) into the band, so an unchanged position shows
        // that no move took effect.
        w.position = {5000, 5000};
        w.fail_call(c.call, c.occurrence);

        auto r = layout_window(w, 820, false);

        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), FakeWindow::failure_text(c.call));
        // Nothing after the failing call was attempted.
        int seen = 0;
        std::size_t last = 0;
        // Finds the index of the chosen occurrence in resize_calls. The calls recorded must be
        // exactly the prefix ending there.
        for (std::size_t i = 0; i < resize_calls.size(); ++i) {
            if (resize_calls[i] == c.call && ++seen == c.occurrence) last = i;
        }
        EXPECT_EQ(w.calls, Calls(resize_calls.begin(), resize_calls.begin() + last + 1));
        // 630 x 1230 is 420 x 820 at scale 1.5. It is kept only once set_inner_size has succeeded.
        EXPECT_EQ(w.inner, (c.resized ? Size{630, 1230} : Size{630, 630}));
        EXPECT_EQ(w.position, (Position{5000, 5000}));
    }
}

TEST(LayoutWindow, FailingLogicalResizeIsReported) {
    FakeWindow w;
    w.fail_call("set_inner_size_logical");
    // A bare FakeWindow reports no monitor here, as in the logical-only test, so the layout goes
    // to the logical resize, which fails.
    auto r = layout_window(w, 420, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), FakeWindow::failure_text("set_inner_size_logical"));
}

TEST(ClampPosition, Cases) {
    struct Case {
        std::string name;
        WorkArea area;
        Size outer;
        std::optional<Position> current;
        std::uint32_t margin;
        Position expected;
    };
    // Each case passes the area, the outer size, the current position (none means the start-up
    // corner) and the margin.
    const WorkArea hd{0, 0, 1920, 1040};
    const WorkArea offset{100, 50, 1000, 800};
    // In the 430 x 437 area with a 420 outer size, the slacks 10 and 17 are below 24. Each axis's
    // margin becomes half its slack by integer division, 5 and 8. With a current position the y
    // band is then 8..9, so y = 100 becomes 9.
    for (const Case& c : std::vector<Case>{
             {"worked example, corner", {0, 0, 2560, 1400}, {632, 662}, std::nullopt, 18, {1910, 18}},
             {"worked example, tall stays", {0, 0, 2560, 1400}, {632, 1262}, Position{1910, 18}, 18,
              {1910, 18}},
             {"worked example, tall pulled up", {0, 0, 2560, 1400}, {632, 1262}, Position{1910, 500},
              18, {1910, 120}},
             {"fits, unchanged", hd, {420, 420}, Position{700, 300}, 12, {700, 300}},
             {"above and left move into the band", offset, {420, 420}, Position{-100, -100}, 12,
              {112, 62}},
             {"right and bottom move back", offset, {420, 420}, Position{5000, 5000}, 12,
              {100 + 1000 - 420 - 12, 50 + 800 - 420 - 12}},
             {"exactly on the band edges", offset, {420, 420}, Position{668, 418}, 12, {668, 418}},
             {"slack below twice the margin halves it", {0, 0, 430, 437}, {420, 420}, std::nullopt,
              12, {5, 8}},
             {"slack below twice the margin, current", {0, 0, 430, 437}, {420, 420},
              Position{0, 100}, 12, {5, 9}},
             {"larger than the area pins to its origin", {0, 0, 800, 600}, {1000, 700},
              Position{-50, 300}, 12, {0, 0}},
             {"larger than the area, corner", {-800, 0, 800, 600}, {1000, 700}, std::nullopt, 12,
              {-800, 0}},
             {"negative origin, corner", {-1920, -200, 1920, 1080}, {432, 452}, std::nullopt, 12,
              {-1920 + 1920 - 432 - 12, -200 + 12}},
             {"zero margin", hd, {420, 420}, std::nullopt, 0, {1500, 0}},
             {"huge margin", hd, {420, 420}, std::nullopt, u32_max, {1500 / 2, 620 / 2}},
             {"coordinates past 32 bits are pinned", {i32_max - 10, 0, u32_max, 100}, {0, 0},
              std::nullopt, 0, {i32_max, 0}},
         }) {
        SCOPED_TRACE(c.name);
        // A u32_max margin halves the slacks 1500 and 620 to 750 and 310. In the last case the
        // right edge i32_max - 10 + u32_max exceeds int32, and x saturates at i32_max.
        EXPECT_EQ(clamp_position(c.area, c.outer, c.current, c.margin), c.expected);
    }
}

}  // namespace
