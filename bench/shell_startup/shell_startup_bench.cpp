// Start-up cost of the window shell beside a bare WebKitGTK window (the
// floor) and Chromium in app mode, all showing the same page: time from
// start to the first paint of the page, and peak memory (RSS of the process
// and every process it started). Then idle CPU of the program while it is
// connected to a game-client simulator, with the status page in use, left
// alone, and closed to the tray; once with the client's event socket and once
// with the socket refused (the program then polls). Run inside an X session:
//   tests/e2e/xsession.sh -- build/release/bench/shell_startup/shell_startup_bench
// Arguments: --runs N (default 3), --idle-seconds S (default 60, 0 to skip),
// --only NAME (the contenders whose name contains NAME; a name none has skips
// the start-up part), --socket accept|refuse|both (default both).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The process environment, read by spawn as the base of every child's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts argv[0] (looked up on PATH) with the inherited environment, where a variable named in env
// is replaced by env's value. The child leads a new process group, so stop can signal it and
// everything it started with -pid. When quiet is set, stdout and stderr go to /dev/null. Returns
// -1 if the spawn fails.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            bool quiet = true) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        // The key is the text before the first '='. For example, with env {XDG_DATA_HOME: x}, an
        // inherited XDG_DATA_HOME=... is dropped here and comes back below as XDG_DATA_HOME=x.
        if (!env.count(kv.substr(0, kv.find('=')))) envs.push_back(kv);
    }
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> a, e;
    // posix_spawnp takes char* arrays, so these point into the caller's strings, which must stay
    // alive until the call returns.
    for (auto& s : const_cast<std::vector<std::string>&>(argv)) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : envs) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    // A process group of 0 makes the child's group id equal to its own pid, which is what the
    // kill(-pid, ...) calls in stop rely on.
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&at, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, a[0], &fa, &at, a.data(), e.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    return pid;
}

// /proc files of processes that may vanish while read: plain read(2), no
// stream exceptions.
std::string read_proc(const std::string& path) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY);
    // An empty string when the process is gone or the file can't be opened; callers treat empty as
    // "skip".
    if (fd < 0) return out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

// Every process descended from `root` (itself included).
std::set<pid_t> tree(pid_t root) {
    // Maps every pid in /proc to its parent, then grows the set from root until a pass adds
    // nothing. It is a snapshot, so processes started after the scan are missed. root is in the
    // result even if it has already exited.
    std::map<pid_t, pid_t> parent;
    if (DIR* d = opendir("/proc")) {
        while (dirent* ent = readdir(d)) {
            // Names in /proc that are not numbers give 0 and are skipped.
            pid_t pid = std::atoi(ent->d_name);
            if (pid <= 0) continue;
            const std::string s = read_proc("/proc/" + std::to_string(pid) + "/stat");
            // The command name may hold spaces or parentheses, so fields are read after the last
            // ')'. For example, "1234 (Web Content) S 1200 ..." gives state S and ppid 1200.
            auto close = s.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(s.substr(close + 2));
            char state;
            pid_t ppid;
            rest >> state >> ppid;
            parent[pid] = ppid;
        }
        closedir(d);
    }
    std::set<pid_t> out{root};
    bool grew = true;
    // One pass can miss a child whose pid sorts before its parent's, because the map is ordered by
    // pid, so passes repeat until nothing is added.
    while (grew) {
        grew = false;
        for (auto [pid, pp] : parent) {
            if (out.count(pp) && !out.count(pid)) {
                out.insert(pid);
                grew = true;
            }
        }
    }
    return out;
}

