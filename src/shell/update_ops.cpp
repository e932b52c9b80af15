#include "shell/update_ops.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "update/update.hpp"

namespace tallyfox_lib::shell {

namespace json = boost::json;

namespace {

// The offer of the last successful check: the page downloads what it was shown.
// A version whose package was refused (signed for another release, a bad
// signature, larger than announced) is not offered again while this program runs, so a
// hostile or broken feed cannot make the page fetch it over and over.
struct Offer {
    std::mutex mutex;
    std::optional<update::UpdateInfo> info;
    std::set<std::string> refused_versions;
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
        if (offer->info && offer->refused_versions.contains(offer->info->version)) offer->info.reset();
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
        if (!info) return fail(FailureKind::UpdateUnavailable, "没有可安装的更新");
        bool refused = false;
        auto installed = update::download_and_install(
            *shared_config, *info,
            [&on_event](const update::ProgressEvent& e) { on_event(update::to_page_json(e)); },
            &refused);
        if (!installed && refused) {
            std::lock_guard lock(offer->mutex);
            offer->refused_versions.insert(info->version);
            offer->info.reset();
        }
        return installed;
    };
    ops.restart = [] { return update::restart(); };
    return ops;
}

}  // namespace tallyfox_lib::shell
