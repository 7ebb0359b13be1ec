// Deleting a folder with everything inside it, without ever following a link (remove_tree and
// remove_tree_in); the errno of each step is kept until the one answer.
#include "platform/files.hpp"
#include "platform/held_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace sk {
namespace {

void keep_first(int& first, int err) {
    if (first == 0) first = err;
}

// Empties the folder open as `dir_fd` (which this takes over); answers the first errno.
int empty_folder(int dir_fd) {
    DIR* d = ::fdopendir(dir_fd);
    if (!d) {
        int err = errno;
        ::close(dir_fd);
        return err;
    }
    // Read the whole listing before deleting, so removals do not disturb the walk.
    std::vector<std::string> names;
    int first = 0;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
        errno = 0;
    }
    if (errno != 0) keep_first(first, errno);

    int fd = ::dirfd(d);
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) keep_first(first, errno);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                keep_first(first, errno);
                continue;
            }
            keep_first(first, empty_folder(child));
            if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) keep_first(first, errno);
        } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            keep_first(first, errno);
        }
    }
    ::closedir(d);
    return first;
}

// Removes `name` inside `dir_fd` (AT_FDCWD with a whole path works the same); answers the first errno.
int remove_entry(int dir_fd, const char* name) {
    int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return 0;
        if (errno != ENOTDIR) return errno;
        // Not a folder (a link to one included): the name alone goes.
        if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) return errno;
        return 0;
    }
    int first = empty_folder(fd);
    if (::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) keep_first(first, errno);
    return first;
}

}  // namespace

[[nodiscard]] std::expected<void, std::error_code> remove_tree(const Path& path) {
    return remove_tree_in(AT_FDCWD, path.string());
}

[[nodiscard]] std::expected<void, std::error_code> remove_tree_in(int dir_fd, const std::string& name) {
    if (int err = remove_entry(dir_fd, name.c_str()))
        return std::unexpected(std::error_code(err, std::system_category()));
    return {};
}

}  // namespace sk
