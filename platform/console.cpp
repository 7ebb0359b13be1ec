/*
 * Keeps fds 0-2 open and chooses where console output goes. FdWriter writes to a descriptor,
 * closing it only when it owns it. NullWriter accepts and discards.
 */
#include "platform/console.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/files.hpp"

namespace sk {
namespace {

class FdWriter : public OutputWriter {
  public:
    FdWriter(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~FdWriter() override {
        if (owned_) ::close(fd_);
    }
    bool write(std::string_view bytes) override {
        return write_all(fd_, bytes.data(), bytes.size()).has_value();
    }
    bool flush() override { return true; }  // unbuffered

  private:
    int fd_;
    bool owned_;
};

class NullWriter : public OutputWriter {
  public:
    bool write(std::string_view) override { return true; }
    bool flush() override { return true; }
};

}  // namespace

bool prepare_std_streams() {
    ::signal(SIGPIPE, SIG_IGN);
    // Measured before the loop, which would reopen a closed fd 1 on /dev/null and make it look
    // usable.
    bool stdout_usable = ::fcntl(1, F_GETFD) != -1;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        int nul = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open returns the lowest free descriptor, so when fd is the lowest closed one, /dev/null
        // lands on it directly and no dup2 is needed.
        if (nul >= 0 && nul != fd) {
            ::dup2(nul, fd);
            ::close(nul);
        }
    }
    return stdout_usable;
}

std::unique_ptr<OutputWriter> open_console_sink(bool stdout_usable) {
    if (stdout_usable) return std::make_unique<FdWriter>(1, false);
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
    int tty = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (tty >= 0) return std::make_unique<FdWriter>(tty, true);
    return std::make_unique<NullWriter>();
}

void write_stdout(std::string_view bytes) {
    (void)write_all(1, bytes.data(), bytes.size());
}

}  // namespace sk
