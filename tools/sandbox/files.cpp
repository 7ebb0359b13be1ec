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

// Opens a published file for reading; none for a name outside files_dir or anything but a
// regular file.
[[nodiscard]] std::shared_ptr<OpenFile> open_published(const std::filesystem::path& files_dir,
                                                       const std::string& rel, uint64_t& size) {
    if (files_dir.empty() || !safe_rel(rel)) return nullptr;
    auto file = std::make_shared<OpenFile>();
    file->fd = ::open((files_dir / rel).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (file->fd < 0 || ::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    size = static_cast<uint64_t>(st.st_size);
    return file;
}

// The file as one answer presents it: its real size, the length a fault makes of it, and the byte
// a fault inverts (-1: none).
struct Presented {
    uint64_t size = 0;
    uint64_t length = 0;
    int64_t flip = -1;
};

[[nodiscard]] Presented present(const Fault& f, uint64_t size) {
    Presented p{.size = size, .length = size};
    if (f.kind == "extra_bytes") p.length += f.count;
    if (f.kind == "short_body") p.length -= std::min(p.length, f.count);
    if (f.kind == "flip_byte") p.flip = f.offset >= 0 ? f.offset : static_cast<int64_t>(size / 2);
    return p;
}

// The bytes of the presented file an answer carries, first to last.
struct Span {
    uint64_t first = 0;
    uint64_t last = 0;
    bool partial = false;
};

// Reads the request's Range (unless the fault ignores it); none when the range starts past the
// end, which has been answered with 416 already.
[[nodiscard]] std::optional<Span> choose_span(const httplib::Request& req, const Fault& f, uint64_t length,
                                              httplib::Response& res) {
    Span span{.first = 0, .last = length ? length - 1 : 0};
    if (f.kind == "ignore_range" || !req.has_header("Range")) return span;
    auto r = parse_range(req.get_header_value("Range"));
    if (!r) return span;
    if (r->first >= length) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(length));
        return std::nullopt;
    }
    span.first = r->first;
    if (r->second) span.last = std::min(*r->second, span.last);
    span.partial = true;
    return span;
}

// Waits out a stall: until its time passes, the faults are cleared or the sandbox stops (so a
// stalled answer never holds the sandbox up).
void hold_stall(Faults& faults, const httplib::Server& srv, const Fault& f) {
    std::unique_lock lock(faults.mu);
    uint64_t gen = faults.generation;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(f.ms);
    while (faults.generation == gen && srv.is_running() && std::chrono::steady_clock::now() < until)
        faults.cleared.wait_for(lock, std::chrono::milliseconds(100));
}

// Reads `chunk` bytes of the presented file from `pos`: the file's own bytes, 'X' past its end,
// the flipped byte inverted. Empty when the file cannot be read.
[[nodiscard]] std::optional<std::vector<char>> read_presented(const OpenFile& file, const Presented& p,
                                                              uint64_t pos, size_t chunk) {
    std::vector<char> buf(chunk);
    size_t from_file = pos < p.size ? static_cast<size_t>(std::min<uint64_t>(chunk, p.size - pos)) : 0;
    size_t got = 0;
    while (got < from_file) {
        ssize_t n = ::pread(file.fd, buf.data() + got, from_file - got, static_cast<off_t>(pos + got));
        if (n <= 0) return std::nullopt;
        got += static_cast<size_t>(n);
    }
    std::fill(buf.begin() + static_cast<long>(from_file), buf.end(), 'X');
    if (p.flip >= 0 && static_cast<uint64_t>(p.flip) >= pos && static_cast<uint64_t>(p.flip) < pos + chunk)
        buf[static_cast<size_t>(p.flip - static_cast<int64_t>(pos))] ^= 0xFF;
    return buf;
}

// Streams the span's `body` bytes, bent by the fault: cut, stalled or slowed down.
void send_body(Faults& faults, httplib::Server& srv, std::shared_ptr<OpenFile> file, const Fault& f,
               const Presented& p, const Span& span, uint64_t body, httplib::Response& res) {
    auto started = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    res.set_content_provider(body, "application/octet-stream",
                             [file, f, p, first = span.first, started, &faults, &srv](
                                 size_t offset, size_t left, httplib::DataSink& sink) {
                                 size_t chunk = std::min<size_t>(left, 256 * 1024);
                                 if (f.kind == "cut_after" || f.kind == "stall") {
                                     if (offset >= f.bytes) {
                                         if (f.kind == "stall") hold_stall(faults, srv, f);
                                         return false;  // the connection is cut
                                     }
                                     chunk = std::min<size_t>(chunk, f.bytes - offset);
                                 }
                                 if (f.kind == "slow" && f.bps > 0) {
                                     chunk = std::min<size_t>(chunk, std::max<uint64_t>(f.bps / 20, 1));
                                     auto due =
                                         *started + std::chrono::microseconds(offset * 1000000 / f.bps);
                                     std::this_thread::sleep_until(due);
                                 }
                                 auto buf = read_presented(*file, p, first + offset, chunk);
                                 if (!buf) return false;
                                 return sink.write(buf->data(), buf->size());
                             });
}

void serve(Faults& faults, httplib::Server& srv, const std::filesystem::path& files_dir,
           const httplib::Request& req, httplib::Response& res) {
    uint64_t size = 0;
    auto file = open_published(files_dir, req.matches[1], size);
    if (!file) {
        res.status = 404;
        return;
    }
    // The ranges are answered here, not by the HTTP library, so that a fault can bend them.
    const_cast<httplib::Request&>(req).ranges.clear();
    Fault f = faults.take(req.path).value_or(Fault{});
    if (f.kind == "status") {
        res.status = f.status;
        res.set_content("fault", "text/plain");
        return;
    }
    const Presented p = present(f, size);
    auto span = choose_span(req, f, p.length, res);
    if (!span) return;
    res.status = span->partial ? 206 : 200;
    if (span->partial)
        res.set_header("Content-Range", "bytes " + std::to_string(span->first) + "-" +
                                            std::to_string(span->last) + "/" + std::to_string(p.length));
    res.set_header("Accept-Ranges", "bytes");
    const uint64_t body = p.length == 0 ? 0 : span->last - span->first + 1;
    if (body == 0) {
        res.set_content("", "application/octet-stream");
        return;
    }
    send_body(faults, srv, std::move(file), f, p, *span, body, res);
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
