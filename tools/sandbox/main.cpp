// sk-sandbox: the launcher's backend, file server and sign-in site, on loopback, for demos and tests.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "tools/sandbox/sandbox.hpp"

namespace {

void usage() {
    std::fprintf(
        stderr,
        "usage: sk-sandbox [--port N] [--demo-email E] [--demo-password P] [--files-dir DIR]\n"
        "                  [--publish-demo-game PATH] [--publish-launcher PATH [--launcher-version V]]\n"
        "  Serves the launcher's backend on http://127.0.0.1:N (0 = any free port) until\n"
        "  SIGTERM or SIGINT. The first line on stdout names the address.\n");
}

// What the command line asks for.
struct Options {
    int port = 0;
    std::string files_dir;
    std::string demo_game;      // the stand-in game binary to publish at start-up
    std::string launcher_file;  // a launcher build to publish at start-up
    std::string launcher_version = "1.0.7";
    sk::sandbox::Account demo{1001, "demo@skelmont.test", "demo-password", "Jogador Demo", 7};
};

// Reads the options; none (after the usage) for an unknown one. A missing value ends the process.
[[nodiscard]] std::optional<Options> read_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--port")
            o.port = std::stoi(value());
        else if (a == "--demo-email")
            o.demo.email = value();
        else if (a == "--demo-password")
            o.demo.password = value();
        else if (a == "--files-dir")
            o.files_dir = value();
        else if (a == "--publish-demo-game")
            o.demo_game = value();
        else if (a == "--publish-launcher")
            o.launcher_file = value();
        else if (a == "--launcher-version")
            o.launcher_version = value();
        else {
            usage();
            return std::nullopt;
        }
    }
    return o;
}

// Blocks the stop signals in this thread and every thread it starts later (one thread waits for
// them); a write to a closed connection is an error, not a death.
[[nodiscard]] sigset_t block_stop_signals() {
    sigset_t stop_set;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGTERM);
    sigaddset(&stop_set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return stop_set;
}

void install_routes(sk::sandbox::State& st, httplib::Server& srv) {
    using namespace sk::sandbox;
    srv.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Small answers go out at once instead of waiting for the client's delayed acknowledgement.
    srv.set_tcp_nodelay(true);
    install_control(st, srv);
    install_backend(st, srv);
    install_publisher(st, srv);
    install_files(st, srv);
    install_weblogin_site(st, srv);
}

// Binds 127.0.0.1 at `port` (0: any free one); the port bound, or none.
[[nodiscard]] std::optional<int> bind_loopback(httplib::Server& srv, int port) {
    int bound =
        port == 0 ? srv.bind_to_any_port("127.0.0.1") : (srv.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return std::nullopt;
    return bound;
}

// Publishes what the command line names; the error says what could not be published.
[[nodiscard]] std::expected<void, std::string> publish_at_start(sk::sandbox::State& st, const Options& o) {
    using namespace sk::sandbox;
    if (!o.demo_game.empty()) {
        if (auto published = publish_demo_game(st, o.demo_game); !published)
            return std::unexpected("cannot publish the demo game: " + published.error());
    }
    if (!o.launcher_file.empty()) {
        if (auto published = publish_launcher_file(st, o.launcher_file, o.launcher_version); !published)
            return std::unexpected("cannot publish the launcher build: " + published.error());
    }
    return {};
}

// Stops the server on the first stop signal; held answers give up first. A signal that comes
// before the server has started listening waits for it: the server's stop does nothing until
// then, and the sandbox would serve on forever while its owner waits for it to end.
void stop_on_signal(sk::sandbox::State& st, httplib::Server& srv, sigset_t stop_set) {
    std::thread stopper([&st, &srv, stop_set] {
        int sig = 0;
        sigwait(&stop_set, &sig);
        st.stopping = true;
        while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        srv.stop();
    });
    stopper.detach();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace sk::sandbox;
    auto options = read_options(argc, argv);
    if (!options) return 2;
    State st;
    st.files_dir = options->files_dir;
    st.accounts.push_back(options->demo);

    sigset_t stop_set = block_stop_signals();
    httplib::Server srv;
    install_routes(st, srv);
    auto bound = bind_loopback(srv, options->port);
    if (!bound) {
        std::fprintf(stderr, "sk-sandbox: cannot listen on 127.0.0.1:%d\n", options->port);
        return 1;
    }
    st.base_url = "http://127.0.0.1:" + std::to_string(*bound);
    // Published before the address is announced, so whoever reads it finds the build ready.
    if (auto published = publish_at_start(st, *options); !published) {
        std::fprintf(stderr, "sk-sandbox: %s\n", published.error().c_str());
        return 1;
    }
    std::printf("sk-sandbox listening on %s\n", st.base_url.c_str());
    std::fflush(stdout);

    stop_on_signal(st, srv, stop_set);
    srv.listen_after_bind();
    return 0;
}
