#pragma once
// Runs the real executables (the launcher, helper programs) with an environment of their own and
// collects what they print.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"

namespace sk::test {

using Path = std::filesystem::path;

struct RunResult {
    int exit_code = -1;     // the exit status, or -signal
    long peak_rss_kib = 0;  // its peak resident memory in KiB (wait4's ru_maxrss)
    std::string out;
    std::string err;
    std::vector<Json> lines() const;  // stdout as JSON lines; a line that is not JSON fails the test
};

// The environment of a started process: exactly these variables, nothing inherited.
using Env = std::map<std::string, std::string>;

// A minimal environment for the launcher: PATH, HOME and the data folder inside `root`, a
// credential target of its own, and the session bus when there is one.
Env launcher_env(const Path& root);

struct RunOptions {
    std::chrono::milliseconds timeout{60000};
    std::string stdin_data;
    bool close_stdout = false;  // start the child with fd 1 closed
};

RunResult run_process(const std::vector<std::string>& argv, const Env& env, const RunOptions& opt = {});
RunResult run_launcher(const std::vector<std::string>& args, const Env& env, const RunOptions& opt = {});

// A program started in the background (`argv[0]` its path), its output read while it runs (a
// browser sign-in that waits for the test, an update killed half-way, a helper that holds
// something until the test is done). Killed when this object goes.
class LiveProcess {
  public:
    LiveProcess(const std::vector<std::string>& argv, const Env& env);
    ~LiveProcess();
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The next output line, or none when the program ended or `timeout` passed.
    [[nodiscard]] std::optional<Json> next_line(std::chrono::milliseconds timeout);
    // True when the program has printed nothing past the lines already taken and has not ended;
    // looks without waiting.
    [[nodiscard]] bool silent_and_running();
    // Everything the program printed and its exit code, once it has ended.
    RunResult finish(std::chrono::milliseconds timeout);
    // SIGKILL, then the raw wait status.
    int kill_and_wait();

  private:
    bool read_some(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
    size_t taken_ = 0;
};

// The launcher started in the background with `args`.
class LiveLauncher : public LiveProcess {
  public:
    LiveLauncher(const std::vector<std::string>& args, const Env& env);
};

// The environment of the demo game started as a child: a PATH and `extra`, nothing inherited.
inline std::vector<std::string> demo_env(std::vector<std::string> extra) {
    std::vector<std::string> env{"PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

}  // namespace sk::test
