// End to end in a real X session: the real program, built as 0.1.2 with its feed
// addresses and trusted key pointed at this test (tallyfox_e2e_0_1_2), finds 0.1.3
// (tallyfox_e2e_0_1_3) on a loopback feed, offers it in the page's banner,
// downloads it with progress, installs it over its own file and comes back as
// 0.1.3. The page is read and clicked through WebKitWebDriver attached to the
// program's own web view.
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <boost/json.hpp>

#include "support/update_feed.hpp"
#include "support/process.hpp"
#include "support/webdriver.hpp"

extern char** environ;

namespace {
using namespace update_test;
using namespace std::chrono_literals;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using tallyfox_test::free_port;
using tallyfox_test::Process;
using tallyfox_test::WebDriver;

// The two test builds of the program and the secret half of the test key pair
// their builds trust, all made by the normal build.
const fs::path old_build = TALLYFOX_E2E_OLD;
const fs::path new_build = TALLYFOX_E2E_NEW;
const fs::path test_key = TALLYFOX_E2E_KEY;
const fs::path shots = TALLYFOX_E2E_SHOTS;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void screenshot(const std::string& name) {
    fs::create_directories(shots);
    run_program({"import", "-window", "root", (shots / (name + ".png")).string()});
}

// The program under test, run from a copy in a folder of its own (the install
// replaces that copy), with its own data folders and its inspector on a free port.
struct Installed {
    TempDir dir;
    fs::path program = dir.path() / "app" / "tallyfox";
    fs::path log = dir.path() / "program.log";
    int inspector_port = free_port();

