// The real program in a real X session (see xsession.sh) against the game
// client simulator: placement, the embedded page reaching the core, closing
// to hide, the page bringing the window back at the end of a game, the share
// picture reaching the clipboard, the tray, and the exit status of "退出".
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "support/harness.hpp"
#include "support/simulator.hpp"
#include "support/temp_dir.hpp"

namespace tallyfox_e2e {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using tallyfox_test::Simulator;
using tallyfox_test::SimulatorOptions;
using tallyfox_test::TempDir;

int gdk_scale() {
    const char* s = std::getenv("GDK_SCALE");
    return s && std::atoi(s) > 0 ? std::atoi(s) : 1;
}

// The simulator as these tests have always run it: its timeline at its own
// pace, held in `phase` until a test moves it.
SimulatorOptions held_in(const std::string& phase, int history_lag = 0) {
    SimulatorOptions o;
    o.hold = phase;
    o.speed = 1;
    o.history_lag = history_lag;
    return o;
}

std::vector<std::string> requested_paths(Simulator& sim) {
    std::vector<std::string> out;
    for (const auto& r : sim.requests()) out.push_back(r.path);
    return out;
}

class ProgramTest : public ::testing::Test {
protected:
    void start_program(const fs::path& ca, bool automation) {
        data_dir_ = std::make_unique<TempDir>("tallyfox-e2e-data");
        data_ = data_dir_->path();
        inspector_port_ = free_port();
        // GLib reads the download folder from user-dirs.dirs in the config folder.
        fs::create_directories(data_ / "config");
        std::ofstream(data_ / "config" / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"" << (data_ / "downloads").string() << "\"\n";
        std::map<std::string, std::string> env{
            {"XDG_DATA_HOME", data_.string()},
            {"XDG_CACHE_HOME", (data_ / "cache").string()},
            {"XDG_CONFIG_HOME", (data_ / "config").string()},
            {"TALLYFOX_CLIENT_CA", ca.string()},
        };
        env.insert(extra_env_.begin(), extra_env_.end());
        if (automation) {
            env["TALLYFOX_AUTOMATION"] = "1";
            env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector_port_);
        }
        program_env_ = env;
        program_ = std::make_unique<Process>(std::vector<std::string>{TALLYFOX_EXE}, env);
        // The tray icon carries the same title, and for a moment after it
        // appears it may not yet be known by its class: the main window is
        // the one at least 420 px wide.
        ASSERT_TRUE(eventually([&] {
            for (const auto& w : windows_of(program_->pid(), "Tallyfox")) {
                if (geometry(w).value_or(Rect{}).width >= 420) {
                    window_ = w;
                    return true;
                }
            }
            return false;
        })) << "no window appeared";
    }

    // WebKit's WebDriver, attached to a program started with automation.
    void attach_driver() {
        const int port = free_port();
        driver_ = std::make_unique<Process>(
            std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port),
                                     "--target=127.0.0.1:" + std::to_string(inspector_port_)},
            std::map<std::string, std::string>{});
        page_ = std::make_unique<WebDriver>(port);
        ASSERT_TRUE(page_->ok()) << page_->error();
    }

    // A page expression's value as text; empty when it cannot be read.
    std::string page_script(const std::string& expression) {
        auto v = page_->execute("return String(" + expression + ");");
        return v && v->is_string() ? std::string(v->as_string()) : std::string();
    }

    // The window's frame against the work area, in X (physical) pixels.
    struct Placement {
        Rect client;
        int right_gap, top_gap;
    };
    Placement placement() {
        auto client = geometry(window_).value_or(Rect{});
        auto frame = frame_extents(window_);
        auto area = work_area();
        return Placement{client,
                         (area.x + area.width) - (client.x + client.width + frame.right),
                         (client.y - frame.top) - area.y};
    }

    void TearDown() override {
        page_.reset();
        driver_.reset();
        if (program_) {
            program_->terminate();
            program_->wait_for(10s);
        }
        data_dir_.reset();
    }

    // The centre of the tray icon, in root coordinates ("x y" for xdotool).
    std::optional<std::string> tray_icon_center(std::string* icon_window = nullptr) {
        std::string icon;
        const bool found = eventually([&] {
            // GtkStatusIcon names its docked window after the tray's id.
            for (const auto& w : windows_of_class("main-tray")) {
                auto g = geometry(w);
                if (g && is_viewable(w) && g->width <= 64 && g->height <= 64) {
                    icon = w;
                    return true;
                }
            }
            return false;
        });
        if (!found) return std::nullopt;
        if (icon_window) *icon_window = icon;
        const auto g = *geometry(icon);
        return std::to_string(g.x + g.width / 2) + " " + std::to_string(g.y + g.height / 2);
    }

    int client_height() { return geometry(window_).value_or(Rect{}).height; }

    void close_window() {
        // Alt+F4 through the window manager: a real close request.
        sh("xdotool windowactivate --sync " + window_ + " key --clearmodifiers alt+F4");
    }

    std::map<std::string, std::string> extra_env_;
    std::map<std::string, std::string> program_env_;  // of the last start_program
    std::unique_ptr<TempDir> data_dir_;
    fs::path data_;
    int inspector_port_ = 0;
    std::unique_ptr<Process> program_;
    std::unique_ptr<Process> driver_;
    std::unique_ptr<WebDriver> page_;
    std::string window_;
};

TEST_F(ProgramTest, SitsInTheTopRightCornerOfTheWorkArea) {
    start_program("/nonexistent-ca.pem", false);
    const int s = gdk_scale();
    Placement p;
    const bool placed = eventually([&] {
        p = placement();
        return p.client.width == 420 * s && p.right_gap == 12 * s && p.top_gap == 12 * s;
    });
    screenshot(s == 1 ? "placement" : "placement-scale" + std::to_string(s));
    EXPECT_TRUE(placed) << "client " << p.client.width << "x" << p.client.height << " at "
                        << p.client.x << "," << p.client.y << "; right gap " << p.right_gap
                        << ", top gap " << p.top_gap;
    EXPECT_EQ(p.client.width, 420 * s);
    EXPECT_EQ(p.client.height, 420 * s);
}

TEST_F(ProgramTest, ShowsTheSummonerHidesOnCloseAndReturnsAtEndOfGame) {
    Simulator sim(held_in("Lobby"));
    start_program(sim.ca_path(), true);

    ASSERT_NO_FATAL_FAILURE(attach_driver());
    WebDriver& page = *page_;

    // Served from memory under the page's own origin.
    EXPECT_TRUE(page.url().value_or("").starts_with("tallyfox://app/")) << page.url().value_or("");
    std::string text;
    const bool shown = eventually([&] {
        auto v = page.execute("return document.body.innerText;");
        text = v && v->is_string() ? std::string(v->as_string()) : "";
        return text.find("夜半听风") != std::string::npos;
    }, 40s);
    screenshot("status-page");
    EXPECT_TRUE(shown) << "page text: " << text;

    // The page draws in software, and the window process loads no GL driver
    // for it (with Mesa: llvmpipe and LLVM, some 50 MB).
    std::ifstream maps_file("/proc/" + std::to_string(program_->pid()) + "/maps");
    const std::string maps((std::istreambuf_iterator<char>(maps_file)), {});
    EXPECT_FALSE(maps.empty());
    EXPECT_EQ(maps.find("/dri/"), std::string::npos) << "a GL driver is loaded";
    EXPECT_EQ(maps.find("libLLVM"), std::string::npos) << "LLVM is loaded";

    // Other places are refused: neither the page nor a new window goes there.
    page.execute("window.open('https://example.com/', '_blank'); location.href = "
                 "'https://example.com/'; return null;");
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(page.url().value_or("").starts_with("tallyfox://app/")) << page.url().value_or("");
    EXPECT_EQ(windows_of(program_->pid(), "Tallyfox").size(), 1u);

    // A picture handed over for download lands in the download folder; a
    // second one of the same name does not overwrite the first.
    const std::string download =
        "const a = document.createElement('a');"
        "a.href = URL.createObjectURL(new Blob(['png'], {type: 'image/png'}));"
        "a.download = '红包局结算-1700000000000.png'; document.body.appendChild(a); a.click();"
        "a.remove(); return null;";
    page.execute(download);
    const fs::path first = data_ / "downloads" / "红包局结算-1700000000000.png";
    EXPECT_TRUE(eventually([&] { return fs::exists(first); })) << "no download";
    page.execute(download);
    EXPECT_TRUE(eventually([&] {
        return fs::exists(data_ / "downloads" / "红包局结算-1700000000000 (1).png");
    })) << "the second download did not get a name of its own";

    close_window();
    EXPECT_TRUE(eventually([&] { return !is_viewable(window_); })) << "close did not hide";
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(program_->running()) << "closing ended the program";
    screenshot("hidden");

    sim.set_phase("EndOfGame", false);
    EXPECT_TRUE(eventually([&] { return is_viewable(window_); }, 40s))
        << "the page did not bring the window back";
    std::this_thread::sleep_for(2s);
    screenshot("end-of-game");
}

// A result page that opened by itself closes when the next game starts; the
// window then goes back to the status page's height, also when that happens
// while the window is closed to the tray. (A non-resizable GTK window follows
// its content's natural size, which for a web view is the page's height: the
// window could grow but never shrink.)
TEST_F(ProgramTest, ReturnsToTheStatusHeightWhenAResultCloses) {
    Simulator sim(held_in("Lobby"));
    start_program(sim.ca_path(), true);
    const int s = gdk_scale();
    ASSERT_NO_FATAL_FAILURE(attach_driver());
    auto page_name = [&] { return page_script("document.querySelector('.app')?.dataset.page"); };

    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "closed to the tray" : "shown");
        // Each pass is a new game: going back before the end starts the next one.
        sim.set_phase("EndOfGame", false);
        ASSERT_TRUE(eventually([&] { return client_height() > 420 * s; }, 40s))
            << "the result page did not open; height " << client_height();
        const auto tall = placement();
        if (hidden) {
            close_window();
            ASSERT_TRUE(eventually([&] { return !is_viewable(window_); }));
            // Closed to the tray, the page knows it is not on show and its
            // decorations stand still.
            EXPECT_TRUE(eventually([&] { return page_script("document.visibilityState") == "hidden"; }))
                << page_script("document.visibilityState");
            EXPECT_EQ(page_script("document.documentElement.dataset.motion"), "off");
        }

        sim.set_phase("Matchmaking", false);
        ASSERT_TRUE(eventually([&] { return page_name() == "status"; }, 40s)) << page_name();
        if (hidden) {
            const auto center = tray_icon_center();
            ASSERT_TRUE(center) << "no tray icon";
            click_at(*center);
            ASSERT_TRUE(eventually([&] { return is_viewable(window_); }));
            EXPECT_TRUE(eventually([&] { return page_script("document.documentElement.dataset.motion") == "on"; }));
        }
        Placement p;
        EXPECT_TRUE(eventually([&] {
            p = placement();
            return p.client.height == 420 * s;
        })) << "height " << p.client.height;
        // The window kept its place; only its height changed.
        EXPECT_EQ(p.client.x, tall.client.x);
        EXPECT_EQ(p.client.y, tall.client.y);
        screenshot(hidden ? "status-after-result-hidden" : "status-after-result");
    }
}

