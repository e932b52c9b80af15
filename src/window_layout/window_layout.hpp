#pragma once
// The main window's size and place: a narrow panel of fixed content width whose
// height follows the page, parked in the top-right corner of the work area at
// start-up and kept inside the work area afterwards.
//
// The arithmetic is plain code over the small `Window` interface below; a
// platform backend (the GTK shell on Linux) implements it. Every size and
// position crossing this interface is in physical pixels unless a name says
// "logical" (CSS pixels at 100 % scaling).
#include <cstdint>
#include <optional>

#include "lib/result.hpp"

namespace tallyfox_lib::window_layout {

// The part of a monitor not covered by panels and task bars, physical px.
struct WorkArea {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const WorkArea&, const WorkArea&) = default;
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Position {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

// What layout needs from a window. Every call may fail with the platform's
// own error text. Calls may come from any thread: an implementation whose
// toolkit is single-threaded must hop to its own thread, wait for the answer,
// and carry out changes in the order they were issued (so that outer_size()
// after set_inner_size() sees the new size).
class Window {
public:
    virtual ~Window() = default;

    // Work area of the monitor that holds the window; nullopt when the
    // platform cannot tell (no failure).
    virtual Result<std::optional<WorkArea>> current_monitor_work_area() = 0;
    // Work area of the primary monitor; nullopt when there is none known.
    virtual Result<std::optional<WorkArea>> primary_monitor_work_area() = 0;
    // Physical px per logical px (1.0 at 96 DPI).
    virtual Result<double> scale_factor() = 0;
    // Size with the frame / title bar, physical px.
    virtual Result<Size> outer_size() = 0;
    // Size of the content area only, physical px.
    virtual Result<Size> inner_size() = 0;
    // Top-left corner of the frame, physical px, in the same coordinates as
    // the work areas.
    virtual Result<Position> outer_position() = 0;
    // Resize the content area, physical px.
    virtual Result<void> set_inner_size(Size physical) = 0;
    // Resize the content area, logical px (used when no monitor is known).
    virtual Result<void> set_inner_size_logical(Size logical) = 0;
    // Move the frame's top-left corner, physical px.
    virtual Result<void> set_outer_position(Position physical) = 0;
};

inline constexpr std::uint32_t content_width = 420;       // logical px
inline constexpr std::uint32_t min_content_height = 160;  // logical px
inline constexpr std::uint32_t max_content_height = 820;  // logical px
inline constexpr std::uint32_t startup_content_height = 420;  // logical px
inline constexpr std::uint32_t screen_margin = 12;        // logical px

// Sizes the window's content to content_width x `height` logical px (height
// clamped to 160..820, the whole capped to the work area) and places it: in
// the top-right corner when `initial`, otherwise where it is, pulled back
// inside the work area. The first query or change that fails ends it with
// that error; changes already made stay.
Result<void> layout_window(Window& window, std::uint32_t height, bool initial);

// The outer position for a window of `outer` size in `area`, keeping `margin`
// px from the edges where there is room. Without `current`: the top-right
// corner; with it: `current` limited to the allowed range.
Position clamp_position(WorkArea area, Size outer, std::optional<Position> current,
                        std::uint32_t margin);

}  // namespace tallyfox_lib::window_layout
