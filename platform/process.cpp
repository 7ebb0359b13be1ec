/*
 * Starts programs with posix_spawn from an argument vector and an explicit environment, then
 * follows each child through a process descriptor when the kernel gives one, else through its pid.
 * poll_exit looks at the end with WNOWAIT so the process stays collectable, wait collects it and
 * closes the descriptor, and wait_at_most alternates the two with sleeps on the descriptor. A
 * ChildProcess that is reassigned or destroyed before it was collected passes its pid and
 * descriptor to a detached thread that waits on that one process. The environment helpers build a
 * child's environment and strip secrets from this process's own.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

#ifndef P_PIDFD
// waitid's id type for a process descriptor, for headers that do not define it.
#define P_PIDFD 3
#endif

extern char** environ;

namespace sk {
namespace {

// The pointers point into the strings of `v`, so `v` must outlive the result and must not grow;
// spawn keeps its own copies for that reason.
std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Answers -1 when pidfd_open fails (a kernel without it), and the pid is used then. The flags are
// 0, so close-on-exec is set afterwards.
int open_pidfd(pid_t pid) {
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0) return -1;
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
}

// Answers 0 or the errno, retrying on EINTR. `info` is zeroed on every round so that, with
// WNOHANG, si_pid stays 0 when nothing has ended.
int wait_for(pid_t pid, int pidfd, siginfo_t& info, int flags) {
    for (;;) {
        std::memset(&info, 0, sizeof info);
        int r = pidfd >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, flags)
                           : ::waitid(P_PID, static_cast<id_t>(pid), &info, flags);
        if (r == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

}  // namespace

// Exit with status 3 gives 3; death by signal 9 gives -9.
int32_t exit_code_of(int code, int status) {
    if (code == CLD_EXITED) return status;
    return -status;  // CLD_KILLED, CLD_DUMPED
}

// A name is left out when it is in `drop`, in kNeverInherited or among the names in `add`, so an
// added variable replaces the inherited one instead of doubling it: with PATH=/bin inherited and
// {PATH, /usr/bin} added, only PATH=/usr/bin remains, at the end.
std::vector<std::string> child_environment(std::span<const std::string_view> drop,
                                           const std::vector<std::pair<std::string, std::string>>& add) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool dropped = false;
        for (auto d : drop) dropped = dropped || d == name;
        for (auto d : kNeverInherited) dropped = dropped || d == name;
        for (const auto& [n, v] : add) dropped = dropped || n == name;
        if (!dropped) out.emplace_back(entry);
    }
    for (const auto& [n, v] : add) out.push_back(n + "=" + v);
    return out;
}

// Every entry with that name is wiped, not only the first, and only the first one's value is kept.
// The bytes are wiped before unsetenv, which only drops the pointer to them.
[[nodiscard]] std::optional<std::string> take_environment_secret(const char* name) {
    const size_t name_len = std::strlen(name);
    std::optional<std::string> value;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, name, name_len) != 0 || (*e)[name_len] != '=') continue;
        char* bytes = *e + name_len + 1;
        const size_t len = std::strlen(bytes);
        if (!value) value.emplace(bytes, len);
        ::explicit_bzero(bytes, len);
    }
    ::unsetenv(name);
    return value;
}

[[nodiscard]] std::expected<ChildProcess, std::error_code> ChildProcess::spawn(const SpawnSpec& what) {
    std::vector<std::string> argv{what.exe};
    argv.insert(argv.end(), what.args.begin(), what.args.end());
    std::vector<std::string> envp = what.env;
    auto c_argv = c_strings(argv);
    auto c_envp = c_strings(envp);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int e = ::posix_spawn_file_actions_init(&actions); e != 0)
        return std::unexpected(std::error_code(e, std::system_category()));
    if (int e = ::posix_spawnattr_init(&attr); e != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return std::unexpected(std::error_code(e, std::system_category()));
    }
    // The launcher ignores SIGPIPE and may block signals on its threads; an ignored signal would
    // survive the exec, so the new program starts with the default handling and nothing blocked.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    // Each setup step runs only while all earlier ones succeeded, so the first error is the one
    // answered, after attr and actions are destroyed.
    int err = ::posix_spawnattr_setsigdefault(&attr, &defaults);
    if (err == 0) err = ::posix_spawnattr_setsigmask(&attr, &none);
    if (err == 0) err = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (err == 0 && what.cwd) err = ::posix_spawn_file_actions_addchdir_np(&actions, what.cwd->c_str());
    // Only the standard streams go to the new program. Our own descriptors are close-on-exec, but
    // a library may keep one that is not (libcurl's internal wake-up socket pair).
    if (err == 0) err = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The held file through this process's own /proc entry, not /proc/self: the new program has
    // closed its copies of our descriptors (above) by the time the exec looks the name up, while
    // this process, which posix_spawn holds until then, still has it open.
    const std::string program = what.exe_fd >= 0 ? descriptor_path(what.exe_fd) : what.exe;
    pid_t pid = 0;
    if (err == 0) err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, c_argv.data(), c_envp.data());
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return std::unexpected(std::error_code(err, std::system_category()));
    // The pid cannot be reused before the descriptor is opened, since nothing but this object
    // collects it.
    return ChildProcess(pid, open_pidfd(pid));
}

// The source is left with pid 0 and marked collected, so its destructor hands nothing to a reaper.
ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, 0)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      collected_(std::exchange(o.collected_, true)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        // The process held so far is let go of first, so it is still reaped.
        hand_to_reaper();
        pid_ = std::exchange(o.pid_, 0);
        pidfd_ = std::exchange(o.pidfd_, -1);
        collected_ = std::exchange(o.collected_, true);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    hand_to_reaper();
}

// Once the thread owns the descriptor, pidfd_ is cleared so the close below does not pull it from
// under that thread; when the thread cannot start, the descriptor is closed here.
void ChildProcess::hand_to_reaper() {
    if (pid_ > 0 && !collected_) {
        pid_t pid = pid_;
        int pidfd = pidfd_;
        try {
            std::thread([pid, pidfd] {
                siginfo_t info;
                (void)wait_for(pid, pidfd, info, WEXITED);
                if (pidfd >= 0) ::close(pidfd);
            }).detach();
            pidfd_ = -1;
        } catch (...) {
            // No thread to spare: the process stays a zombie until the launcher exits, but it is
            // never mistaken for a running game (the running check treats zombies as ended).
        }
    }
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
    pid_ = 0;
    collected_ = true;
}

[[nodiscard]] std::expected<std::optional<int32_t>, std::error_code> ChildProcess::poll_exit() {
    if (pid_ <= 0 || collected_) return std::unexpected(std::error_code(ECHILD, std::system_category()));
    siginfo_t info;
    if (int e = wait_for(pid_, pidfd_, info, WEXITED | WNOHANG | WNOWAIT); e != 0)
        return std::unexpected(std::error_code(e, std::system_category()));
    std::expected<std::optional<int32_t>, std::error_code> out{std::in_place};
    // si_pid 0 means the process still runs (info was zeroed by wait_for).
    if (info.si_pid != 0) out->emplace(exit_code_of(info.si_code, info.si_status));
    return out;
}

[[nodiscard]] std::expected<int32_t, std::error_code> ChildProcess::wait() {
    if (pid_ <= 0 || collected_) return std::unexpected(std::error_code(ECHILD, std::system_category()));
    siginfo_t info;
    if (int e = wait_for(pid_, pidfd_, info, WEXITED); e != 0)
        return std::unexpected(std::error_code(e, std::system_category()));
    collected_ = true;
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
    return exit_code_of(info.si_code, info.si_status);
}

[[nodiscard]] std::expected<std::optional<int32_t>, std::error_code> ChildProcess::wait_at_most(
    std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    if (pid_ <= 0 || collected_) return std::unexpected(std::error_code(ECHILD, std::system_category()));
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto ended = poll_exit();
        if (!ended) return std::unexpected(ended.error());
        if (*ended) {
            // poll_exit has already seen the end, so wait does not block.
            auto code = wait();
            if (!code) return std::unexpected(code.error());
            return std::optional<int32_t>(*code);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::optional<int32_t>();
        // Without a process descriptor the loop naps 50 ms at most per round.
        if (pidfd_ >= 0) {
            // The process descriptor becomes readable when the process ends.
            pollfd p{pidfd_, POLLIN, 0};
            // One poll lasts at most 60 s; the next round computes what is left, so a 150 s limit
            // polls 60 s, 60 s, then 30 s. An EINTR just starts another round.
            int slice = static_cast<int>(std::min<long long>(left.count(), 60'000));
            if (::poll(&p, 1, slice) < 0 && errno != EINTR) return std::unexpected(last_system_error());
        } else {
            ::usleep(static_cast<useconds_t>(std::min<long long>(left.count(), 50)) * 1000);
        }
    }
}

}  // namespace sk
