#pragma once
// One owned file descriptor, closed when its owner goes.
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <system_error>
#include <utility>

namespace sk {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now, for a writer whose data may only be reported as stored once close succeeded.
    [[nodiscard]] std::expected<void, std::error_code> close() {
        if (::close(std::exchange(fd_, -1)) != 0)
            return std::unexpected(std::error_code(errno, std::system_category()));
        return {};
    }

  private:
    int fd_ = -1;
};

// errno as an error code, right after the call that set it.
[[nodiscard]] inline std::error_code last_system_error() {
    return {errno, std::system_category()};
}

// An error number as an error code: a failure found by the code itself, as the system would give it.
[[nodiscard]] inline std::error_code error_of(int err) {
    return {err, std::system_category()};
}

// The same, as the failed result of a call.
[[nodiscard]] inline std::unexpected<std::error_code> error_result(int err) {
    return std::unexpected(error_of(err));
}

}  // namespace sk
