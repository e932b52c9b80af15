#include "update/update.hpp"

#include <algorithm>
#include <atomic>

#include <curl/curl.h>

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

std::string host_of(const std::string& url) {
    std::string host;
    if (CURLU* parsed = curl_url()) {
        char* text = nullptr;
        if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &text, 0) == CURLUE_OK && text) {
            host = text;
            curl_free(text);
        }
        curl_url_cleanup(parsed);
    }
    return host;
}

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

        // A feed is only a way to the release: one whose offer this program
        // cannot use gives way to the next address like one that cannot be
        // reached, and the user hears of it only when no address is left.
        auto note = [&](const std::string& why) {
            failures += (failures.empty() ? "" : "；") + endpoint + "：" + why;
        };
        auto key = platform_key();
        auto entry = key ? doc->platforms.find(std::string(*key)) : doc->platforms.end();
        if (entry == doc->platforms.end()) {
            note("版本 " + doc->version + " 没有本平台的安装包");
            continue;
        }
        // Every usable address of the file; one the program may not use is
        // left out rather than costing the others.
        std::vector<std::string> addresses;
        std::string unusable;
        auto consider = [&](const std::string& address) {
            if (auto ok = check_address(address, config.https_only); !ok) {
                if (unusable.empty()) unusable = ok.error();
            } else if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
                addresses.push_back(address);
            }
        };
        consider(entry->second.url);
        for (const auto& mirror : entry->second.mirrors) consider(mirror);
        if (addresses.empty()) {
            note("安装包地址无效：" + unusable);
            continue;
        }

        UpdateInfo info;
        info.version = doc->version;
        info.current_version = config.current_version;
        info.date = doc->pub_date;
        info.body = doc->notes;
        info.raw_json = std::move(doc->raw_json);
        // Those of the host whose feed answered first: where the feed could be
        // reached, its own copy likely can too.
        const std::string feed_host = host_of(endpoint);
        std::ranges::stable_partition(addresses, [&](const std::string& a) { return host_of(a) == feed_host; });
        info.url = addresses.front();
        info.mirrors.assign(addresses.begin() + 1, addresses.end());
        info.signature = entry->second.signature;
        info.size = entry->second.size;
        return std::optional<UpdateInfo>(std::move(info));
    }
    return fail(FailureKind::UpdateUnavailable, "无法获取更新信息：" + failures);
}

namespace {

// One address of the package: downloaded into a file of our own and verified.
// The file is handed back only when the signature holds for its bytes.
Result<PackageFile> attempt_download(const std::string& address, std::string_view platform_file,
                                     const UpdateConfig& config, std::uint64_t limit,
                                     std::optional<std::uint64_t> announced, const Signature& sig,
                                     const PublicKey& key, const std::filesystem::path& target,
                                     const std::function<void(const ProgressEvent&)>& on_event,
                                     bool& refused) {
    if (auto ok = check_package_name(address, platform_file); !ok) {
        refused = true;
        return fail(FailureKind::UpdateRejected, "拒绝安装：" + ok.error());
    }
    auto file = PackageFile::create(target);
    if (!file) return downloading_failed(file.failure());
    Prehash hash;
    bool package_refused = false;
    auto received = download_package(
        address, config.https_only, limit, announced && *announced <= config.max_package_bytes,
        [&](std::string_view piece) -> Result<void> {
            hash.update(piece);
            return file->write(piece);
        },
        on_event, &package_refused);
    if (!received) {
        if (package_refused) {
            refused = true;
            return fail(FailureKind::UpdateRejected, "拒绝安装：" + received.error());
        }
        return downloading_failed(received.failure());
    }
    if (announced && *received != *announced)
        return fail(FailureKind::UpdateDownload, "下载更新失败：安装包不完整（收到 " + std::to_string(*received) + " 字节，应为 " +
                    std::to_string(*announced) + " 字节）");

    // Nothing downloaded is put where it could run before this holds. A package
    // whose bytes do not match may have been damaged on the way: another
    // attempt is allowed, unlike an offer refused for what it claims.
    if (auto ok = verify_prehashed(hash.final(), sig, key); !ok)
        return fail(FailureKind::UpdateSignature, "安装包签名无效：" + ok.error());
    try {
        on_event(ProgressEvent{ProgressEvent::Kind::Finished, std::nullopt, 0});
    } catch (...) {
        return fail(FailureKind::UpdateDownload, "进度回调失败");
    }
    return file;
}

}  // namespace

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
    auto platform = platform_key();
    auto platform_file = platform ? platform_package_file(*platform, info.version) : std::nullopt;
    if (!platform_file) return refuse(FailureKind::UpdateRejected, "拒绝安装：本平台没有安装包");
    if (auto ok = check_binding(sig->trusted_comment, info.version, *platform_file, *current); !ok)
        return refuse(FailureKind::UpdateRejected, "拒绝安装：" + ok.error());

    // Windows installs through the installer, whatever the target.
    std::filesystem::path target = config.install_target;
    if (!os::kWindows && target.empty()) {
        auto own = running_program_path();
        if (!own) return own.failure();
        target = *own;
    }

    // The feed's size is believed only below our own limit.
    const std::uint64_t limit = std::min(info.size.value_or(config.max_package_bytes), config.max_package_bytes);

    // The same file at each of its addresses in turn, until one copy is whole
    // and verified. Only when every address has failed does the user hear of
    // it, and of a refusal (after which the version is not offered again)
    // only if every address refused what it served; otherwise of the last
    // failure another attempt might not meet.
    std::vector<std::string> addresses{info.url};
    addresses.insert(addresses.end(), info.mirrors.begin(), info.mirrors.end());
    std::optional<Failure> last_refusal;
    std::optional<Failure> last_failure;
    for (const auto& address : addresses) {
        bool address_refused = false;
        auto file = attempt_download(address, *platform_file, config, limit, info.size, *sig, *key, target,
                                     on_event, address_refused);
        if (file) {
            if (os::kWindows) return file->start_installer();
            if (auto ok = file->replace(target); !ok) return installing_failed(ok.failure());
            return {};
        }
        (address_refused ? last_refusal : last_failure) = file.failure();
        // A full disk or a refused write is ours, not the address's: another
        // copy would meet it too.
        if (!address_refused &&
            (last_failure->kind == FailureKind::DiskFull || last_failure->kind == FailureKind::NoPermission))
            break;
    }
    *refused = !last_failure;
    return last_failure ? *last_failure : *last_refusal;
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