    Installed() {
        fs::create_directories(program.parent_path());
        fs::copy_file(old_build, program);
        fs::permissions(program, fs::perms(0755));
    }
    std::unique_ptr<Process> start() {
        return std::make_unique<Process>(
            std::vector<std::string>{program.string()},
            std::map<std::string, std::string>{
                {"TALLYFOX_AUTOMATION", "1"},
                {"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector_port)},
                {"XDG_DATA_HOME", (dir.path() / "data").string()},
                {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                {"XDG_CACHE_HOME", (dir.path() / "cache").string()}},
            log);
    }
    std::string program_log() const { return read_file(log); }
};

// WebKitWebDriver pointed at the program's inspector, with a session on its page.
struct Attached {
    int port = free_port();
    Process driver;
    WebDriver wd{port};
    bool ok = wd.ok();

    Attached(const Installed& app, const fs::path& log)
        : driver({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port),
                  "--target=127.0.0.1:" + std::to_string(app.inspector_port)},
                 {}, log) {}
};

struct PageState {
    std::optional<std::string> banner;  // the banner's text, when it shows
    int height = 0;                     // the web view's height in CSS pixels
    int banner_room = 0;                // the banner's box and the space under it, whole pixels up
};

std::optional<PageState> read_page(WebDriver& wd) {
    auto v = wd.execute(
        "const b = document.querySelector('.update-banner');"
        "return {banner: b ? b.innerText.replace(/\\s+/g, ' ').trim() : null,"
        "        height: window.innerHeight,"
        "        room: b ? Math.ceil(b.getBoundingClientRect().height + parseFloat(getComputedStyle(b).marginBottom) - 0.5) : 0};");
    if (!v || !v->is_object()) return std::nullopt;
    PageState s;
    const auto& o = v->as_object();
    if (o.contains("banner") && o.at("banner").is_string()) s.banner = std::string(o.at("banner").as_string());
    if (o.contains("height") && o.at("height").is_int64()) s.height = static_cast<int>(o.at("height").as_int64());
    if (o.contains("room") && o.at("room").is_int64()) s.banner_room = static_cast<int>(o.at("room").as_int64());
    return s;
}

// Keeps the page's console.error lines in window.__lines, for the test to read.
bool hook_console(WebDriver& wd) {
    return wd.execute(
               "window.__lines = [];"
               "const original = console.error;"
               "console.error = (...a) => { window.__lines.push(a.map(String).join(' ')); original.apply(console, a); };"
               "return true;")
        .has_value();
}

std::string console_lines(WebDriver& wd) {
    auto v = wd.execute("return (window.__lines || []).join('\\n');");
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

std::string sign_with_test_key(const std::string& bytes) {
    TempDir tmp;
    write_file(tmp.path() / "tallyfox", bytes);
    int rc = run_program({TALLYFOX_TEST_MINISIGN, "-S", "-s", test_key.string(), "-m",
                          (tmp.path() / "tallyfox").string(), "-t", binding_comment("0.1.3", "tallyfox-0.1.3-linux-x86_64")});
    EXPECT_EQ(rc, 0);
    return to_base64(read_file(tmp.path() / "tallyfox.minisig"));
}

TEST(UpdateEndToEnd, OffersInstallsAndRestartsAsTheNewVersion) {
    ASSERT_TRUE(fs::exists(old_build) && fs::exists(new_build)) << "the test builds are missing";
    const std::string package = read_file(new_build);

    // The first feed address fails, the second offers 0.1.3. Its package
    // address fails too, and the mirror it names serves the package slowly
    // enough that the page shows its progress. No failure shows on the way.
    FeedServer feed(TALLYFOX_E2E_FEED_PORT);
    ASSERT_GT(feed.port(), 0) << "the feed port is taken";
    feed.serve_status("/first/latest.json", 404);
    auto doc = json::parse(release_json("0.1.3", feed.url("/blocked/tallyfox-0.1.3-linux-x86_64"),
                                        sign_with_test_key(package)));
    doc.at("platforms").at("linux-x86_64").as_object()["mirrors"] =
        json::array{feed.url("/tallyfox-0.1.3-linux-x86_64")};
    feed.serve("/latest.json", json::serialize(doc), "application/json");
    feed.serve_status("/blocked/tallyfox-0.1.3-linux-x86_64", 503);
    feed.server.Get("/tallyfox-0.1.3-linux-x86_64", [&package](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(package.size(), "application/octet-stream",
                                 [&package](size_t offset, size_t length, httplib::DataSink& sink) {
                                     std::this_thread::sleep_for(60ms);
                                     return sink.write(package.data() + offset,
                                                       std::min<size_t>(length, 256 * 1024));
                                 });
    });
    feed.start();

    Installed app;
    const auto started = Clock::now();
    auto program = app.start();
    const pid_t pid = program->pid();
    Attached first(app, app.dir.path() / "driver-1.log");
    ASSERT_TRUE(first.ok) << app.program_log();
    ASSERT_TRUE(hook_console(first.wd));

    // The offer: about three seconds after start, with the window 48 px taller.
    std::optional<PageState> page;
    double banner_after = 0;
    while (seconds_since(started) < 30) {
        page = read_page(first.wd);
        if (page && page->banner) {
            banner_after = seconds_since(started);
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(page && page->banner) << "no banner within 30 s\n" << app.program_log();
    std::printf("banner shown %.2f s after the program started\n", banner_after);
    EXPECT_GE(banner_after, 3.0) << "the check runs 3 s after the page loads";
    EXPECT_EQ(*page->banner, "发现新版本 v0.1.3 修复若干问题 稍后 立即更新");
    // The notes take a line of their own: the window grows by what the banner
    // needs, at least the usual 48 px.
    auto offer_height = [](const PageState& p) { return 420 + std::max(48, p.banner_room); };
    // The window follows the drawn notes a frame or two later; a loaded machine
    // can take seconds for that.
    for (int i = 0; i < 200 && page && page->height != offer_height(*page); ++i) {
        std::this_thread::sleep_for(50ms);
        page = read_page(first.wd);
    }
    ASSERT_TRUE(page);
    EXPECT_GT(page->banner_room, 48) << "the notes show below the offer";
    EXPECT_EQ(page->height, offer_height(*page)) << "420 plus the banner";
    screenshot("update-1-offer");

    // "立即更新": progress, then the restart ends this page.
    auto button = first.wd.find("css selector", ".btn-update-go");
    ASSERT_TRUE(button);
    ASSERT_TRUE(first.wd.click(*button));
    const auto clicked = Clock::now();
    std::vector<std::string> seen;
    std::string console;
    bool shot = false;
    while (seconds_since(clicked) < 120) {
        auto now = read_page(first.wd);
        if (!now) break;  // the page went away with the old program
        console = console_lines(first.wd);
        if (now->banner && now->banner->starts_with("更新失败")) break;
        if (now->banner && (seen.empty() || seen.back() != *now->banner)) seen.push_back(*now->banner);
        if (!shot && now->banner && now->banner->starts_with("下载中 ") && *now->banner != "下载中 0%") {
            screenshot("update-2-downloading");
            shot = true;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::string trace;
    for (const auto& s : seen) trace += "  " + s + "\n";
    std::printf("banner after the click (%.1f s until the page went away):\n%s", seconds_since(clicked),
                trace.c_str());
    ASSERT_EQ(console, "") << "the page reported a failure";
    std::vector<int> percents;
    for (const auto& s : seen) {
        int p = -1;
        if (std::sscanf(s.c_str(), "下载中 %d%%", &p) == 1) percents.push_back(p);
    }
    EXPECT_GE(percents.size(), 3u) << "progress was shown\n" << trace;
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << trace;
    EXPECT_TRUE(std::any_of(percents.begin(), percents.end(), [](int p) { return p > 0 && p < 100; }))
        << trace;
    for (const auto& s : seen)
        EXPECT_TRUE(s.starts_with("下载中 ") || s == "下载完成，正在重启...") << s;

    // The same process now runs the new file, which replaced the old one in place.
    EXPECT_TRUE(read_file(app.program) == package) << "the program's file is the 0.1.3 build";
    EXPECT_EQ(file_mode(app.program), 0755u);
    EXPECT_EQ(folder_names(app.program.parent_path()), std::vector<std::string>{"tallyfox"})
        << "nothing left beside the program";
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), app.program);
    EXPECT_TRUE(program->running());

    // Attach again. 0.1.3 is not newer than itself: once its check has run there
    // is no offer, and the window is back to its height without the banner.
    const auto went_away = Clock::now();
    first.driver.stop();
    Attached second(app, app.dir.path() / "driver-2.log");
    ASSERT_TRUE(second.ok) << app.program_log();
    std::this_thread::sleep_until(went_away + 6s);
    auto after = read_page(second.wd);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->banner) << *after->banner;
    EXPECT_EQ(after->height, 420);

    // The about box names the new version.
    auto settings = second.wd.find("xpath", "//button[normalize-space()='设置']");
    ASSERT_TRUE(settings) << app.program_log();
    ASSERT_TRUE(second.wd.click(*settings));
    std::string about;
    const auto opened = Clock::now();
    while (seconds_since(opened) < 10) {
        auto v = second.wd.execute(
            "const l = document.querySelector('.about-box .about-line'); return l ? l.innerText : '';");
        if (v && v->is_string()) about = std::string(v->as_string());
        if (about == "Tallyfox v0.1.3") break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(about, "Tallyfox v0.1.3");
    screenshot("update-3-about-0.1.3");
    EXPECT_EQ(program->pid(), pid);
    EXPECT_TRUE(program->running());
}

TEST(UpdateEndToEnd, AFeedThatIsDownLeavesThePageAsItWas) {
    ASSERT_TRUE(fs::exists(old_build)) << "the test build is missing";
    // Both addresses fail, but only once the test is watching the console.
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    int asked = 0;
    FeedServer feed(TALLYFOX_E2E_FEED_PORT);
    ASSERT_GT(feed.port(), 0) << "the feed port is taken";
    feed.server.Get(R"(.*)", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        ++asked;
        cv.wait_for(lock, 60s, [&] { return released; });
        res.status = 503;
        res.set_content("down for maintenance", "text/plain");
    });
    feed.start();
    // Whatever happens below, the held requests end before the server stops.
    struct Release {
        std::mutex& m;
        std::condition_variable& cv;
        bool& released;
        ~Release() {
            {
                std::lock_guard lock(m);
                released = true;
            }
            cv.notify_all();
        }
    } release{mutex, cv, released};

    Installed app;
    auto program = app.start();
    Attached attached(app, app.dir.path() / "driver.log");
    ASSERT_TRUE(attached.ok) << app.program_log();
    ASSERT_TRUE(hook_console(attached.wd));
    auto before_page = read_page(attached.wd);
    ASSERT_TRUE(before_page);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    cv.notify_all();

    std::string line;
    const auto t = Clock::now();
    while (line.empty() && seconds_since(t) < 30) {
        line = console_lines(attached.wd);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(line.starts_with("update check failed:")) << line;
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(asked, 2) << "both feed addresses were asked";
    }
    std::this_thread::sleep_for(1s);
    auto page = read_page(attached.wd);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->banner) << *page->banner;
    EXPECT_EQ(page->height, before_page->height);
    EXPECT_EQ(page->height, 420);
    EXPECT_TRUE(read_file(app.program) == read_file(old_build));
    screenshot("update-4-feed-down");
}

// A package that does not match its signature is refused: the banner says why
// in plain words, keeps the facility's own text behind "详细信息", and the
// program stays as it was. Once the feed serves the right package, "重试"
// installs it in the same page life.
TEST(UpdateEndToEnd, ARefusedPackageSaysWhyAndRetryInstallsTheFixedOne) {
    ASSERT_TRUE(fs::exists(old_build) && fs::exists(new_build)) << "the test builds are missing";
    const std::string package = read_file(new_build);
    std::string tampered = package;
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);

    std::atomic<bool> fixed{false};
    FeedServer feed(TALLYFOX_E2E_FEED_PORT);
    ASSERT_GT(feed.port(), 0) << "the feed port is taken";
    feed.serve_status("/first/latest.json", 404);
    feed.serve("/latest.json", release_json("0.1.3", feed.url("/tallyfox-0.1.3-linux-x86_64"), sign_with_test_key(package)),
               "application/json");
    feed.server.Get("/tallyfox-0.1.3-linux-x86_64", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(fixed ? package : tampered, "application/octet-stream");
    });
    feed.start();