// The result page's "share picture" button, pressed with the pointer through X
// as a user would: a PNG of the share area at twice its CSS size, inside a
// margin of the page's background, lands on the CLIPBOARD selection, ready to
// paste into a chat program. Its edges are as sharp as the screen's own
// drawing of the same area brought to the same scale: a drawing made at the
// CSS size and enlarged would be about half as steep. The time from the press
// to the "copied" label and the sharpness figures are printed.
TEST_F(ProgramTest, SharePictureGoesToTheClipboard) {
    ASSERT_TRUE(have_xclip()) << "xclip is missing (scripts/install-deps.sh)";
    Simulator sim(held_in("Lobby"));
    start_program(sim.ca_path(), true);
    ASSERT_NO_FATAL_FAILURE(attach_driver());
    WebDriver& page = *page_;
    const std::string copied = "图片已复制，可粘贴到聊天";

    sim.set_phase("EndOfGame", false);
    ASSERT_TRUE(eventually([&] {
        return page_script("document.querySelector('.app')?.dataset.page") == "result" &&
               page_script("!!document.querySelector('.btn-share')") == "true";
    }, 40s)) << "no result page with a share button";
    EXPECT_EQ(clipboard("TARGETS").find("image/png"), std::string::npos)
        << "a picture was on the clipboard before the press";

    // The button in view and the window in front, then where both boxes are in
    // CSS pixels, with the scale that turns them into X pixels.
    sh("xdotool windowactivate --sync " + window_);
    std::this_thread::sleep_for(500ms);
    auto boxes = page.execute(
        "const b = document.querySelector('.btn-share');"
        "b.scrollIntoView({block: 'nearest'});"
        "const r = b.getBoundingClientRect();"
        "const a = document.querySelector('.share-area').getBoundingClientRect();"
        "return [r.left, r.top, r.width, r.height, a.width, a.height,"
        "        window.devicePixelRatio, window.innerWidth, window.innerHeight];");
    ASSERT_TRUE(boxes && boxes->is_array() && boxes->as_array().size() == 9);
    std::vector<double> n;
    for (const auto& x : boxes->as_array()) n.push_back(x.to_number<double>());
    const double button_x = n[0], button_y = n[1], button_w = n[2], button_h = n[3];
    const double area_w = n[4], area_h = n[5], dpr = n[6], view_w = n[7], view_h = n[8];
    ASSERT_LE(button_y + button_h, view_h) << "the button is below the window's bottom";
    const Rect client = geometry(window_).value_or(Rect{});
    // The web view fills the window's client area.
    ASSERT_NEAR(view_w * dpr, client.width, 1.0);

    const int x = client.x + static_cast<int>((button_x + button_w / 2) * dpr);
    const int y = client.y + static_cast<int>((button_y + button_h / 2) * dpr);
    // One press; the label it ends on, and the time from the press reaching the
    // button to the label reading "copied", from the page's own clock.
    const std::string busy = "生成中...";
    auto press = [&](const std::string& shot, std::string* ms) {
        page.execute(
            "const b = document.querySelector('.btn-share'); const t = window.__share = {};"
            "b.addEventListener('click', () => { t.click = performance.now(); },"
            "                   {capture: true, once: true});"
            "new MutationObserver((_, o) => {"
            "  if (b.textContent === '" + busy + "') t.busy = true;"
            "  else if (t.busy && b.textContent === '" + copied + "') {"
            "    t.copied = performance.now(); o.disconnect(); }"
            "}).observe(b, {childList: true, characterData: true, subtree: true});"
            "return null;");
        click_at(std::to_string(x) + " " + std::to_string(y));
        std::string label;
        eventually([&] {
            // The label after the mark: the mark may be set between two reads.
            const bool marked = page_script("window.__share.copied !== undefined") == "true";
            label = page_script("document.querySelector('.btn-share').textContent");
            return marked || label == "已发起图片下载，请查看下载目录" || label == "图片生成失败，请重试";
        }, 30s);
        screenshot(shot);
        *ms = page_script("Math.round(window.__share.copied - window.__share.click)");
        return label;
    };

    // The four-friend game's mode, chosen outside the area, is named inside it.
    EXPECT_NE(page_script("document.querySelector('.share-area').innerText").find("组队 2v2"),
              std::string::npos);

    const std::string scale = gdk_scale() == 1 ? "" : "-scale" + std::to_string(gdk_scale());
    std::string first_ms;
    ASSERT_EQ(press("share-picture-copied" + scale, &first_ms), copied);
    const std::string targets = clipboard("TARGETS");
    EXPECT_NE(targets.find("image/png"), std::string::npos) << "targets: " << targets;
    EXPECT_NE(targets.find("text/uri-list"), std::string::npos) << "targets: " << targets;
    const std::string png = clipboard("image/png");
    const auto size = png_size(png);
    ASSERT_TRUE(size) << "not a PNG (" << png.size() << " bytes)";
    // The same picture as a file, for the programs that take files: one of
    // our own folder, named by us, with the very bytes.
    std::string uris = clipboard("text/uri-list");
    while (!uris.empty() && (uris.back() == '\n' || uris.back() == '\r')) uris.pop_back();
    ASSERT_TRUE(uris.starts_with("file:///") && uris.find('\n') == std::string::npos) << uris;
    const std::string dropped = sh("python3 -c 'import sys, urllib.parse; "
                                   "print(urllib.parse.unquote(sys.argv[1][7:]), end=\"\")' " + shell_quote(uris));
    EXPECT_NE(dropped.find("/com.quillon.tallyfox/pictures/红包局结算-"), std::string::npos) << dropped;
    {
        std::ifstream in(dropped, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(bytes == png) << dropped << " holds " << bytes.size() << " bytes, the clipboard " << png.size();
    }
    const int margin = 2 * 12;  // picture pixels of background around the area
    EXPECT_NEAR(size->first, 2 * area_w + 2 * margin, 1.0) << "share area " << area_w << " CSS px wide";
    EXPECT_NEAR(size->second, 2 * area_h + 2 * margin, 1.0) << "share area " << area_h << " CSS px high";
    // Something was drawn: a picture of one flat colour compresses to a few
    // hundred bytes and has a single colour.
    EXPECT_GT(png.size(), 8000u);
    const fs::path copy = fs::path(screenshot_dir()) / ("share-picture-clipboard" + scale + ".png");
    std::ofstream(copy, std::ios::binary) << png;
    const std::string colours = sh("identify -format %k " + shell_quote(copy.string()));
    EXPECT_GT(std::atoi(colours.c_str()), 50) << "colours: " << colours;
    // The margin is the page's background, on all four corners.
    for (const auto& [cx, cy] : {std::pair{0, 0}, {size->first - 1, 0}, {0, size->second - 1},
                                 {size->first - 1, size->second - 1}}) {
        EXPECT_EQ(sh("convert " + shell_quote(copy.string()) + " -format '%[hex:p{" +
                     std::to_string(cx) + "," + std::to_string(cy) + "}]' info:")
                      .substr(0, 6),  // RGB, without the alpha that may follow
                  "0A0E1A")
            << "corner " << cx << "," << cy;
    }

    // The part of the area on screen, from the screen and from the picture.
    auto area_box = page.execute(
        "const a = document.querySelector('.share-area').getBoundingClientRect();"
        "return [a.left, a.top, a.width, a.height];");
    ASSERT_TRUE(area_box && area_box->is_array() && area_box->as_array().size() == 4);
    std::vector<double> a;
    for (const auto& v : area_box->as_array()) a.push_back(v.to_number<double>());
    const double top = std::max(0.0, a[1]), bottom = std::min(view_h, a[1] + a[3]);
    ASSERT_GT(bottom - top, 100) << "too little of the share area is on screen";
    const int s = static_cast<int>(std::lround(dpr));
    // Whole CSS pixels inside the visible part, so both crops cover the same content.
    const int css_x = static_cast<int>(std::ceil(a[0])), css_y = static_cast<int>(std::ceil(top));
    const int css_w = static_cast<int>(std::floor(a[0] + a[2])) - css_x;
    const int css_h = static_cast<int>(std::floor(bottom)) - css_y;
    const auto on_screen = grey_region(
        "", Rect{client.x + css_x * s, client.y + css_y * s, css_w * s, css_h * s}, 2 / s);
    const auto in_picture = grey_region(
        copy.string(), Rect{margin + static_cast<int>(std::lround((css_x - a[0]) * 2)),
                            margin + static_cast<int>(std::lround((css_y - a[1]) * 2)), css_w * 2,
                            css_h * 2});
    ASSERT_TRUE(on_screen && in_picture);
    const double screen_sharpness = edge_sharpness(*on_screen);
    const double picture_sharpness = edge_sharpness(*in_picture);
    std::cout << "edge sharpness at scale " << s << ": picture " << picture_sharpness
              << ", screen " << screen_sharpness << " (" << css_w << "x" << css_h
              << " CSS px compared)\n";
    RecordProperty("picture_edge_sharpness", std::to_string(picture_sharpness));
    RecordProperty("screen_edge_sharpness", std::to_string(screen_sharpness));
    EXPECT_GT(screen_sharpness, 100) << "the screen's crop shows no text";
    EXPECT_GE(picture_sharpness, 0.85 * screen_sharpness);

    // Again, with the capture code already loaded.
    std::string second_ms;
    EXPECT_EQ(press("share-picture-copied-again" + scale, &second_ms), copied);
    std::cout << "share picture: " << first_ms << " ms for the first press (loads the capture "
              << "code), " << second_ms << " ms for the next, from the press to \"" << copied
              << "\"\n";
    RecordProperty("share_picture_first_ms", first_ms);
    RecordProperty("share_picture_next_ms", second_ms);
}

// "保存图片": the system's save dialog opens in the Downloads folder with our
// name for the picture; accepting writes the picture there, cancelling writes
// nothing and says nothing.
TEST_F(ProgramTest, SavePictureWritesWhereTheDialogSays) {
    Simulator sim(held_in("Lobby"));
    start_program(sim.ca_path(), true);
    ASSERT_NO_FATAL_FAILURE(attach_driver());
    sim.set_phase("EndOfGame", false);
    ASSERT_TRUE(eventually([&] { return page_script("!!document.querySelector('.btn-save')") == "true"; }, 40s))
        << "no result page with a save button";
    const fs::path downloads = data_ / "downloads";
    auto saved_files = [&] {
        std::vector<fs::path> out;
        std::error_code ec;
        for (fs::directory_iterator it(downloads, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
        return out;
    };
    auto dialog = [&] { return sh("xdotool search --onlyvisible --name '^保存图片$' 2>/dev/null | head -n 1"); };
    const std::string label = "document.querySelector('.btn-share').textContent";

    page_script("document.querySelector('.btn-save').click()");
    std::string shown;
    ASSERT_TRUE(eventually([&] { return !(shown = dialog()).empty(); }, 30s)) << "no save dialog";
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    std::this_thread::sleep_for(500ms);
    screenshot("save-picture-dialog");
    sh("xdotool windowactivate --sync " + shown + " key --clearmodifiers Return");
    ASSERT_TRUE(eventually([&] { return page_script(label).starts_with("图片已保存："); }, 20s))
        << page_script(label);
    const auto files = saved_files();
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_TRUE(name.starts_with("红包局结算-") && name.ends_with(".png")) << name;
    EXPECT_EQ(page_script(label), "图片已保存：" + name);
    std::ifstream in(files[0], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(png_size(bytes)) << "not a PNG: " << bytes.size() << " bytes";

    // Cancelled: nothing more in the folder, and the button back to its label.
    ASSERT_TRUE(eventually([&] { return page_script(label) == "📸 复制截图到剪贴板"; }, 10s));
    page_script("document.querySelector('.btn-save').click()");
    ASSERT_TRUE(eventually([&] { return !(shown = dialog()).empty(); }, 30s)) << "no second save dialog";
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    std::this_thread::sleep_for(500ms);
    sh("xdotool windowactivate --sync " + shown + " key --clearmodifiers Escape");
    ASSERT_TRUE(eventually([&] { return dialog().empty(); }, 10s)) << "the dialog stayed";
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(page_script(label), "📸 复制截图到剪贴板");
    EXPECT_EQ(saved_files().size(), 1u);
}

// The keyboard alone, with real key presses through X: on every page Tab
// visits each control in order and comes round again without a stop on
// nothing, each focused control shows its ring whole (not cut by a scrolling
// box), arrows move the rule choice with its ring, Esc goes back, and after
// each change of page and after Enter on the share button the focus is on a
// control a user would reach for next.
TEST_F(ProgramTest, TheKeyboardReachesEveryControlOnEveryPage) {
    Simulator sim(held_in("Lobby"));
    start_program(sim.ca_path(), true);
    ASSERT_NO_FATAL_FAILURE(attach_driver());
    ASSERT_TRUE(eventually([&] { return page_script("document.body.innerText").find("夜半听风") != std::string::npos; }, 40s));
    sh("xdotool windowactivate --sync " + window_);
    std::this_thread::sleep_for(500ms);

    // The focused control: a short name, whether its ring (on a rule, the
    // rule's item) is drawn, and whether any scrolling box around it cuts the ring.
    const std::string describe =
        "const el = document.activeElement;"
        "if (!el || el === document.body || !el.closest('.app')) return 'nothing';"
        "const name = el.type === 'radio' ? 'radio:' + el.value"
        "  : (el.dataset.focus || el.textContent.trim().slice(0, 12));"
        "const ring = el.type === 'radio' ? el.closest('.rule-item') : el;"
        "const st = getComputedStyle(ring);"
        "const width = parseFloat(st.outlineWidth), reach = width + parseFloat(st.outlineOffset);"
        "const shown = st.outlineStyle !== 'none' && width >= 2;"
        "const r = ring.getBoundingClientRect();"
        "let cut = false;"
        "for (let a = ring.parentElement; a; a = a.parentElement) {"
        "  const o = getComputedStyle(a);"
        "  if (o.overflowX === 'visible' && o.overflowY === 'visible') continue;"
        "  const b = a.getBoundingClientRect();"
        "  const left = b.left + a.clientLeft, top = b.top + a.clientTop;"
        "  if (r.left - reach < left - 0.5 || r.right + reach > left + a.clientWidth + 0.5 ||"
        "      (r.top - reach < top - 0.5 && a.scrollTop === 0)) cut = true;"
        "}"
        "return name + (shown ? '' : ' [no ring]') + (cut ? ' [ring cut]' : '');";
    auto focused = [&] { return page_script("(() => {" + describe + "})()"); };
    auto key = [&](const std::string& k) {
        sh("xdotool key --clearmodifiers " + k);
        std::this_thread::sleep_for(250ms);
    };
    auto page_name = [&] { return page_script("document.querySelector('.app')?.dataset.page"); };
    // Tab `n` times; the names of the controls reached.
    auto tabs = [&](int n, const std::string& k = "Tab") {
        std::vector<std::string> seen;
        for (int i = 0; i < n; ++i) {
            key(k);
            seen.push_back(focused());
        }
        return seen;
    };
    using Names = std::vector<std::string>;

    // Status page: the four buttons, round and round.
    EXPECT_EQ(tabs(5), (Names{"last-game", "history", "ledger", "settings", "last-game"}));
    screenshot("keyboard-status");

    // Settings: the chosen rule first, then round through "返回".
    key("shift+Tab");
    ASSERT_EQ(focused(), "settings");
    key("Return");
    ASSERT_TRUE(eventually([&] { return page_name() == "settings"; }));
    EXPECT_EQ(focused(), "radio:classic");
    EXPECT_EQ(tabs(7), (Names{"组队 2v2", "个人战", "stake", "stake-save", "folder-choose", "back", "radio:classic"}));
    // Arrows move the choice, and the ring goes with it.
    key("Down");
    const std::string moved = focused();
    EXPECT_TRUE(moved.starts_with("radio:") && moved != "radio:classic") << moved;
    EXPECT_EQ(moved.find('['), std::string::npos) << moved;
    screenshot("keyboard-settings-arrow");
    key("Up");
    EXPECT_EQ(focused(), "radio:classic");
    // Esc: back on the status page, on the button that led away.
    key("Escape");
    ASSERT_TRUE(eventually([&] { return page_name() == "status"; }));
    EXPECT_EQ(focused(), "settings");

    // History: the list's first game, every game, then "返回", "账本" and round again.
    key("shift+Tab");
    key("shift+Tab");
    ASSERT_EQ(focused(), "history");
    key("Return");
    ASSERT_TRUE(eventually([&] { return focused().starts_with("game-"); }, 20s)) << focused();
    const std::string first_game = focused();
    const int games = std::stoi(page_script("document.querySelectorAll('.h-item').length"));
    ASSERT_GT(games, 1);
    const auto round = tabs(games + 2);
    EXPECT_EQ(round[games - 1], "back");
    EXPECT_EQ(round[games], "ledger");
    EXPECT_EQ(round[games + 1], first_game);
    for (const auto& name : round) EXPECT_EQ(name.find('['), std::string::npos) << name;
    screenshot("keyboard-history");

    // The first game (a red-envelope game) opens; the focus waits on its share button.
    const std::string opened = focused();
    key("Return");
    ASSERT_TRUE(eventually([&] { return page_name() == "result"; }, 20s));
    ASSERT_TRUE(eventually([&] { return focused() == "📸 复制截图到剪贴板"; })) << focused();
    // Round the result page: the save button, the settling button, "返回"
    // (its ring whole), the mode switch when there is one, the share button.
    Names expected{"back"};
    if (page_script("!!document.querySelector('.mode-toggle')") == "true") {
        expected.insert(expected.end(), {"组队 2v2", "个人战"});
    }
    expected.push_back("📸 复制截图到剪贴板");
    // The settling action (settle again, or settle a game stored without a
    // verdict) follows the share button: the round starts there.
    const std::string settle = page_script("document.querySelector('.settle-btn')?.textContent ?? ''");
    if (!settle.empty()) expected.insert(expected.begin(), settle);
    // The save button sits beside the share button, first of all after it.
    expected.insert(expected.begin(), "保存图片");
    const auto result_round = tabs(static_cast<int>(expected.size()));
    EXPECT_EQ(result_round, expected);
    screenshot("keyboard-result");
    // Enter on the share button: the focus stays on it through the capture.
    key("Return");
    ASSERT_TRUE(eventually([&] { return focused() == "图片已复制，可粘贴到聊天"; }, 20s)) << focused();
    screenshot("keyboard-result-shared");

    // Esc: the list again, on the game that was opened; Esc again: home.
    key("Escape");
    ASSERT_TRUE(eventually([&] { return page_name() == "history"; }));
    EXPECT_TRUE(eventually([&] { return focused() == opened; })) << focused() << " vs " << opened;
    key("Escape");
    ASSERT_TRUE(eventually([&] { return page_name() == "status"; }));
    EXPECT_EQ(focused(), "history");
}

// The client's match history lags behind the end of a game. In the first game
// after the program starts, its first entry is still the game before: that
// game is never shown nor stored as the one that ended; the page says the
// result is not ready, retries, and opens the game that ended once the history
// lists it.
// The match history lags the end of the game: the core records the game from
// the end-of-game stats block at once, the result opens without a word of
// error, and the game before is never taken for it.
TEST_F(ProgramTest, OpensTheEndedGameAtOnceWhileTheHistoryLags) {
    const int lag = 3;  // list requests that still lead with the game before
    Simulator sim(held_in("Lobby", lag));
    start_program(sim.ca_path(), true);
    ASSERT_NO_FATAL_FAILURE(attach_driver());
    auto page_name = [&] { return page_script("document.querySelector('.app')?.dataset.page"); };
    auto page_text = [&] { return page_script("document.body.innerText"); };
    ASSERT_TRUE(eventually([&] { return page_text().find("夜半听风") != std::string::npos; }, 40s))
        << page_text();

    const std::string previous_game = "/lol-match-history/v1/games/7401234567";
    sim.set_phase("EndOfGame", false);
    std::string text;
    const bool opened = eventually([&] {
        const std::string page = page_name();
        text = page_text();
        EXPECT_EQ(page_script("document.querySelector('.err') ? 'error' : ''"), "") << text;
        // Friends beside the user: 南城旧梦 in the game before, 白狐 in the one that ended.
        EXPECT_EQ(text.find("南城旧梦"), std::string::npos) << "the game before was shown";
        return page == "result";
    }, 30s);
    ASSERT_TRUE(opened) << "no result page; page text: " << text;
    screenshot("end-of-game-history-lagging");
    EXPECT_NE(text.find("白狐"), std::string::npos) << text;
    EXPECT_EQ(text.find("南城旧梦"), std::string::npos) << text;

    const auto paths = requested_paths(sim);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), previous_game), 0);
    // Built from the stats block: the history's copy of the game was not needed.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/lol-match-history/v1/games/7402000000"), 0);

    // Stored: the game that ended, and nothing else.
    std::ifstream file(data_ / "com.quillon.tallyfox" / "game_history.json");
    const std::string history((std::istreambuf_iterator<char>(file)), {});
    const auto stored = json::parse(history).as_object();
    EXPECT_EQ(stored.size(), 1u) << history;
    EXPECT_TRUE(stored.contains("7402000000")) << history;
}

// A client that misses one answer stays "connected" with a calm note, phase and
// page as they were; once the client is really gone the page says so. While
// events flow the phase is asked only by the core's slow heartbeat (30 s).
TEST_F(ProgramTest, StaysConnectedThroughASlowAnswerAndDisconnectsWhenTheClientIsGone) {
    Simulator sim(held_in("InProgress"));
    start_program(sim.ca_path(), true);
    ASSERT_NO_FATAL_FAILURE(attach_driver());
    auto read = [&](const std::string& selector) {
        return page_script("document.querySelector('" + selector + "')?.innerText ?? ''");
    };
    ASSERT_TRUE(eventually([&] { return read(".title") == "已连接" && read(".sub") == "游戏中"; }, 40s))
        << page_script("document.body.innerText");

    // One phase request answered after the request's 5 s limit: that cycle fails.
    sim.clear_requests();
    sim.set_fault({.path = "/lol-gameflow/v1/gameflow-phase", .kind = "delay", .ms = 6500, .times = 1});
    bool noted = false;
    bool left_connected = false;
    const bool recovered = eventually([&] {
        const std::string title = read(".title");
        const std::string sub = read(".sub");
        if (title != "已连接" || sub != "游戏中") left_connected = true;
        if (!noted && read(".slow-note") == "客户端响应较慢，正在重试…") {
            noted = true;
            screenshot("slow-client");
        }
        return noted && read(".slow-note").empty();
    }, 90s);
    EXPECT_TRUE(noted) << "no note that the client is slow";
    EXPECT_TRUE(recovered) << "the note stayed";
    EXPECT_FALSE(left_connected) << "the window left the connected state for one slow answer";
    int delayed = 0;
    for (const auto& r : sim.requests()) delayed += r.fault == "delay" ? 1 : 0;
    EXPECT_EQ(delayed, 1);

    // The client goes away: discovery fails and the page waits for it again.
    sim.close_client();
    std::string sub;
    ASSERT_TRUE(eventually([&] { return (sub = read(".sub")) == "等待连接英雄联盟"; }, 30s)) << sub;
    page_->execute("document.querySelector('.connection-details').open = true; return null;");
    std::this_thread::sleep_for(300ms);
    screenshot("client-gone");
    EXPECT_EQ(read(".connection-details-body .err-lead"),
              "没有找到正在运行的英雄联盟客户端，请打开并登录客户端；如果客户端已经打开，请以管理员身份重新打开助手。");
    // In this web view too, the sentence's lines end at its punctuation, never inside a word.
    std::string breaks_after = page_script(R"JS((() => {
        const e = document.querySelector('.connection-details-body .err-lead');
        const chars = [];
        const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode())
            for (let i = 0; i < n.data.length; i++) chars.push([n, i]);
        const top = ([n, i]) => { const r = document.createRange(); r.setStart(n, i); r.setEnd(n, i + 1);
                                  return Math.round(r.getBoundingClientRect().top); };
        let out = '';
        for (let k = 1; k < chars.length; k++)
            if (top(chars[k]) > top(chars[k - 1])) out += chars[k - 1][0].data[chars[k - 1][1]];
        return out;
    })())JS");
    EXPECT_FALSE(breaks_after.empty()) << "the sentence fits one line: the check shows nothing";
    for (const char* c : {"，", "；", "：", "。"}) {
        for (auto at = breaks_after.find(c); at != std::string::npos; at = breaks_after.find(c))
            breaks_after.erase(at, std::string(c).size());
    }
    EXPECT_EQ(breaks_after, "") << "lines broken after these characters";
    const std::string detail = page_script("document.querySelector('.connection-details-body .err-code')?.textContent");
    EXPECT_TRUE(detail.starts_with("所有检测方式均失败:\n")) << detail;
    EXPECT_EQ(std::count(detail.begin(), detail.end(), '\n'), 3) << detail;
}

