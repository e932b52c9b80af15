#include <memory>
#include <mutex>
#include <optional>

#include "shell/page_bridge.hpp"

#ifdef TALLYFOX_HAVE_UPDATE
#include "update/update.hpp"
#endif

namespace tallyfox_lib::shell {

namespace json = boost::json;

#ifdef TALLYFOX_HAVE_UPDATE

namespace {

// The offer of the last successful check: the page downloads what it was shown.
struct Offer {
    std::mutex mutex;
    std::optional<update::UpdateInfo> info;
};

}  // namespace

UpdateOps default_update_ops() {
    auto offer = std::make_shared<Offer>();
    UpdateOps ops;
    ops.check = [offer]() -> Result<json::value> {
        auto found = update::check(update::built_in_config());
        if (!found) return found.failure();
        std::lock_guard lock(offer->mutex);
        offer->info = *found;
        if (!offer->info) return json::value(nullptr);
        return update::to_page_json(*offer->info);
    };
    ops.download_and_install =
        [offer](const std::function<void(json::value)>& on_event) -> Result<void> {
        std::optional<update::UpdateInfo> info;
        {
            std::lock_guard lock(offer->mutex);
            info = offer->info;
        }
        if (!info) return fail("没有可安装的更新");
        return update::download_and_install(
            update::built_in_config(), *info,
            [&on_event](const update::ProgressEvent& e) { on_event(update::to_page_json(e)); });
    };
    ops.restart = [] { return update::restart(); };
    return ops;
}

#else

UpdateOps default_update_ops() {
    UpdateOps ops;
    ops.check = []() -> Result<json::value> { return fail("此版本未包含自动更新"); };
    ops.download_and_install = [](const std::function<void(json::value)>&) -> Result<void> {
        return fail("此版本未包含自动更新");
    };
    ops.restart = []() -> Result<void> { return fail("此版本未包含自动更新"); };
    return ops;
}

#endif

}  // namespace tallyfox_lib::shell
