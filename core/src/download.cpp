/*
 * Downloads the files of a manifest into a staging folder with libcurl, resuming from a ".part"
 * file, checking length and SHA-256, and for compressed entries decoding an LZMA-alone stream
 * before renaming the result into place. download_file decides from the existing ".part" whether a
 * request is needed. If it is, fetch drives one reused curl handle through redirects by hand,
 * while the header, body and progress callbacks share a Transfer that opens the ".part", writes
 * and hashes pieces, enforces the expected length and throttles. A stop flag and a shared byte
 * counter pass through every stage. DownloadAgent keeps the handle and the last folder it created.
 */
#include "download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api.hpp"
#include "http.hpp"
#include "install.hpp"
#include "platform/fileio.hpp"
#include "platform/syserr.hpp"
#include "saturating.hpp"
#include "sha256.hpp"
#include "text.hpp"

namespace sk {
namespace {

// Also the curl buffer size and the largest piece handed to Transfer::piece, so stop checks and
// throttling happen at least every 64 KiB.
constexpr size_t kNetPiece = 64 * 1024;       // one network read
constexpr size_t kLzmaChunk = 256 * 1024;     // decoder input buffer and output chunk
// A stream that needs more decoder memory fails inside lzma_code and is handled as a corrupt file.
constexpr uint64_t kLzmaMemLimit = 1ull << 30;
// Longest single sleep in throttle, so a stop is seen within half a second.
constexpr auto kRateSlice = std::chrono::milliseconds(500);

using Clock = std::chrono::steady_clock;

// Owns one POSIX descriptor (-1 for none) and closes it on destruction. reset closes the old one
// before adopting the new, and copying is disabled so no descriptor is closed twice.
class Fd {
public:
    Fd() : fd_(-1) {}
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now so that a failing close (delayed write error) is seen; answers errno or 0.
    int close() {
        int fd = fd_;
        fd_ = -1;
        // Answers 0 when there was no descriptor or the close succeeded. Either way the object no
        // longer owns it.
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_;
};

// Failures, including a missing file, are ignored.
void remove_quietly(const Path& p) { (void)::unlink(p.c_str()); }

void curl_init_once() {
    static std::once_flag once;
    // Runs curl_global_init once per process however many agents are made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One GET of one object: the state its callbacks share.
struct Transfer {
    // The reference fields must outlive the Transfer. download_file builds it on its stack around
    // a single fetch.
    const FileEntry& entry;
    const Path& part;
    // Byte count the object must reach. piece rejects anything beyond it.
    uint64_t expected;
    uint64_t partial;  // length of the ".part" before the request
    const std::atomic<bool>& stop;
    // Bytes per second for throttle; 0 means no limit.
    uint64_t rate;
    // Shared progress total: credited with the kept prefix on resume and with every piece written.
    std::atomic<uint64_t>& counter;
    Sha256* hash;  // streamed digest of an uncompressed entry; null for a compressed one

    // Per response (reset at every status line).
    long status = 0;
    // Set by any header whose first nine characters are "location:" in any case.
    bool has_location = false;
    // Set when the final response's headers are complete and its body goes to the ".part".
    bool body_open = false;
    // True only when a range request got 206. Then resumed equals partial, otherwise resumed stays
    // 0.
    bool appending = false;
    Fd fd;
    // Body bytes written for this response only, without the resumed prefix.
    uint64_t received = 0;
    uint64_t resumed = 0;
    // Taken when the body opens. throttle measures only received against it, so resumed bytes
    // never slow the download.
    Clock::time_point start{};
    // Callbacks can only tell curl to abort, so the reason is kept here. fetch checks it before
    // curl's own result so this message wins.
    std::optional<std::string> failure;  // a failure found inside a callback
    // Set only when the server sent more than expected. download_file then deletes the ".part"
    // instead of keeping it for resume.
    bool drop_part = false;              // the failure proved the ".part" wrong

    // Returns false so callers can write "return fail(...)".
    bool fail(std::string msg) {
        failure = std::move(msg);
        return false;
    }

    // Reads the bytes already in the ".part" once, so that the digest of the whole file is known
    // when the rest has arrived, without a second pass over it.
    bool hash_prefix() {
        if (!hash) return true;
        std::vector<unsigned char> buf(kNetPiece);
        // The descriptor was opened with O_APPEND; reading starts at 0 and hashes at most partial
        // bytes.
        if (::lseek(fd.get(), 0, SEEK_SET) < 0) return fail(path_error(part, errno));
        uint64_t left = partial;
        while (left > 0) {
            ssize_t n = ::read(fd.get(), buf.data(), std::min<uint64_t>(left, buf.size()));
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(path_error(part, errno));
            }
            if (n == 0) break;
            hash->update(std::span<const unsigned char>(buf.data(), static_cast<size_t>(n)));
            left -= static_cast<uint64_t>(n);
        }
        // Leaves the position at the end again after reading the prefix.
        if (::lseek(fd.get(), 0, SEEK_END) < 0) return fail(path_error(part, errno));
        return true;
    }

    // The answer's headers are complete and it is not a redirect or an error: the body goes to
    // the ".part" file from here on.
    bool open_body() {
        start = Clock::now();
        body_open = true;
        // Resume only when bytes were kept and the server answered 206. With partial 1000 and a
        // plain 200, the file is truncated and resumed stays 0.
        if (partial > 0 && status == 206) {
            // Appending whatever the position: the rest of the object goes after the bytes kept,
            // also for a compressed object whose prefix is never read.
            fd.reset(::open(part.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
            if (fd.get() < 0) return fail(path_error(part, errno));
            appending = true;
            resumed = partial;
            // Credited only once the server has confirmed the range, so progress includes the kept
            // bytes.
            counter.fetch_add(partial);
            return hash_prefix();
        }
        // No partial, or a server that ignored the range: the old bytes are dropped.
        fd.reset(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        // download_file creates the folder only when it differs from the agent's last one, so it
        // may have vanished. One retry follows creating it again.
        if (fd.get() < 0 && errno == ENOENT) {
            // The folder was made for an earlier file and removed since.
            std::error_code ec;
            std::filesystem::create_directories(part.parent_path(), ec);
            // The error reported is ENOENT, not the code from create_directories.
            if (ec) return fail(path_error(part, ENOENT));
            fd.reset(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        }
        if (fd.get() < 0) return fail(path_error(part, errno));
        return true;
    }

    bool piece(const unsigned char* data, size_t len) {
        if (stop.load()) return fail("cancelado");
        // Example: expected 100, resumed 60, received 30, len 20 gives 110 > 100, so the piece is
        // refused. saturating_add keeps a huge length from wrapping below the limit.
        uint64_t already = appending ? resumed : 0;
        if (saturating_add(saturating_add(already, received), len) > expected) {
            // Closed before the ".part" is deleted, so the close in download_file later answers 0.
            fd.reset();
            drop_part = true;
            return fail(fmt::format("{}: o servidor mandou mais bytes que o manifesto diz", entry.path));
        }
        if (int err = write_all(fd.get(), data, len)) return fail(path_error(part, err));
        if (hash) hash->update(std::span<const unsigned char>(data, len));
        received += len;
        counter.fetch_add(len);
        // Called per piece, after the bytes are written and counted.
        throttle();
        return true;
    }

    // Keeps the bytes of this call at or below the rate. Sleeps in slices so a stop request is
    // seen, until the clock has caught up with the bytes received.
    void throttle() {
        if (rate == 0) return;
        for (;;) {
            // Example: received 300000 at rate 100000 gives a 3 s target. At 2.5 s elapsed it
            // sleeps 0.5 s in one slice.
            auto wait = rate_delay(received, rate, Clock::now() - start);
            if (wait.count() <= 0 || stop.load()) return;
            std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(wait, kRateSlice));
        }
    }
};

// Called for each header line of every response, including redirects and interim answers. A status
// line resets the per-response fields.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
        t->status = 0;
        t->has_location = false;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            long code = 0;
            // Reads the digits after the first space: "HTTP/1.1 206 Partial Content" gives 206,
            // and a non-digit there leaves 0.
            for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) code = code * 10 + (line[i] - '0');
            t->status = code;
        }
        return len;
    }
    if (ascii_lower(std::string(line.substr(0, std::min<size_t>(line.size(), 9)))) == "location:") t->has_location = true;
    if (line == "\r\n" || line == "\n") {
        // The blank line ends the headers. Status 200 to 399 counts as final unless it is a
        // redirect with a Location, so 1xx interim answers and real redirects never open the
        // ".part".
        bool final = t->status >= 200 && !(is_redirect(t->status) && t->has_location) && t->status < 400;
        // Returning 0 makes curl abort the transfer; the reason is already in failure.
        if (final && !t->body_open && !t->open_body()) return 0;
    }
    return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    // Bodies of non-final responses are acknowledged with len and dropped.
    if (!t->body_open) return len;  // a redirect's or an error's body
    auto* p = reinterpret_cast<const unsigned char*>(data);
    for (size_t off = 0; off < len; off += kNetPiece) {
        // Returning 0 aborts the transfer; fetch reports the failure stored by piece.
        if (!t->piece(p + off, std::min(kNetPiece, len - off))) return 0;
    }
    return len;
}

// Called by libcurl about once a second even when no byte arrives: a stop reaches a stalled
// download too.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stop.load()) {
        t->fail("cancelado");
        // A non-zero answer makes libcurl abort the transfer.
        return 1;
    }
    return 0;
}

