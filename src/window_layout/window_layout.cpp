#include "window_layout/window_layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tallyfox_lib::window_layout {
namespace {

constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

// Rounds halves away from zero and limits to the unsigned 32-bit range, so a
// wild scale factor can never wrap into a tiny or huge size. NaN counts as 0.
std::uint32_t to_physical(double v) {
    if (!(v > 0.0)) return 0;
    const double r = std::round(v);
    if (r >= static_cast<double>(u32_max)) return u32_max;
    return static_cast<std::uint32_t>(r);
}

std::uint32_t sub_floor0(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

std::uint32_t twice_saturating(std::uint32_t v) { return v > u32_max / 2 ? u32_max : v * 2; }

// Positions are signed 32-bit; a work area near the ends of that range could
// push the sum past it, so the sum is formed wide and pinned to the range.
std::int32_t to_coordinate(std::int64_t v) {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

// One axis: the allowed range is [start + m, start + slack - m] where m is the
// margin, shrunk to half the slack when the window barely fits.
struct Span {
    std::int64_t lo;
    std::int64_t hi;
};

Span allowed_span(std::int32_t start, std::uint32_t extent, std::uint32_t window_extent,
                  std::uint32_t margin) {
    const std::uint32_t slack = sub_floor0(extent, window_extent);
    const std::uint32_t m = std::min(margin, slack / 2);
    return Span{std::int64_t{start} + m, std::int64_t{start} + slack - m};
}

}  // namespace

Position clamp_position(WorkArea area, Size outer, std::optional<Position> current,
                        std::uint32_t margin) {
    const Span xs = allowed_span(area.x, area.width, outer.width, margin);
    const Span ys = allowed_span(area.y, area.height, outer.height, margin);
    if (!current) return Position{to_coordinate(xs.hi), to_coordinate(ys.lo)};
    return Position{to_coordinate(std::clamp<std::int64_t>(current->x, xs.lo, xs.hi)),
                    to_coordinate(std::clamp<std::int64_t>(current->y, ys.lo, ys.hi))};
}

Result<void> layout_window(Window& window, std::uint32_t height, bool initial) {
    const std::uint32_t h = std::clamp(height, min_content_height, max_content_height);

    // Both monitors are asked for even when the first is known.
    auto current_area = window.current_monitor_work_area();
    if (!current_area) return current_area.failure();
    auto primary_area = window.primary_monitor_work_area();
    if (!primary_area) return primary_area.failure();

    const std::optional<WorkArea> chosen = current_area->has_value() ? *current_area : *primary_area;
    if (!chosen) return window.set_inner_size_logical(Size{content_width, h});
    const WorkArea area = *chosen;

    auto scale = window.scale_factor();
    if (!scale) return scale.failure();
    const double s = *scale;
    const std::uint32_t margin = to_physical(screen_margin * s);

    auto outer = window.outer_size();
    if (!outer) return outer.failure();
    auto inner = window.inner_size();
    if (!inner) return inner.failure();
    const std::uint32_t frame_w = sub_floor0(outer->width, inner->width);
    const std::uint32_t frame_h = sub_floor0(outer->height, inner->height);

    std::optional<Position> where;
    if (!initial) {
        auto pos = window.outer_position();
        if (!pos) return pos.failure();
        where = *pos;
    }

    const std::uint32_t target_w = to_physical(content_width * s);
    const std::uint32_t target_h = to_physical(h * s);

    const std::uint32_t both_margins = twice_saturating(margin);
    const std::uint32_t room_w =
        std::max<std::uint32_t>(1, sub_floor0(sub_floor0(area.width, frame_w), both_margins));
    const std::uint32_t room_h =
        std::max<std::uint32_t>(1, sub_floor0(sub_floor0(area.height, frame_h), both_margins));

    auto resized = window.set_inner_size(Size{std::min(target_w, room_w), std::min(target_h, room_h)});
    if (!resized) return resized;

    // The frame may differ from before (a window manager can redecorate), so
    // the placement uses the size the window really has now.
    auto outer_after = window.outer_size();
    if (!outer_after) return outer_after.failure();

    return window.set_outer_position(clamp_position(area, *outer_after, where, margin));
}

}  // namespace tallyfox_lib::window_layout
