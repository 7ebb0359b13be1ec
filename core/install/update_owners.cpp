/*
 * Ownership checks an update makes before it fetches or swaps: each turns an entry that
 * foreign_entry flags into foreign_entry_text naming its path, and ready_for_swap also names the
 * install folder when changing names in it is refused.
 */
#include "core/install/update_owners.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "core/install/entry_owner.hpp"
#include "core/install/owner_messages.hpp"
#include "platform/held_folder.hpp"
#include "platform/syserr.hpp"

namespace sk {
namespace {

using Step = std::expected<void, std::string>;

// `info`, seen of `path` inside the held folder `parent`, refused unless `accept` takes it.
Step refuse_unless(int parent, const FileInfo& info, const Path& path, bool (*accept)(const FileInfo&)) {
    if (auto foreign = foreign_entry(parent, info, accept))
        return std::unexpected(foreign_entry_text(path, *foreign));
    return {};
}

}  // namespace

std::expected<void, std::string> ready_for_swap(int install_fd, const Path& install_dir, int versions) {
    // A negative descriptor means no versions folder exists yet, so only the install folder is
    // checked.
    if (versions >= 0) {
        auto info = file_info(versions);
        if (!info) return std::unexpected(path_error(install_dir / kVersionsDir, info.error()));
        if (auto r = refuse_unless(install_fd, *info, install_dir / kVersionsDir, is_players); !r) return r;
    }
    auto may = may_change_names_in(install_fd);
    // Only EACCES and EPERM fail here; ENOENT, say, passes and is left to whichever later step
    // meets it.
    if (may || (may.error().value() != EACCES && may.error().value() != EPERM)) return {};
    std::string text = path_error(install_dir, may.error());
    // The owner's uid is added only when the folder can be looked at and is not the player's;
    // otherwise the plain error stands.
    if (auto info = file_info(install_fd); info && !is_players(*info)) text = with_owner(text, info->uid);
    return std::unexpected(text);
}

std::string missing_from_assembled(int staging_build, const Path& staging, const FileEntry& entry) {
    FolderWalk walk(staging_build, FolderWalk::Mode::look);
    if (auto spot = walk.spot(entry.path)) {
        auto info = file_info_in(spot->dir, spot->name.c_str(), false);
        // Only a file of the expected size is blamed on its owner; anything else gets the generic
        // retry text below.
        if (info && info->size == entry.size)
            if (auto foreign = foreign_entry(spot->dir, *info))
                return foreign_entry_text(staging / entry.path, *foreign);
    }
    return fmt::format("{}: arquivo ausente na build montada (tente de novo)", entry.path);
}

}  // namespace sk
