#include "update.hpp"

#include <atomic>

#include <boost/json.hpp>

#include "feed.hpp"
#include "install.hpp"
#include "minisign.hpp"
#include "transfer.hpp"

namespace tallyfox_lib::update {
namespace json = boost::json;

json::value to_page_json(const UpdateInfo& info) {
    json::object out;
    out["version"] = info.version;
    out["currentVersion"] = info.current_version;
    out["date"] = info.date.empty() ? json::value(nullptr) : json::value(info.date);
    out["body"] = info.body;
    boost::system::error_code ec;
    json::value raw = json::parse(info.raw_json, ec);
    out["rawJson"] = ec ? json::value(nullptr) : std::move(raw);
    return out;
}

json::value to_page_json(const ProgressEvent& event) {
    json::object out;
    switch (event.kind) {
    case ProgressEvent::Kind::Started: {
        out["event"] = "Started";
        json::object data;
        if (event.content_length) data["contentLength"] = *event.content_length;
        out["data"] = std::move(data);
        break;
    }
    case ProgressEvent::Kind::Progress:
        out["event"] = "Progress";
        out["data"] = json::object{{"chunkLength", event.chunk_length}};
        break;
    case ProgressEvent::Kind::Finished:
        out["event"] = "Finished";
        break;
    }
    return out;
}

Result<std::optional<UpdateInfo>> check(const UpdateConfig& config) {
    auto current = parse_semver(config.current_version);
    if (!current) return fail("本程序的版本号无效：" + config.current_version);
    if (config.endpoints.empty()) return fail("没有配置更新地址");

    // The first address that answers with a release document decides; one that
    // cannot be reached or answers anything else gives way to the next.
    std::string failures;
    for (const auto& endpoint : config.endpoints) {
        auto body = fetch_feed(endpoint, config.https_only);
        auto doc = body ? parse_release(*body) : Result<ReleaseDocument>(body.failure());
        if (!doc) {
            failures += (failures.empty() ? "" : "；") + endpoint + "：" + doc.error();
            continue;
        }
        if (compare(doc->semver, *current) <= 0) return std::optional<UpdateInfo>();

        auto key = platform_key();
        auto entry = key ? doc->platforms.find(std::string(*key)) : doc->platforms.end();
        if (entry == doc->platforms.end())
            return fail("版本 " + doc->version + " 没有本平台的安装包");
        if (auto ok = check_address(entry->second.url, config.https_only); !ok)
            return fail("安装包地址无效：" + ok.error());

        UpdateInfo info;
        info.version = doc->version;
        info.current_version = config.current_version;
        info.date = doc->pub_date;
        info.body = doc->notes;
        info.raw_json = std::move(doc->raw_json);
        info.url = entry->second.url;
        info.signature = entry->second.signature;
        return std::optional<UpdateInfo>(std::move(info));
    }
    return fail("无法获取更新信息：" + failures);
}

Result<void> download_and_install(const UpdateConfig& config, const UpdateInfo& info,
                                  const std::function<void(const ProgressEvent&)>& on_event) {
    // One update at a time: two installs racing for the program's file would
    // leave whichever renamed last.
    static std::atomic<bool> busy{false};
    if (busy.exchange(true)) return fail("已有更新正在进行");
    struct Release {
        ~Release() { busy = false; }
    } release;

    // Everything that can be checked before the download is checked first.
    auto key = parse_public_key(config.pubkey);
    if (!key) return fail("内置公钥无效：" + key.error());
    auto sig = parse_signature(info.signature);
    if (!sig) return fail("安装包签名无效：" + sig.error());
    if (sig->key_id != key->key_id) return fail("安装包签名无效：签名所用的密钥不是本程序信任的密钥");
#ifndef _WIN32
    std::filesystem::path target = config.install_target;
    if (target.empty()) {
        auto own = running_program_path();
        if (!own) return own.failure();
        target = *own;
    }
#endif

    auto package = download_package(info.url, config.https_only, on_event);
    if (!package) return fail("下载更新失败：" + package.error());
    try {
        on_event(ProgressEvent{ProgressEvent::Kind::Finished, std::nullopt, 0});
    } catch (...) {
        return fail("进度回调失败");
    }

    // Nothing downloaded is written where it could run before this holds.
    if (auto ok = verify(*package, *sig, *key); !ok) return fail("安装包签名无效：" + ok.error());

#ifdef _WIN32
    return start_installer(*package);
#else
    if (auto ok = replace_file_atomically(target, *package); !ok)
        return fail("安装更新失败：" + ok.error());
    return {};
#endif
}

Result<void> restart() { return restart_program(); }

}  // namespace tallyfox_lib::update
