/*
 * Runs sk-app-host as a child process joined by two pipes and turns its stdout into JSON lines for
 * tests. The constructor spawns the host and a reader thread. read_loop splits stdout into lines,
 * keeps answers (objects with "id" and "ok") apart from all other lines, and after end of output
 * reaps the child and records its exit code. Every waiting method blocks on one mutex and
 * condition variable that read_loop signals, and gives up at end of output or timeout. A mark into
 * the non-answer lines separates what a test has taken from what is new.
 */
#include "tests/support/app_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace sk::test {

// Both pipes are made close-on-exec, so the host inherits only the ends that dup2 copies onto its
// fds 0 and 1, because dup2 clears the flag on the copy. Stderr is inherited unchanged from the
// test process.
AppHost::AppHost(const Env& env, std::vector<std::string> args, bool wait_ready,
                 std::vector<std::string> runner) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // With a runner, argv[0] is the runner's first word; otherwise it is the host binary.
    // posix_spawn does not search PATH, so argv[0] must be a path.
    std::vector<std::string> argv = std::move(runner);
    argv.push_back(SK_APP_HOST_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    // `env` becomes the child's whole environment; nothing from the test process is added.
    std::vector<std::string> envs;
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> cargv, cenv;
    // cargv and cenv point into the strings of argv and envs, which must outlive the posix_spawn
    // call.
    for (auto& s : argv) cargv.push_back(s.data());
    cargv.push_back(nullptr);
    for (auto& s : envs) cenv.push_back(s.data());
    cenv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends were closed just above, so read_loop sees end of file once the host side
    // closes stdout.
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        throw std::runtime_error("cannot start sk-app-host");
    }
    in_fd_ = in[1];
    out_fd_ = out[0];
    // The reader must run before waiting for "ready", since only read_loop fills the line lists.
    reader_ = std::thread(&AppHost::read_loop, this);
    if (wait_ready) {
        auto ready = wait_line([](const Json& j) { return j.contains("ready"); });
        ready_ = ready.has_value();
        if (!ready_) ADD_FAILURE() << "sk-app-host did not get ready; output: " << raw_output();
        // Moves the mark past the ready line and everything before it, so a test's first take()
        // starts after start-up.
        take();
    }
}

// Closing stdin first gives the host its normal way to exit. The kill happens only if read_loop
// has not yet recorded an exit. The join then waits for read_loop, which reaps the child.
AppHost::~AppHost() {
    if (in_fd_ >= 0) ::close(in_fd_);
    bool ended;
    {
        std::lock_guard lock(mu_);
        ended = exit_code_.has_value();
    }
    if (!ended && pid_ > 0) ::kill(pid_, SIGKILL);
    if (reader_.joinable()) reader_.join();
}

void AppHost::read_loop() {
    std::string buffer;
    char chunk[8192];
    while (true) {
        ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // `buffer` holds an unfinished line between reads; `raw_` keeps every byte for failure
        // messages.
        buffer.append(chunk, static_cast<size_t>(n));
        std::lock_guard lock(mu_);
        raw_.append(chunk, static_cast<size_t>(n));
        size_t nl;
        // Only complete lines are parsed. A trailing piece without a newline waits for the next
        // read and is never parsed if output ends first.
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            auto j = parse_json(line);
            if (!j) {
                ADD_FAILURE() << "sk-app-host wrote a line that is not JSON: " << line;
                continue;
            }
            if (j->is_object() && j->contains("id") && j->contains("ok"))
                answers_.push_back(*j);
            else
                others_.push_back(*j);
        }
        // Wakes every waiter once per chunk, even when the chunk held no complete line.
        cv_.notify_all();
    }
    ::close(out_fd_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::lock_guard lock(mu_);
    eof_ = true;
    // A normal exit gives its status (0 to 255), a signal gives its negative number (SIGKILL gives
    // -9), and anything else gives -1. eof_ and exit_code_ are set under one lock, so a waiter
    // that sees eof_ also sees the code.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    cv_.notify_all();
}