TEST_F(ProgramTest, TrayBringsTheWindowBackAndQuitEndsWithZero) {
    start_program("/nonexistent-ca.pem", false);
    std::string icon;
    const auto center = tray_icon_center(&icon);
    ASSERT_TRUE(center) << "no tray icon";
    const std::string icon_center = *center;

    close_window();
    ASSERT_TRUE(eventually([&] { return !is_viewable(window_); }));

    // Left click: shown and focused.
    click_at(icon_center);
    EXPECT_TRUE(eventually([&] { return is_viewable(window_); })) << "left click did not show";
    EXPECT_TRUE(eventually([&] { return active_window() == window_; })) << "not focused";

    // Minimised, then a left click restores it.
    sh("xdotool windowminimize --sync " + window_);
    ASSERT_TRUE(eventually([&] { return !is_viewable(window_); }));
    click_at(icon_center);
    EXPECT_TRUE(eventually([&] { return is_viewable(window_); })) << "left click did not restore";

    // Right click opens the menu and leaves a hidden window hidden.
    close_window();
    ASSERT_TRUE(eventually([&] { return !is_viewable(window_); }));
    click_at(icon_center, 3);
    std::string menu;
    ASSERT_TRUE(eventually([&] {
        // The menu: another window of ours, a popup, neither the main window nor the icon.
        for (const auto& w : windows_of_class("tallyfox")) {
            if (w != window_ && w != icon && is_viewable(w)) {
                menu = w;
                return true;
            }
        }
        return false;
    })) << "no menu";
    screenshot("tray-menu");
    EXPECT_FALSE(is_viewable(window_));

    // "退出" is the second of the two items.
    const auto m = *geometry(menu);
    click_at(std::to_string(m.x + m.width / 2) + " " + std::to_string(m.y + m.height * 3 / 4));
    auto status = program_->wait_for(10s);
    ASSERT_TRUE(status) << "退出 did not end the program";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// Starting the program again (its desktop entry) while it runs hands over to
// the running copy: its window comes forward as from the tray, and the new
// copy ends with status 0 without a window or tray icon of its own.
TEST_F(ProgramTest, ASecondStartBringsTheRunningWindowForwardAndEnds) {
    start_program("/nonexistent-ca.pem", false);
    struct Case {
        const char* name;
        std::function<void()> put_away;
    };
    const std::vector<Case> cases = {
        {"hidden by its close button", [&] { close_window(); }},
        {"minimised", [&] { sh("xdotool windowminimize --sync " + window_); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.put_away();
        ASSERT_TRUE(eventually([&] { return !is_viewable(window_); }));
        Process second({TALLYFOX_EXE}, program_env_);
        const auto status = second.wait_for(20s);
        ASSERT_TRUE(status) << "the second start did not end";
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        EXPECT_TRUE(eventually([&] { return is_viewable(window_); })) << "not shown";
        EXPECT_TRUE(eventually([&] { return active_window() == window_; })) << "not focused";
        EXPECT_TRUE(program_->running()) << "the running copy ended";
    }
    screenshot("second-start");
    // One main window and one tray icon, both the first copy's.
    int main_windows = 0, icons = 0;
    for (const auto& w : windows_of_class("tallyfox"))
        if (is_viewable(w) && geometry(w).value_or(Rect{}).width >= 420) ++main_windows;
    for (const auto& w : windows_of_class("main-tray"))
        if (is_viewable(w)) ++icons;
    EXPECT_EQ(main_windows, 1);
    EXPECT_EQ(icons, 1);
}

// A copy that was killed leaves its files behind; they do not keep the next
// start from running.
TEST_F(ProgramTest, AStartAfterAKilledCopyRuns) {
    start_program("/nonexistent-ca.pem", false);
    ::kill(program_->pid(), SIGKILL);
    ASSERT_TRUE(program_->wait_for(10s));
    program_ = std::make_unique<Process>(std::vector<std::string>{TALLYFOX_EXE}, program_env_);
    ASSERT_TRUE(eventually([&] {
        for (const auto& w : windows_of(program_->pid(), "Tallyfox")) {
            if (geometry(w).value_or(Rect{}).width >= 420) {
                window_ = w;
                return true;
            }
        }
        return false;
    })) << "no window after the killed copy";
    // And it is the copy a later start reaches.
    close_window();
    ASSERT_TRUE(eventually([&] { return !is_viewable(window_); }));
    Process later({TALLYFOX_EXE}, program_env_);
    const auto status = later.wait_for(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(eventually([&] { return is_viewable(window_); }));
    EXPECT_TRUE(program_->running());
}

// Local calendar starts as the ledger counts them: the week from Monday 00:00.
struct PeriodStarts {
    std::int64_t week = 0, month = 0;
};
PeriodStarts period_starts(std::int64_t now_ms) {
    const std::time_t t = static_cast<std::time_t>(now_ms / 1000);
    std::tm now{};
    localtime_r(&t, &now);
    std::tm week = now;
    week.tm_hour = week.tm_min = week.tm_sec = 0;
    week.tm_isdst = -1;
    std::tm month = week;
    week.tm_mday -= (now.tm_wday + 6) % 7;
    month.tm_mday = 1;
    return {static_cast<std::int64_t>(std::mktime(&week)) * 1000,
            static_cast<std::int64_t>(std::mktime(&month)) * 1000};
}

// A stored game of the user and 白狐, who dealt far less damage and pays under
// every rule; without the friend only the user is flagged and it counts nowhere.
std::string seeded_game(std::int64_t id, std::int64_t timestamp, bool with_friend) {
    auto player = [](const std::string& name, int damage, bool is_friend, bool me, int floor) {
        return "{\"summonerName\":\"" + name + "\",\"championId\":1,\"damage\":" + std::to_string(damage) +
               ",\"damageTaken\":1000,\"goldEarned\":8000,\"kills\":1,\"deaths\":1,\"assists\":1,\"floor\":" +
               std::to_string(floor) + ",\"isFriend\":" + (is_friend ? "true" : "false") +
               ",\"isMe\":" + (me ? "true" : "false") + "}";
    };
    const std::string sid = std::to_string(id);
    return "\"" + sid + "\":{\"gameId\":" + sid + ",\"gameMode\":\"ARAM\",\"gameDuration\":900,\"timestamp\":" +
           std::to_string(timestamp) + ",\"players\":[" + player("夜半听风", 20000, true, true, 1) + "," +
           player("白狐", 1000, with_friend, false, 2) + "," + player("路人", 5000, false, false, 3) +
           "],\"hasAccurateFloors\":true}";
}

std::vector<std::string> split(const std::string& s, const std::string& sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + sep.size())
        out.push_back(s.substr(start, at - start));
    out.push_back(s.substr(start));
    return out;
}

// The ledger (账本) after games against the simulator and older stored games:
// the counts of each period match the losers the result pages named, a
// friend's game opens its result and back returns to the ledger, the CSV lands
// in the download folder and reads back with the names, and the picture is on
// the clipboard.
TEST_F(ProgramTest, LedgerCountsThePeriodsOpensGamesExportsAndCopies) {
    ASSERT_TRUE(have_xclip()) << "xclip is missing (scripts/install-deps.sh)";
    // A zone away from UTC, the same for the page and for this test's calendar.
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    extra_env_["TZ"] = "Asia/Shanghai";
    Simulator sim(held_in("Lobby"));
    start_program(sim.ca_path(), true);
    ASSERT_NO_FATAL_FAILURE(attach_driver());
    WebDriver& page = *page_;
    auto page_name = [&] { return page_script("document.querySelector('.app')?.dataset.page"); };

    using std::chrono::system_clock;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(system_clock::now().time_since_epoch()).count();
    const PeriodStarts starts = period_starts(now);
    const fs::path folder = data_ / "com.quillon.tallyfox";
    const fs::path history = folder / "game_history.json";
    fs::create_directories(folder);
    {
        std::ofstream(folder / "seed.tmp")
            << "{" << seeded_game(1001, starts.week - 1, true) << "," << seeded_game(1002, starts.month - 1, true)
            << "," << seeded_game(1003, 1577836800000, true) << "," << seeded_game(1004, now - 3600000, false)
            << "}";
        fs::rename(folder / "seed.tmp", history);
    }

    // Two games end; each result page names its loser.
    std::vector<std::string> losers;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("game " + std::to_string(round + 1));
        sim.set_phase("EndOfGame", false);
        ASSERT_TRUE(eventually([&] {
            return page_name() == "result" && page_script("document.querySelector('.loser-name')?.textContent ?? ''") != "";
        }, 40s)) << "no result page: " << page_script("document.body.innerText");
        losers.push_back(page_script("document.querySelector('.loser-name').textContent"));
        sim.set_phase("Matchmaking", false);
        ASSERT_TRUE(eventually([&] { return page_name() == "status"; }, 40s));
    }

    // What each period must show, from the stored records and the named losers.
    struct Counted {
        std::int64_t timestamp;
        std::vector<std::string> friends, payers;
    };
    std::vector<Counted> counted;
    std::ifstream file(history);
    const auto stored = json::parse(std::string((std::istreambuf_iterator<char>(file)), {})).as_object();
    ASSERT_EQ(stored.size(), 6u);
    std::vector<std::int64_t> played;
    for (const auto& [key, game] : stored) {
        const std::int64_t id = game.at("gameId").as_int64();
        if (id > 2000) played.push_back(id);
    }
    std::sort(played.begin(), played.end());
    ASSERT_EQ(played.size(), losers.size());
    for (const auto& [key, game] : stored) {
        const std::int64_t id = game.at("gameId").as_int64();
        if (id == 1004) continue;
        Counted c{game.at("timestamp").as_int64(), {}, {}};
        for (const auto& p : game.at("players").as_array())
            if (p.at("isFriend").as_bool()) c.friends.emplace_back(p.at("summonerName").as_string());
        const auto at = std::find(played.begin(), played.end(), id);
        c.payers = at == played.end() ? std::vector<std::string>{"白狐"} : split(losers[at - played.begin()], "、");
        counted.push_back(c);
    }
    auto expected = [&](std::int64_t from) {
        std::map<std::string, std::pair<int, int>> rows;
        for (const auto& c : counted) {
            if (c.timestamp < from) continue;
            for (const auto& f : c.friends) {
                rows[f].first += 1;
                rows[f].second += std::count(c.payers.begin(), c.payers.end(), f) > 0 ? 1 : 0;
            }
        }
        return rows;
    };

    auto click = [&](const std::string& selector, const std::string& text) {
        page.execute("for (const b of document.querySelectorAll('" + selector + "'))"
                     "  if (b.textContent.includes('" + text + "')) { b.click(); break; }"
                     "return null;");
    };
    click(".row .btn-s", "账本");
    ASSERT_TRUE(eventually([&] { return page_name() == "ledger"; })) << page_name();
    // The seeded games were stored without a verdict: one action settles them
    // under the current (default) rule, under which 白狐 pays.
    click(".ledger-periods .mode-btn", "全部");
    ASSERT_TRUE(eventually([&] {
        return page_script("document.querySelector('.ledger-page').dataset.state") == "ready";
    }));
    if (page_script("!!document.querySelector('.settle-all')") == "true") {
        screenshot("ledger-unsettled");
        page.execute("document.querySelector('.settle-all').click(); return null;");
        ASSERT_TRUE(eventually([&] {
            return page_script("!!document.querySelector('.unsettled-box')") == "false" &&
                   page_script("document.querySelector('.ledger-page').dataset.state") == "ready";
        }, 40s)) << page_script("document.querySelector('.ledger-page').innerText");
    }
    const std::vector<std::pair<std::string, std::int64_t>> periods = {
        {"本周", starts.week}, {"本月", starts.month}, {"全部", INT64_MIN}};
    for (const auto& [label, from] : periods) {
        SCOPED_TRACE(label);
        click(".ledger-periods .mode-btn", label);
        std::string state;
        ASSERT_TRUE(eventually([&] {
            state = page_script("document.querySelector('.ledger-page').dataset.state");
            return page_script("document.querySelector('.ledger-periods .active')?.textContent") == label &&
                   (state == "ready" || state == "empty");
        })) << state;
        const auto rows = json::parse(page_script(
            "JSON.stringify([...document.querySelectorAll('.l-item')].map(e => [e.querySelector('.p-name').textContent,"
            " ...[...e.querySelectorAll('.l-num')].map(n => Number(n.textContent))]))"));
        std::map<std::string, std::pair<int, int>> shown;
        for (const auto& r : rows.as_array())
            shown[std::string(r.at(0).as_string())] = {static_cast<int>(r.at(1).as_int64()),
                                                        static_cast<int>(r.at(2).as_int64())};
        EXPECT_EQ(shown, expected(from)) << json::serialize(rows);
        screenshot("ledger-" + std::to_string(from == INT64_MIN ? 3 : from == starts.month ? 2 : 1));
    }

    // 白狐's games under 全部, newest first; the newest opens its result, and
    // back returns to the list.
    click(".l-item", "白狐");
    ASSERT_TRUE(eventually([&] { return page_script("document.querySelector('.nav-title').textContent") == "账本 · 白狐"; }));
    EXPECT_EQ(page_script("document.querySelectorAll('.ledger-games .h-item').length"),
              std::to_string(expected(INT64_MIN)["白狐"].first));
    EXPECT_EQ(page_script("document.querySelector('.ledger-games .h-item').dataset.gameId"),
              std::to_string(played.back()));
    // Dates such as "12/13 23:59" keep to their column in this web view's fonts.
    EXPECT_EQ(page_script("[...document.querySelectorAll('.ledger-games .h-item')].filter((row) => {"
                          " const r = document.createRange();"
                          " r.selectNodeContents(row.querySelector('.l-date'));"
                          " return r.getBoundingClientRect().right >"
                          "        row.querySelector('.h-mode').getBoundingClientRect().left; }).length"),
              "0");
    screenshot("ledger-friend");
    page.execute("document.querySelector('.ledger-games .h-item').click(); return null;");
    ASSERT_TRUE(eventually([&] { return page_name() == "result"; }, 20s)) << page_name();
    EXPECT_EQ(page_script("document.querySelector('.loser-name').textContent"), losers.back());
    page.execute("document.querySelector('.btn-back').click(); return null;");
    ASSERT_TRUE(eventually([&] {
        return page_name() == "ledger" &&
               page_script("document.querySelector('.nav-title').textContent") == "账本 · 白狐";
    })) << page_name();
    page.execute("document.querySelector('.btn-back').click(); return null;");
    ASSERT_TRUE(eventually([&] { return page_script("document.querySelectorAll('.l-item').length") != "0"; }));

    // The table of 全部 in the download folder.
    click(".ledger-actions .btn-s", "导出表格");
    std::string status;
    ASSERT_TRUE(eventually([&] {
        status = page_script("document.querySelector('.ledger-status').textContent");
        return status.starts_with("表格已保存到下载目录：");
    })) << status;
    const std::string name = status.substr(std::string("表格已保存到下载目录：").size());
    EXPECT_TRUE(name.starts_with("红包账本-全部-") && name.ends_with(".csv")) << name;
    const fs::path csv_path = data_ / "downloads" / name;
    std::string csv;
    ASSERT_TRUE(eventually([&] {
        std::ifstream in(csv_path, std::ios::binary);
        csv.assign(std::istreambuf_iterator<char>(in), {});
        return csv.size() > 3 && csv.ends_with("\r\n");
    })) << "no table at " << csv_path;
    ASSERT_TRUE(csv.starts_with("\xEF\xBB\xBF")) << "no byte-order mark";
    auto lines = split(csv.substr(3, csv.size() - 5), "\r\n");
    ASSERT_EQ(lines.size(), counted.size() + 1) << csv;
    auto header = split(lines[0], ",");
    ASSERT_GE(header.size(), 8u) << lines[0];
    EXPECT_EQ((std::vector<std::string>(header.begin(), header.begin() + 4)),
              (std::vector<std::string>{"日期时间", "模式", "时长", "规则"}));
    EXPECT_EQ((std::vector<std::string>(header.end() - 3, header.end())),
              (std::vector<std::string>{"发红包", "每人金额（元）", "金额合计（元）"}));
    std::set<std::string> columns(header.begin() + 4, header.end() - 3), names;
    // Each score column carries its unit.
    for (const auto& [n, counts] : expected(INT64_MIN)) names.insert(n + "（综合分）");
    EXPECT_EQ(columns, names);
    // No amount was set: every game counts with no money.
    const auto first = split(lines[1], ",");
    EXPECT_EQ((std::vector<std::string>(first.end() - 3, first.end())),
              (std::vector<std::string>{losers.back(), "0.00", "0.00"}));

    // The picture, with a real click: on the clipboard, at twice the area's size.
    sh("xdotool windowactivate --sync " + window_);
    std::this_thread::sleep_for(500ms);
    auto boxes = page.execute(
        "const b = document.querySelector('.ledger-share-btn');"
        "b.scrollIntoView({block: 'nearest'});"
        "const r = b.getBoundingClientRect();"
        "const a = document.querySelector('.ledger-share').getBoundingClientRect();"
        "return [r.left + r.width / 2, r.top + r.height / 2, a.width, a.height, window.devicePixelRatio];");
    ASSERT_TRUE(boxes && boxes->is_array() && boxes->as_array().size() == 5);
    std::vector<double> n;
    for (const auto& x : boxes->as_array()) n.push_back(x.to_number<double>());
    const Rect client = geometry(window_).value_or(Rect{});
    click_at(std::to_string(client.x + static_cast<int>(n[0] * n[4])) + " " +
             std::to_string(client.y + static_cast<int>(n[1] * n[4])));
    std::string label;
    EXPECT_TRUE(eventually([&] {
        label = page_script("document.querySelector('.ledger-share-btn').textContent");
        return label == "图片已复制，可粘贴到聊天";
    }, 30s)) << label;
    screenshot("ledger-picture-copied");
    const auto png = png_size(clipboard("image/png"));
    ASSERT_TRUE(png) << "no picture on the clipboard; targets: " << clipboard("TARGETS");
    // Twice the area, inside 12 CSS px of the page's background, as every share picture.
    EXPECT_NEAR(png->first, 2 * (n[2] + 24), 1.0);
    EXPECT_NEAR(png->second, 2 * (n[3] + 24), 1.0);
}

// The red envelope's amount: set in the settings, carried by every game
// settled after it, kept by the games settled before a change. The ledger's
// totals, its 净额, the table and the picture's area follow the stored amounts.
TEST_F(ProgramTest, StakesGoWithEachSettlementAndTheLedgerTotalsThem) {
    Simulator sim(held_in("Lobby"));
    start_program(sim.ca_path(), true);
    ASSERT_NO_FATAL_FAILURE(attach_driver());
    WebDriver& page = *page_;
    auto page_name = [&] { return page_script("document.querySelector('.app')?.dataset.page"); };
    auto click = [&](const std::string& selector, const std::string& text) {
        page.execute("for (const b of document.querySelectorAll('" + selector + "'))"
                     "  if (b.textContent.includes('" + text + "')) { b.click(); break; }"
                     "return null;");
    };
    auto set_stake = [&](const std::string& yuan) {
        click(".row .btn-s", "设置");
        ASSERT_TRUE(eventually([&] { return page_name() == "settings"; })) << page_name();
        page.execute("const i = document.querySelector('.stake-input');"
                     "i.value = '" + yuan + "'; i.dispatchEvent(new Event('input', {bubbles: true}));"
                     "document.querySelector('.stake-save').click(); return null;");
        ASSERT_TRUE(eventually([&] {
            return page_script("document.querySelector('.stake-note')?.textContent ?? ''").starts_with("已保存");
        })) << page_script("document.querySelector('.stake-box').innerText");
        page.execute("document.querySelector('.btn-back').click(); return null;");
        ASSERT_TRUE(eventually([&] { return page_name() == "status"; }));
    };
    auto play = [&] {
        sim.set_phase("EndOfGame", false);
        ASSERT_TRUE(eventually([&] {
            return page_name() == "result" && page_script("document.querySelector('.loser-name')?.textContent ?? ''") != "";
        }, 40s)) << page_script("document.body.innerText");
        sim.set_phase("Matchmaking", false);
        ASSERT_TRUE(eventually([&] { return page_name() == "status"; }, 40s));
    };
    ASSERT_TRUE(eventually([&] { return page_name() == "status"; }, 40s));
    ASSERT_NO_FATAL_FAILURE(set_stake("5"));
    ASSERT_NO_FATAL_FAILURE(play());
    ASSERT_NO_FATAL_FAILURE(play());
    ASSERT_NO_FATAL_FAILURE(set_stake("8.5"));
    ASSERT_NO_FATAL_FAILURE(play());

    // Stored: the first two at 500 fen, the third at 850.
    std::ifstream file(data_ / "com.quillon.tallyfox" / "game_history.json");
    const auto stored = json::parse(std::string((std::istreambuf_iterator<char>(file)), {})).as_object();
    struct Game {
        std::int64_t id, stake;
        std::vector<std::string> friends, payers;
    };
    std::vector<Game> games;
    for (const auto& [key, g] : stored) {
        Game x{g.at("gameId").as_int64(), g.at("settlement").at("stake").as_int64(), {}, {}};
        for (const auto& p : g.at("players").as_array())
            if (p.at("isFriend").as_bool()) x.friends.emplace_back(p.at("summonerName").as_string());
        for (const auto& p : g.at("settlement").at("payers").as_array()) x.payers.emplace_back(p.as_string());
        games.push_back(std::move(x));
    }
    std::sort(games.begin(), games.end(), [](const Game& a, const Game& b) { return a.id < b.id; });
    ASSERT_EQ(games.size(), 3u);
    EXPECT_EQ((std::vector<std::int64_t>{games[0].stake, games[1].stake, games[2].stake}),
              (std::vector<std::int64_t>{500, 500, 850}));

    // What the ledger must say: each friend's amount, and 净额 where each
    // payer's stake is shared by the game's other friends, the odd fen one
    // each from the place the game id picks in name order.
    std::map<std::string, std::int64_t> amount, net;
    std::int64_t total = 0;
    for (const auto& g : games) {
        for (const auto& f : g.friends) {
            amount[f] += 0;
            net[f] += 0;
        }
        for (const auto& payer : g.payers) {
            amount[payer] += g.stake;
            total += g.stake;
            std::vector<std::string> others;
            for (const auto& f : g.friends)
                if (f != payer) others.push_back(f);
            std::sort(others.begin(), others.end());
            const auto n = static_cast<std::int64_t>(others.size());
            if (n == 0) continue;
            net[payer] -= g.stake;
            const std::int64_t start = g.id % n;
            for (std::int64_t i = 0; i < n; ++i)
                net[others[i]] += g.stake / n + (((i - start + n) % n) < g.stake % n ? 1 : 0);
        }
    }
    auto yuan = [](std::int64_t fen) {
        const std::int64_t a = fen < 0 ? -fen : fen;
        std::string cents = std::to_string(a % 100);
        if (cents.size() < 2) cents = "0" + cents;
        return std::string(fen < 0 ? "-" : "") + "¥" + std::to_string(a / 100) + "." + cents;
    };

    click(".row .btn-s", "账本");
    ASSERT_TRUE(eventually([&] { return page_name() == "ledger"; }));
    click(".ledger-periods .mode-btn", "全部");
    ASSERT_TRUE(eventually([&] {
        return page_script("document.querySelector('.ledger-periods .active')?.textContent") == "全部" &&
               page_script("document.querySelector('.ledger-page').dataset.state") == "ready" &&
               page_script("document.querySelectorAll('.l-money').length") != "0";
    })) << page_script("document.querySelector('.ledger-page').innerText");
    const auto paid_rows = json::parse(page_script(
        "JSON.stringify(Object.fromEntries([...document.querySelectorAll('.l-item')].map(e =>"
        " [e.querySelector('.p-name').textContent, e.querySelector('.l-money').textContent])))"));
    std::map<std::string, std::string> shown, wanted;
    for (const auto& [k, v] : paid_rows.as_object()) shown[std::string(k)] = std::string(v.as_string());
    for (const auto& [name, fen] : amount) wanted[name] = yuan(fen);
    EXPECT_EQ(shown, wanted);
    EXPECT_EQ(page_script("document.querySelector('.ledger-total').textContent"), "红包合计 " + yuan(total));
    // The picture is this area: the amounts are in it.
    EXPECT_NE(page_script("document.querySelectorAll('.ledger-share .l-money').length"), "0");
    screenshot("stakes-ledger");

    click(".ledger-figures .mode-btn", "净额");
    ASSERT_TRUE(eventually([&] { return page_script("document.querySelectorAll('.l-net').length") != "0"; }));
    const auto net_rows = json::parse(page_script(
        "JSON.stringify(Object.fromEntries([...document.querySelectorAll('.l-item')].map(e =>"
        " [e.querySelector('.p-name').textContent, e.querySelector('.l-money.l-net').textContent])))"));
    shown.clear();
    wanted.clear();
    for (const auto& [k, v] : net_rows.as_object()) shown[std::string(k)] = std::string(v.as_string());
    for (const auto& [name, fen] : net) wanted[name] = (fen > 0 ? "+" : "") + yuan(fen);
    EXPECT_EQ(shown, wanted);
    EXPECT_NE(page_script("document.querySelector('.ledger-share .ledger-convention')?.textContent ?? ''"), "");
    screenshot("stakes-net");

    // The table: the per-payer and total amounts of each game, as stored.
    click(".ledger-actions .btn-s", "导出表格");
    std::string status;
    ASSERT_TRUE(eventually([&] {
        status = page_script("document.querySelector('.ledger-status').textContent");
        return status.starts_with("表格已保存到下载目录：");
    })) << status;
    const fs::path csv_path = data_ / "downloads" / status.substr(std::string("表格已保存到下载目录：").size());
    std::string csv;
    ASSERT_TRUE(eventually([&] {
        std::ifstream in(csv_path, std::ios::binary);
        csv.assign(std::istreambuf_iterator<char>(in), {});
        return csv.size() > 3 && csv.ends_with("\r\n");
    })) << csv_path;
    auto lines = split(csv.substr(3, csv.size() - 5), "\r\n");
    ASSERT_EQ(lines.size(), 4u) << csv;
    std::multiset<std::string> cells, expected_cells;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto c = split(lines[i], ",");
        cells.insert(c[c.size() - 2] + "|" + c[c.size() - 1]);
    }
    for (const auto& g : games)
        expected_cells.insert(yuan(g.stake).substr(std::string("¥").size()) + "|" +
                              yuan(g.stake * static_cast<std::int64_t>(g.payers.size())).substr(std::string("¥").size()));
    EXPECT_EQ(cells, expected_cells);
}

// A game that ends while the ledger is read: it is stored, settled and
// counted on the open ledger at once; the mark leads to its result.
TEST_F(ProgramTest, AGameThatEndsWhileTheLedgerIsOpenIsCountedThere) {
    Simulator sim(held_in("Lobby"));
    start_program(sim.ca_path(), true);
    ASSERT_NO_FATAL_FAILURE(attach_driver());
    WebDriver& page = *page_;
    auto page_name = [&] { return page_script("document.querySelector('.app')?.dataset.page"); };
    auto ledger_state = [&] { return page_script("document.querySelector('.ledger-page')?.dataset.state ?? ''"); };
    auto click = [&](const std::string& selector) {
        page.execute("document.querySelector('" + selector + "').click(); return null;");
    };
    ASSERT_TRUE(eventually([&] { return page_name() == "status"; }, 40s));
    click(".status-page [data-focus=ledger]");
    ASSERT_TRUE(eventually([&] { return page_name() == "ledger" && ledger_state() == "empty"; })) << ledger_state();

    sim.set_phase("EndOfGame", false);
    // Counted where the user is reading, without leaving the page.
    ASSERT_TRUE(eventually([&] { return ledger_state() == "ready"; }, 40s))
        << page_script("document.querySelector('.ledger-page').innerText");
    EXPECT_EQ(page_name(), "ledger");
    const fs::path history = data_ / "com.quillon.tallyfox" / "game_history.json";
    std::ifstream file(history);
    const auto stored = json::parse(std::string((std::istreambuf_iterator<char>(file)), {})).as_object();
    ASSERT_EQ(stored.size(), 1u);
    const auto& game = stored.begin()->value().as_object();
    ASSERT_TRUE(game.contains("settlement")) << json::serialize(game);
    int friends = 0;
    for (const auto& p : game.at("players").as_array()) friends += p.at("isFriend").as_bool() ? 1 : 0;
    EXPECT_EQ(page_script("String(document.querySelectorAll('.ledger-page .l-item').length)"), std::to_string(friends));
    // Every friend played this one game.
    EXPECT_EQ(page_script("[...document.querySelectorAll('.ledger-page .l-item')]"
                          ".map((r) => r.querySelector('.l-num').textContent).join(',')"),
              [&] {
                  std::string ones;
                  for (int i = 0; i < friends; ++i) ones += i ? ",1" : "1";
                  return ones;
              }());
    std::size_t payers = game.at("settlement").at("payers").as_array().size();
    EXPECT_EQ(page_script("String(document.querySelectorAll('.ledger-page .l-item .l-paid').length)"),
              std::to_string(payers));
    screenshot("ledger-counts-a-game-ended-meanwhile");

    // The mark opens that game; once seen it goes.
    ASSERT_TRUE(eventually([&] { return page_script("document.querySelector('.nav-new') ? 'yes' : 'no'") == "yes"; }));
    click(".nav-new");
    ASSERT_TRUE(eventually([&] { return page_name() == "result"; }));
    EXPECT_EQ(page_script("document.querySelector('.nav-new') ? 'yes' : 'no'"), "no");
}

// A game that ends while another page is read is not lost behind it: going
// back to the status page opens it at once, and closing the window to the
// tray with it waiting leaves it open for the next time the window is shown.
TEST_F(ProgramTest, AResultThatWaitedOpensOnComingBackOrOnClosingToTheTray) {
    Simulator sim(held_in("Lobby"));
    start_program(sim.ca_path(), true);
    ASSERT_NO_FATAL_FAILURE(attach_driver());
    WebDriver& page = *page_;
    auto page_name = [&] { return page_script("document.querySelector('.app')?.dataset.page"); };
    auto click = [&](const std::string& selector) {
        page.execute("document.querySelector('" + selector + "').click(); return null;");
    };
    auto marked = [&] { return page_script("document.querySelector('.nav-new') ? 'yes' : 'no'") == "yes"; };
    ASSERT_TRUE(eventually([&] { return page_name() == "status"; }, 40s));

    // Read the settings while the game ends: the mark, and the page stays.
    click(".status-page [data-focus=settings]");
    ASSERT_TRUE(eventually([&] { return page_name() == "settings"; }));
    sim.set_phase("EndOfGame", false);
    ASSERT_TRUE(eventually(marked, 40s)) << page_name();
    EXPECT_EQ(page_name(), "settings");
    screenshot("waiting-behind-settings");
    // Back to the status page: the result opens at once.
    click(".btn-back");
    EXPECT_TRUE(eventually([&] { return page_name() == "result"; }, 5s)) << page_name();
    EXPECT_FALSE(marked());
    screenshot("waiting-opened-on-coming-back");

    // The next game, ending while the ledger is read; then the window is closed.
    sim.set_phase("Matchmaking", false);
    ASSERT_TRUE(eventually([&] { return page_name() == "status"; }, 40s)) << page_name();
    click(".status-page [data-focus=ledger]");
    ASSERT_TRUE(eventually([&] { return page_name() == "ledger"; }));
    sim.set_phase("EndOfGame", false);
    ASSERT_TRUE(eventually(marked, 40s)) << page_name();
    close_window();
    ASSERT_TRUE(eventually([&] { return !is_viewable(window_); }));
    EXPECT_TRUE(eventually([&] { return page_name() == "result"; }, 10s)) << page_name();
    // Opened for the user's return, not pushed in front of them.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(is_viewable(window_));
    const auto center = tray_icon_center();
    ASSERT_TRUE(center) << "no tray icon";
    click_at(*center);
    ASSERT_TRUE(eventually([&] { return is_viewable(window_); }));
    EXPECT_EQ(page_name(), "result");
    screenshot("waiting-opened-after-the-tray");
}

// With four friends, choosing the other mode on a settled game only tries it
// out: "取消" leaves the switch, and the mode the next game is settled under,
// as they were. The mode in force is set in 设置 and shown on the status page.
TEST_F(ProgramTest, AModeTriedOnAResultAndCancelledLeavesTheNextGameAsItWas) {
    Simulator sim(held_in("Lobby"));
    start_program(sim.ca_path(), true);
    ASSERT_NO_FATAL_FAILURE(attach_driver());
    WebDriver& page = *page_;
    auto page_name = [&] { return page_script("document.querySelector('.app')?.dataset.page"); };
    auto click = [&](const std::string& selector) {
        page.execute("document.querySelector('" + selector + "').click(); return null;");
    };
    auto click_text = [&](const std::string& selector, const std::string& label) {
        page.execute("[...document.querySelectorAll('" + selector + "')].find((b) => b.textContent === '" + label +
                     "').click(); return null;");
    };
    const std::string toggle = ".result-page > .mode-toggle .mode-btn";
    auto active = [&] { return page_script("document.querySelector('" + toggle + ".active')?.textContent"); };
    const fs::path history = data_ / "com.quillon.tallyfox" / "game_history.json";
    auto stored_modes = [&] {
        std::ifstream file(history);
        std::vector<std::string> modes;
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        if (text.empty()) return modes;
        std::vector<std::pair<std::int64_t, std::string>> games;
        const json::value parsed = json::parse(text);
        for (const auto& [id, g] : parsed.as_object()) {
            const auto* s = g.as_object().if_contains("settlement");
            games.emplace_back(g.at("timestamp").as_int64(),
                               s ? std::string(s->at("mode").as_string()) : std::string("unsettled"));
        }
        std::sort(games.begin(), games.end());
        for (auto& [t, m] : games) modes.push_back(m);
        return modes;
    };

    ASSERT_TRUE(eventually([&] { return page_script("document.querySelector('.rule-tag')?.textContent") ==
                                        "规则：红包局经典 · 组队 2v2"; }, 40s))
        << page_script("document.querySelector('.rule-tag')?.textContent");
    screenshot("status-rule-and-mode");

    sim.set_phase("EndOfGame", false);
    ASSERT_TRUE(eventually([&] { return page_name() == "result" && !active().empty(); }, 40s))
        << "no result with the four-friend switch";
    ASSERT_TRUE(eventually([&] { return stored_modes() == std::vector<std::string>{"team"}; }))
        << stored_modes().size();
    EXPECT_EQ(active(), "组队 2v2");

    click_text(toggle, "个人战");
    ASSERT_TRUE(eventually([&] { return page_script("!!document.querySelector('.compare')") == "true"; }));
    EXPECT_EQ(active(), "个人战");
    // The question is on screen, whatever the screen's height.
    EXPECT_EQ(page_script("(() => { const r = document.querySelector('.compare-actions').getBoundingClientRect();"
                          " return r.top >= 0 && r.bottom <= window.innerHeight; })()"),
              "true");
    screenshot("result-mode-tried");
    click(".compare-cancel");
    ASSERT_TRUE(eventually([&] { return page_script("!!document.querySelector('.compare')") == "false"; }));
    EXPECT_EQ(active(), "组队 2v2");
    screenshot("result-mode-cancelled");

    // The next game is settled in 2v2, as before the try.
    sim.set_phase("Matchmaking", false);
    ASSERT_TRUE(eventually([&] { return page_name() == "status"; }, 40s)) << page_name();
    sim.set_phase("EndOfGame", false);
    // Recorded first, then settled by the page.
    const std::vector<std::string> both_team{"team", "team"};
    EXPECT_TRUE(eventually([&] { return stored_modes() == both_team; }, 40s)) << stored_modes().back();

    // Set in 设置 instead, it holds for the games after it.
    ASSERT_TRUE(eventually([&] { return page_name() == "result"; }, 40s));
    click(".btn-back");
    ASSERT_TRUE(eventually([&] { return page_name() == "status"; }));
    click(".status-page [data-focus=settings]");
    ASSERT_TRUE(eventually([&] { return page_name() == "settings"; }));
    click_text(".settings-page .mode-btn", "个人战");
    screenshot("settings-mode");
    click(".btn-back");
    ASSERT_TRUE(eventually([&] { return page_name() == "status"; }));
    EXPECT_EQ(page_script("document.querySelector('.rule-tag')?.textContent"), "规则：红包局经典 · 个人战");
    sim.set_phase("Matchmaking", false);
    ASSERT_TRUE(eventually([&] { return page_script("document.querySelector('.sub')?.textContent") == "匹配中"; }, 40s));
    sim.set_phase("EndOfGame", false);
    // Recorded first, then settled by the page.
    EXPECT_TRUE(eventually([&] { return stored_modes().size() == 3u && stored_modes().back() == "solo"; }, 40s))
        << stored_modes().back();
}

// A history with one damaged record: the ledger and the history list say so
// calmly, with the count and the kept copy's name, until the user closes it.
TEST_F(ProgramTest, ADamagedHistoryIsNoticedOnTheLedgerAndTheHistoryList) {
    Simulator sim(held_in("Lobby"));
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count();
    start_program(sim.ca_path(), true);
    ASSERT_NO_FATAL_FAILURE(attach_driver());
    WebDriver& page = *page_;
    auto page_name = [&] { return page_script("document.querySelector('.app')?.dataset.page"); };
    const fs::path folder = data_ / "com.quillon.tallyfox";
    fs::create_directories(folder);
    std::string bad = seeded_game(1002, now - 45000, true);
    bad.replace(bad.find("\"damageTaken\":1000"), 18, "\"damageTaken\":1e3");
    {
        std::ofstream(folder / "seed.tmp") << "{" << seeded_game(1001, now - 60000, true) << "," << bad << ","
                                           << seeded_game(1003, now - 30000, true) << "}";
        fs::rename(folder / "seed.tmp", folder / "game_history.json");
    }
    auto notice = [&] { return page_script("document.querySelector('.history-damage-text')?.textContent ?? ''"); };
    auto click = [&](const std::string& selector) {
        page.execute("document.querySelector('" + selector + "').click(); return null;");
    };

    ASSERT_TRUE(eventually([&] { return page_name() == "status"; }, 40s));
    click(".status-page [data-focus=ledger]");
    auto ledger_state = [&] { return page_script("document.querySelector('.ledger-page')?.dataset.state ?? ''"); };
    ASSERT_TRUE(eventually([&] {
        return page_name() == "ledger" && (ledger_state() == "ready" || ledger_state() == "empty");
    })) << page_name();
    ASSERT_TRUE(eventually([&] { return !notice().empty(); }));
    std::vector<std::string> copies;
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("game_history.json.damaged-", 0) == 0)
            copies.push_back(e.path().filename().string());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(notice(), "历史记录里有 1 局无法读取，原文件已另存为 " + copies[0]);
    // The two readable games are there; stored without a verdict, they wait to be settled.
    EXPECT_EQ(page_script("document.querySelector('.unsettled-count')?.textContent ?? ''"), "未结算 2 局");
    screenshot("damaged-history-ledger");

    // One action settles them on the damaged file: the readable games are
    // written again with their verdicts, and the kept copy stays the only one.
    click(".settle-all");
    ASSERT_TRUE(eventually([&] {
        return page_script("!!document.querySelector('.unsettled-box')") == "false" && ledger_state() == "ready";
    }, 40s)) << page_script("document.querySelector('.ledger-page').innerText");
    {
        std::ifstream file(folder / "game_history.json");
        const auto stored = json::parse(std::string((std::istreambuf_iterator<char>(file)), {})).as_object();
        EXPECT_EQ(stored.size(), 2u);
        for (const auto& [key, game] : stored)
            EXPECT_TRUE(game.as_object().contains("settlement")) << std::string(key);
    }
    std::size_t kept = 0;
    for (auto& e : fs::directory_iterator(folder))
        kept += e.path().filename().string().rfind("game_history.json.damaged-", 0) == 0;
    EXPECT_EQ(kept, 1u);
    EXPECT_EQ(notice(), "历史记录里有 1 局无法读取，原文件已另存为 " + copies[0]);
    EXPECT_NE(page_script("document.querySelector('.l-item')?.textContent ?? ''"), "");
    screenshot("damaged-history-settled");

    click(".btn-back");
    ASSERT_TRUE(eventually([&] { return page_name() == "status"; }));
    click(".status-page [data-focus=history]");
    ASSERT_TRUE(eventually([&] { return page_name() == "history" && !notice().empty(); })) << page_name();
    EXPECT_EQ(notice(), "历史记录里有 1 局无法读取，原文件已另存为 " + copies[0]);
    screenshot("damaged-history-list");

    click(".history-damage-close");
    ASSERT_TRUE(eventually([&] { return notice().empty(); }));
    EXPECT_FALSE(fs::exists(folder / "game_history.json.notices"));
    click(".btn-back");
    ASSERT_TRUE(eventually([&] { return page_name() == "status"; }));
    click(".status-page [data-focus=ledger]");
    ASSERT_TRUE(eventually([&] {
        return page_name() == "ledger" && (ledger_state() == "ready" || ledger_state() == "empty");
    }));
    EXPECT_EQ(notice(), "");
}

