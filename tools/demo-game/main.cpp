// sk-demo-game: a small stand-in for the game. It takes its launch code the way the real game
// does: it connects to the socket named in SK_LAUNCH_PIPE, sends SK_LAUNCH_SECRET and a line feed,
// and reads the answer line until the launcher closes the connection. It appends boot crumbs to
// SK_BOOT_FILE while it "starts", then runs for a while and ends with a chosen code or signal.
//
// Its behaviour comes from its own environment, so tests can reach every branch of the launcher:
//   SK_DEMO_MODE        normal (default)  take the code, then run and exit
//                       no-connect        never connect (runs, then exits)
//                       wrong-secret      send a wrong secret, then read whatever comes (nothing)
//                       wrong-then-right  a wrong secret first, then the right one on a new connection
//                       close-early       send the secret, close without reading, keep running
//                       delegate          start a copy of itself that takes the code, wait for it
//   SK_DEMO_EXIT_CODE   the exit status (default 0)
//   SK_DEMO_EXIT_SIGNAL end by this signal instead (e.g. 9)
//   SK_DEMO_EXIT_AFTER_MS  how long to run after the hand-off (default 0)
//   SK_DEMO_CODE_FILE   write the received answer here (exactly the bytes read)
//   SK_DEMO_ENV_FILE    write the environment here, one NAME=value per line
//   SK_DEMO_ARGS_FILE   write the arguments (after the program) here, one per line
//   SK_DEMO_FD_FILE     write the open descriptors here, one "N target" per line
//   SK_DEMO_SELF_FILE   write how this process was started here: "comm=" its name as ps shows it,
//                       "argv0=" its argv[0], "execfn=" the file name the exec was given
//   SK_DEMO_PARENT_ENV_FILE  write what /proc/<parent>/environ shows here, one entry per line
//   SK_DEMO_CONNECT_AT_ONCE=1  ask for the code before doing anything else (a fast game)
//   SK_DEMO_CLOSED_FILE  close-early: create this file once the connection is closed, so a test
//                        can hold the launcher's next step until the hang-up has happened
//   SK_DEMO_EXIT_WHEN_FILE  after the hand-off (and SK_DEMO_EXIT_AFTER_MS), run on until this file
//                        exists (at most two minutes): the test decides when the game ends
//   SK_DEMO_OUTLIVE_LAUNCHER=1  after the hand-off (and SK_DEMO_EXIT_AFTER_MS), run on until the
//                        process that started the game has ended (at most two minutes), so the
//                        launcher decides the launch's outcome while the game still runs
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

void write_text(const std::string& path, const std::string& text) {
    if (path.empty()) return;
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
}

void crumb(const char* stage, const char* detail) {
    std::string path = env("SK_BOOT_FILE");
    if (path.empty()) return;
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    time_t now = time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    ::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::fprintf(f, "%s %.3f %s%s%s\n", stamp, static_cast<double>(ts.tv_nsec) / 1e9, stage,
                 *detail ? " " : "", detail);
    std::fclose(f);
}

