#pragma once
// What the page reaches of the program build it runs in: the build's version
// and its update facility. Both differ between builds of the same shell, so the
// program hands them to the shell at start-up.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/json/value.hpp>

#include "lib/result.hpp"

namespace tallyfox_lib::shell {

// The self-update facility as the page bridge uses it. `check` and
// `download_and_install` run on the pool; `restart` on the UI thread.
struct UpdateOps {
    // null, or {version, currentVersion, date, body, rawJson}; remembers the
    // offer for a later download.
    std::function<Result<boost::json::value>()> check;
    // Progress events as the page's payload objects, in order.
    std::function<Result<void>(const std::function<void(boost::json::value)>& on_event)>
        download_and_install;
    // Returns only on failure.
    std::function<Result<void>()> restart;
};

// The core's news of the game client, from its watcher thread to the page:
// JSON texts, handed to whoever is connected (the page bridge), dropped while
// nobody is (the page asks for the state when it starts).
class GameEventRelay {
public:
    void connect(std::function<void(std::string)> target) {
        std::lock_guard lock(mu_);
        target_ = std::move(target);
    }
    void send(std::string event_json) {
        std::lock_guard lock(mu_);
        if (target_) target_(std::move(event_json));
    }

private:
    std::mutex mu_;
    std::function<void(std::string)> target_;
};

struct ProgramServices {
    std::string version;  // "MAJOR.MINOR.PATCH"
    UpdateOps update;
    // The only outside address the page may open (in the system's browser,
    // never in the window): the project's, from the About line's link.
    std::string project_url = {};
    std::shared_ptr<GameEventRelay> game_events = {};  // may be null (no watch)
};

}  // namespace tallyfox_lib::shell
