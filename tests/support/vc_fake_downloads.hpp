#pragma once
// The runtime installer's surroundings in tests: its download's far end on 127.0.0.1, a stand-in
// for wine, and the runtime files an installer leaves in a Wine prefix.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "core/play/vcruntime.hpp"
#include "platform/files.hpp"
#include "tests/support/version_pe.hpp"

namespace sk::test {

// The download's far end on 127.0.0.1: named bodies under /f/, and the answers the download
// rules are about.
class FakeDownloads {
  public:
    FakeDownloads() {
        srv_.Get(R"(/f/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu_);
            auto it = files_.find(req.matches[1]);
            if (it == files_.end()) {
                res.status = 404;
                res.set_content("not here", "text/plain");
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        // /hop/N redirects N more times, then to the file named by ?to=.
        srv_.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            int n = std::stoi(req.matches[1]);
            std::string to = req.get_param_value("to");
            res.set_redirect(n > 1 ? "/hop/" + std::to_string(n - 1) + "?to=" + to : "/f/" + to, 302);
        });
        srv_.Get("/to-plain-http", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://downloads.example.invalid/vc_redist.x64.exe", 302);
        });
        // A body of `n` bytes, streamed, so the largest cases are never held whole here either.
        srv_.Get(R"(/size/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            size_t n = std::stoull(req.matches[1]);
            if (n == 0) return res.set_content("", "application/octet-stream");
            res.set_content_provider(n, "application/octet-stream",
                                     [](size_t offset, size_t length, httplib::DataSink& sink) {
                                         static const std::string block(64 * 1024, 'z');
                                         (void)offset;
                                         return sink.write(block.data(), std::min(length, block.size()));
                                     });
        });
        // Announces 2 MiB and drops the connection after 1.5 MiB.
        srv_.Get("/dropped", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(2u << 20, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         static const std::string block(64 * 1024, 'd');
                                         if (offset >= (3u << 19)) return false;
                                         return sink.write(block.data(), block.size());
                                     });
        });
        port_ = srv_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { srv_.listen_after_bind(); });
    }
    ~FakeDownloads() {
        srv_.stop();
        thread_.join();
    }
    void put(const std::string& name, std::string bytes) {
        std::lock_guard lock(mu_);
        files_[name] = std::move(bytes);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    httplib::Server srv_;
    std::mutex mu_;
    std::map<std::string, std::string> files_;
    int port_ = 0;
    std::thread thread_;
};

// A stand-in for wine: records its arguments, WINEPREFIX, working folder and the bytes of the
// program it was asked to run, then exits with the code in "$SK_WINE_LOG/exit" when that file
// exists, else $SK_WINE_EXIT. With $SK_WINE_SWAP it first
// replaces the downloaded file's name with other bytes, the way a swap between check and run would.
inline constexpr std::string_view kWineStandIn = R"SH(#!/bin/sh
exec >/dev/null 2>&1
log="$SK_WINE_LOG"
printf '%s\n' "$@" > "$log/args"
printf '%s' "$WINEPREFIX" > "$log/prefix"
pwd > "$log/cwd"
if [ -n "$SK_WINE_SWAP" ]; then rm -f vc_redist.x64.exe; printf 'swapped' > vc_redist.x64.exe; fi
cat "$1" > "$log/ran.exe"
if [ -n "$SK_WINE_SLEEP" ]; then sleep "$SK_WINE_SLEEP"; fi
if [ -f "$log/exit" ]; then exit "$(cat "$log/exit")"; fi
exit "${SK_WINE_EXIT:-0}"
)SH";

// A port on 127.0.0.1 that was free a moment ago and that nobody listens on.
inline int unused_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(a.sin_port);
}

// The four runtime DLLs at the required version and the registry entry, as an installer leaves
// them in the prefix.
inline bool install_runtime_files(const std::filesystem::path& prefix) {
    auto system32 = prefix / "drive_c" / "windows" / "system32";
    std::filesystem::create_directories(system32);
    for (auto n : kRuntimeDlls)
        if (!write_file(system32 / n, build_pe())) return false;
    return write_file(prefix / "system.reg",
                      "WINE REGISTRY Version 2\n\n"
                      "[Software\\\\Microsoft\\\\VisualStudio\\\\14.0\\\\VC\\\\Runtimes\\\\x64] 1\n"
                      "\"Bld\"=dword:00008b87\n\"Major\"=dword:0000000e\n\"Minor\"=dword:00000032\n"
                      "\"Rbld\"=dword:00000000\n")
        .has_value();
}

}  // namespace sk::test
