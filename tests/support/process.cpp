/*
 * Starts real programs with posix_spawn under exactly the given environment and collects what they
 * print through pipes. run_process feeds stdin, reads stdout and stderr together with poll until
 * both pipes close or the timeout passes, then reaps the child with wait4 for its exit code and
 * peak memory. LiveProcess leaves the child running and keeps its stdout in buffer_, with taken_
 * marking how far next_line has consumed it. read_some is its only reader, and it sets fd_ to -1
 * at end-of-file, which silent_and_running and finish then see. finish and kill_and_wait reap the
 * child and set pid_ to -1, so the destructor does not kill it again.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

namespace sk::test {
namespace {

// The pointers aim into the strings' own storage, so `v` must outlive the result and must not be
// resized; the trailing nullptr ends the list as posix_spawn expects.
std::vector<char*> to_cvec(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

std::vector<std::string> launcher_argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{SK_LAUNCHER_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// A normal exit gives its status; a signal gives the signal negated, so SIGKILL gives -9; any
// other state gives -1.
int wait_status_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

}  // namespace

// Splits stdout on '\n', so "{}\n[]\n" gives two values; empty output gives none, and a last piece
// without a newline fails the test and is dropped.
std::vector<Json> RunResult::lines() const {
    std::vector<Json> out;
    size_t start = 0;
    while (start < this->out.size()) {
        size_t nl = this->out.find('\n', start);
        if (nl == std::string::npos) {
            ADD_FAILURE() << "output does not end with a newline: " << this->out.substr(start);
            break;
        }
        std::string line = this->out.substr(start, nl - start);
        auto j = parse_json(line);
        if (!j) {
            ADD_FAILURE() << "not a JSON line: " << line;
        } else {
            out.push_back(*j);
        }
        start = nl + 1;
    }
    return out;
}

// The credential target ends with root's last component, so a root named case1 gives
// "SkelmontTest:case1" and tests with different roots keep apart.
Env launcher_env(const Path& root) {
    std::filesystem::create_directories(root / "home");
    const char* path = std::getenv("PATH");
    Env env{{"PATH", path ? path : "/usr/bin:/bin"},
            {"HOME", (root / "home").string()},
            {"SK_LAUNCHER_DATA", (root / "data").string()},
            {"SK_LAUNCHER_CRED_TARGET", "SkelmontTest:" + root.filename().string()},
            {"LANG", "C.UTF-8"}};
    // The private session bus of tests/run-ctest, where the test keyring answers.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) env["DBUS_SESSION_BUS_ADDRESS"] = bus;
    return env;
}

RunResult run_process(const std::vector<std::string>& argv_in, const Env& env, const RunOptions& opt) {
    // O_CLOEXEC keeps the parent's pipe ends out of the child; the copies that dup2 makes onto fds
    // 0, 1 and 2 do not carry that flag.
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC) || ::pipe2(in_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    if (opt.close_stdout) {
        posix_spawn_file_actions_addclose(&fa, 1);
    } else {
        posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    }
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    std::vector<std::string> argv = argv_in;
    std::vector<std::string> envs;
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    auto cargv = to_cvec(argv);
    auto cenv = to_cvec(envs);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, cargv.data(), cenv.data());
    // The parent drops its copies of the child's ends; otherwise the output pipes would never
    // reach end-of-file and the loop below would run until the timeout.
    posix_spawn_file_actions_destroy(&fa);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(in_pipe[0]);
    if (rc != 0) throw std::runtime_error("posix_spawn " + argv[0] + ": " + std::strerror(rc));

    // Feed stdin (small) and close it.
    if (!opt.stdin_data.empty()) {
        // The input goes in one write before any output is read.
        ssize_t ignored = ::write(in_pipe[1], opt.stdin_data.data(), opt.stdin_data.size());
        (void)ignored;
    }
    ::close(in_pipe[1]);

    RunResult res;
    // Each poll waits at most one second, less when less time is left: 300 ms left gives a 300 ms
    // wait.
    auto deadline = std::chrono::steady_clock::now() + opt.timeout;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    bool killed = false;
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // On timeout the child is killed and reading stops; wait4 below still reaps it.
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        // EINTR just starts another round; any other poll error leaves the loop.
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // Hangup and error count as readable so that the read returns 0 and the pipe is
            // closed; a negative fd makes poll skip that entry.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? res.out : res.err).append(buf, static_cast<size_t>(got));
            }
        }
    }
    // Only pipes still open after a timeout or a poll error are left to close.
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    // wait4 blocks until the child has ended, so it also reaps a child killed above.
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    res.exit_code = wait_status_code(status);
    res.peak_rss_kib = usage.ru_maxrss;
    if (killed)
        ADD_FAILURE() << "process timed out: " << argv[0] << "\nstdout: " << res.out
                      << "\nstderr: " << res.err;
    return res;
}

RunResult run_launcher(const std::vector<std::string>& args, const Env& env, const RunOptions& opt) {
    return run_process(launcher_argv(args), env, opt);
}

// Only stdout is piped; stdin and stderr go to /dev/null, so finish never fills r.err.
LiveProcess::LiveProcess(const std::vector<std::string>& argv_in, const Env& env) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = argv_in;
    std::vector<std::string> envs;
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> cargv, cenv;
    for (auto& s : argv) cargv.push_back(s.data());
    cargv.push_back(nullptr);
    for (auto& s : envs) cenv.push_back(s.data());
    cenv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    fd_ = out[0];
}
// Kills whatever still runs; after finish or kill_and_wait pid_ is -1, and nothing is killed
// twice.
LiveProcess::~LiveProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    if (fd_ >= 0) ::close(fd_);
}

// A line already in the buffer comes back without reading. A line that is not JSON is consumed,
// fails the test and returns none, and a last line without a newline is never returned.
[[nodiscard]] std::optional<Json> LiveProcess::next_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (auto nl = buffer_.find('\n', taken_); nl != std::string::npos) {
            std::string line = buffer_.substr(taken_, nl - taken_);
            taken_ = nl + 1;
            auto j = parse_json(line);
            if (!j) ADD_FAILURE() << "not a JSON line: " << line;
            return j ? std::optional<Json>(*j) : std::nullopt;
        }
        if (!read_some(deadline)) return std::nullopt;
    }
}

// Reads for at most 1 ms, then answers false when output has closed or unread bytes lie past
// taken_.
[[nodiscard]] bool LiveProcess::silent_and_running() {
    // Whatever it has printed by now; a closed output means it is ending.
    (void)read_some(std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
    if (fd_ < 0 || buffer_.size() > taken_) return false;
    // WNOWAIT leaves the child unreaped for a later finish or kill, and with WNOHANG si_pid stays
    // 0 while it has not exited.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

// r.out holds the whole buffer, lines already taken by next_line included.
RunResult LiveProcess::finish(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (read_some(deadline)) {
    }
    RunResult r;
    r.out = buffer_;
    int status = 0;
    if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "process did not end; output so far: " << buffer_;
        ::kill(pid_, SIGKILL);
    }
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A signal death gives -1 here, not the negated signal run_process gives.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// One poll and at most one read of 4096 bytes. It answers false on timeout, on no data or at
// end-of-file, and only end-of-file closes fd_.
bool LiveProcess::read_some(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
}

// The raw status lets a test check which signal ended the child.
int LiveProcess::kill_and_wait() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

LiveLauncher::LiveLauncher(const std::vector<std::string>& args, const Env& env)
    : LiveProcess(launcher_argv(args), env) {}

}  // namespace sk::test
