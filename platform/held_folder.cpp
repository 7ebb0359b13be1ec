#include "platform/held_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>

namespace sk {
namespace {

[[nodiscard]] std::expected<void, std::error_code> done_or_error(int rc) {
    if (rc != 0) return std::unexpected(last_system_error());
    return {};
}

[[nodiscard]] std::expected<OpenedFile, std::error_code> look_at(UniqueFd fd) {
    if (!fd) return std::unexpected(last_system_error());
    auto info = file_info(fd.get());
    if (!info) return std::unexpected(info.error());
    return OpenedFile{std::move(fd), *info};
}

// Nothing when `name` inside `dir_fd` is the file `ours` (a link there is looked at, never
// followed); EEXIST when something else has the name; the look-up's error when nothing has it.
[[nodiscard]] std::error_code not_ours(int dir_fd, const std::string& name, const FileInfo& ours) {
    auto info = file_info_in(dir_fd, name.c_str(), false);
    if (!info) return info.error();
    if (!same_file(*info, ours)) return std::error_code(EEXIST, std::system_category());
    return {};
}

// `bytes` in a fresh file `temp`, on the disk, still open: while it is, no other file can be given
// its device and inode numbers, so a name that shows them is its name.
[[nodiscard]] std::expected<OpenedFile, FileError> write_temporary(int dir_fd, const std::string& temp,
                                                                   std::string_view bytes) {
    auto failed = [&](const std::error_code& code) { return std::unexpected(FileError{code, temp}); };
    // A leftover of an earlier write, or a link someone put there, is replaced, never written through.
    auto created = create_fresh_in(dir_fd, temp, 0644);
    if (!created) return failed(created.error());
    UniqueFd f = std::move(*created);
    if (auto w = write_all(f.get(), bytes.data(), bytes.size()); !w) return failed(w.error());
    if (auto flushed = flush_file(f.get()); !flushed) return failed(flushed.error());
    auto info = file_info(f.get());
    if (!info) return failed(info.error());
    return OpenedFile{std::move(f), *info};
}

// open_for_reading_in with OpenOptions::only_ours: `flags` without O_NOFOLLOW follow the links
// that are ours. Each object is judged as it was opened, never looked up a second time: the file
// by fstat on its descriptor, a link on the link held open, whose text is read from that very link.
[[nodiscard]] std::expected<OpenedFile, std::error_code> open_ours_in(int dir_fd, std::string name, int flags,
                                                                      FileInfo* refused) {
    auto refuse = [refused](const FileInfo& seen) {
        if (refused) *refused = seen;
        return error_result(EPERM);
    };
    const bool follow = (flags & O_NOFOLLOW) == 0;
    UniqueFd folder;  // the folder a link's text leads into, once one did
    int at = dir_fd;
    for (int links = 0;;) {
        // The folders on the way are the path as given; only its last name is judged here.
        if (const size_t slash = name.rfind('/'); slash != std::string::npos) {
            const std::string way = slash == 0 ? std::string("/") : name.substr(0, slash);
            UniqueFd next(::openat(at, way.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!next) return std::unexpected(last_system_error());
            folder = std::move(next);
            at = folder.get();
            name.erase(0, slash + 1);
        }
        auto file = look_at(UniqueFd(::openat(at, name.c_str(), flags | O_NOFOLLOW)));
        if (file) {
            if (!ours_or_root(file->info)) return refuse(file->info);
            return file;
        }
        if (file.error().value() != ELOOP || !follow) return std::unexpected(file.error());
        auto link = look_at(UniqueFd(::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)));
        if (!link) return std::unexpected(link.error());
        if (++links > kMaxLinks) return error_result(ELOOP);
        if (!link->info.is_link) continue;  // replaced since: looked at afresh
        if (!ours_or_root(link->info)) return refuse(link->info);
        auto text = held_link_text(link->fd.get());
        if (!text) return std::unexpected(text.error());
        name = std::move(*text);
    }
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::error_code> read_file_in(int dir_fd, const std::string& name,
                                                                       const ReadOptions& options) {
    // no_wait: opening a FIFO must not wait for a writer; it is refused below. On a regular file
    // it changes nothing.
    auto f = open_for_reading_in(dir_fd, name,
                                 OpenOptions{.no_links = options.no_links,
                                             .no_wait = true,
                                             .only_ours = options.only_ours,
                                             .refused = options.refused});
    if (!f) return std::unexpected(f.error());
    return read_file(f->fd.get(), options);
}

[[nodiscard]] std::expected<void, FileError> replace_file_in(int dir_fd, const std::string& target,
                                                             const std::string& temp, std::string_view bytes,
                                                             const ReplaceSteps& steps) {
    // Whoever else may write in the folder can take the temporary name between the write and the
    // rename (a link, a second name of another file): only the file written here is renamed, and
    // the target must name it afterwards. Each time either fails, the bytes are written again.
    constexpr int kAttempts = 2;
    FileError failure;
    bool foreign_landed = false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto ours = write_temporary(dir_fd, temp, bytes);
        if (!ours) {
            failure = ours.error();
            break;
        }
        if (steps.written) steps.written();
        if (auto taken = not_ours(dir_fd, temp, ours->info)) {
            failure = FileError{taken, temp};
            continue;
        }
        if (steps.checked) steps.checked();
        if (::renameat(dir_fd, temp.c_str(), dir_fd, target.c_str()) != 0) {
            failure = FileError{last_system_error(), target};
            break;
        }
        auto landed = not_ours(dir_fd, target, ours->info);
        // The rename is done; a folder that refuses fsync (some file systems do) changes nothing.
        (void)::fsync(dir_fd);
        if (!landed) return {};
        foreign_landed = true;
        failure = FileError{landed, target};
    }
    // No file at the target is better than one that was not written here.
    if (foreign_landed && ::unlinkat(dir_fd, target.c_str(), 0) == 0) (void)::fsync(dir_fd);
    return std::unexpected(failure);
}

[[nodiscard]] std::expected<OpenedFile, std::error_code> open_for_reading_in(int dir_fd,
                                                                             const std::string& name,
                                                                             const OpenOptions& options) {
    int flags = O_RDONLY | O_CLOEXEC;
    if (options.no_links) flags |= O_NOFOLLOW;
    if (options.no_wait) flags |= O_NONBLOCK;
    if (options.only_ours) return open_ours_in(dir_fd, name, flags, options.refused);
    return look_at(UniqueFd(::openat(dir_fd, name.c_str(), flags)));
}

[[nodiscard]] std::expected<std::string, std::error_code> held_link_text(int link) {
    std::string text(PATH_MAX, '\0');
    ssize_t n = ::readlinkat(link, "", text.data(), text.size());
    if (n < 0) return std::unexpected(last_system_error());
    if (static_cast<size_t>(n) == text.size()) return error_result(ENAMETOOLONG);
    text.resize(static_cast<size_t>(n));
    return text;
}

[[nodiscard]] std::expected<OpenedFile, std::error_code> hold_file_in(int dir_fd, const std::string& name) {
    return look_at(UniqueFd(::openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)));
}

[[nodiscard]] std::expected<UniqueFd, std::error_code> create_new_file_in(int dir_fd, std::string_view name,
                                                                          uint32_t mode) {
    const std::string n(name);
    UniqueFd fd(::openat(dir_fd, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         static_cast<mode_t>(mode)));
    if (!fd) return std::unexpected(last_system_error());
    return fd;
}

[[nodiscard]] std::expected<UniqueFd, std::error_code> create_fresh_in(int dir_fd, const std::string& name,
                                                                       uint32_t mode) {
    // Each turn either creates the file or removes what holds its name; a few turns cover a name
    // that someone else takes again meanwhile.
    for (int turn = 0; turn < 4; ++turn) {
        auto fd = create_new_file_in(dir_fd, name, mode);
        if (fd || fd.error().value() != EEXIST) return fd;
        if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) break;
    }
    return std::unexpected(last_system_error());
}

