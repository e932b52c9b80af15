/*
 * Maps errno values held in the generic category to user-facing reasons for failed reads and
 * writes. Codes it does not recognise fall back to the library's message, to nullopt, or to Other.
 */
#include "os/system_error.hpp"

#include <cerrno>

namespace tallyfox_lib::os {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string system_error_text(const std::error_code& ec) { return ec.message(); }

std::string read_failure_reason(const std::error_code& ec) {
    if (ec == std::errc::is_a_directory) return "该位置是一个文件夹";
    // EACCES and EPERM both count as a missing permission.
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        return "没有读取权限";
    if (ec == std::errc::io_error) return "磁盘读取出错";
    return "读取文件失败（" + ec.message() + "）";
}

std::optional<std::string> known_write_failure_reason(const std::error_code& ec) {
    if (ec == std::errc::no_space_on_device) return "磁盘空间已满";
#ifdef EDQUOT
    // EDQUOT has no std::errc name, so it is compared as a raw generic code; the guard covers
    // platforms that do not define it.
    if (ec == std::error_code(EDQUOT, std::generic_category())) return "磁盘配额已用完";
#endif
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
        ec == std::errc::read_only_file_system)
        return "没有写入权限";
    return std::nullopt;
}

// Uses the same grouping as known_write_failure_reason, so an exhausted quota counts as DiskFull
// and a read-only file system as NoPermission.
WriteProblem write_problem(const std::error_code& ec) {
    if (ec == std::errc::no_space_on_device) return WriteProblem::DiskFull;
#ifdef EDQUOT
    if (ec == std::error_code(EDQUOT, std::generic_category())) return WriteProblem::DiskFull;
#endif
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
        ec == std::errc::read_only_file_system)
        return WriteProblem::NoPermission;
    return WriteProblem::Other;
}

}  // namespace tallyfox_lib::os