    Installed app;
    auto program = app.start();
    Attached attached(app, app.dir.path() / "driver.log");
    ASSERT_TRUE(attached.ok) << app.program_log();
    WebDriver& wd = attached.wd;
    ASSERT_TRUE(hook_console(wd));
    auto banner = [&] { return read_page(wd).value_or(PageState{}).banner.value_or(""); };
    auto text_of = [&](const std::string& selector) {
        auto v = wd.execute("return document.querySelector('" + selector + "')?.textContent ?? '';");
        return v && v->is_string() ? std::string(v->as_string()) : std::string();
    };
    const auto started = Clock::now();
    while (banner().empty() && seconds_since(started) < 30) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(banner(), "发现新版本 v0.1.3 修复若干问题 稍后 立即更新") << app.program_log();

    auto go = wd.find("css selector", ".btn-update-go");
    ASSERT_TRUE(go && wd.click(*go));
    const auto clicked = Clock::now();
    while (!banner().starts_with("更新失败") && seconds_since(clicked) < 60) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(banner().starts_with("更新失败")) << banner();
    EXPECT_EQ(banner(), "更新失败 安装包没有通过签名校验，已拒绝安装，请稍后重试，或从官网下载新版。 详细信息 重试 关闭");
    // The facility's own words, byte for byte, one step away.
    EXPECT_TRUE(text_of(".update-banner .err-code").starts_with("安装包签名无效：")) << text_of(".update-banner .err-code");
    wd.execute("document.querySelector('.update-banner details').open = true; return null;");
    std::this_thread::sleep_for(300ms);
    screenshot("update-5-refused");
    EXPECT_TRUE(console_lines(wd).starts_with("update install failed:")) << console_lines(wd);
    EXPECT_TRUE(read_file(app.program) == read_file(old_build)) << "the refused package was installed";

