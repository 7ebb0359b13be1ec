/*
 * Lists a folder's entry names through a DIR stream built on a descriptor the listing owns. open
 * follows a link at the path only when asked, while open_in opens a name inside a held folder
 * without following a link there; both go through open_at, which hands the descriptor to
 * fdopendir. next yields names one at a time, and entry_info describes a name relative to the same
 * open folder, so listing and lookups stay on one folder.
 */
#include "platform/folder_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace sk {

[[nodiscard]] std::expected<FolderListing, std::error_code> FolderListing::open(const Path& dir,
                                                                                bool follow_links) {
    return open_at(AT_FDCWD, dir.c_str(), follow_links ? 0 : O_NOFOLLOW);
}

[[nodiscard]] std::expected<FolderListing, std::error_code> FolderListing::open_in(int dir_fd,
                                                                                   const std::string& name) {
    return open_at(dir_fd, name.c_str(), O_NOFOLLOW);
}

[[nodiscard]] std::expected<FolderListing, std::error_code> FolderListing::open_at(int dir_fd,
                                                                                   const char* name,
                                                                                   int flags) {
    // O_DIRECTORY makes a non-folder fail with ENOTDIR, and with O_NOFOLLOW a link at the name
    // fails instead of being opened.
    UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags));
    if (!fd) return std::unexpected(last_system_error());
    DIR* d = ::fdopendir(fd.get());
    if (!d) return std::unexpected(last_system_error());
    // Once fdopendir succeeds, closedir closes the descriptor, so it is released here to avoid a
    // second close; on failure fd still owns it and closes it.
    fd.release();  // the listing owns it now
    return FolderListing(Dir(d, ::closedir));
}

[[nodiscard]] std::expected<std::optional<std::string>, std::error_code> FolderListing::next() {
    for (;;) {
        // readdir returns null both at the end and on error, so errno is cleared first and only a
        // nonzero errno after null counts as a failure.
        errno = 0;
        dirent* e = ::readdir(dir_.get());
        if (!e) {
            if (errno != 0) return std::unexpected(last_system_error());
            return std::nullopt;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        return std::string(name);
    }
}

[[nodiscard]] std::expected<FileInfo, std::error_code> FolderListing::entry_info(
    const std::string& name) const {
    struct stat st {};
    // Looked up relative to the listing's own descriptor without following a link, so a link entry
    // is described as the link.
    if (::fstatat(::dirfd(dir_.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(last_system_error());
    return file_info_of(st);
}

}  // namespace sk
