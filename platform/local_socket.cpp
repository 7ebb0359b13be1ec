#include "platform/local_socket.hpp"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sk {
namespace {

// A folder that is really a folder (not a link), ours, and closed to everyone else.
bool private_folder(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

[[nodiscard]] std::expected<std::string, std::error_code> make_dir_under(const std::string& base,
                                                                         std::string_view prefix) {
    std::string tmpl = base + "/" + std::string(prefix) + "XXXXXX";
    if (!::mkdtemp(tmpl.data())) return std::unexpected(last_system_error());
    if (!private_folder(tmpl)) {
        ::rmdir(tmpl.c_str());
        return std::unexpected(std::error_code(EPERM, std::system_category()));
    }
    return tmpl;
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::error_code> make_private_dir(std::string_view prefix) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        std::string base = runtime;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        if (private_folder(base)) {
            if (auto dir = make_dir_under(base, prefix)) return dir;
        }
    }
    return make_dir_under("/tmp", prefix);
}

[[nodiscard]] std::expected<LocalListener, std::error_code> LocalListener::create(std::string_view name) {
    auto dir = make_private_dir("skelmont-");
    if (!dir) return std::unexpected(dir.error());
    std::string path = *dir + "/" + std::string(name);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        ::rmdir(dir->c_str());
        return std::unexpected(std::error_code(ENAMETOOLONG, std::system_category()));
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int err = 0;
    if (!fd)
        err = errno;
    else if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        err = errno;
    else if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 8) != 0) {
        err = errno;
        ::unlink(path.c_str());
    }
    if (err != 0) {
        ::rmdir(dir->c_str());
        return std::unexpected(std::error_code(err, std::system_category()));
    }
    return LocalListener(std::move(fd), std::move(*dir), std::move(path));
}

LocalListener::LocalListener(LocalListener&& o) noexcept
    : fd_(std::move(o.fd_)), dir_(std::move(o.dir_)), path_(std::move(o.path_)), removed_(o.removed_) {
    o.removed_ = true;
}

LocalListener::~LocalListener() {
    remove_path();
}

void LocalListener::remove_path() {
    std::lock_guard lock(remove_mu_);
    if (removed_) return;
    removed_ = true;
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
}

[[nodiscard]] std::expected<PeerCredentials, std::error_code> peer_credentials(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return std::unexpected(last_system_error());
    return PeerCredentials{cred.pid, cred.uid};
}

[[nodiscard]] std::expected<UniqueFd, std::error_code> connect_local(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return std::unexpected(std::error_code(ENAMETOOLONG, std::system_category()));
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(last_system_error());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return std::unexpected(last_system_error());
    return fd;
}

[[nodiscard]] std::expected<WakeEvent, std::error_code> WakeEvent::create() {
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) return std::unexpected(last_system_error());
    return WakeEvent(std::move(fd));
}

void WakeEvent::signal() {
    uint64_t one = 1;
    (void)!::write(fd_.get(), &one, sizeof one);
}

}  // namespace sk