// A history whose ledger reply is far larger than a message carries at once:
// every game reaches the page, read in the background after 本周 and shown
// under 全部, and read again when 全部 is asked for directly.
TEST_F(ProgramTest, ALargeHistoryReachesTheLedgerWhole) {
    Simulator sim(held_in("Lobby"));
    start_program(sim.ca_path(), true);
    ASSERT_NO_FATAL_FAILURE(attach_driver());
    WebDriver& page = *page_;
    auto page_name = [&] { return page_script("document.querySelector('.app')?.dataset.page"); };
    const fs::path folder = data_ / "com.quillon.tallyfox";
    fs::create_directories(folder);
    constexpr int kGames = 1500;  // about 150 KB of ledger rows
    {
        std::ofstream seed(folder / "seed.tmp");
        seed << "{";
        for (int i = 0; i < kGames; ++i)
            seed << (i ? "," : "") << seeded_game(5000 + i, 1577836800000 + i * 3600000LL, true);
        seed << "}";
        seed.close();
        fs::rename(folder / "seed.tmp", folder / "game_history.json");
    }
    auto click = [&](const std::string& selector, const std::string& text) {
        page.execute("for (const b of document.querySelectorAll('" + selector + "'))"
                     "  if (b.textContent.trim() === '" + text + "') { b.click(); break; }"
                     "return null;");
    };
    auto ledger_state = [&] { return page_script("document.querySelector('.ledger-page')?.dataset.state ?? ''"); };
    auto unsettled = [&] { return page_script("document.querySelector('.unsettled-count')?.textContent ?? ''"); };
    const std::string all = "未结算 " + std::to_string(kGames) + " 局";

    ASSERT_TRUE(eventually([&] { return page_name() == "status"; }, 40s));
    page.execute("document.querySelector('.status-page [data-focus=ledger]').click(); return null;");
    ASSERT_TRUE(eventually([&] { return page_name() == "ledger" && (ledger_state() == "ready" || ledger_state() == "empty"); })) << ledger_state();
    // Given the background read time to land, then 全部 is cut from it.
    std::this_thread::sleep_for(2s);
    click(".ledger-periods button", "全部");
    ASSERT_TRUE(eventually([&] { return unsettled() == all; })) << unsettled() << " / " << ledger_state();

    // Back and in again, straight to 全部: the reply is asked for and fetched anew.
    page.execute("document.querySelector('.btn-back').click(); return null;");
    ASSERT_TRUE(eventually([&] { return page_name() == "status"; }));
    page.execute("document.querySelector('.status-page [data-focus=ledger]').click(); return null;");
    ASSERT_TRUE(eventually([&] { return page_name() == "ledger"; }));
    click(".ledger-periods button", "全部");
    ASSERT_TRUE(eventually([&] { return unsettled() == all; })) << unsettled() << " / " << ledger_state();
    EXPECT_EQ(page_script("document.querySelector('.ledger-page .error, .ledger-page .err')?.textContent ?? ''"), "");
}