int connect_pipe() {
    std::string path = env("SK_LAUNCH_PIPE");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_line(int fd, const std::string& text) {
    std::string line = text + "\n";
    return send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

// Everything until the launcher closes the connection.
std::string read_all(int fd) {
    std::string out;
    char buf[256];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// One connection: send `secret`, read the answer. False when the channel could not be reached.
bool exchange(const std::string& secret, std::string& answer) {
    int fd = connect_pipe();
    if (fd < 0) return false;
    send_line(fd, secret);
    answer = read_all(fd);
    close(fd);
    return true;
}

int take_code(const std::string& mode) {
    std::string secret = env("SK_LAUNCH_SECRET");
    std::string answer;
    bool reached = true;
    if (mode == "wrong-secret") {
        reached = exchange(secret + "x", answer);
    } else if (mode == "wrong-then-right") {
        std::string ignored;
        reached = exchange("not-" + secret, ignored) && exchange(secret, answer);
        if (!ignored.empty()) answer = "LEAKED " + ignored;
    } else if (mode == "close-early") {
        int fd = connect_pipe();
        reached = fd >= 0 && send_line(fd, secret);
        if (fd >= 0) close(fd);
        write_text(env("SK_DEMO_CLOSED_FILE"), "closed\n");
        answer = "";
    } else {
        reached = exchange(secret, answer);
    }
    if (!reached) crumb("pipe_failed", "");
    write_text(env("SK_DEMO_CODE_FILE"), answer);
    return 0;
}

// Every descriptor this process holds, with what it refers to; the listing's own is left out.
std::string open_descriptors() {
    std::string out;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return out;
    int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        if (fd == own) continue;
        char target[512] = {};
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        out +=
            std::string(e->d_name) + " " + (n > 0 ? std::string(target, static_cast<size_t>(n)) : "?") + "\n";
    }
    closedir(dir);
    return out;
}

// How this process was started: its name as ps and system monitors show it (the kernel takes it
// from the name the exec was given), its argv[0], and that name itself.
std::string how_started(const char* argv0) {
    std::string comm;
    if (FILE* f = std::fopen("/proc/self/comm", "rb")) {
        char buf[64] = {};
        if (std::fgets(buf, sizeof buf, f)) comm = buf;
        std::fclose(f);
    }
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    const char* execfn = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    return "comm=" + comm + "\nargv0=" + (argv0 ? argv0 : "") + "\nexecfn=" + (execfn ? execfn : "") + "\n";
}

// The parent's environment as the kernel shows it to anyone who may read it.
std::string parent_environment() {
    std::string path = "/proc/" + std::to_string(getppid()) + "/environ";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<unreadable>";
    std::string out = read_all(fd);
    close(fd);
    for (auto& c : out)
        if (c == '\0') c = '\n';
    return out;
}

int run_child_copy() {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "SK_DEMO_MODE=", 13) == 0) continue;
        envs.emplace_back(*e);
    }
    envs.emplace_back("SK_DEMO_MODE=normal");
    envs.emplace_back("SK_DEMO_EXIT_AFTER_MS=0");
    envs.emplace_back("SK_DEMO_EXIT_CODE=0");
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

// Sleeps for `ms` milliseconds, whatever signals come.
void sleep_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Runs until the starting process has ended (this process is then someone else's child).
void outlive_parent(pid_t parent) {
    for (int i = 0; i < 120000 / 5 && getppid() == parent; ++i) sleep_ms(5);
}

// Runs until `path` exists.
void wait_for_file(const std::string& path) {
    for (int i = 0; i < 120000 / 5 && access(path.c_str(), F_OK) != 0; ++i) sleep_ms(5);
}

}  // namespace

int main(int argc, char** argv) {
    const pid_t parent = getppid();
    std::string mode = env("SK_DEMO_MODE", "normal");
    const bool at_once = env("SK_DEMO_CONNECT_AT_ONCE") == "1" && mode != "delegate" && mode != "no-connect";
    if (at_once) take_code(mode);
    {
        write_text(env("SK_DEMO_FD_FILE"), open_descriptors());
        write_text(env("SK_DEMO_SELF_FILE"), how_started(argv[0]));
        write_text(env("SK_DEMO_PARENT_ENV_FILE"), parent_environment());
        std::string lines;
        for (char** e = environ; *e; ++e) lines += std::string(*e) + "\n";
        write_text(env("SK_DEMO_ENV_FILE"), lines);
        std::string args;
        for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
        write_text(env("SK_DEMO_ARGS_FILE"), args);
    }

    crumb("module", "core");
    crumb("rhi", "adapter=\"Sandbox Software Adapter\" fl=12_1");
    if (mode == "delegate")
        run_child_copy();
    else if (mode != "no-connect" && !at_once)
        take_code(mode);

    long after = std::strtol(env("SK_DEMO_EXIT_AFTER_MS", "0").c_str(), nullptr, 10);
    if (after > 0) sleep_ms(after);
    if (std::string when = env("SK_DEMO_EXIT_WHEN_FILE"); !when.empty()) wait_for_file(when);
    if (env("SK_DEMO_OUTLIVE_LAUNCHER") == "1") outlive_parent(parent);
    int sig = std::atoi(env("SK_DEMO_EXIT_SIGNAL", "0").c_str());
    if (sig > 0) {
        signal(sig, SIG_DFL);
        raise(sig);
    }
    return std::atoi(env("SK_DEMO_EXIT_CODE", "0").c_str());
}
