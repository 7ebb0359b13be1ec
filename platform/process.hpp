#pragma once
// Starting a program and learning how it ended. A program is started from an argument vector and
// an explicit environment, never through a shell. Every started process is waited for: by its
// owner, or, once the owner lets go of it, by a small reaper thread, so an ended process never
// lingers as a zombie that still looks alive. Nothing here waits for "any child", which would
// steal exit codes that belong to other parts of the program.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace sk {

struct SpawnSpec {
    std::string exe;                 // started as it is (no PATH search)
    std::vector<std::string> args;   // after argv[0], which is `exe`
    std::vector<std::string> env;    // "NAME=value", the whole environment of the new process
    std::optional<std::string> cwd;  // the launcher's own folder when none
    // When set, the file open as this descriptor is what starts, whatever `exe` names by then;
    // `exe` is still argv[0]. The new program reaches it through this process's descriptor table
    // (descriptor_path), so the caller keeps it open for as long as the program may still open it
    // (a script's interpreter does, once started).
    int exe_fd = -1;
};

// Variables no started program inherits from this process: the sign-in password, and the values
// of a launch channel, which in our own environment can only be stale ones.
inline constexpr std::string_view kNeverInherited[] = {"SK_LAUNCHER_PASSWORD", "SK_LAUNCH_PIPE",
                                                       "SK_LAUNCH_SECRET"};

// This process's environment without the variables named in `drop` or in `kNeverInherited`, then
// `add` appended in order.
std::vector<std::string> child_environment(std::span<const std::string_view> drop,
                                           const std::vector<std::pair<std::string, std::string>>& add);

// Takes a secret out of the environment: answers its value, overwrites the value's bytes where
// they lie (the block the process started with stays readable in /proc/<pid>/environ, which
// removing the variable does not change), then removes the variable. Only before threads start.
[[nodiscard]] std::optional<std::string> take_environment_secret(const char* name);

class ChildProcess {
  public:
    [[nodiscard]] static std::expected<ChildProcess, std::error_code> spawn(const SpawnSpec& what);

    ChildProcess(ChildProcess&& o) noexcept;
    ChildProcess& operator=(ChildProcess&& o) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A process nobody collected is handed to a reaper thread; it keeps running.
    ~ChildProcess();

    uint32_t pid() const { return static_cast<uint32_t>(pid_); }

    // The exit code once the process has ended, none while it runs. The process stays collectable,
    // so a later wait() still gets the same code.
    [[nodiscard]] std::expected<std::optional<int32_t>, std::error_code> poll_exit();
    // Blocks until the process ends and collects it.
    [[nodiscard]] std::expected<int32_t, std::error_code> wait();
    // Waits at most `limit` for the process to end and collects it; none when it still runs then
    // (it is left running and stays collectable).
    [[nodiscard]] std::expected<std::optional<int32_t>, std::error_code> wait_at_most(
        std::chrono::milliseconds limit);

  private:
    ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    void hand_to_reaper();

    pid_t pid_ = 0;
    int pidfd_ = -1;  // -1 when the kernel has no process descriptors; the pid is then used
    bool collected_ = false;
};

// A normal exit gives its status; a death by signal n gives -n.
int32_t exit_code_of(int code, int status);

}  // namespace sk
