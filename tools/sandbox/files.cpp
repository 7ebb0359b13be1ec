// The sandbox's file server: published build files under "/files/", single-range requests answered
// with 206 and Content-Range, connections kept open between files, and faults on demand.
//
//   GET  /files/<path below State::files_dir>
//   POST /_sandbox/fault  {"path": "/files/...", or "*" for every file, "kind": K, "times": 1 (0 = every
//                          request from now on), and the kind's own keys:}
//        "flip_byte"    "offset": byte of the file to invert (default: the middle)
//        "extra_bytes"  "count": bytes appended to the body (default 1)
//        "short_body"   "count": bytes left off the end; the answer is complete but short (default 1)
//        "cut_after"    "bytes": body bytes sent before the connection is cut
//        "status"       "status": the HTTP status to answer (default 500)
//        "stall"        "bytes": body bytes sent, then nothing until "ms" (default 60000) passes or
//                       the faults are cleared; then the connection is cut
//        "ignore_range" a full 200 answer whatever the Range header says
//        "slow"         "bps": body bytes per second
//   POST /_sandbox/fault  {"clear": true}  forgets every fault and releases stalled answers
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "tools/sandbox/sandbox.hpp"

namespace sk::sandbox {
namespace {

struct Fault {
    std::string path;
    std::string kind;
    int times = 1;
    int64_t offset = -1;
    uint64_t count = 1;
    uint64_t bytes = 0;
    int status = 500;
    int64_t ms = 60000;
    uint64_t bps = 0;
};

struct Faults {
    std::mutex mu;
    std::condition_variable cleared;
    uint64_t generation = 0;
    std::vector<Fault> list;

    [[nodiscard]] std::optional<Fault> take(const std::string& path) {
        std::lock_guard lock(mu);
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->path != path && it->path != "*") continue;
            Fault f = *it;
            if (it->times > 0 && --it->times == 0) list.erase(it);
            return f;
        }
        return std::nullopt;
    }
};

struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

