/*
 * Wraps unlinkat, renameat and linkat on names relative to held folder descriptors, and turns each
 * failure into the system's error code.
 */
#include "platform/file_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/unique_fd.hpp"

namespace sk {

[[nodiscard]] std::expected<void, std::error_code> remove_file_at(int dir_fd, std::string_view name) {
    // A string_view need not end in a null, so the name is copied into a std::string to give the C
    // call a terminated string.
    const std::string n(name);
    if (::unlinkat(dir_fd, n.c_str(), 0) != 0) return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> rename_at(int dir_fd, std::string_view from,
                                                             std::string_view to) {
    // Renaming within one folder is the two-folder form with the same descriptor on both sides.
    return rename_at(dir_fd, from, dir_fd, to);
}

[[nodiscard]] std::expected<void, std::error_code> rename_at(int from_dir, std::string_view from, int to_dir,
                                                             std::string_view to) {
    const std::string f(from), t(to);
    if (::renameat(from_dir, f.c_str(), to_dir, t.c_str()) != 0) return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> link_at(int from_dir, std::string_view from, int to_dir,
                                                           std::string_view to) {
    const std::string f(from), t(to);
    // With flags 0, linkat does not follow a link at from.
    if (::linkat(from_dir, f.c_str(), to_dir, t.c_str(), 0) != 0) return std::unexpected(last_system_error());
    return {};
}

}  // namespace sk
