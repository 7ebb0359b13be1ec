#include "platform/fileio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/syserr.hpp"

namespace sk {
namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::expected<std::string, std::string> read_file(const Path& path, size_t max_bytes) {
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) return std::unexpected(path_error(path, errno));
    struct stat st{};
    if (::fstat(f.fd, &st) != 0) return std::unexpected(path_error(path, errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(path_error(path, EISDIR));
    std::string out;
    if (S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= max_bytes) out.reserve(st.st_size);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(path_error(path, errno));
        }
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > max_bytes) return std::unexpected(path_error(path, EFBIG));
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::expected<void, std::string> write_file(const Path& path, std::string_view bytes, bool flush) {
    Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (f.fd < 0) return std::unexpected(path_error(path, errno));
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(f.fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(path_error(path, errno));
        }
        off += static_cast<size_t>(n);
    }
    if (flush && ::fsync(f.fd) != 0) return std::unexpected(path_error(path, errno));
    int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) return std::unexpected(path_error(path, errno));
    return {};
}

std::expected<void, std::string> rename_over(const Path& from, const Path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(path_error(to, errno));
    return {};
}

std::expected<void, std::string> flush_dir(const Path& dir) {
    Path d = dir.empty() ? Path(".") : dir;
    Fd f(::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (f.fd < 0) return std::unexpected(path_error(d, errno));
    if (::fsync(f.fd) != 0) return std::unexpected(path_error(d, errno));
    return {};
}

std::expected<void, std::string> make_dirs(const Path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(path_error(dir, ec));
    return {};
}

bool is_regular_file_nofollow(const Path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool path_exists_nofollow(const Path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

int write_all(int fd, const void* data, size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace sk
