/*
 * The end-to-end helpers work by running shell commands through popen. sh returns a command's
 * standard output with its error stream discarded, and each X query builds a command line for
 * xdotool, xwininfo, xprop, xclip or ImageMagick, then reads the text back by splitting lines or
 * with regular expressions. Titles, class names, file paths and clipboard targets pass through
 * shell_quote first. start_automated picks free ports, then sets up the program, WebKitWebDriver
 * and a WebDriver session in that order. eventually polls a condition every 100 ms until a limit.
 */
#include "support/harness.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace tallyfox_e2e {

namespace json = boost::json;

std::string sh(const std::string& command) {
    std::string out;
    // A command that cannot be started yields an empty string, the same as one that prints
    // nothing, and pclose's exit status is not checked.
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

// Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

// The condition is checked before the deadline, so it can still succeed on a final check made up
// to 100 ms past the limit.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

namespace {

// Blank lines are dropped, so empty output gives an empty list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty()) out.push_back(l);
    }
    return out;
}

// Collects every signed integer in order: "= 1, 2, 30, 4" gives 1, 2, 30, 4.
std::vector<long> numbers(const std::string& text) {
    std::vector<long> out;
    static const std::regex number("-?[0-9]+");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
         it != std::sregex_iterator(); ++it) {
        out.push_back(std::stol(it->str()));
    }
    return out;
}

}  // namespace

std::vector<std::string> windows_of(int pid, const std::string& title) {
    auto found = lines(sh("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                          " --name " + shell_quote("^" + title + "$")));
    // The tray icon carries the same title; it has the tray's own class.
    const auto icons = windows_of_class("main-tray");
    // Drops any window that also belongs to the "main-tray" class.
    std::erase_if(found, [&](const std::string& w) {
        return std::find(icons.begin(), icons.end(), w) != icons.end();
    });
    return found;
}

std::vector<std::string> windows_of_class(const std::string& name) {
    return lines(sh("xdotool search --classname " + shell_quote("^" + name + "$")));
}

std::optional<Rect> geometry(const std::string& window) {
    const std::string info = sh("xwininfo -id " + window);
    auto field = [&](const std::string& key) -> std::optional<int> {
        std::smatch m;
        // For example, "Width: 630" yields 630 for the key "Width".
        if (std::regex_search(info, m, std::regex(key + ":\\s+(-?[0-9]+)"))) {
            return std::stoi(m[1]);
        }
        return std::nullopt;
    };
    auto x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
    auto w = field("Width"), h = field("Height");
    // Any missing field, as with an unknown id and empty output, gives no rectangle.
    if (!x || !y || !w || !h) return std::nullopt;
    return Rect{*x, *y, *w, *h};
}

bool is_viewable(const std::string& window) {
    return sh("xwininfo -id " + window).find("Map State: IsViewable") != std::string::npos;
}

Extents frame_extents(const std::string& window) {
    auto n = numbers(sh("xprop -id " + window + " _NET_FRAME_EXTENTS"));
    // Only the last four numbers are taken, in the left, right, top, bottom order of
    // _NET_FRAME_EXTENTS; fewer than four give zero extents.
    if (n.size() < 4) return {};
    return Extents{int(n[n.size() - 4]), int(n[n.size() - 3]), int(n[n.size() - 2]),
                   int(n[n.size() - 1])};
}

Rect work_area() {
    auto n = numbers(sh("xprop -root _NET_WORKAREA"));
    if (n.size() < 4) return {};
    // _NET_WORKAREA lists x, y, width and height for each desktop; the first four numbers are the
    // first desktop's.
    return Rect{int(n[0]), int(n[1]), int(n[2]), int(n[3])};
}

std::string active_window() {
    // xprop prints the id in hex ("window id # 0x60000e"); read it as such.
    const std::string text = sh("xprop -root _NET_ACTIVE_WINDOW");
    std::smatch m;
    if (std::regex_search(text, m, std::regex("0x[0-9a-fA-F]+"))) {
        // Converts to decimal so it compares equal to the ids xdotool search prints: 0x60000e
        // becomes 6291470.
        return std::to_string(std::stoul(m.str(), nullptr, 16));
    }
    return {};
}

void click_at(const std::string& at, int button) {
    const std::string click = " click " + std::to_string(button);
    // mousemove --sync waits for the pointer to move, which it never does when it
    // is already there (xdotool gives up after 15 s).
    const auto xy = numbers(at);
    // For "100 200" this checks for the prefix "x:100 y:200 "; the trailing space keeps y:2000
    // from matching.
    if (xy.size() == 2 && sh("xdotool getmouselocation")
                              .starts_with("x:" + std::to_string(xy[0]) + " y:" +
                                           std::to_string(xy[1]) + " ")) {
        sh("xdotool" + click);
    } else {
        sh("xdotool mousemove --sync " + at + click);
    }
}

std::string screenshot_dir() {
    const char* dir = std::getenv("TALLYFOX_E2E_SHOTS");
    // An empty TALLYFOX_E2E_SHOTS counts as unset.
    std::string d = dir && *dir ? dir : "e2e-screenshots";
    std::filesystem::create_directories(d);
    return d;
}

void screenshot(const std::string& name) {
    sh("import -window root " + shell_quote(screenshot_dir() + "/" + name + ".png"));
}

bool have_xclip() { return !sh("command -v xclip").empty(); }

std::string clipboard(const std::string& target) {
    return sh("xclip -selection clipboard -t " + shell_quote(target) + " -o");
}

std::optional<GreyImage> grey_region(const std::string& file, Rect r, int repeat) {
    // Nonpositive sizes or a repeat below 1 return nothing before any command runs.
    if (r.width <= 0 || r.height <= 0 || repeat < 1) return std::nullopt;
    const std::string geometry = std::to_string(r.width) + "x" + std::to_string(r.height) + "+" +
                                 std::to_string(r.x) + "+" + std::to_string(r.y);
    const std::string source = file.empty() ? "import -window root png:-" : "cat " + shell_quote(file);
    const std::string bytes =
        sh(source + " | convert png:- -crop " + geometry + " +repage -filter point -resize " +
           std::to_string(repeat * 100) + "% -colorspace Gray -depth 8 gray:-");
    GreyImage image{r.width * repeat, r.height * repeat, {}};
    // A 10x5 region at repeat 3 must give exactly 30×15 = 450 bytes; any other count, such as from
    // a failed convert, gives nothing.
    if (bytes.size() != static_cast<std::size_t>(image.width) * image.height) return std::nullopt;
    image.pixels.assign(bytes.begin(), bytes.end());
    return image;
}

double edge_sharpness(const GreyImage& image) {
    const int w = image.width, h = image.height;
    // The 3x3 Sobel window needs a one-pixel border, so the outer rows and columns are skipped and
    // images under 3x3 score 0.
    if (w < 3 || h < 3) return 0;
    auto at = [&](int x, int y) { return static_cast<double>(image.pixels[y * w + x]); };
    std::vector<double> magnitudes;
    magnitudes.reserve(static_cast<std::size_t>(w) * h);
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            const double gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1)) -
                              (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
            const double gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) -
                              (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
            magnitudes.push_back(std::sqrt(gx * gx + gy * gy));
        }
    }
    // The steepest 1 %, at least one: a 102x102 image gives 100×100 magnitudes and top = 100.
    const std::size_t top = std::max<std::size_t>(1, magnitudes.size() / 100);
    // With std::greater, the top largest magnitudes end up in the first top slots in no particular
    // order, which is all the mean needs.
    std::nth_element(magnitudes.begin(), magnitudes.begin() + static_cast<long>(top),
                     magnitudes.end(), std::greater<>());
    double sum = 0;
    for (std::size_t i = 0; i < top; ++i) sum += magnitudes[i];
    return sum / static_cast<double>(top);
}

