// The launcher build's one file from the file server to "<exe>.new": hashed while it is written,
// never more than its size plus one byte read, flushed, then checked.
#include <curl/curl.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "http.hpp"
#include "platform/syserr.hpp"
#include "platform/unique_fd.hpp"
#include "selfupdate.hpp"
#include "sha256.hpp"
#include "text.hpp"

namespace sk {
namespace {

// This is the largest piece handed to the receiver at once, and also the buffer size asked of
// libcurl.
constexpr size_t kReadPiece = 65536;
// Hops 0 to 4 may follow a redirect; a redirect met at hop 5, the sixth answer, is refused.
constexpr int kMaxRedirects = 5;
constexpr std::string_view kMismatch =
    "launcher novo: o arquivo baixado nao confere com o manifesto assinado (tamanho / SHA-256)";
constexpr std::string_view kInvalidBuild =
    "build do launcher invalida: tem de ser um arquivo so, o executavel";

// Other 3xx codes, such as 304, are not redirects here and count as final answers.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Owns one libcurl handle. h is null when curl_easy_init fails, which fetch checks before use.
struct Easy {
    CURL* h = curl_easy_init();
    ~Easy() {
        if (h) curl_easy_cleanup(h);
    }
};

// The body of the final answer into "<exe>.new".
struct Receiver {
    // Refers to the caller's path, which must outlive the receiver.
    const Path& file;
    // With size 1000 the allowance is 1001, so a 5000-byte body stops at 1001 bytes received, and
    // the size check refuses it.
    uint64_t allowance;  // size + 1

    long status = 0;
    bool has_location = false;
    // Set once the final answer's body is opened, even when opening fails, so the file is opened
    // at most once across hops.
    bool body_open = false;
    UniqueFd fd;
    Sha256 hash;
    uint64_t received = 0;
    bool allowance_reached = false;
    std::optional<std::string> failure;

    bool open_body() {
        body_open = true;
        // O_TRUNC drops whatever an earlier attempt left, and mode 0600 holds until
        // download_launcher copies the executable's permissions.
        fd.reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd) {
            failure = path_error(file, errno);
            return false;
        }
        return true;
    }

    bool piece(const char* data, size_t len) {
        // Bytes past the allowance are neither hashed nor written.
        size_t take = static_cast<size_t>(std::min<uint64_t>(len, allowance - received));
        hash.update(std::string_view(data, take));
        for (size_t off = 0; off < take;) {
            // write may take fewer bytes than asked or be interrupted, so the loop retries until
            // all of take is written.
            ssize_t n = ::write(fd.get(), data + off, take - off);
            if (n < 0) {
                if (errno == EINTR) continue;
                failure = path_error(file, errno);
                return false;
            }
            off += static_cast<size_t>(n);
        }
        received += take;
        // Returning false makes on_body return 0, which aborts the transfer. fetch then sees
        // allowance_reached and treats the download as done, leaving the size check to refuse the
        // file.
        if (received >= allowance) {
            allowance_reached = true;
            return false;
        }
        return true;
    }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Receiver*>(user);
    size_t len = size * n;
    std::string_view line(data, len);
    // Each status line starts a new answer (an interim one or another hop), so status and the
    // location flag are reset. "HTTP/1.1 302 Found" yields 302, and "HTTP/2 200" yields 200.
    if (line.starts_with("HTTP/")) {
        r->status = 0;
        r->has_location = false;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            long code = 0;
            for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                code = code * 10 + (line[i] - '0');
            r->status = code;
        }
        return len;
    }
    // The header name is matched case-insensitively on at most its first 9 bytes.
    if (ascii_lower(line.substr(0, std::min<size_t>(line.size(), 9))) == "location:") r->has_location = true;
    // At the blank line that ends the headers, the answer is final when its status is 2xx or 3xx
    // and it is not a listed redirect with a Location. A 3xx without a Location is therefore saved
    // as the body. Returning 0 aborts the transfer when the file cannot be opened.
    if (line == "\r\n" || line == "\n") {
        bool final = r->status >= 200 && r->status < 400 && !(is_redirect(r->status) && r->has_location);
        if (final && !r->body_open && !r->open_body()) return 0;
    }
    return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* r = static_cast<Receiver*>(user);
    size_t len = size * n;
    if (!r->body_open) return len;  // a redirect's or an error's body
    // Large callbacks are split into kReadPiece pieces, and a false piece returns 0 to stop
    // libcurl.
    for (size_t off = 0; off < len; off += kReadPiece) {
        if (!r->piece(data + off, std::min(kReadPiece, len - off))) return 0;
    }
    return len;
}

