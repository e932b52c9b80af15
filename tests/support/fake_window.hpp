#pragma once
// A window that answers from plain fields, behaves like a framed window (its
// outer size follows the inner size plus a fixed frame), records every call in
// order, and can be told to fail the n-th call of a given name.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "window_layout/window_layout.hpp"

namespace tallyfox_test {

using tallyfox_lib::Failure;
using tallyfox_lib::Result;
using tallyfox_lib::window_layout::Position;
using tallyfox_lib::window_layout::Size;
using tallyfox_lib::window_layout::WorkArea;

class FakeWindow : public tallyfox_lib::window_layout::Window {
public:
    std::optional<WorkArea> current;
    std::optional<WorkArea> primary;
    double scale = 1.0;
    Size frame{0, 0};
    Size inner{420, 420};
    Position position{0, 0};
    std::optional<Size> logical_inner;  // set only by set_inner_size_logical

    std::vector<std::string> calls;

    // Makes the `occurrence`-th call (1-based) of `name` fail.
    void fail_call(std::string name, int occurrence = 1) {
        fail_name_ = std::move(name);
        fail_occurrence_ = occurrence;
    }
    static std::string failure_text(const std::string& name) { return "窗口操作失败: " + name; }

    Result<std::optional<WorkArea>> current_monitor_work_area() override {
        if (auto f = enter("current_monitor_work_area")) return *f;
        return current;
    }
    Result<std::optional<WorkArea>> primary_monitor_work_area() override {
        if (auto f = enter("primary_monitor_work_area")) return *f;
        return primary;
    }
    Result<double> scale_factor() override {
        if (auto f = enter("scale_factor")) return *f;
        return scale;
    }
    Result<Size> outer_size() override {
        if (auto f = enter("outer_size")) return *f;
        return Size{inner.width + frame.width, inner.height + frame.height};
    }
    Result<Size> inner_size() override {
        if (auto f = enter("inner_size")) return *f;
        return inner;
    }
    Result<Position> outer_position() override {
        if (auto f = enter("outer_position")) return *f;
        return position;
    }
    Result<void> set_inner_size(Size physical) override {
        if (auto f = enter("set_inner_size")) return *f;
        inner = physical;
        return {};
    }
    Result<void> set_inner_size_logical(Size logical) override {
        if (auto f = enter("set_inner_size_logical")) return *f;
        logical_inner = logical;
        return {};
    }
    Result<void> set_outer_position(Position physical) override {
        if (auto f = enter("set_outer_position")) return *f;
        position = physical;
        return {};
    }

private:
    std::optional<Failure> enter(const std::string& name) {
        calls.push_back(name);
        if (name == fail_name_ && ++seen_[name] == fail_occurrence_) return tallyfox_lib::fail(tallyfox_lib::FailureKind::Internal, failure_text(name));
        return std::nullopt;
    }

    std::string fail_name_;
    int fail_occurrence_ = 0;
    std::map<std::string, int> seen_;
};

}  // namespace tallyfox_test
