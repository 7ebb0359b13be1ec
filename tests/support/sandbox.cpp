/*
 * Starts the sk-sandbox program and talks to it over HTTP on 127.0.0.1. The constructor passes
 * port 0, reads the first line the program prints to learn its port, then closes that pipe.
 * control sends a GET, or a POST when there is a body, to a /_sandbox/ path; script, log and reset
 * wrap it. stop sends SIGTERM, waits up to a given patience and kills otherwise; the destructor
 * calls it with kPatience.
 */
#include "tests/support/sandbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <httplib.h>

#include "tests/support/wait.hpp"

namespace sk::test {

Sandbox::Sandbox(std::vector<std::string> extra_args) {
    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    std::vector<std::string> argv{SK_SANDBOX_BIN, "--port", "0"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> cargv;
    for (auto& s : argv) cargv.push_back(s.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    // Unlike run_process, the sandbox inherits this process's whole environment.
    int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        throw std::runtime_error("cannot start sk-sandbox");
    }
    pid_ = pid;
    // The first line names the port: "sk-sandbox listening on http://127.0.0.1:PORT".
    std::string line;
    char c;
    pollfd pfd{out_pipe[0], POLLIN, 0};
    // One byte at a time, so nothing past the first newline is taken; each byte waits up to 20 s,
    // and a silent or closed pipe ends the loop with a partial line.
    while (line.find('\n') == std::string::npos) {
        if (::poll(&pfd, 1, 20000) <= 0 || ::read(out_pipe[0], &c, 1) != 1) break;
        line.push_back(c);
    }
    ::close(out_pipe[0]);
    // The port is the number after the last colon: "...127.0.0.1:41733\n" gives 41733, as atoi
    // stops at the newline.
    auto colon = line.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("sk-sandbox did not start: " + line);
    port_ = std::atoi(line.c_str() + colon + 1);
    if (port_ <= 0) throw std::runtime_error("sk-sandbox did not start: " + line);
}

Sandbox::~Sandbox() {
    if (pid_ > 0 && !stop(kPatience))
        std::fprintf(stderr, "sk-sandbox on port %d did not end on the stop signal; killed\n", port_);
}

// True when the program ended on SIGTERM within `patience`, false when it had to be killed; pid_
// becomes -1 either way, so a second call answers true.
bool Sandbox::stop(std::chrono::milliseconds patience) {
    if (pid_ <= 0) return true;
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, patience);
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return ended;
}

std::string Sandbox::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// A transport failure or a status of 400 or more throws. An empty body gives null, and a body that
// is not JSON comes back as a JSON string.
Json Sandbox::control(const std::string& path, const std::optional<Json>& body) {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(30, 0);
    auto res = body ? cli.Post(path, dump_compact(*body), "application/json") : cli.Get(path);
    if (!res) throw std::runtime_error("sandbox control " + path + " failed");
    if (res->status >= 400) throw std::runtime_error("sandbox control " + path + ": " + res->body);
    if (res->body.empty()) return nullptr;
    auto j = parse_json(res->body);
    return j ? *j : Json(res->body);
}

void Sandbox::script(const Json& rule) {
    control("/_sandbox/script", rule);
}
Json Sandbox::log() {
    return control("/_sandbox/log");
}
// Never throws: a log that cannot be read becomes one line of text, and an entry without method or
// target shows "?".
std::string Sandbox::requests_seen() {
    std::string out;
    try {
        for (const auto& r : log()) out += r.value("method", "?") + " " + r.value("target", "?") + "\n";
    } catch (const std::exception& e) {
        out += std::string("(the request log could not be read: ") + e.what() + ")\n";
    }
    return out;
}
// The empty object makes control send a POST rather than a GET.
void Sandbox::reset() {
    control("/_sandbox/reset", Json::object());
}

}  // namespace sk::test