std::optional<std::pair<int, int>> png_size(const std::string& bytes) {
    // Signature, then the IHDR chunk first: length, type, width, height (big-endian).
    static const std::string signature("\x89PNG\r\n\x1a\n", 8);
    // 24 bytes covers the 8-byte signature, the 4-byte chunk length, the "IHDR" type and the two
    // 4-byte dimensions.
    if (bytes.size() < 24 || bytes.compare(0, 8, signature) != 0 ||
        bytes.compare(12, 4, "IHDR") != 0) {
        return std::nullopt;
    }
    auto be32 = [&](size_t at) {
        int v = 0;
        // Big-endian: the bytes 00 00 02 76 give 630.
        for (size_t i = at; i < at + 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
        return v;
    };
    return std::pair{be32(16), be32(20)};
}

AutomatedProgram start_automated(const std::string& exe, const std::filesystem::path& data,
                                 const std::map<std::string, std::string>& env,
                                 std::chrono::milliseconds session_limit) {
    // The inspector port goes to the program through WEBKIT_INSPECTOR_SERVER and to
    // WebKitWebDriver through --target, which links the two.
    const int inspector = free_port();
    std::map<std::string, std::string> full{{"XDG_DATA_HOME", data.string()},
                                            {"XDG_CACHE_HOME", (data / "cache").string()},
                                            {"XDG_CONFIG_HOME", (data / "config").string()},
                                            {"TALLYFOX_AUTOMATION", "1"},
                                            {"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector)}};
    // Entries in env replace the defaults of the same name, including the XDG directories.
    for (const auto& [name, value] : env) full[name] = value;
    AutomatedProgram started;
    started.program = std::make_unique<Process>(std::vector<std::string>{exe}, full);
    const int port = free_port();
    started.driver = std::make_unique<Process>(
        std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port),
                                 "--target=127.0.0.1:" + std::to_string(inspector)},
        std::map<std::string, std::string>{});
    started.page = std::make_unique<WebDriver>(port, session_limit);
    // Throwing destroys started, which releases the program and driver Process objects already
    // created.
    if (!started.page->ok()) throw std::runtime_error("no WebDriver session: " + started.page->error());
    return started;
}

}  // namespace tallyfox_e2e
