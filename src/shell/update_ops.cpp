#include "shell/update_ops.hpp"

#include <memory>
#include <mutex>
#include <optional>

#include "update/update.hpp"

namespace tallyfox_lib::shell {

namespace json = boost::json;

namespace {

// The offer of the last successful check: the page downloads what it was shown.
struct Offer {
    std::mutex mutex;
    std::optional<update::UpdateInfo> info;
};

}  // namespace

UpdateOps make_update_ops(update::UpdateConfig config) {
    auto offer = std::make_shared<Offer>();
    auto shared_config = std::make_shared<const update::UpdateConfig>(std::move(config));
    UpdateOps ops;
    ops.check = [offer, shared_config]() -> Result<json::value> {
        auto found = update::check(*shared_config);
        if (!found) return found.failure();
        std::lock_guard lock(offer->mutex);
        offer->info = *found;
        if (!offer->info) return json::value(nullptr);
        return update::to_page_json(*offer->info);
    };
    ops.download_and_install = [offer, shared_config](
                                   const std::function<void(json::value)>& on_event) -> Result<void> {
        std::optional<update::UpdateInfo> info;
        {
            std::lock_guard lock(offer->mutex);
            info = offer->info;
        }
        if (!info) return fail("没有可安装的更新");
        return update::download_and_install(
            *shared_config, *info,
            [&on_event](const update::ProgressEvent& e) { on_event(update::to_page_json(e)); });
    };
    ops.restart = [] { return update::restart(); };
    return ops;
}

}  // namespace tallyfox_lib::shell