    fixed = true;
    auto retry = wd.find("xpath", "//button[normalize-space()='重试']");
    ASSERT_TRUE(retry && wd.click(*retry));
    const auto retried = Clock::now();
    while (read_file(app.program) != package && seconds_since(retried) < 120) std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(read_file(app.program) == package) << "重试 did not install the fixed package";
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(program->running());
}

// A release folder made by scripts/release.sh (dist/<version>/, signed with
// this build's test key and published at this test's feed port), served as it
// is: the installed test build finds it, installs its Linux program through the
// page and comes back as that version. Runs when TALLYFOX_E2E_DIST names the
// folder (scripts/check-release.sh); otherwise there is no release to serve.
TEST(UpdateEndToEnd, InstallsAReleaseFolderServedAsItIs) {
    const char* dist_env = std::getenv("TALLYFOX_E2E_DIST");
    if (!dist_env || !*dist_env) GTEST_SKIP() << "TALLYFOX_E2E_DIST is not set";
    const fs::path dist = dist_env;
    auto feed_doc = boost::json::parse(read_file(dist / "latest.json"));
    const std::string version(feed_doc.at("version").as_string());
    const std::string url(feed_doc.at("platforms").at("linux-x86_64").at("url").as_string());
    const std::string file_name = url.substr(url.rfind('/') + 1);
    const std::string package = read_file(dist / file_name);
    ASSERT_FALSE(package.empty()) << "no " << file_name << " in " << dist;

    FeedServer feed(TALLYFOX_E2E_FEED_PORT);
    ASSERT_GT(feed.port(), 0) << "the feed port is taken";
    feed.serve_status("/first/latest.json", 404);
    for (const auto& entry : fs::directory_iterator(dist))
        feed.serve("/" + entry.path().filename().string(), read_file(entry.path()));
    feed.start();

    Installed app;
    auto program = app.start();
    Attached first(app, app.dir.path() / "driver-1.log");
    ASSERT_TRUE(first.ok) << app.program_log();
    ASSERT_TRUE(hook_console(first.wd));
    auto banner = [&] { return read_page(first.wd).value_or(PageState{}).banner.value_or(""); };
    const auto started = Clock::now();
    while (banner().empty() && seconds_since(started) < 30) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(banner().starts_with("发现新版本 v" + version + " ")) << banner() << "\n" << app.program_log();
    const std::string notes(feed_doc.at("notes").as_string());
    EXPECT_NE(banner().find(notes.substr(0, notes.find('\n'))), std::string::npos) << banner();
    screenshot("release-1-offer");

    auto go = first.wd.find("css selector", ".btn-update-go");
    ASSERT_TRUE(go && first.wd.click(*go));
    const auto clicked = Clock::now();
    while (read_file(app.program) != package && seconds_since(clicked) < 120) {
        if (banner().starts_with("更新失败")) break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(read_file(app.program) == package) << banner() << "\n" << app.program_log();
    EXPECT_EQ(folder_names(app.program.parent_path()), std::vector<std::string>{"tallyfox"});

    // The release's own program answers the page now.
    std::this_thread::sleep_for(2s);
    first.driver.stop();
    Attached second(app, app.dir.path() / "driver-2.log");
    ASSERT_TRUE(second.ok) << app.program_log();
    auto settings = second.wd.find("xpath", "//button[normalize-space()='设置']");
    ASSERT_TRUE(settings) << app.program_log();
    ASSERT_TRUE(second.wd.click(*settings));
    std::string about;
    const auto opened = Clock::now();
    while (seconds_since(opened) < 10 && about != "Tallyfox v" + version) {
        auto v = second.wd.execute(
            "const l = document.querySelector('.about-box .about-line'); return l ? l.innerText : '';");
        if (v && v->is_string()) about = std::string(v->as_string());
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(about, "Tallyfox v" + version);
    screenshot("release-2-about");
    EXPECT_TRUE(program->running());
}

// The About line's link opens the project's address in the system's browser
// (a stand-in browser registered for https in the program's own XDG folders),
// and the window stays on its page.
TEST(UpdateEndToEnd, TheAboutLinkOpensTheProjectPageInTheBrowser) {
    ASSERT_TRUE(fs::exists(old_build)) << "the test build is missing";
    Installed app;
    const fs::path opened = app.dir.path() / "browser-opened";
    const fs::path browser = app.dir.path() / "browser.sh";
    write_file(browser, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened.string() + "'\n");
    fs::permissions(browser, fs::perms(0755));
    fs::create_directories(app.dir.path() / "data" / "applications");
    write_file(app.dir.path() / "data" / "applications" / "test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser.string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    fs::create_directories(app.dir.path() / "config");
    write_file(app.dir.path() / "config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
               "x-scheme-handler/http=test-browser.desktop\n");

    auto program = app.start();
    Attached attached(app, app.dir.path() / "driver.log");
    ASSERT_TRUE(attached.ok) << app.program_log();
    WebDriver& wd = attached.wd;
    auto settings = wd.find("xpath", "//button[normalize-space()='设置']");
    ASSERT_TRUE(settings && wd.click(*settings)) << app.program_log();
    std::optional<std::string> link;
    for (int i = 0; i < 50 && !link; ++i) {
        link = wd.find("css selector", ".about-box a.about-link");
        if (!link) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(link);
    auto href = wd.execute("return document.querySelector('.about-link').href;");
    ASSERT_TRUE(href && href->is_string());
    EXPECT_EQ(std::string(href->as_string()).rfind(TALLYFOX_PROJECT_URL, 0), 0u) << href->as_string();
    ASSERT_TRUE(wd.click(*link));

    const auto clicked = Clock::now();
    while (!fs::exists(opened) && seconds_since(clicked) < 15) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(opened)) << "no browser was started\n" << app.program_log();
    std::string asked = read_file(opened);
    EXPECT_EQ(asked, std::string(TALLYFOX_PROJECT_URL) + "\n");
    auto where = wd.execute("return location.href;");
    ASSERT_TRUE(where && where->is_string());
    EXPECT_TRUE(std::string(where->as_string()).starts_with("tallyfox://app/")) << where->as_string();
    EXPECT_TRUE(program->running());
}

}  // namespace