std::string curl_text(CURLcode rc, const char* errbuf) {
    std::string msg = curl_easy_strerror(rc);
    // errbuf adds curl's detail only when curl filled it.
    if (errbuf && errbuf[0]) msg += fmt::format(": {}", trim(errbuf));
    return msg;
}

// The GET, its redirects (each address checked again) and the body into the ".part".
std::expected<void, std::string> fetch(DownloadAgent& agent, std::string url, Transfer& t) {
    CURL* h = agent.handle();
    char errbuf[CURL_ERROR_SIZE];
    // "N-" asks for byte N to the end. The same range goes with every hop, and nullptr clears a
    // range left on the reused handle.
    std::string range = t.partial > 0 ? fmt::format("{}-", t.partial) : std::string();
    for (int hop = 0;; ++hop) {
        if (!url_allowed(url))
            return std::unexpected(fmt::format("{}: sem resposta do servidor de arquivos (endereco recusado: {})",
                                               t.entry.path, url));
        errbuf[0] = '\0';
        t.status = 0;
        t.has_location = false;
        // Every option is set again on each hop because the handle is shared across downloads and
        // keeps what an earlier call set.
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
        CURLcode rc = curl_easy_perform(h);
        // errbuf lives on this stack frame, so the handle must not keep pointing at it after the
        // call.
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        if (t.failure) return std::unexpected(*t.failure);
        if (rc != CURLE_OK) {
            // Bytes already written stay in the ".part", and the next run resumes from them.
            if (t.body_open)
                return std::unexpected(fmt::format(
                    "{}: a conexao caiu ({}); o download continua de onde parou na proxima vez", t.entry.path,
                    curl_text(rc, errbuf)));
            // The status from the header callback is used because curl_easy_getinfo may not have
            // one after a failed perform.
            if (t.status >= 400)
                return std::unexpected(
                    fmt::format("{}: o servidor de arquivos respondeu HTTP {}", t.entry.path, t.status));
            return std::unexpected(
                fmt::format("{}: sem resposta do servidor de arquivos ({})", t.entry.path, curl_text(rc, errbuf)));
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400)
            return std::unexpected(fmt::format("{}: o servidor de arquivos respondeu HTTP {}", t.entry.path, status));
        // The length of what arrived is checked by download_file, not here.
        if (t.body_open) return {};
        char* next = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
        if (!is_redirect(status) || !next) {
            // A success without a body line (a bodiless answer): an empty ".part".
            t.status = status;
            if (!t.open_body()) return std::unexpected(*t.failure);
            return {};
        }
        // hop counts from 0: with max_redirects 2, two redirects are followed and a third one
        // fails.
        if (hop >= agent.settings().max_redirects)
            return std::unexpected(
                fmt::format("{}: sem resposta do servidor de arquivos (redirecionamentos demais)", t.entry.path));
        url = next;
    }
}