TEST(ProgramWithoutDisplay, SaysItCannotStartAndFails) {
    Process program({TALLYFOX_EXE}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false, true);
    auto status = program.wait_for(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(program.read_stderr().starts_with("启动应用失败: "));
}

// The history file cannot take the game that just ended (a folder stands in
// its place): the result opens all the same, with the reason, settled; once
// the folder is gone the game is in the file, settled as it was shown, and
// the notice leaves the page.
TEST_F(ProgramTest, AResultWhoseSaveFailsIsShownAndSavedOnceTheFileTakesIt) {
    Simulator sim(held_in("Lobby"));
    sim.set_history_lag(0, 180);
    start_program(sim.ca_path(), true);
    ASSERT_NO_FATAL_FAILURE(attach_driver());
    auto page_name = [&] { return page_script("document.querySelector('.app')?.dataset.page"); };
    auto notice = [&] { return page_script("document.querySelector('.history-notice')?.innerText ?? ''"); };
    ASSERT_TRUE(eventually([&] { return page_name() == "status"; }, 40s));
    ASSERT_TRUE(eventually([&] { return page_script("document.body.innerText").find("夜半听风") != std::string::npos; }, 40s));

    const fs::path history = data_ / "com.quillon.tallyfox" / "game_history.json";
    fs::create_directories(history);
    sim.set_phase("EndOfGame", false);
    ASSERT_TRUE(eventually([&] { return page_name() == "result"; }, 20s))
        << page_script("document.body.innerText");
    ASSERT_TRUE(eventually([&] { return notice().find("本局结果未能保存到历史记录") != std::string::npos; }, 5s))
        << page_script("document.body.innerText");
    EXPECT_EQ(page_script("document.body.innerText").find("对局数据还在路上"), std::string::npos);
    screenshot("result-whose-save-failed");
    const std::string payers_shown = page_script("document.querySelector('.result-page')?.innerText ?? ''");

    fs::remove(history);
    std::string text;
    ASSERT_TRUE(eventually([&] {
        std::ifstream file(history);
        text.assign((std::istreambuf_iterator<char>(file)), {});
        return text.find("7402000000") != std::string::npos;
    }, 35s)) << "the game never reached the file";
    const auto stored = json::parse(text).as_object();
    ASSERT_TRUE(stored.contains("7402000000")) << text;
    const auto& game = stored.at("7402000000").as_object();
    ASSERT_TRUE(game.contains("settlement")) << text;
    for (const auto& payer : game.at("settlement").at("payers").as_array())
        EXPECT_NE(payers_shown.find(std::string(payer.as_string())), std::string::npos) << payers_shown;
    EXPECT_TRUE(eventually([&] { return notice().empty(); }, 5s)) << notice();
    EXPECT_EQ(page_name(), "result");
}

}  // namespace
}  // namespace tallyfox_e2e