// Partial writes are retried until the whole line is written. A failed write or a closed stdin
// silently drops the rest.
void AppHost::send_line(const std::string& line) {
    std::string bytes = line + "\n";
    std::string_view rest = bytes;
    while (!rest.empty() && in_fd_ >= 0) {
        ssize_t n = ::write(in_fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

// Ids count up from 1 for each host, shared with send_without_args, so no two lines from one
// AppHost carry the same id.
int AppHost::send(const std::string& cmd, const Json& args) {
    int id = next_id_++;
    send_line(dump_compact(Json{{"id", id}, {"cmd", cmd}, {"args", args}}));
    return id;
}

int AppHost::send_without_args(const std::string& cmd) {
    int id = next_id_++;
    send_line(dump_compact(Json{{"id", id}, {"cmd", cmd}}));
    return id;
}

// Each wake rescans every answer and keeps the last one with this id. Answers are never removed,
// so the same id can be waited for again. The result is empty on timeout or end of output.
[[nodiscard]] std::optional<Json> AppHost::wait_answer(int id, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    std::optional<Json> found;
    cv_.wait_for(lock, timeout, [&] {
        for (const Json& a : answers_)
            if (a["id"] == id) found = a;
        return found.has_value() || eof_;
    });
    return found;
}

Json AppHost::call(const std::string& cmd, const Json& args, std::chrono::milliseconds timeout) {
    int id = send(cmd, args);
    auto answer = wait_answer(id, timeout);
    if (!answer) {
        ADD_FAILURE() << "no answer to " << cmd << "; output: " << raw_output();
        return nullptr;
    }
    return *answer;
}

Json AppHost::value(const std::string& cmd, const Json& args) {
    Json answer = call(cmd, args);
    // A null answer after a timeout was already reported by call; this check adds a second failure
    // for it.
    if (!answer.is_object() || answer.value("ok", false) != true) {
        ADD_FAILURE() << cmd << " was not answered with a value: " << dump_compact(answer);
        return nullptr;
    }
    return answer["value"];
}

std::string AppHost::error(const std::string& cmd, const Json& args) {
    Json answer = call(cmd, args);
    // The default of true for a missing "ok" makes a malformed answer count as not rejected.
    if (!answer.is_object() || answer.value("ok", true) != false || !answer["error"].is_string()) {
        ADD_FAILURE() << cmd << " was not rejected: " << dump_compact(answer);
        return {};
    }
    return answer["error"].get<std::string>();
}

void AppHost::ctl(const std::string& what, const Json& fields) {
    Json line = fields;
    // Set after copying, so a "ctl" key inside `fields` is overwritten.
    line["ctl"] = what;
    send_line(dump_compact(line));
}

// Counts the lines before sending, so only a state line that arrives after the request counts. The
// lock is released while sending so read_loop can keep adding lines. The matched line is erased,
// so take() never returns it.
Json AppHost::state() {
    std::unique_lock lock(mu_);
    size_t from = others_.size();
    lock.unlock();
    ctl("state");
    lock.lock();
    Json found;
    cv_.wait_for(lock, std::chrono::seconds(20), [&] {
        for (size_t i = from; i < others_.size(); ++i)
            if (others_[i].contains("state")) {
                found = others_[i]["state"];
                others_.erase(others_.begin() + static_cast<long>(i));
                return true;
            }
        return eof_;
    });
    if (found.is_null()) ADD_FAILURE() << "no state line";
    return found;
}

void AppHost::advance_clock(std::chrono::milliseconds by) {
    // `clock_moved_` is the running total. After steps of 100 ms and then 50 ms, the host's line
    // must report clock_ms 150. The default of -1 keeps lines without "clock_ms" from matching.
    clock_moved_ += by;
    std::unique_lock lock(mu_);
    size_t from = others_.size();
    lock.unlock();
    ctl("advance_clock", {{"ms", by.count()}});
    lock.lock();
    bool taken = false;
    cv_.wait_for(lock, std::chrono::seconds(60), [&] {
        for (size_t i = from; i < others_.size(); ++i)
            if (others_[i].value("clock_ms", int64_t{-1}) == clock_moved_.count()) {
                others_.erase(others_.begin() + static_cast<long>(i));
                return taken = true;
            }
        return eof_;
    });
    if (!taken) ADD_FAILURE() << "the host did not move its clock to " << clock_moved_.count() << " ms";
}

// Ignores the mark: every non-answer line still kept, including ones already taken.
std::vector<Json> AppHost::lines() {
    std::lock_guard lock(mu_);
    return others_;
}

std::vector<Json> AppHost::take() {
    std::lock_guard lock(mu_);
    // Copies the lines from the mark to the end and moves the mark there. A line erased by state
    // or advance_clock shifts later indexes down by one.
    std::vector<Json> out(others_.begin() + static_cast<long>(mark_), others_.end());
    mark_ = others_.size();
    return out;
}

std::vector<Json> AppHost::take_shell() {
    std::vector<Json> out;
    for (Json& j : take())
        if (j.contains("shell")) out.push_back(std::move(j));
    return out;
}

std::vector<Json> AppHost::take_events() {
    std::vector<Json> out;
    for (Json& j : take())
        if (j.contains("event")) out.push_back(std::move(j));
    return out;
}

// Neither moves the mark nor removes the match, so a later take() still returns it. Lines before
// the mark are never searched.
[[nodiscard]] std::optional<Json> AppHost::wait_line(const std::function<bool(const Json&)>& pred,
                                                     std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    std::optional<Json> found;
    cv_.wait_for(lock, timeout, [&] {
        for (size_t i = mark_; i < others_.size(); ++i)
            if (pred(others_[i])) {
                found = others_[i];
                return true;
            }
        return eof_;
    });
    return found;
}

void AppHost::close_stdin() {
    if (in_fd_ >= 0) ::close(in_fd_);
    in_fd_ = -1;
}

// A timeout of 0 ms only reads the current state: empty while the host still runs.
[[nodiscard]] std::optional<int> AppHost::wait_exit(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return exit_code_.has_value(); });
    return exit_code_;
}

std::string AppHost::raw_output() {
    std::lock_guard lock(mu_);
    return raw_;
}

// Overwrites any existing file and creates the data folder when it is missing.
void write_config(const Env& env, const Json& config) {
    std::filesystem::path data = env.at("SK_LAUNCHER_DATA");
    std::filesystem::create_directories(data);
    std::ofstream(data / "config.json") << dump_compact(config);
}

// A missing or unparsable file yields a JSON null rather than a failure.
Json read_config(const Env& env) {
    std::ifstream in(std::filesystem::path(env.at("SK_LAUNCHER_DATA")) / "config.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto j = parse_json(text);
    return j ? *j : Json(nullptr);
}

}  // namespace sk::test
