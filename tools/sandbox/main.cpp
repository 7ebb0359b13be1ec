// sk-sandbox: the launcher's backend, file server and sign-in site, on loopback, for demos and tests.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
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

}  // namespace

int main(int argc, char** argv) {
    using namespace sk::sandbox;
    int port = 0;
    State st;
    std::string demo_game;      // the stand-in game binary to publish at start-up
    std::string launcher_file;  // a launcher build to publish at start-up
    std::string launcher_version = "1.0.7";
    Account demo{1001, "demo@skelmont.test", "demo-password", "Jogador Demo", 7};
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
            port = std::stoi(value());
        else if (a == "--demo-email")
            demo.email = value();
        else if (a == "--demo-password")
            demo.password = value();
        else if (a == "--files-dir")
            st.files_dir = value();
        else if (a == "--publish-demo-game")
            demo_game = value();
        else if (a == "--publish-launcher")
            launcher_file = value();
        else if (a == "--launcher-version")
            launcher_version = value();
        else {
            usage();
            return 2;
        }
    }
    st.accounts.push_back(demo);

    // Block the stop signals before any thread starts; one thread waits for them.
    sigset_t stop_set;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGTERM);
    sigaddset(&stop_set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    httplib::Server srv;
    srv.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Small answers go out at once instead of waiting for the client's delayed acknowledgement.
    srv.set_tcp_nodelay(true);
    install_control(st, srv);
    install_backend(st, srv);
    install_publisher(st, srv);
    install_files(st, srv);
    install_weblogin_site(st, srv);

    int bound =
        port == 0 ? srv.bind_to_any_port("127.0.0.1") : (srv.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "sk-sandbox: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    st.base_url = "http://127.0.0.1:" + std::to_string(bound);
    // Published before the address is announced, so whoever reads it finds the build ready.
    if (!demo_game.empty()) {
        if (auto published = publish_demo_game(st, demo_game); !published) {
            std::fprintf(stderr, "sk-sandbox: cannot publish the demo game: %s\n", published.error().c_str());
            return 1;
        }
    }
    if (!launcher_file.empty()) {
        if (auto published = publish_launcher_file(st, launcher_file, launcher_version); !published) {
            std::fprintf(stderr, "sk-sandbox: cannot publish the launcher build: %s\n",
                         published.error().c_str());
            return 1;
        }
    }
    std::printf("sk-sandbox listening on %s\n", st.base_url.c_str());
    std::fflush(stdout);

    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stop_set, &sig);
        st.stopping = true;
        srv.stop();
    });
    stopper.detach();
    srv.listen_after_bind();
    return 0;
}