std::string curl_text(CURLcode rc, const char* errbuf) {
    std::string msg = curl_easy_strerror(rc);
    if (errbuf && errbuf[0]) msg += fmt::format(": {}", trim(errbuf));
    return msg;
}

// The GET and its redirects (each address checked again); the body goes into the receiver.
std::expected<void, std::string> fetch(std::string url, const SelfUpdateHttp& http, Receiver& r) {
    // libcurl's global setup runs once per process, whichever thread gets here first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Easy e;
    if (!e.h)
        return std::unexpected("launcher novo: sem resposta do servidor de arquivos (sem cliente HTTP)");
    CURL* h = e.h;
    char errbuf[CURL_ERROR_SIZE];
    // NOSIGNAL keeps libcurl from using signals for its timeouts.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // proxy variables of the environment are never read
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Redirects are followed by the loop below instead, so every target passes url_allowed before
    // it is fetched.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(http.connect_timeout.count()));
    // The transfer aborts after staying under 1 byte per second for read_timeout rounded up to
    // whole seconds, with a floor of 1 second. For example, 2500 ms gives 3 s and 0 ms gives 1 s.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     std::max<long>(1, static_cast<long>((http.read_timeout.count() + 999) / 1000)));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kReadPiece));
    open_sockets_close_on_exec(h);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    for (int hop = 0;; ++hop) {
        if (!url_allowed(url))
            return std::unexpected(fmt::format(
                "launcher novo: sem resposta do servidor de arquivos (endereco recusado: {})", url));
        // Per-hop state is cleared so that an earlier hop's error text or status cannot carry into
        // this one.
        errbuf[0] = '\0';
        r.status = 0;
        r.has_location = false;
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        CURLcode rc = curl_easy_perform(h);
        // The receiver's failure is checked first because it is what made libcurl abort. A reached
        // allowance also aborts libcurl but counts as success here.
        if (r.failure) return std::unexpected(*r.failure);
        if (r.allowance_reached) return {};
        if (rc != CURLE_OK) {
            // Errors are told apart by how far the answer got: body begun, error status seen, or
            // no usable answer.
            if (r.body_open)
                return std::unexpected(
                    fmt::format("launcher novo: download interrompido ({})", curl_text(rc, errbuf)));
            if (r.status >= 400)
                return std::unexpected(
                    fmt::format("launcher novo: o servidor de arquivos respondeu HTTP {}", r.status));
            return std::unexpected(fmt::format("launcher novo: sem resposta do servidor de arquivos ({})",
                                               curl_text(rc, errbuf)));
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400)
            return std::unexpected(
                fmt::format("launcher novo: o servidor de arquivos respondeu HTTP {}", status));
        // An open body means the final answer's transfer finished.
        if (r.body_open) return {};
        char* next = nullptr;
        // REDIRECT_URL is the Location target that libcurl resolved but did not follow. It is
        // copied into url before the handle is used again.
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
        if (!is_redirect(status) || !next) {
            // A success without a body: an empty file, which the size check refuses.
            r.status = status;
            if (!r.open_body()) return std::unexpected(*r.failure);
            return {};
        }
        if (hop >= kMaxRedirects)
            return std::unexpected(
                "launcher novo: sem resposta do servidor de arquivos (redirecionamentos demais)");
        url = next;
    }
}

