#pragma once
// Drives sk-app-host, the desktop application without a window, over its JSON lines: commands and
// their answers, events, recorded window and tray operations, control lines.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/json.hpp"
#include "tests/support/process.hpp"

namespace sk::test {

class AppHost {
  public:
    // Starts the host with exactly `env` (see launcher_env) and `args`; waits for {"ready":true}
    // unless `wait_ready` is false (a second instance never gets ready). `runner`, when given, is
    // the command the host is started through (as_other_user({}) for another account).
    explicit AppHost(const Env& env, std::vector<std::string> args = {}, bool wait_ready = true,
                     std::vector<std::string> runner = {});
    ~AppHost();  // kills the host when it still runs
    AppHost(const AppHost&) = delete;
    AppHost& operator=(const AppHost&) = delete;

    pid_t pid() const { return pid_; }
    bool ready() const { return ready_; }

    // Sends a command and waits for its answer line ({"id","ok","value"|"error"}); a missing
    // answer fails the test and answers null.
    Json call(const std::string& cmd, const Json& args = Json::object(),
              std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The value of a successful answer (a rejection fails the test).
    Json value(const std::string& cmd, const Json& args = Json::object());
    // The rejection text (a success fails the test).
    std::string error(const std::string& cmd, const Json& args = Json::object());
    // Sends without waiting; answers the id used.
    int send(const std::string& cmd, const Json& args = Json::object());
    // A command line without "args".
    int send_without_args(const std::string& cmd);
    [[nodiscard]] std::optional<Json> wait_answer(
        int id, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // A control line: {"ctl":what, ...fields}.
    void ctl(const std::string& what, const Json& fields = Json::object());
    void send_line(const std::string& line);
    // {"ctl":"state"} and its answer: {"busy","cancel","launch_state"}.
    Json state();
    // For a host started with SK_APP_HOST_STEPPED_CLOCK=1: moves the workers' clock `by` on and
    // returns once the host has taken the step (its {"clock_ms"} line is not kept).
    void advance_clock(std::chrono::milliseconds by);

    // Every line read so far except answers, in order of arrival (events, shell, state lines).
    std::vector<Json> lines();
    // The lines that arrived since the last take (mark), without answers.
    std::vector<Json> take();
    // Only the {"shell":...} lines, or only the events, of take().
    std::vector<Json> take_shell();
    std::vector<Json> take_events();
    // Waits until a non-answer line after the mark satisfies `pred`; answers it.
    [[nodiscard]] std::optional<Json> wait_line(const std::function<bool(const Json&)>& pred,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Closes the host's stdin (the host then exits 0).
    void close_stdin();
    // The exit code once the host ended (-signal when killed), or none after `timeout`.
    [[nodiscard]] std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Raw stdout text as read so far.
    std::string raw_output();

  private:
    void read_loop();

    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    bool ready_ = false;
    int next_id_ = 1;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::string raw_;
    std::vector<Json> answers_;
    std::vector<Json> others_;
    size_t mark_ = 0;
    bool eof_ = false;
    std::chrono::milliseconds clock_moved_{0};
    std::optional<int> exit_code_;
};

// The per-host pieces of a test: a temp root, the launcher's environment, a config file.
// Writes `config` (merged over nothing) as data/config.json.
void write_config(const Env& env, const Json& config);
Json read_config(const Env& env);

// Whether a line of the host is the event `name`.
inline bool is_event(const Json& line, std::string_view name) {
    return line.contains("event") && line["event"] == name;
}

}  // namespace sk::test
