#pragma once
// A private local channel: a Unix stream socket in a fresh folder that only this user can enter,
// plus what the server needs to know about who connected. Never the abstract namespace, which any
// process on the machine can reach.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace sk {

// A fresh folder of mode 0700 owned by us, under $XDG_RUNTIME_DIR when that folder is ours and
// private, else under /tmp; checked after it is made.
[[nodiscard]] std::expected<std::string, std::error_code> make_private_dir(std::string_view prefix);

// A listening socket "<private folder>/<name>", non-blocking, close-on-exec.
class LocalListener {
  public:
    [[nodiscard]] static std::expected<LocalListener, std::error_code> create(std::string_view name);

    LocalListener(LocalListener&& o) noexcept;
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;
    LocalListener& operator=(LocalListener&&) = delete;
    ~LocalListener();

    const std::string& path() const { return path_; }
    int fd() const { return fd_.get(); }
    // Removes the socket and its folder; later connections fail. Safe to call more than once and
    // from any thread; the listening descriptor stays valid until the object goes.
    void remove_path();
    // Closes the listening descriptor: a client still queued, never accepted, sees its connection
    // end instead of waiting on it. Only for the thread that owns the descriptor.
    void close_listening() { fd_.reset(); }

  private:
    LocalListener(UniqueFd fd, std::string dir, std::string path)
        : fd_(std::move(fd)), dir_(std::move(dir)), path_(std::move(path)) {}
    UniqueFd fd_;
    std::string dir_;
    std::string path_;
    std::mutex remove_mu_;
    bool removed_ = false;
};

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};

// Who was at the other end of a connected socket when it connected.
[[nodiscard]] std::expected<PeerCredentials, std::error_code> peer_credentials(int fd);

// A connection to the socket at `path`, close-on-exec.
[[nodiscard]] std::expected<UniqueFd, std::error_code> connect_local(const std::string& path);

// A wake-up signal that a poll() can wait on (an eventfd).
class WakeEvent {
  public:
    [[nodiscard]] static std::expected<WakeEvent, std::error_code> create();
    int fd() const { return fd_.get(); }
    void signal();

  private:
    explicit WakeEvent(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace sk
