/*
 * Judges whose an install-folder entry is and words failures on it. foreign_entry tells another
 * user's entry from a drive that maps owners by making a probe folder beside it. entry_error_text
 * adds the owner of the entry, or of its folder, to a refused permission.
 */
#include "core/install/entry_owner.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/base/random.hpp"
#include "core/install/owner_messages.hpp"
#include "platform/held_folder.hpp"
#include "platform/syserr.hpp"

namespace sk {
namespace {

// The uid a folder made now inside `parent` shows; none when none could be made.
std::optional<uint32_t> shown_uid_of_new_folder(int parent) {
    // The random suffix keeps the probe from landing on a name already there.
    const std::string name = ".sk_owner_probe-" + random_hex(6);
    if (!make_dir_in(parent, name, kPrivateFolderMode)) return std::nullopt;
    auto info = file_info_in(parent, name.c_str(), false);
    (void)remove_empty_dir_in(parent, name);
    if (!info || !info->is_dir) return std::nullopt;
    return info->uid;
}

bool refused_permission(const std::error_code& err) {
    return err.value() == EACCES || err.value() == EPERM;
}

}  // namespace

bool is_players(const FileInfo& info) {
    return info.uid == ::geteuid();
}

std::optional<ForeignEntry> foreign_entry(int parent, const FileInfo& info, bool (*accept)(const FileInfo&)) {
    if (accept(info)) return std::nullopt;
    auto shown = shown_uid_of_new_folder(parent);
    // A fresh folder showing another uid means the drive maps owners. When the probe shows the
    // player or cannot be made, the entry's own uid is named.
    if (shown && *shown != ::geteuid()) return ForeignEntry{.owner = *shown, .drive_maps = true};
    return ForeignEntry{.owner = info.uid};
}

std::string foreign_entry_text(const std::filesystem::path& path, const ForeignEntry& entry) {
    return entry.drive_maps ? drive_shows_other_owner(path, entry.owner) : not_built_on(path, entry.owner);
}

std::string entry_error_text(int parent, const std::string& name, const std::filesystem::path& path,
                             const std::error_code& err) {
    // Only EACCES and EPERM look for an owner; any other error gets the plain text.
    if (!refused_permission(err)) return path_error(path, err);
    if (auto info = file_info_in(parent, name.c_str(), false); info && !is_players(*info))
        return with_owner(path_error(path, err), info->uid);
    // The entry is the player's or unreadable, so the folder that refused is named with its owner.
    if (auto above = file_info(parent); above && !is_players(*above))
        return with_owner(path_error(path.parent_path(), err), above->uid);
    return path_error(path, err);
}

}  // namespace sk
