#include "core/install/install_owner.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/install/entry_owner.hpp"
#include "core/install/owner_messages.hpp"
#include "platform/held_folder.hpp"
#include "platform/volume.hpp"

namespace sk {
namespace {

// The entry `name` of the held folder `dir`, as it is (a link held as the link), judged by its
// owner. None when nothing is there or it cannot be looked at.
[[nodiscard]] std::expected<std::optional<OpenedFile>, OtherUsersEntry> judged_entry(int dir,
                                                                                     const std::string& name,
                                                                                     const Path& path) {
    auto held = hold_file_in(dir, name);
    if (!held) return std::nullopt;
    if (!ours_or_root(held->info)) return std::unexpected(OtherUsersEntry{path, held->info.uid});
    return std::move(*held);
}

// A folder entry judged as it is, then opened from that very entry for its own look-ups.
[[nodiscard]] std::expected<UniqueFd, OtherUsersEntry> judged_folder(int dir, const std::string& name,
                                                                     const Path& path) {
    auto entry = judged_entry(dir, name, path);
    if (!entry) return std::unexpected(entry.error());
    if (!*entry || !(*entry)->info.is_dir) return UniqueFd();
    return hold_folder_in((*entry)->fd.get(), ".").value_or(UniqueFd());
}

// The refusal of an install whose `entry` shows as another uid's. Only on a drive that can map
// owners, a folder made beside it and removed again tells whether the drive shows the player's own
// files so; anywhere else the entry is another user's, and the folder is left exactly as it was.
std::string refusal_text(int install, const OtherUsersEntry& entry) {
    if (may_map_owners(install)) {
        FileInfo seen;
        seen.uid = entry.owner;
        if (auto foreign = foreign_entry(install, seen, ours_or_root); foreign && foreign->drive_maps)
            return drive_shows_other_owner(entry.path, foreign->owner);
    }
    return not_the_players_install(entry);
}

}  // namespace

std::string not_the_players_install(const OtherUsersEntry& entry) {
    return not_the_players_install(entry.path, entry.owner);
}

[[nodiscard]] std::expected<std::optional<Installed>, OtherUsersEntry> judge_record(int install,
                                                                                    const Path& install_dir) {
    const std::string name(kCurrentFile);
    const Path path = install_dir / kCurrentFile;
    // The entry itself first: one of another user's counts even where it cannot be read.
    if (auto entry = judged_entry(install, name, path); !entry) return std::unexpected(entry.error());
    // `refused` is filled only when the owner check refused the record; an EPERM of the drive
    // itself (a FUSE or network drive) leaves it as it is, and names no other user.
    FileInfo refused{.uid = static_cast<uint32_t>(::geteuid())};
    auto record = read_installed_in(install, ReadOptions{.only_ours = true, .refused = &refused});
    if (!record && record.error().value() == EPERM && !ours_or_root(refused))
        return std::unexpected(OtherUsersEntry{path, refused.uid});
    if (!record) return std::nullopt;
    return std::move(*record);
}

[[nodiscard]] std::expected<HeldBuildFolders, OtherUsersEntry> judge_build_folders(
    int install, const Path& install_dir, const std::optional<Installed>& record) {
    HeldBuildFolders held;
    auto versions = judged_folder(install, std::string(kVersionsDir), install_dir / kVersionsDir);
    if (!versions) return std::unexpected(versions.error());
    held.versions = std::move(*versions);
    if (!held.versions || !record) return held;
    auto build = judged_folder(held.versions.get(), record->dir, installed_build_dir(install_dir, *record));
    if (!build) return std::unexpected(build.error());
    held.build = std::move(*build);
    return held;
}

[[nodiscard]] std::expected<JudgedInstall, OtherUsersEntry> judge_install(const Path& install_dir) {
    JudgedInstall judged;
    judged.install = hold_folder(install_dir).value_or(UniqueFd());
    if (!judged.install) return judged;
    auto record = judge_record(judged.install.get(), install_dir);
    if (!record) return std::unexpected(record.error());
    judged.record = std::move(*record);
    auto folders = judge_build_folders(judged.install.get(), install_dir, judged.record);
    if (!folders) return std::unexpected(folders.error());
    judged.folders = std::move(*folders);
    return judged;
}

[[nodiscard]] std::expected<void, std::string> check_players_install(const Path& install_dir) {
    auto install = hold_folder(install_dir);
    if (!install) return {};
    return check_players_install(install->get(), install_dir);
}

[[nodiscard]] std::expected<void, std::string> check_players_install(int install, const Path& install_dir) {
    auto record = judge_record(install, install_dir);
    if (!record) return std::unexpected(refusal_text(install, record.error()));
    auto folders = judge_build_folders(install, install_dir, *record);
    if (!folders) return std::unexpected(refusal_text(install, folders.error()));
    return {};
}

}  // namespace sk
