#pragma once
// What the end-to-end tests use to look at and drive the real program from
// outside: X window queries (xdotool, xwininfo, xprop), input through the X
// test extension (xdotool), screenshots (ImageMagick import), the clipboard
// (xclip); plain HTTP and WebDriver come from the shared support library.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/process.hpp"
#include "support/webdriver.hpp"

namespace tallyfox_e2e {

// Runs a shell command; its standard output.
std::string sh(const std::string& command);
std::string shell_quote(const std::string& s);

bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};
struct Extents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// Visible windows of `pid` of the program's own class whose title is exactly `title`.
std::vector<std::string> windows_of(int pid, const std::string& title);
// Every window whose WM_CLASS instance is `name`, visible or not.
std::vector<std::string> windows_of_class(const std::string& name);
std::optional<Rect> geometry(const std::string& window);  // absolute, client area
bool is_viewable(const std::string& window);
Extents frame_extents(const std::string& window);
Rect work_area();
std::string active_window();
// Moves the pointer to `at` ("x y", root coordinates) and clicks `button` there.
void click_at(const std::string& at, int button = 1);

void screenshot(const std::string& name);
std::string screenshot_dir();

// The CLIPBOARD selection through xclip: the targets its owner offers, one per
// line, and the bytes of one target (empty when there is no owner or no such target).
bool have_xclip();
std::string clipboard(const std::string& target);
// Width and height from a PNG's header; nothing when the bytes are not a PNG.
std::optional<std::pair<int, int>> png_size(const std::string& bytes);

// A picture as 8-bit grey levels, row by row.
struct GreyImage {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};
// The region `r` of a PNG file (or of the whole screen when `file` is empty),
// enlarged `repeat` times by repeating pixels (no smoothing), in grey levels.
std::optional<GreyImage> grey_region(const std::string& file, Rect r, int repeat = 1);
// How sharp a picture's edges are: the mean of the steepest 1 % of its
// gradient magnitudes (Sobel, grey levels 0-255). A drawing made at a
// smaller size and enlarged with smoothing spreads each edge over more
// pixels, and its steepest gradients fall with the enlargement.
double edge_sharpness(const GreyImage& image);

// The program started for automation (its page open to WebKit's inspector),
// with its data, cache and settings under `data` and `env` added to its
// environment, and WebKitWebDriver attached with a session on the page, which
// may take up to `session_limit` to open. Throws when no session opens.
struct AutomatedProgram {
    std::unique_ptr<tallyfox_test::Process> program;
    std::unique_ptr<tallyfox_test::Process> driver;
    std::unique_ptr<tallyfox_test::WebDriver> page;
};
AutomatedProgram start_automated(const std::string& exe, const std::filesystem::path& data,
                                 const std::map<std::string, std::string>& env,
                                 std::chrono::milliseconds session_limit);

// The shared test helpers under the names these tests use.
using tallyfox_test::free_port;
using tallyfox_test::http;
using tallyfox_test::HttpReply;
using tallyfox_test::Process;
using tallyfox_test::WebDriver;

}  // namespace tallyfox_e2e