[[nodiscard]] std::expected<OpenedFile, std::error_code> open_for_append_in(int dir_fd,
                                                                            const std::string& name) {
    return look_at(UniqueFd(
        ::openat(dir_fd, name.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
}

[[nodiscard]] std::expected<void, std::error_code> copy_file_in(int source_fd, int dir_fd,
                                                                const std::string& name) {
    auto source = file_info(source_fd);
    if (!source) return std::unexpected(source.error());
    if (!source->is_regular) return std::unexpected(std::error_code(EINVAL, std::system_category()));
    // Nobody else may write the copy, whatever the source allowed.
    auto out = create_new_file_in(dir_fd, name, source->mode & kNoOthersWrite);
    if (!out) return std::unexpected(out.error());
    bool kernel_copy = true;
    std::array<char, 65536> buf;
    for (;;) {
        if (kernel_copy) {
            ssize_t n = ::copy_file_range(source_fd, nullptr, out->get(), nullptr, size_t{1} << 30, 0);
            if (n > 0) continue;
            if (n == 0) break;
            if (errno == EINTR) continue;
            // Across volumes, or where the file system cannot: read and write instead.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return std::unexpected(last_system_error());
            kernel_copy = false;
        }
        auto n = read_some(source_fd, buf.data(), buf.size());
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        if (auto w = write_all(out->get(), buf.data(), *n); !w) return w;
    }
    return out->close();
}

[[nodiscard]] std::expected<FileInfo, std::error_code> file_info_in(int dir_fd, const char* relative,
                                                                    bool follow_links) {
    struct stat st {};
    if (::fstatat(dir_fd, relative, &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(last_system_error());
    return file_info_of(st);
}

[[nodiscard]] std::expected<void, std::error_code> rename_over_in(int dir_fd, std::string_view from,
                                                                  std::string_view to) {
    return rename_over_in(dir_fd, from, dir_fd, to);
}

[[nodiscard]] std::expected<void, std::error_code> rename_over_in(int from_dir, std::string_view from,
                                                                  int to_dir, std::string_view to) {
    const std::string f(from), t(to);
    return done_or_error(::renameat(from_dir, f.c_str(), to_dir, t.c_str()));
}

[[nodiscard]] std::expected<void, std::error_code> hard_link_in(int from_dir, std::string_view from,
                                                                int to_dir, std::string_view to) {
    const std::string f(from), t(to);
    return done_or_error(::linkat(from_dir, f.c_str(), to_dir, t.c_str(), 0));
}

[[nodiscard]] std::expected<void, std::error_code> remove_file_in(int dir_fd, std::string_view name) {
    const std::string n(name);
    return done_or_error(::unlinkat(dir_fd, n.c_str(), 0));
}

[[nodiscard]] std::expected<void, std::error_code> remove_empty_dir_in(int dir_fd, std::string_view name) {
    const std::string n(name);
    return done_or_error(::unlinkat(dir_fd, n.c_str(), AT_REMOVEDIR));
}

[[nodiscard]] std::expected<void, std::error_code> make_dir_in(int dir_fd, const std::string& name,
                                                               uint32_t mode) {
    return done_or_error(::mkdirat(dir_fd, name.c_str(), static_cast<mode_t>(mode)));
}

[[nodiscard]] std::expected<UniqueFd, std::error_code> hold_folder_in(int dir_fd, const char* name) {
    UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(last_system_error());
    return fd;
}

[[nodiscard]] std::expected<void, std::error_code> may_change_names_in(int dir_fd) {
    return done_or_error(::faccessat(dir_fd, ".", W_OK | X_OK, AT_EACCESS));
}

[[nodiscard]] std::expected<void, std::error_code> make_link_in(const std::string& text, int dir_fd,
                                                                const std::string& name) {
    return done_or_error(::symlinkat(text.c_str(), dir_fd, name.c_str()));
}

}  // namespace sk