long rss_kb(pid_t pid) {
    std::istringstream in(read_proc("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);) {
        // For "VmRSS:    12345 kB", atol skips the spaces and stops at " kB", giving 12345.
        // Processes without the line, such as kernel threads, count 0.
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

long tree_rss_kb(pid_t root) {
    long sum = 0;
    for (pid_t p : tree(root)) sum += rss_kb(p);
    return sum;
}

// CPU time (user + system, threads that ended included) in clock ticks,
// over the tree, by process name.
std::map<std::string, long> tree_cpu_ticks(pid_t root) {
    std::map<std::string, long> sum;
    for (pid_t p : tree(root)) {
        const std::string s = read_proc("/proc/" + std::to_string(p) + "/stat");
        auto open = s.find('(');
        auto close = s.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(s.substr(close + 2));
        std::string field;
        std::vector<std::string> f;
        while (rest >> field) f.push_back(field);
        if (f.size() > 12) {
            // The key is the name between the first '(' and the last ')'.
            sum[s.substr(open + 1, close - open - 1)] +=
                std::atol(f[11].c_str()) + std::atol(f[12].c_str());
        }
    }
    return sum;
}

// Sends SIGTERM to the whole group, then polls every 50 ms for the leader to exit, for about 5 s
// at most. SIGKILL goes out after about 3 s of waiting, and again at the end for any group member
// that outlived the leader. The final 500 ms lets the group go before the next run. waitpid works
// only because pid is our own child.
void stop(pid_t pid) {
    kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (i == 60) kill(-pid, SIGKILL);
    }
    kill(-pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

std::string window_name(Display* d, Window w) {
    XTextProperty prop;
    std::string name;
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    // Tries _NET_WM_NAME as UTF8_STRING first, up to 1024 32-bit units. With 8-bit data, n is the
    // byte count. Falls back to WM_NAME, and gives an empty name when neither is set.
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after,
                           &data) == Success &&
        data) {
        name.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
        return name;
    }
    if (XGetWMName(d, w, &prop) && prop.value) {
        name.assign(reinterpret_cast<char*>(prop.value), prop.nitems);
        XFree(prop.value);
    }
    return name;
}

// Client windows the window manager lists.
std::vector<Window> clients(Display* d) {
    std::vector<Window> out;
    Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    // Empty when the window manager sets no _NET_CLIENT_LIST. Format-32 data arrives from Xlib as
    // an array of long, read here as Window values.
    if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 4096, False, XA_WINDOW, &type,
                           &format, &n, &after, &data) == Success &&
        data) {
        auto* ws = reinterpret_cast<Window*>(data);
        out.assign(ws, ws + n);
        XFree(data);
    }
    return out;
}

// Ignores X errors, such as BadWindow when a listed window closes before it is queried, so those
// calls just fail instead of ending the program through Xlib's default handler.
int x_error(Display*, XErrorEvent*) { return 0; }

// The page has painted when the middle of the window holds more than one
// colour: an empty web view is one flat colour.
bool painted(Display* d, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
    // Smaller windows never count as painted; the contenders ask for 420 x 420.
    if (a.width < 300 || a.height < 300) return false;
    const int size = 280;
    // Takes a 280-pixel square from the centre; for a 420-wide window it starts at x = (420-280)/2
    // = 70.
    XImage* img = XGetImage(d, w, (a.width - size) / 2, (a.height - size) / 2, size, size,
                            AllPlanes, ZPixmap);
    if (!img) return false;
    std::set<unsigned long> colours;
    // Every second pixel in both directions (up to 140 x 140 samples), stopping once three
    // distinct pixel values are seen. Three are needed, not two, before the window counts as
    // painted.
    for (int y = 0; y < size && colours.size() < 3; y += 2) {
        for (int x = 0; x < size && colours.size() < 3; x += 2) {
            colours.insert(XGetPixel(img, x, y));
        }
    }
    XDestroyImage(img);
    return colours.size() >= 3;
}

// paint_s stays -1 when no paint was seen within 30 s; peak_kb is the highest tree RSS sampled.
struct Run {
    double paint_s = -1;
    long peak_kb = 0;
};