// Fixed English text for liblzma results. Any code not listed here maps to the internal-error
// text.
std::string lzma_text(lzma_ret ret) {
    switch (ret) {
        case LZMA_DATA_ERROR: return "lzma data error";
        case LZMA_OPTIONS_ERROR: return "invalid options";
        case LZMA_FORMAT_ERROR: return "stream/file format not recognized";
        case LZMA_MEMLIMIT_ERROR: return "memory limit reached";
        case LZMA_MEM_ERROR: return "can't allocate memory";
        case LZMA_NO_CHECK: return "no integrity check was available";
        case LZMA_UNSUPPORTED_CHECK: return "liblzma not built with check support";
        case LZMA_BUF_ERROR: return "premature eof";
        default: return "liblzma internal error";
    }
}

// Frees the decoder state on every return path of extract_lzma.
struct LzmaStream {
    lzma_stream s = LZMA_STREAM_INIT;
    ~LzmaStream() { lzma_end(&s); }
};

}  // namespace

// If curl_easy_init fails, the handle stays null and download_file refuses before any request.
DownloadAgent::DownloadAgent(DownloadAgentSettings settings) : handle_(nullptr), settings_(settings) {
    curl_init_once();
    handle_ = curl_easy_init();
    if (!handle_) return;
    CURL* h = handle_;
    // libcurl then uses no signals for timeouts.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Only http and https, on the first request and on every redirect.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // proxy variables of the environment are never read
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Redirects are followed by hand so that every hop passes the address rule.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    // A transfer below 1 byte/s for read_timeout seconds, rounded up and at least 1, is aborted:
    // 2500 ms gives 3 s.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     std::max<long>(1, static_cast<long>((settings_.read_timeout.count() + 999) / 1000)));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kNetPiece));
    // Enables on_progress, which is how a stop reaches a stalled transfer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    open_sockets_close_on_exec(h);
}

