#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace sk {
namespace {

bool private_folder(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

}  // namespace

[[nodiscard]] std::expected<std::filesystem::path, int> user_runtime_dir() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        std::string base = runtime;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        if (private_folder(base)) return std::filesystem::path(base);
    }
    std::string dir = "/tmp/skelmont-" + std::to_string(::geteuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
    if (!private_folder(dir)) return std::unexpected(EPERM);
    return std::filesystem::path(dir);
}

[[nodiscard]] std::expected<std::optional<UniqueFd>, int> try_lock_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(errno);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
        if (errno != EINTR) return std::unexpected(errno);
    }
    return std::optional<UniqueFd>(std::move(fd));
}

[[nodiscard]] std::expected<UniqueFd, int> open_wake_fifo(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return std::unexpected(errno);
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    if (!S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid()) return std::unexpected(EPERM);
    return fd;
}

bool wait_wake_fifo(int fd) {
    char buf[256];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    // Take whatever else is already waiting without blocking.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        ::fcntl(fd, F_SETFL, flags);
    }
    return true;
}

[[nodiscard]] std::expected<void, int> signal_wake_fifo(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
    if (!S_ISFIFO(st.st_mode)) return std::unexpected(EPERM);
    char byte = 1;
    ssize_t n;
    do {
        n = ::write(fd.get(), &byte, 1);
    } while (n < 0 && errno == EINTR);
    // A full FIFO already holds a wake-up that has not been taken: that one is enough.
    if (n < 0 && errno != EAGAIN) return std::unexpected(errno);
    return {};
}

}  // namespace sk
