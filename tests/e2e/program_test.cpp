// The real program in a real X session (see xsession.sh) against the game
// client simulator: placement, the embedded page reaching the core, closing
// to hide, the page bringing the window back at the end of a game, the tray,
// and the exit status of "退出".
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "harness.hpp"
#include "process.hpp"

namespace tallyfox_e2e {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

int gdk_scale() {
    const char* s = std::getenv("GDK_SCALE");
    return s && std::atoi(s) > 0 ? std::atoi(s) : 1;
}

fs::path fresh_dir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() /
                   ("tallyfox-e2e-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

struct Simulator {
    std::unique_ptr<Process> process;
    int control = 0;
    fs::path ca;

    explicit Simulator(const fs::path& dir, const std::string& hold) {
        process = std::make_unique<Process>(
            std::vector<std::string>{TALLYFOX_SIM, "--state-dir", dir.string(), "--hold", hold},
            std::map<std::string, std::string>{}, true);
        auto line = process->read_line();
        if (!line) return;
        auto ready = json::parse(*line).as_object();
        control = static_cast<int>(ready.at("control").as_int64());
        ca = std::string(ready.at("ca").as_string());
    }
    ~Simulator() {
        if (control) http("POST", control_url("/stop"));
        process->wait_for(5s);
    }
    std::string control_url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(control) + path;
    }
    bool set_phase(const std::string& phase) {
        return http("POST", control_url("/phase"), R"({"phase":")" + phase + R"("})").status ==
               200;
    }
};

class ProgramTest : public ::testing::Test {
protected:
    void start_program(const fs::path& ca, bool automation) {
        data_ = fresh_dir("data");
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
        if (automation) {
            env["TALLYFOX_AUTOMATION"] = "1";
            env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:" + std::to_string(inspector_port_);
        }
        program_ = std::make_unique<Process>(std::vector<std::string>{TALLYFOX_EXE}, env);
        ASSERT_TRUE(eventually([&] { return !windows_of(program_->pid(), "Tallyfox").empty(); }))
            << "no window appeared";
        window_ = windows_of(program_->pid(), "Tallyfox").front();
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
        if (program_) {
            program_->terminate();
            program_->wait_for(10s);
        }
        if (!data_.empty()) fs::remove_all(data_);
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

    fs::path data_;
    int inspector_port_ = 0;
    std::unique_ptr<Process> program_;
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
    Simulator sim(fresh_dir("sim"), "Lobby");
    ASSERT_NE(sim.control, 0) << "simulator did not start";
    start_program(sim.ca, true);

    const int driver_port = free_port();
    Process driver({"WebKitWebDriver", "--port=" + std::to_string(driver_port),
                    "--target=127.0.0.1:" + std::to_string(inspector_port_)},
                   {});
    WebDriverSession page(driver_port);
    ASSERT_TRUE(page.ok()) << page.error();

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

    ASSERT_TRUE(sim.set_phase("EndOfGame"));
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
    Simulator sim(fresh_dir("sim"), "Lobby");
    ASSERT_NE(sim.control, 0) << "simulator did not start";
    start_program(sim.ca, true);
    const int s = gdk_scale();
    const int driver_port = free_port();
    Process driver({"WebKitWebDriver", "--port=" + std::to_string(driver_port),
                    "--target=127.0.0.1:" + std::to_string(inspector_port_)},
                   {});
    WebDriverSession page(driver_port);
    ASSERT_TRUE(page.ok()) << page.error();
    auto page_script = [&](const std::string& expression) {
        auto v = page.execute("return String(" + expression + ");");
        return v && v->is_string() ? std::string(v->as_string()) : std::string();
    };
    auto page_name = [&] { return page_script("document.querySelector('.app')?.dataset.page"); };

    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "closed to the tray" : "shown");
        // Each pass is a new game: going back before the end starts the next one.
        ASSERT_TRUE(sim.set_phase("EndOfGame"));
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

        ASSERT_TRUE(sim.set_phase("Matchmaking"));
        ASSERT_TRUE(eventually([&] { return page_name() == "status"; }, 40s)) << page_name();
        if (hidden) {
            const auto center = tray_icon_center();
            ASSERT_TRUE(center) << "no tray icon";
            sh("xdotool mousemove --sync " + *center + " click 1");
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

TEST_F(ProgramTest, TrayBringsTheWindowBackAndQuitEndsWithZero) {
    start_program("/nonexistent-ca.pem", false);
    std::string icon;
    const auto center = tray_icon_center(&icon);
    ASSERT_TRUE(center) << "no tray icon";
    const std::string icon_center = *center;

    close_window();
    ASSERT_TRUE(eventually([&] { return !is_viewable(window_); }));

    // Left click: shown and focused.
    sh("xdotool mousemove --sync " + icon_center + " click 1");
    EXPECT_TRUE(eventually([&] { return is_viewable(window_); })) << "left click did not show";
    EXPECT_TRUE(eventually([&] { return active_window() == window_; })) << "not focused";

    // Minimised, then a left click restores it.
    sh("xdotool windowminimize --sync " + window_);
    ASSERT_TRUE(eventually([&] { return !is_viewable(window_); }));
    sh("xdotool mousemove --sync " + icon_center + " click 1");
    EXPECT_TRUE(eventually([&] { return is_viewable(window_); })) << "left click did not restore";

    // Right click opens the menu and leaves a hidden window hidden.
    close_window();
    ASSERT_TRUE(eventually([&] { return !is_viewable(window_); }));
    sh("xdotool mousemove --sync " + icon_center + " click 3");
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
    sh("xdotool mousemove --sync " + std::to_string(m.x + m.width / 2) + " " +
       std::to_string(m.y + m.height * 3 / 4) + " click 1");
    auto status = program_->wait_for(10s);
    ASSERT_TRUE(status) << "退出 did not end the program";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST(ProgramWithoutDisplay, SaysItCannotStartAndFails) {
    Process program({TALLYFOX_EXE}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false, true);
    auto status = program.wait_for(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(program.read_stderr().starts_with("启动应用失败: "));
}

}  // namespace
}  // namespace tallyfox_e2e
