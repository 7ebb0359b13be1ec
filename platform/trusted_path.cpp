#include "platform/trusted_path.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/files.hpp"
#include "platform/syserr.hpp"

namespace sk {

std::expected<std::filesystem::path, std::string> path_nobody_else_can_change(
    const std::filesystem::path& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::unexpected(path_error(path, errno));
    const std::filesystem::path resolved(real.get());
    // From "/" down: once a folder is closed to others, what its entries name can only change by our
    // hand or root's, so the next step looked at stays the step the load goes through.
    std::filesystem::path folder;
    for (const auto& step : resolved.parent_path()) {
        folder /= step;
        auto info = file_info(folder, false);
        if (!info) return std::unexpected(path_error(folder, info.error()));
        if (!info->is_dir) return std::unexpected(path_error(folder, ENOTDIR));
        if ((info->uid != ::geteuid() && info->uid != 0) || (info->mode & 022) != 0)
            return std::unexpected(folder.string() +
                                   ": other users can change this folder, so nothing is loaded through it");
    }
    return resolved;
}

}  // namespace sk