DownloadAgent::~DownloadAgent() {
    if (handle_) curl_easy_cleanup(handle_);
}

// nullopt when stat fails, e.g. the file does not exist.
std::optional<uint64_t> file_length(const Path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

// Entry "bin/a.dll" gives "bin/a.dll.lzma.part" when compressed and "bin/a.dll.part" otherwise.
Path part_path(const Path& staging, const FileEntry& entry) {
    return staging / fmt::format("{}{}.part", entry.path, entry.compressed() ? ".lzma" : "");
}

// Keeps RFC 3986 unreserved characters and writes every other byte as uppercase %XX: "a b+.txt"
// becomes "a%20b%2B.txt".
std::string percent_encode_segment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (unsigned char c : segment) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '~';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back("0123456789ABCDEF"[c >> 4]);
            out.push_back("0123456789ABCDEF"[c & 15]);
        }
    }
    return out;
}

std::string object_url(std::string_view base_url, const FileEntry& entry) {
    std::string_view key = entry.object ? std::string_view(*entry.object) : std::string_view(entry.path);
    std::string encoded;
    size_t start = 0;
    for (;;) {
        size_t slash = key.find('/', start);
        encoded += percent_encode_segment(key.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        encoded.push_back('/');
        start = slash + 1;
    }
    return fmt::format("{}/{}", trim_trailing_slashes(std::string(base_url)), encoded);
}

// How far elapsed time lags the time received bytes should take at rate. It is zero when on
// schedule or unlimited.
std::chrono::nanoseconds rate_delay(uint64_t received, uint64_t rate, std::chrono::nanoseconds elapsed) {
    if (rate == 0) return std::chrono::nanoseconds(0);
    double target_s = static_cast<double>(received) / static_cast<double>(rate);
    double elapsed_s = std::chrono::duration<double>(elapsed).count();
    if (target_s <= elapsed_s) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(static_cast<int64_t>((target_s - elapsed_s) * 1e9));
}

// Decodes the compressed ".part" into output while counting and hashing. Any failure deletes
// output. The compressed file is also deleted when its data is proved bad: a decode or read error,
// too many or too few bytes, or a digest mismatch. It is kept on cancel or when output cannot be
// written.
std::expected<void, std::string> extract_lzma(const FileEntry& entry, const Path& compressed, const Path& output,
                                              const std::atomic<bool>& stop) {
    bool drop_compressed = false;
    auto failed = [&](std::string msg) -> std::expected<void, std::string> {
        remove_quietly(output);
        if (drop_compressed) remove_quietly(compressed);
        return std::unexpected(std::move(msg));
    };
    auto corrupt = [&](std::string_view why) {
        drop_compressed = true;
        return failed(fmt::format("{}: o arquivo compactado esta corrompido ({}); foi descartado", entry.path, why));
    };

    LzmaStream z;
    if (lzma_ret ret = lzma_alone_decoder(&z.s, kLzmaMemLimit); ret != LZMA_OK)
        return failed(fmt::format("{}: extrator LZMA indisponivel ({})", entry.path, lzma_text(ret)));
    Fd in(::open(compressed.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return failed(path_error(compressed, errno));
    Fd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.get() < 0) return failed(path_error(output, errno));

    std::vector<unsigned char> inbuf(kLzmaChunk), outbuf(kLzmaChunk);
    Sha256 hash;
    uint64_t written = 0;
    bool eof = false, ended = false;
    // Each pass fills outbuf once. The inner loop feeds input until the decoder produces bytes,
    // ends or is proved stuck.
    while (!ended) {
        if (stop.load()) return failed("cancelado");
        z.s.next_out = outbuf.data();
        z.s.avail_out = outbuf.size();
        size_t produced = 0;
        for (;;) {
            // New input is read only when the buffer is used up. A zero-length read sets eof, and
            // from then on LZMA_FINISH is passed.
            if (z.s.avail_in == 0 && !eof) {
                ssize_t n = ::read(in.get(), inbuf.data(), inbuf.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return corrupt(sys_error_text(errno));
                }
                eof = n == 0;
                z.s.next_in = inbuf.data();
                z.s.avail_in = static_cast<size_t>(n);
            }
            size_t in_before = z.s.avail_in;
            lzma_ret ret = lzma_code(&z.s, eof ? LZMA_FINISH : LZMA_RUN);
            produced = outbuf.size() - z.s.avail_out;
            if (ret == LZMA_STREAM_END) {
                ended = true;
                break;
            }
            if (ret != LZMA_OK) return corrupt(lzma_text(ret));
            if (produced > 0) break;
            // All input consumed at end of file with no output and no stream end means a truncated
            // stream.
            if (eof && z.s.avail_in == 0) return corrupt("premature eof");
            // Input was available but none was consumed and nothing came out, so the decoder
            // cannot advance.
            if (z.s.avail_in > 0 && z.s.avail_in == in_before) return corrupt("corrupt xz stream");
        }
        if (produced == 0) continue;
        // Checked before writing, so the file never grows past entry.size. With size 1000, written
        // 900 and produced 200, it stops at 1100.
        if (saturating_add(written, produced) > entry.size) {
            drop_compressed = true;
            return failed(
                fmt::format("{}: o arquivo extraido e maior que o manifesto diz (arquivo descartado)", entry.path));
        }
        hash.update(std::span<const unsigned char>(outbuf.data(), produced));
        if (int err = write_all(out.get(), outbuf.data(), produced)) return failed(path_error(output, err));
        written += produced;
    }
    // Closed before the checks, so a delayed write error is reported as such.
    if (int err = out.close()) return failed(path_error(output, err));
    if (written != entry.size) {
        drop_compressed = true;
        return failed(fmt::format("{}: o arquivo extraido tem {} bytes e o manifesto diz {} (arquivo descartado)",
                                  entry.path, written, entry.size));
    }
    if (!digest_matches(hash.finish_hex(), entry.sha256)) {
        drop_compressed = true;
        return failed(fmt::format("{}: SHA-256 do arquivo extraido nao confere com o manifesto (arquivo descartado)",
                                  entry.path));
    }
    return {};
}

// result.received counts bytes fetched in this call and result.resumed the bytes kept from before.
std::expected<DownloadResult, std::string> download_file(DownloadAgent& agent, std::string_view base_url,
                                                         const FileEntry& entry, const Path& staging,
                                                         const std::atomic<bool>& stop, uint64_t rate,
                                                         std::atomic<uint64_t>& counter) {
    if (!agent.handle()) return std::unexpected(fmt::format("{}: sem resposta do servidor de arquivos (cliente HTTP indisponivel)", entry.path));
    const Path part = part_path(staging, entry);
    const uint64_t expected = expected_object_bytes(entry);
    // Builds keep many files per folder: a folder this worker already made is not checked again.
    if (Path dir = part.parent_path(); dir != agent.ready_dir) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec)
            return std::unexpected(
                fmt::format("nao foi possivel criar {}: {}", dir.string(), sys_error_text(ec.value())));
        agent.ready_dir = std::move(dir);
    }

    const std::optional<uint64_t> part_len = file_length(part);
    // A ".part" of exactly the expected length sends no request, but its digest is still checked
    // below by rereading it.
    const bool complete = part_len && *part_len == expected;
    uint64_t partial = part_len.value_or(0);
    // Longer than expected cannot be a prefix, so it is deleted and the download starts over.
    if (partial > expected) {
        remove_quietly(part);
        partial = 0;
    }

    Sha256 hash;
    DownloadResult result;
    bool streamed_digest = false;
    // The length of the ".part" once the body is written, from what was kept and written.
    uint64_t have = 0;
    if (complete) {
        // Already complete from an earlier run: no request at all.
        counter.fetch_add(expected);
        result.resumed = expected;
        have = expected;
    } else {
        Transfer t{.entry = entry, .part = part, .expected = expected, .partial = partial, .stop = stop,
                   .rate = rate, .counter = counter, .hash = entry.compressed() ? nullptr : &hash};
        auto fetched = fetch(agent, object_url(base_url, entry), t);
        // Closed on every path to catch delayed write errors, though the fetch error takes
        // precedence.
        int close_err = t.fd.close();
        if (t.drop_part) remove_quietly(part);
        if (!fetched) return std::unexpected(fetched.error());
        if (close_err) return std::unexpected(path_error(part, close_err));
        result.received = t.received;
        result.resumed = t.resumed;
        streamed_digest = t.hash != nullptr;
        have = t.resumed + t.received;
    }

    // A server that ends cleanly at 800 of 1000 bytes lands here, and the ".part" stays for the
    // next resume.
    if (have != expected)
        return std::unexpected(fmt::format(
            "{}: download incompleto ({} de {} bytes); continua de onde parou na proxima vez", entry.path, have,
            expected));

    const Path target = staging / entry.path;
    if (!entry.compressed()) {
        std::string digest;
        // The streamed digest covers the hashed prefix plus the new body. A ".part" that was
        // already complete is read again in full instead.
        if (streamed_digest) {
            digest = hash.finish_hex();
        } else {
            auto d = sha256_file(part);
            if (!d) return std::unexpected(sys_error_text(d.error().value()));
            digest = std::move(*d);
        }
        if (!digest_matches(digest, entry.sha256)) {
            // A mismatch deletes the ".part", so the next run fetches the whole file.
            remove_quietly(part);
            return std::unexpected(
                fmt::format("{}: SHA-256 nao confere com o manifesto (arquivo descartado)", entry.path));
        }
        // rename replaces an existing target.
        if (::rename(part.c_str(), target.c_str()) != 0)
            return std::unexpected(path_error(entry.path, errno));
        return result;
    }

    // Extraction writes to "<path>.part", which differs from the compressed "<path>.lzma.part".
    const Path output = staging / (entry.path + ".part");
    if (auto x = extract_lzma(entry, part, output, stop); !x) return std::unexpected(x.error());
    if (::rename(output.c_str(), target.c_str()) != 0) return std::unexpected(path_error(entry.path, errno));
    // The compressed file is deleted only after the extracted file is in place. If the rename
    // fails it stays.
    remove_quietly(part);
    return result;
}

}  // namespace sk
