/*
 * Builds a private local stream-socket channel from a few pieces. make_private_dir makes a fresh
 * folder, under the user's runtime folder when one is found and otherwise under /tmp.
 * LocalListener::create binds and listens on a socket inside that folder, and remove_path later
 * unlinks the socket and removes the folder, only once, whether it is called directly or from the
 * destructor. peer_credentials asks the kernel who connected, connect_local dials a socket path,
 * and WakeEvent wraps an eventfd that signal() bumps to wake a poll loop.
 */
#include "platform/local_socket.hpp"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/private_folder.hpp"

namespace sk {
namespace {

[[nodiscard]] std::expected<std::string, std::error_code> make_dir_under(const std::string& base,
                                                                         std::string_view prefix) {
    // mkdtemp swaps the six X's for a unique suffix in place, so base "/tmp" and prefix "p-" give
    // "/tmp/p-XXXXXX" with those X's replaced.
    std::string tmpl = base + "/" + std::string(prefix) + "XXXXXX";
    if (!::mkdtemp(tmpl.data())) return std::unexpected(last_system_error());
    // Made by us a moment ago: checked (and its mode set, whatever the umask) like any private
    // folder before anything goes into it.
    if (auto held = open_private_folder(tmpl, PrivateFolderUse::ours); !held) {
        ::rmdir(tmpl.c_str());
        return std::unexpected(held.error());
    }
    return tmpl;
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::error_code> make_private_dir(std::string_view prefix) {
    // Any failure under the runtime folder, whether it is missing, is not private, or mkdtemp or
    // the check fails there, falls back to /tmp rather than giving up.
    if (auto runtime = private_runtime_dir()) {
        if (auto dir = make_dir_under(runtime->path.string(), prefix)) return dir;
    }
    return make_dir_under("/tmp", prefix);
}

[[nodiscard]] std::expected<LocalListener, std::error_code> LocalListener::create(std::string_view name) {
    auto dir = make_private_dir("skelmont-");
    if (!dir) return std::unexpected(dir.error());
    std::string path = *dir + "/" + std::string(name);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path plus its terminating NUL, so a path exactly as long as sun_path
    // is refused too; the folder just made is removed because nothing else owns it yet.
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
        // After bind the socket file exists, so on a chmod or listen failure it is unlinked first;
        // otherwise the rmdir below would fail on a non-empty folder.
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
    // Marks the moved-from object as already removed, so its destructor leaves alone the socket
    // and folder that the new object now owns.
    o.removed_ = true;
}

LocalListener::~LocalListener() {
    remove_path();
}

void LocalListener::remove_path() {
    // The mutex plus the removed_ flag let several threads call this while unlink and rmdir still
    // run exactly once.
    std::lock_guard lock(remove_mu_);
    if (removed_) return;
    removed_ = true;
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
}

[[nodiscard]] std::expected<PeerCredentials, std::error_code> peer_credentials(int fd) {
    // SO_PEERCRED reports the credentials taken when the peer connected; only pid and uid are
    // kept.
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
    // Unlike the listener, this socket blocks, so connect waits for the server to accept into its
    // queue.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(last_system_error());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return std::unexpected(last_system_error());
    return fd;
}

[[nodiscard]] std::expected<WakeEvent, std::error_code> WakeEvent::create() {
    // The counter starts at 0 and the descriptor is non-blocking; each signal() adds 1, so several
    // signals before a read show up as one readable event, and a write that would overflow fails
    // instead of blocking.
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) return std::unexpected(last_system_error());
    return WakeEvent(std::move(fd));
}

void WakeEvent::signal() {
    uint64_t one = 1;
    (void)!::write(fd_.get(), &one, sizeof one);
}

}  // namespace sk
