/*
 * Answers where a path lives. nearest_existing walks up to a path that exists, and volume_of and
 * mount_point_of build on it to give the device number and the mount point. is_mount_root prefers
 * the kernel's statx attribute and otherwise compares a folder with its parent. may_map_owners,
 * probe_dir_writable and available_bytes ask the file system about owners, writability and free
 * space.
 */
#include "platform/volume.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace sk {

[[nodiscard]] std::optional<Path> nearest_existing(const Path& path) {
    Path candidate = path;
    for (;;) {
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0) return candidate;
        Path parent = candidate.parent_path();
        // A relative path runs out as an empty parent, and "/" is its own parent; either way
        // nothing above exists.
        if (parent.empty() || parent == candidate) return std::nullopt;
        candidate = parent;
    }
}

[[nodiscard]] std::optional<uint64_t> volume_of(const Path& path) {
    auto found = nearest_existing(path);
    if (!found) return std::nullopt;
    struct stat st {};
    if (::stat(found->c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_dev);
}

bool is_mount_root(const Path& path) {
    struct statx stx {};
    // Flags 0 follow a final link, as the stat calls below do.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO, &stx) != 0) return false;
    // The kernel knows mount roots exactly (bind mounts of one device included) since 5.8.
    if (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // Older kernels: a folder is a root when its parent lies on another device, or is itself.
    Path parent = path / "..";
    struct stat self {
    }, up{};
    if (::stat(path.c_str(), &self) != 0 || ::stat(parent.c_str(), &up) != 0) return false;
    // A folder having the same inode as its parent covers "/", whose ".." is itself.
    return self.st_dev != up.st_dev || self.st_ino == up.st_ino;
}

[[nodiscard]] std::optional<Path> mount_point_of(const Path& path) {
    auto found = nearest_existing(path);
    if (!found) return std::nullopt;
    std::error_code ec;
    // Links are resolved first so that walking parent_path climbs the real folders, not the
    // link's.
    Path real = std::filesystem::canonical(*found, ec);
    if (ec) return std::nullopt;
    for (Path p = real;; p = p.parent_path()) {
        if (is_mount_root(p)) return p;
        // At "/", parent_path returns itself, which ends the climb even when is_mount_root could
        // not stat a step.
        if (p == p.parent_path()) return p;
    }
}

[[nodiscard]] bool may_map_owners(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    // The kernel's magic numbers of those file systems (linux/magic.h and the drivers).
    constexpr uint32_t kFuse = 0x65735546, kMsdos = 0x4d44, kExfat = 0x2011BAB0, kNtfs3 = 0x7366746e,
                       kCifs = 0xFF534D42, kSmb2 = 0xFE534D42, kSmb = 0x517B;
    // f_type is cast to 32 bits so the constants compare the same whatever f_type's width.
    switch (static_cast<uint32_t>(fs.f_type)) {
        case kFuse:
        case kMsdos:
        case kExfat:
        case kNtfs3:
        case kCifs:
        case kSmb2:
        case kSmb:
            return true;
        default:
            return false;
    }
}

[[nodiscard]] std::expected<void, std::error_code> probe_dir_writable(const Path& dir,
                                                                      std::string_view file_name) {
    // The folders the probe makes, so they can be taken away again.
    std::vector<Path> made;
    int err = 0;
    // err keeps the first failing step's error; later steps run only while err is still 0, though
    // close and unlink run once the file was opened.
    if (auto dirs = make_dirs(dir, kPrivateFolderMode, &made); !dirs) err = dirs.error().value();
    if (err == 0) {
        Path file = dir / std::string(file_name);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            err = errno;
        } else {
            // errno is cleared so that a short write which sets no error can be told apart and
            // reported as EIO.
            errno = 0;
            if (::write(fd, "sk", 2) != 2) err = errno ? errno : EIO;
            if (::close(fd) != 0 && err == 0) err = errno;
            (void)::unlink(file.c_str());
        }
    }
    // Folders are removed in reverse of the order make_dirs recorded them, and rmdir removes only
    // empty folders, so one that has gained other entries stays.
    for (auto it = made.rbegin(); it != made.rend(); ++it) (void)::rmdir(it->c_str());
    if (err != 0) return std::unexpected(std::error_code(err, std::system_category()));
    return {};
}

[[nodiscard]] std::expected<uint64_t, std::error_code> available_bytes(const Path& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    uint64_t blocks = vfs.f_bavail;
    // f_frsize is the unit f_bavail counts in; f_bsize is used when it reports 0.
    uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // When blocks times unit would exceed 64 bits, the largest value is returned instead.
    if (unit != 0 && blocks > UINT64_MAX / unit) return UINT64_MAX;
    return blocks * unit;
}

}  // namespace sk
