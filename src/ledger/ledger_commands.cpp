/*
 * Wires the group ledger's commands into the command table. Each handler looks up the ledger
 * installed in the state, checks its JSON arguments, calls one GroupLedger method and turns the
 * Result into a reply, passing any failure through unchanged. Path arguments all go through one
 * check and UTF-8 conversion. Folder settings all use one reply shape, so get_shared_folder and
 * set_shared_folder answer alike.
 */
#include "ledger/ledger_commands.hpp"

#include <boost/json/object.hpp>

#include "ledger/group_ledger.hpp"

namespace tallyfox_lib::ledger {
namespace {

namespace fs = std::filesystem;

// A null ledger means install_group_ledger never ran for this state, and every command then fails
// as Internal without reaching a ledger.
Result<std::shared_ptr<GroupLedger>> ledger_in(AppState& state) {
    auto ledger = group_ledger_of(state);
    if (!ledger) return fail(FailureKind::Internal, "共享账本未启用");
    return ledger;
}

// The path argument of a command: text, as the page's file dialog gave it.
Result<fs::path> path_arg(const Json& args, std::string_view command) {
    // Rejects a missing, non-string or empty path, and one holding a NUL byte, which would cut the
    // path short at the operating system. The text is read as UTF-8, so names outside ASCII reach
    // the file system intact.
    const auto* o = args.if_object();
    const Json* path = o ? o->if_contains("path") : nullptr;
    if (path == nullptr || !path->is_string() || path->get_string().empty())
        return fail(FailureKind::BadCall, "命令 " + std::string(command) + " 的参数 path 无效：需要文件路径（文本）");
    const auto& text = path->get_string();
    if (text.find('\0') != boost::json::string::npos)
        return fail(FailureKind::BadCall, "命令 " + std::string(command) + " 的参数 path 无效：需要文件路径（文本）");
    return fs::u8path(std::string(text));
}

// Builds the reply shared by both folder commands: the folder as UTF-8 text, or null when sharing
// is off, with the device id either way.
Json folder_reply(const GroupLedger::FolderSetting& s) {
    boost::json::object out;
    if (s.folder) {
        const auto text = s.folder->u8string();
        out["path"] = std::string(text.begin(), text.end());
    } else {
        out["path"] = nullptr;
    }
    out["deviceId"] = s.deviceId;
    return out;
}

}  // namespace

void register_ledger_commands(CommandTable& table) {
    table.add({"get_shared_folder", {},
               [](CommandContext& ctx, const CommandArgs&) -> Result<Json> {
                   auto ledger = ledger_in(ctx.state);
                   if (!ledger) return ledger.failure();
                   auto setting = (*ledger)->shared_folder();
                   if (!setting) return setting.failure();
                   return folder_reply(*setting);
               },
               true});
    table.add({"set_shared_folder", {},
               [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
                   auto ledger = ledger_in(ctx.state);
                   if (!ledger) return ledger.failure();
                   // The path key must be present: an explicit null turns sharing off, while a
                   // missing key is a bad call, so {} is rejected rather than read as off.
                   const auto* o = args.raw().if_object();
                   const Json* path = o ? o->if_contains("path") : nullptr;
                   if (path == nullptr)
                       return fail(FailureKind::BadCall, "命令 set_shared_folder 缺少参数 path");
                   std::optional<fs::path> folder;
                   if (!path->is_null()) {
                       auto p = path_arg(args.raw(), "set_shared_folder");
                       if (!p) return p.failure();
                       folder = std::move(*p);
                   }
                   auto setting = (*ledger)->set_shared_folder(std::move(folder));
                   if (!setting) return setting.failure();
                   return folder_reply(*setting);
               },
               true});
    table.add({"export_ledger_file", {},
               [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
                   auto ledger = ledger_in(ctx.state);
                   if (!ledger) return ledger.failure();
                   auto path = path_arg(args.raw(), "export_ledger_file");
                   if (!path) return path.failure();
                   auto lines = (*ledger)->export_file(*path);
                   if (!lines) return lines.failure();
                   // The reply repeats the path exactly as the page sent it, not the converted
                   // fs::path.
                   return Json(boost::json::object{{"path", args.raw().at("path")},
                                                   {"lines", static_cast<std::int64_t>(*lines)}});
               },
               true});
    table.add({"import_ledger_file", {},
               [](CommandContext& ctx, const CommandArgs& args) -> Result<Json> {
                   auto ledger = ledger_in(ctx.state);
                   if (!ledger) return ledger.failure();
                   auto path = path_arg(args.raw(), "import_ledger_file");
                   if (!path) return path.failure();
                   auto imported = (*ledger)->import_file(*path);
                   if (!imported) return imported.failure();
                   return Json(boost::json::object{{"deviceId", imported->deviceId},
                                                   {"owner", imported->owner},
                                                   {"added", static_cast<std::int64_t>(imported->added)}});
               },
               true});
    // Unlike the other commands, this one declares from and to as Int64 arguments and returns a
    // reply that group_ledger has already written as a string.
    table.add({"get_group_ledger", {ArgSpec{"from", ArgKind::Int64}, ArgSpec{"to", ArgKind::Int64}}, {}, true,
               [](CommandContext& ctx, const CommandArgs& args) -> Result<std::string> {
                   auto ledger = ledger_in(ctx.state);
                   if (!ledger) return ledger.failure();
                   const std::int64_t from = args.get("from");
                   const std::int64_t to = args.get("to");
                   // Only a reversed range is rejected; from equal to to is allowed.
                   if (from > to) return fail(FailureKind::BadCall, "命令 get_group_ledger 的参数 from 不能大于 to");
                   std::string unless;
                   // unless is optional: a missing or non-string value is ignored and passed on as
                   // an empty string.
                   if (const auto* o = args.raw().if_object())
                       if (const auto* u = o->if_contains("unless"); u != nullptr && u->is_string())
                           unless = std::string(u->get_string());
                   return (*ledger)->group_ledger(from, to, unless);
               }});
}

}  // namespace tallyfox_lib::ledger
