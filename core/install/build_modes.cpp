#include "core/install/build_modes.hpp"

#include <string>

#include "core/install/own_folders.hpp"
#include "platform/held_folder.hpp"

namespace sk {
namespace {

// A folder of ours held open: changed where it is writable by group or others.
void settle_folder(int fd, uint32_t user) {
    auto info = file_info(fd);
    if (!info || !info->is_dir || info->uid != user) return;
    const uint32_t want = wanted_folder_mode(info->mode);
    if (want != info->mode) (void)set_fd_mode(fd, want);
}

// The file at `spot`, seen with a wrong mode: judged again as opened, so only the file found ours
// alone is changed, whatever took its name meanwhile.
void settle_file(const OwnFiles& own, const FileSpot& spot, const std::string& relative, bool executable) {
    auto file = open_for_reading_in(spot.dir, spot.name, OpenOptions{.no_links = true, .no_wait = true});
    if (!file || !own.ours_alone(relative, file->info)) return;
    const uint32_t want = wanted_file_mode(file->info.mode, executable);
    if (want != file->info.mode) (void)set_fd_mode(file->fd.get(), want);
}

}  // namespace

uint32_t wanted_file_mode(uint32_t mode, bool executable) {
    if (!executable) return mode & kNoOthersWrite;
    // Whoever may read it may run it; nobody but us may write it, whatever bits it came with.
    const uint32_t read = mode & 0044;
    return 0700 | read | (read >> 2);
}

uint32_t wanted_folder_mode(uint32_t mode) {
    return mode & kNoOthersWrite;
}

void settle_build_modes(const OwnFiles& own, const Manifest& manifest, const std::vector<uint32_t>& seen) {
    if (own.build() < 0) return;
    const uint32_t user = own.user();
    settle_folder(own.build(), user);
    // A manifest lists a folder's files together, so the walk holds each folder about once, and
    // each is looked at as it is held.
    FolderWalk walk(own.build(), FolderWalk::Mode::look, [user](int fd) { settle_folder(fd, user); });
    for (size_t i = 0; i < manifest.files.size() && i < seen.size(); ++i) {
        const FileEntry& e = manifest.files[i];
        auto spot = walk.spot(e.path);
        if (!spot || seen[i] == kModeUnseen) continue;
        const bool executable = manifest.executable && *manifest.executable == e.path;
        if (wanted_file_mode(seen[i], executable) != seen[i]) settle_file(own, *spot, e.path, executable);
    }
}

void settle_install_entries(int versions, const std::optional<OpenedFile>& record, uint32_t user) {
    if (versions >= 0) settle_folder(versions, user);
    if (!record || !record->info.is_regular || record->info.uid != user) return;
    const uint32_t want = wanted_file_mode(record->info.mode, false);
    if (want != record->info.mode) (void)set_fd_mode(record->fd.get(), want);
}

}  // namespace sk