// The first bytes of a file: enough for an ELF identification and the fields after it.
std::optional<std::array<unsigned char, 20>> elf_prefix(const Path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    // The 20 bytes cover the 16-byte ELF identification, e_type at offset 16 and e_machine at
    // offset 18.
    std::array<unsigned char, 20> head{};
    size_t got = 0;
    while (got < head.size()) {
        ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // A file shorter than 20 bytes, or a read error, gives none.
        if (n <= 0) return std::nullopt;
        got += static_cast<size_t>(n);
    }
    return head;
}

uint16_t elf_half(const std::array<unsigned char, 20>& h, size_t at) {
    // Byte order follows the file's own EI_DATA: bytes {0x02, 0x00} read as 2 in a little-endian
    // file and as 512 in a big-endian one.
    return h[EI_DATA] == ELFDATA2MSB ? static_cast<uint16_t>(h[at] << 8 | h[at + 1])
                                     : static_cast<uint16_t>(h[at + 1] << 8 | h[at]);
}

}  // namespace

bool elf_matches_running_process(const Path& file) {
    // The running launcher's own executable is the reference, so the new file must match its
    // class, byte order and machine.
    auto self = elf_prefix("/proc/self/exe");
    auto other = elf_prefix(file);
    if (!self || !other) return false;
    const auto& h = *other;
    if (h[EI_MAG0] != ELFMAG0 || h[EI_MAG1] != ELFMAG1 || h[EI_MAG2] != ELFMAG2 || h[EI_MAG3] != ELFMAG3)
        return false;
    if (h[EI_CLASS] != (*self)[EI_CLASS] || h[EI_DATA] != (*self)[EI_DATA]) return false;
    uint16_t type = elf_half(h, 16);
    // Both executable and shared-object (position-independent) files are accepted.
    if (type != ET_EXEC && type != ET_DYN) return false;
    return elf_half(h, 18) == elf_half(*self, 18);
}

std::expected<void, std::string> download_launcher(const Manifest& manifest, const FileEntry& entry,
                                                   const Path& exe, const SelfUpdateHttp& http) {
    const Path file = new_exe_path(exe);
    std::string url = fmt::format("{}/{}", trim_trailing_slashes(manifest.base_url), entry.path);
    // size + 1 would overflow at UINT64_MAX, so the allowance saturates there.
    uint64_t allowance = entry.size == UINT64_MAX ? UINT64_MAX : entry.size + 1;
    Receiver r{file, allowance};
    if (auto got = fetch(url, http, r); !got) return got;
    // fsync before close makes the written bytes durable before they are checked. A failing close
    // is reported too, since it can carry a delayed write error.
    if (::fsync(r.fd.get()) != 0) return std::unexpected(path_error(file, errno));
    if (::close(r.fd.release()) != 0) return std::unexpected(path_error(file, errno));

    // received counts only kept bytes, at most size + 1, so both excess and shortfall fail. The
    // expected digest is compared in lower case.
    if (r.received != entry.size || !digest_matches(r.hash.finish_hex(), ascii_lower(entry.sha256))) {
        (void)::unlink(file.c_str());
        return std::unexpected(std::string(kMismatch));
    }
    if (!elf_matches_running_process(file)) {
        (void)::unlink(file.c_str());
        return std::unexpected(std::string(kInvalidBuild));
    }
    struct stat st {};
    if (::stat(exe.c_str(), &st) != 0) return std::unexpected(path_error(exe, errno));
    // The new file takes the current executable's permission bits, including set-id and sticky
    // bits, in place of 0600.
    if (::chmod(file.c_str(), st.st_mode & 07777) != 0) return std::unexpected(path_error(file, errno));
    return {};
}

}  // namespace sk