Run measure(Display* d, const std::vector<std::string>& argv,
            const std::map<std::string, std::string>& env, const std::string& title) {
    // The client list from before the spawn, so only windows that appear afterwards can match the
    // title.
    const auto before = clients(d);
    const auto t0 = Clock::now();
    pid_t pid = spawn(argv, env);
    Run run;
    std::optional<Window> win;
    // Every 10 ms for up to 30 s, samples tree RSS, looks for the new window, and tests it for
    // paint. It leaves the loop 5 s after the first paint, or at 30 s with paint_s still -1.
    while (Clock::now() - t0 < std::chrono::seconds(30)) {
        run.peak_kb = std::max(run.peak_kb, tree_rss_kb(pid));
        if (!win) {
            // Among new windows whose name contains title, the last one in the client list wins;
            // once found, it is kept.
            for (Window w : clients(d)) {
                if (std::find(before.begin(), before.end(), w) == before.end() &&
                    window_name(d, w).find(title) != std::string::npos) {
                    win = w;
                }
            }
        }
        if (win && run.paint_s < 0 && painted(d, *win)) {
            run.paint_s = std::chrono::duration<double>(Clock::now() - t0).count();
        }
        // Memory keeps settling after the first paint; watch it a while longer.
        if (run.paint_s >= 0 && Clock::now() - t0 > std::chrono::duration<double>(run.paint_s) +
                                                        std::chrono::seconds(5)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop(pid);
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // The upper middle for an even count; for example {1,2,3,4} gives 3. Failed runs (-1) sort
    // first.
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string arg_value(int argc, char** argv, const std::string& key, const std::string& dflt) {
    // Reads only "key value" pairs: the first match wins, and a key given as the last argument
    // with no value yields dflt.
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == key) return argv[i + 1];
    }
    return dflt;
}

}  // namespace

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no display: run under tests/e2e/xsession.sh\n");
        return 1;
    }
    XSetErrorHandler(x_error);
    // A value that is not a number gives 0 runs, and the medians below then print 0.
    const int runs = std::atoi(arg_value(argc, argv, "--runs", "3").c_str());
    const int idle_seconds = std::atoi(arg_value(argc, argv, "--idle-seconds", "60").c_str());
    // The directory is named after our pid, so two benchmarks never share it; it is removed at the
    // end.
    const fs::path data = fs::temp_directory_path() / ("tallyfox-bench-" + std::to_string(getpid()));
    fs::create_directories(data);
    const std::string page = "file://" + std::string(TALLYFOX_PAGE_DIR) + "/index.html";
    // Every contender and every run in this invocation shares these data and cache directories,
    // not the user's own.
    const std::map<std::string, std::string> base_env{{"XDG_DATA_HOME", (data / "d").string()},
                                                      {"XDG_CACHE_HOME", (data / "c").string()}};

    struct Contender {
        std::string name;
        std::vector<std::string> argv;
        std::map<std::string, std::string> env;
        std::string title;
    };
    // The contender's environment: base_env, plus each key from extra that base_env does not
    // already hold.
    auto with = [&](std::map<std::string, std::string> extra) {
        auto env = base_env;
        env.insert(extra.begin(), extra.end());
        return env;
    };
    // The names are the keys of results, and three of them are looked up by name below.
    std::vector<Contender> contenders = {
        {"bare WebKitGTK window (floor)", {BARE_WEBVIEW, page}, with({}), "bare"},
        {"tallyfox", {TALLYFOX_EXE}, with({}), "Tallyfox"},
        {"bare WebKitGTK, acceleration on demand", {BARE_WEBVIEW, page}, with({{"BARE_GPU", "1"}}),
         "bare"},
        {"tallyfox, acceleration on demand", {TALLYFOX_EXE}, with({{"TALLYFOX_GPU", "1"}}),
         "Tallyfox"},
        {"Chromium --app",
         {"chromium", "--app=" + page, "--window-size=420,420", "--no-first-run",
          "--no-default-browser-check", "--disable-gpu", "--no-sandbox", "--user-data-dir=" + (data / "chromium").string()},
         with({}),
         ""},
    };

    std::printf("start to first paint and peak RSS (process tree), median of %d runs\n", runs);
    std::printf("%-42s %10s %12s\n", "", "paint s", "peak MB");
    std::map<std::string, std::pair<double, double>> results;
    const std::string only = arg_value(argc, argv, "--only", "");
    for (const auto& c : contenders) {
        if (!only.empty() && c.name.find(only) == std::string::npos) continue;
        std::vector<double> paint, peak;
        for (int i = 0; i < runs; ++i) {
            // Chromium's window title is the page's title, known only once loaded.
            // (--no-sandbox: Chromium refuses to start as root with its sandbox.)
            auto r = measure(d, c.argv, c.env, c.title.empty() ? "Tallyfox" : c.title);
            paint.push_back(r.paint_s);
            // RSS in kB becomes MB.
            peak.push_back(r.peak_kb / 1024.0);
        }
        // name → (median seconds to paint, median peak MB).
        results[c.name] = {median(paint), median(peak)};
        std::printf("%-42s %10.2f %12.0f\n", c.name.c_str(), median(paint), median(peak));
        std::fflush(stdout);
    }
    // operator[] gives zeros for a contender skipped by --only, which is why the ratios print only
    // when every contender ran.
    const auto floor = results["bare WebKitGTK window (floor)"];
    const auto ours = results["tallyfox"];
    const auto chromium = results["Chromium --app"];
    if (only.empty()) {
        // For example, tallyfox at 1.2 s and the floor at 0.8 s print "time 1.50x".
        std::printf("tallyfox / floor: time %.2fx, memory %.2fx; memory / Chromium %.2fx\n",
                    ours.first / floor.first, ours.second / floor.second,
                    ours.second / chromium.second);
    }

    // Idle cost while connected to a simulated client in the lobby: with the
    // client's event socket (the core waits for events; one phase request per
    // heartbeat) and with the socket refused (the core polls the phase every
    // 3 s, as the program did before it had the socket).
    const std::string socket_modes = arg_value(argc, argv, "--socket", "both");
    for (const std::string mode : {"accept", "refuse"}) {
        // An idle time of 0 or less skips both socket modes.
        if (idle_seconds <= 0) break;
        if (socket_modes != "both" && socket_modes != mode) continue;
        const std::string how = mode == "accept" ? "event socket" : "socket refused, polling";
        pid_t sim = -1;
        std::string ca;
        {
            const fs::path state = data / ("sim-" + mode);
            fs::create_directories(state);
            // exec makes the simulator take over the shell's pid and process group, so stop(sim)
            // reaches it; its stdout goes to "ready" in its state directory.
            sim = spawn({"sh", "-c",
                         std::string("exec '") + TALLYFOX_SIM + "' --state-dir '" + state.string() +
                             "' --hold Lobby --socket " + mode + " > '" + (state / "ready").string() + "'"},
                        {}, false);
            // Waits up to 10 s (100 x 100 ms) for the simulator's certificate; ca is set to the
            // path whether or not it appeared.
            for (int i = 0; i < 100 && !fs::exists(state / "ca.pem"); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ca = (state / "ca.pem").string();
        }
        const auto before = clients(d);
        pid_t app = spawn({TALLYFOX_EXE}, with({{"TALLYFOX_CLIENT_CA", ca},
                                                {"XDG_DATA_HOME", (data / ("d-" + mode)).string()}}));
        std::optional<Window> win;
        // Up to about 30 s for a new window whose name is exactly "Tallyfox", unlike measure's
        // substring match; win stays empty if none appears.
        for (int i = 0; i < 300 && !win; ++i) {
            for (Window w : clients(d)) {
                if (std::find(before.begin(), before.end(), w) == before.end() &&
                    window_name(d, w) == "Tallyfox") {
                    win = w;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::this_thread::sleep_for(std::chrono::seconds(15));
        // Tree CPU ticks by process name, before and after the given sleep. A name new in t1
        // counts from 0, and names only in t0 are left out. A share is ticks / CLK_TCK / wall x
        // 100; for example, 30 ticks at 100 Hz over 60 s is 0.50 % of one core.
        auto idle_cpu = [&](const char* what, int seconds) {
            const auto t0 = tree_cpu_ticks(app);
            const auto w0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            const auto t1 = tree_cpu_ticks(app);
            const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
            const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
            auto share = [&](long ticks) { return 100.0 * static_cast<double>(ticks) / hz / wall; };
            long total = 0;
            std::string parts;
            for (const auto& [name, ticks] : t1) {
                const auto before = t0.find(name);
                const long used = ticks - (before == t0.end() ? 0 : before->second);
                total += used;
                char part[96];
                std::snprintf(part, sizeof part, "%s%s %.2f", parts.empty() ? "" : ", ",
                              name.c_str(), share(used));
                parts += part;
            }
            std::printf("idle CPU, connected client (%s), %s: %.2f %% of one core over %.0f s"
                        " (%s; RSS %.0f MB)\n",
                        how.c_str(), what, share(total), wall, parts.c_str(), tree_rss_kb(app) / 1024.0);
            std::fflush(stdout);
        };
        auto point_at = [&](std::optional<Window> w, int x, int y) {
            // Moves the pointer to (x, y) relative to the window, or relative to the root when
            // there is none.
            XWarpPointer(d, None, w ? *w : DefaultRootWindow(d), 0, 0, 0, 0, x, y);
            XFlush(d);
        };
        // The status page's decorations move for 30 s after the user was
        // last at the window, then stand still.
        point_at(win, 200, 200);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        idle_cpu("status page in use (decorations moving)", 25);
        // Moves the pointer to the root, away from the window; the wait of 31 s outlasts the 30 s
        // of motion.
        point_at(std::nullopt, 5, 400);
        std::this_thread::sleep_for(std::chrono::seconds(31));
        idle_cpu("status page shown, nobody at it", idle_seconds);
        if (win) {
            // A close request through the window manager, as the close button sends it.
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = *win;
            // An EWMH close request goes to the root with these masks; l[0] is the timestamp and
            // l[1] = 2 marks it as a direct user action.
            e.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = CurrentTime;
            e.xclient.data.l[1] = 2;
            XSendEvent(d, DefaultRootWindow(d), False,
                       SubstructureRedirectMask | SubstructureNotifyMask, &e);
            XFlush(d);
            // Gives the window time to close to the tray before measuring.
            std::this_thread::sleep_for(std::chrono::seconds(3));
            idle_cpu("window hidden (closed to the tray)", idle_seconds);
        }
        // The program is stopped before the simulator it is connected to.
        stop(app);
        stop(sim);
    }
    fs::remove_all(data);
    XCloseDisplay(d);
    return 0;
}