bool safe_rel(const std::string& rel) {
    if (rel.empty() || rel.front() == '/') return false;
    size_t start = 0;
    for (;;) {
        size_t slash = rel.find('/', start);
        std::string seg = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// "bytes=N-" or "bytes=N-M": the first byte and the last (none = to the end).
[[nodiscard]] std::optional<std::pair<uint64_t, std::optional<uint64_t>>> parse_range(const std::string& v) {
    if (!v.starts_with("bytes=") || v.find(',') != std::string::npos) return std::nullopt;
    std::string range = v.substr(6);
    auto dash = range.find('-');
    if (dash == std::string::npos || dash == 0) return std::nullopt;
    try {
        uint64_t first = std::stoull(range.substr(0, dash));
        std::optional<uint64_t> last;
        if (dash + 1 < range.size()) last = std::stoull(range.substr(dash + 1));
        return std::make_pair(first, last);
    } catch (...) {
        return std::nullopt;
    }
}

void serve(Faults& faults, httplib::Server& srv, const std::filesystem::path& files_dir,
           const httplib::Request& req, httplib::Response& res) {
    std::string rel = req.matches[1];
    if (files_dir.empty() || !safe_rel(rel)) {
        res.status = 404;
        return;
    }
    auto file = std::make_shared<OpenFile>();
    file->fd = ::open((files_dir / rel).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (file->fd < 0 || ::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        res.status = 404;
        return;
    }
    // The ranges are answered here, not by the HTTP library, so that a fault can bend them.
    const_cast<httplib::Request&>(req).ranges.clear();
    std::optional<Fault> fault = faults.take(req.path);
    Fault f = fault.value_or(Fault{});
    if (f.kind == "status") {
        res.status = f.status;
        res.set_content("fault", "text/plain");
        return;
    }

    const uint64_t size = static_cast<uint64_t>(st.st_size);
    uint64_t length = size;  // of the file as this answer presents it
    if (f.kind == "extra_bytes") length += f.count;
    if (f.kind == "short_body") length -= std::min(length, f.count);
    const int64_t flip =
        f.kind != "flip_byte" ? -1 : (f.offset >= 0 ? f.offset : static_cast<int64_t>(size / 2));

    uint64_t first = 0, last = length ? length - 1 : 0;
    bool partial = false;
    if (f.kind != "ignore_range" && req.has_header("Range")) {
        auto r = parse_range(req.get_header_value("Range"));
        if (r) {
            if (r->first >= length) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(length));
                return;
            }
            first = r->first;
            if (r->second) last = std::min(*r->second, last);
            partial = true;
        }
    }
    const uint64_t body = length == 0 ? 0 : last - first + 1;
    res.status = partial ? 206 : 200;
    if (partial)
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                            std::to_string(length));
    res.set_header("Accept-Ranges", "bytes");
    if (body == 0) {
        res.set_content("", "application/octet-stream");
        return;
    }

    auto started = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    res.set_content_provider(
        body, "application/octet-stream",
        [file, f, first, size, flip, started, &faults, &srv](size_t offset, size_t left,
                                                             httplib::DataSink& sink) {
            size_t chunk = std::min<size_t>(left, 256 * 1024);
            if (f.kind == "cut_after" || f.kind == "stall") {
                if (offset >= f.bytes) {
                    if (f.kind == "stall") {
                        // Also ends when the sandbox stops, so a stalled answer never holds it up.
                        std::unique_lock lock(faults.mu);
                        uint64_t gen = faults.generation;
                        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(f.ms);
                        while (faults.generation == gen && srv.is_running() &&
                               std::chrono::steady_clock::now() < until)
                            faults.cleared.wait_for(lock, std::chrono::milliseconds(100));
                    }
                    return false;  // the connection is cut
                }
                chunk = std::min<size_t>(chunk, f.bytes - offset);
            }
            if (f.kind == "slow" && f.bps > 0) {
                chunk = std::min<size_t>(chunk, std::max<uint64_t>(f.bps / 20, 1));
                auto due = *started + std::chrono::microseconds(offset * 1000000 / f.bps);
                std::this_thread::sleep_until(due);
            }
            std::vector<char> buf(chunk);
            uint64_t pos = first + offset;  // position in the presented file
            size_t from_file = pos < size ? static_cast<size_t>(std::min<uint64_t>(chunk, size - pos)) : 0;
            size_t got = 0;
            while (got < from_file) {
                ssize_t n =
                    ::pread(file->fd, buf.data() + got, from_file - got, static_cast<off_t>(pos + got));
                if (n <= 0) return false;
                got += static_cast<size_t>(n);
            }
            std::fill(buf.begin() + static_cast<long>(from_file), buf.end(), 'X');
            if (flip >= 0 && static_cast<uint64_t>(flip) >= pos && static_cast<uint64_t>(flip) < pos + chunk)
                buf[static_cast<size_t>(flip - static_cast<int64_t>(pos))] ^= 0xFF;
            return sink.write(buf.data(), buf.size());
        });
}

}  // namespace

void install_files(State& st, httplib::Server& srv) {
    static Faults faults;
    // Every file of a build over one connection per download worker.
    srv.set_keep_alive_max_count(100000);
    srv.Get(R"(/files/(.*))", [&st, &srv](const httplib::Request& req, httplib::Response& res) {
        std::filesystem::path dir;
        {
            std::lock_guard lock(st.mu);
            dir = st.files_dir;
        }
        serve(faults, srv, dir, req, res);
    });
    srv.Post("/_sandbox/fault", [](const httplib::Request& req, httplib::Response& res) {
        auto j = parse_json(req.body);
        if (!j || !j->is_object()) {
            res.status = 400;
            return;
        }
        if (j->value("clear", false)) {
            std::lock_guard lock(faults.mu);
            faults.list.clear();
            ++faults.generation;
            faults.cleared.notify_all();
            res.set_content("{}", "application/json");
            return;
        }
        try {
            Fault f;
            f.path = j->at("path").get<std::string>();
            f.kind = j->at("kind").get<std::string>();
            f.times = j->value("times", 1);
            f.offset = j->value("offset", int64_t{-1});
            f.count = j->value("count", uint64_t{1});
            f.bytes = j->value("bytes", uint64_t{0});
            f.status = j->value("status", 500);
            f.ms = j->value("ms", int64_t{60000});
            f.bps = j->value("bps", uint64_t{0});
            std::lock_guard lock(faults.mu);
            faults.list.push_back(std::move(f));
        } catch (const std::exception& e) {
            res.status = 400;
            res.set_content(dump_compact(Json{{"error", e.what()}}), "application/json");
            return;
        }
        res.set_content("{}", "application/json");
    });
}

}  // namespace sk::sandbox
