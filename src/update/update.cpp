#include "update/update.hpp"

#include <atomic>

#include <boost/json.hpp>

#include "update/binding.hpp"
#include "update/feed.hpp"
#include "update/install.hpp"
#include "update/minisign.hpp"
#include "update/transfer.hpp"
#include "os/platform.hpp"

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

namespace {

// A step's failure passed on under the stage it ended: a full disk or a
// refused write keeps its kind (the user can do something about those), any
// other failure is the stage's.
Failure under_stage(FailureKind stage, std::string_view prefix, Failure step) {
    if (step.kind != FailureKind::DiskFull && step.kind != FailureKind::NoPermission) step.kind = stage;
    return prefixed(prefix, std::move(step));
}

Failure downloading_failed(Failure step) { return under_stage(FailureKind::UpdateDownload, "下载更新失败：", std::move(step)); }
Failure installing_failed(Failure step) { return under_stage(FailureKind::UpdateInstall, "安装更新失败：", std::move(step)); }

}  // namespace

Result<std::optional<UpdateInfo>> check(const UpdateConfig& config) {
    auto current = parse_semver(config.current_version);
    if (!current) return fail(FailureKind::UpdateFeedInvalid, "本程序的版本号无效：" + config.current_version);
    if (config.endpoints.empty()) return fail(FailureKind::UpdateFeedInvalid, "没有配置更新地址");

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
            return fail(FailureKind::UpdateFeedInvalid, "版本 " + doc->version + " 没有本平台的安装包");
        if (auto ok = check_address(entry->second.url, config.https_only); !ok)
            return fail(FailureKind::UpdateFeedInvalid, "安装包地址无效：" + ok.error());

        UpdateInfo info;
        info.version = doc->version;
        info.current_version = config.current_version;
        info.date = doc->pub_date;
        info.body = doc->notes;
        info.raw_json = std::move(doc->raw_json);
        info.url = entry->second.url;
        info.signature = entry->second.signature;
        info.size = entry->second.size;
        return std::optional<UpdateInfo>(std::move(info));
    }
    return fail(FailureKind::UpdateUnavailable, "无法获取更新信息：" + failures);
}

Result<void> download_and_install(const UpdateConfig& config, const UpdateInfo& info,
                                  const std::function<void(const ProgressEvent&)>& on_event,
                                  bool* refused) {
    bool refusal_seen = false;
    if (!refused) refused = &refusal_seen;
    *refused = false;
    auto refuse = [refused](FailureKind kind, std::string text) {
        *refused = true;
        return fail(kind, std::move(text));
    };
    // One update at a time: two installs racing for the program's file would
    // leave whichever renamed last.
    static std::atomic<bool> busy{false};
    if (busy.exchange(true)) return fail(FailureKind::UpdateBusy, "已有更新正在进行");
    struct Release {
        ~Release() { busy = false; }
    } release;

    // Everything that can be checked before the download is checked first: the
    // trusted comment is covered by the global signature, not by the package.
    auto current = parse_semver(config.current_version);
    if (!current) return fail(FailureKind::UpdateFeedInvalid, "本程序的版本号无效：" + config.current_version);
    auto key = parse_public_key(config.pubkey);
    if (!key) return fail(FailureKind::UpdateSignature, "内置公钥无效：" + key.error());
    auto sig = parse_signature(info.signature);
    if (!sig) return refuse(FailureKind::UpdateSignature, "安装包签名无效：" + sig.error());
    if (sig->key_id != key->key_id) return refuse(FailureKind::UpdateSignature, "安装包签名无效：签名所用的密钥不是本程序信任的密钥");
    if (!sig->prehashed) return refuse(FailureKind::UpdateSignature, "安装包签名无效：旧式签名无法在下载时校验");
    if (auto ok = verify_trusted_comment(*sig, *key); !ok) return refuse(FailureKind::UpdateSignature, "安装包签名无效：" + ok.error());
    if (auto ok = check_binding(sig->trusted_comment, info.version, info.url, *current); !ok)
        return refuse(FailureKind::UpdateRejected, "拒绝安装：" + ok.error());

    // Windows installs through the installer, whatever the target.
    std::filesystem::path target = config.install_target;
    if (!os::kWindows && target.empty()) {
        auto own = running_program_path();
        if (!own) return own.failure();
        target = *own;
    }

    auto file = PackageFile::create(target);
    if (!file) return downloading_failed(file.failure());
    Prehash hash;
    bool package_refused = false;
    auto received = download_package(
        info.url, config.https_only, info.size.value_or(package_max_bytes),
        [&](std::string_view piece) -> Result<void> {
            hash.update(piece);
            return file->write(piece);
        },
        on_event, &package_refused);
    if (!received) {
        if (package_refused) return refuse(FailureKind::UpdateRejected, "拒绝安装：" + received.error());
        return downloading_failed(received.failure());
    }
    if (info.size && *received != *info.size)
        return fail(FailureKind::UpdateDownload, "下载更新失败：安装包不完整（收到 " + std::to_string(*received) + " 字节，应为 " +
                    std::to_string(*info.size) + " 字节）");

    // Nothing downloaded is put where it could run before this holds. A package
    // whose bytes do not match may have been damaged on the way: another
    // attempt is allowed, unlike an offer refused for what it claims.
    if (auto ok = verify_prehashed(hash.final(), *sig, *key); !ok)
        return fail(FailureKind::UpdateSignature, "安装包签名无效：" + ok.error());
    try {
        on_event(ProgressEvent{ProgressEvent::Kind::Finished, std::nullopt, 0});
    } catch (...) {
        return fail(FailureKind::UpdateDownload, "进度回调失败");
    }

    if (os::kWindows) return file->start_installer();
    if (auto ok = file->replace(target); !ok) return installing_failed(ok.failure());
    return {};
}

Result<void> restart() { return restart_program(); }

void remove_update_leftovers(const UpdateConfig& config) {
    std::filesystem::path program = config.install_target;
    if (!os::kWindows && program.empty()) {
        auto own = running_program_path();
        if (!own) return;
        program = *own;
    }
    remove_leftovers(program);
}

}  // namespace tallyfox_lib::update
