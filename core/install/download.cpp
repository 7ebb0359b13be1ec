#include "core/install/download.hpp"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/base/saturating.hpp"
#include "core/base/sha256.hpp"
#include "core/base/text.hpp"
#include "core/install/entry_owner.hpp"
#include "core/install/install.hpp"
#include "core/net/api.hpp"
#include "platform/held_folder.hpp"
#include "platform/syserr.hpp"

namespace sk {
namespace {

constexpr size_t kLzmaChunk = 256 * 1024;  // one read of a compressed ".part" during extraction

// A file of the staging build: the held folder it is in, its name there, its path for messages.
struct StagedFile {
    int dir = -1;
    std::string name;
    Path path;
};

void remove_quietly(const StagedFile& f) {
    (void)remove_file_in(f.dir, f.name);
}

HttpSettings http_settings(const DownloadAgentSettings& s) {
    HttpSettings h;
    h.connect_timeout = s.connect_timeout;
    h.total_timeout = std::chrono::milliseconds(0);  // a large file takes as long as it needs
    h.read_timeout = std::max(s.read_timeout, std::chrono::milliseconds(1));
    h.max_redirects = s.max_redirects;
    h.user_agent.clear();
    return h;
}

std::string digest_mismatch_text(const FileEntry& entry) {
    return fmt::format("{}: SHA-256 nao confere com o manifesto (arquivo descartado)", entry.path);
}

// The pieces one object's body passes through on its way into the ".part":
// meter -> digest (uncompressed objects) -> size guard -> ".part" file.
class ObjectChain {
  public:
    ObjectChain(const FileEntry& entry, const StagedFile& part, uint64_t expected, uint64_t partial,
                const std::atomic<bool>& stop, uint64_t rate, std::atomic<uint64_t>& counter)
        : entry_(entry),
          partial_(partial),
          counter_(counter),
          file_(part.dir, part.name, part.path, {}),
          guard_(file_, expected,
                 fmt::format("{}: o servidor mandou mais bytes que o manifesto diz", entry.path),
                 [this, expected](uint64_t have) {
                     return fmt::format(
                         "{}: download incompleto ({} de {} bytes); continua de onde parou na proxima vez",
                         entry_.path, have, expected);
                 }),
          digest_(guard_, entry.sha256, digest_mismatch_text(entry)),
          meter_(entry.compressed() ? static_cast<ByteSink&>(guard_) : digest_, stop, rate, counter) {}

    // The answer's headers are in: an error's body is dropped; a success's goes to the ".part",
    // after the bytes kept when the server honoured the range, else over them.
    [[nodiscard]] std::expected<ByteSink*, std::string> open(long status) {
        if (status >= 400) return nullptr;
        meter_.start();
        if (partial_ == 0 || status != 206) {
            if (auto o = file_.open_fresh(); !o) return std::unexpected(o.error());
            return &meter_;
        }
        if (auto o = file_.open_append(); !o) return std::unexpected(o.error());
        resumed_ = partial_;
        guard_.count_existing(partial_);
        counter_.fetch_add(partial_);
        // The bytes kept are hashed once, so the digest of the whole file is known when the
        // rest has arrived, without a second pass over it.
        if (!entry_.compressed())
            if (auto a = digest_.absorb(file_.fd(), partial_, file_.path()); !a)
                return std::unexpected(a.error());
        return &meter_;
    }

    // The ".part" as the look at it opened it: a resumed download appends to this very file.
    void keep(UniqueFd opened) { file_.keep(std::move(opened)); }
    ByteSink& head() { return meter_; }
    // The bytes showed the ".part" wrong: it cannot be resumed.
    bool proved_wrong() const { return guard_.overflowed() || digest_.mismatched(); }
    DownloadResult result() const { return DownloadResult{meter_.received(), resumed_}; }

  private:
    const FileEntry& entry_;
    uint64_t partial_;
    std::atomic<uint64_t>& counter_;
    uint64_t resumed_ = 0;
    PartFile file_;
    SizeGuard guard_;
    DigestCheck digest_;
    Meter meter_;
};

// A failed request in the player's words.
std::string fetch_failure_text(const HttpFailure& f, const FileEntry& entry) {
    using Kind = HttpFailure::Kind;
    switch (f.kind) {
        case Kind::refused:
            return fmt::format("{}: sem resposta do servidor de arquivos (endereco recusado: {})", entry.path,
                               f.text);
        case Kind::too_many_redirects:
            return fmt::format("{}: sem resposta do servidor de arquivos (redirecionamentos demais)",
                               entry.path);
        case Kind::body:
            return f.text;
        case Kind::cancelled:
            return "cancelado";
        case Kind::interrupted:
        case Kind::no_answer:
            break;
    }
    if (f.status >= 400)
        return fmt::format("{}: o servidor de arquivos respondeu HTTP {}", entry.path, f.status);
    if (f.kind == Kind::interrupted)
        return fmt::format("{}: a conexao caiu ({}); o download continua de onde parou na proxima vez",
                           entry.path, f.text);
    return fmt::format("{}: sem resposta do servidor de arquivos ({})", entry.path, f.text);
}

// The folder of the ".part" in the staging build, held by this worker (made when missing, a link
// in the way replaced by a fresh folder, another user's folder in the way refused by name), and
// the ".part"'s name in it.
[[nodiscard]] std::expected<StagedFile, std::string> place_part(DownloadAgent& agent,
                                                                const StagingBuild& staging,
                                                                const FileEntry& entry) {
    const std::string relative = part_relative(entry);
    const Path path = staging.path / relative;
    if (!agent.folders || agent.folders->root() != staging.fd)
        agent.folders.emplace(staging.fd, FolderWalk::Mode::make);
    auto spot = agent.folders->spot(relative);
    if (!spot)
        return std::unexpected(agent.folders->error_text(
            staging.path, fmt::format("nao foi possivel criar {}: {}", path.parent_path().string(),
                                      sys_error_text(spot.error().value()))));
    return StagedFile{spot->dir, std::move(spot->name), path};
}

// The ".part" an earlier call left, opened for appending; none when there is none. Its length is
// taken from the opened file. One longer than the object is wrong and goes; so does anything at
// its name that is not a file of ours alone (a link, a FIFO, a socket, a second name of another
// file, another user's file), which is never written through: the object is then fetched afresh.
[[nodiscard]] std::optional<OpenedFile> kept_part(const StagedFile& part, uint64_t expected) {
    auto opened = open_for_append_in(part.dir, part.name);
    if (!opened) {
        const int err = opened.error().value();
        if (err == ELOOP || err == ENXIO) remove_quietly(part);
        return std::nullopt;
    }
    const FileInfo& info = opened->info;
    if (!info.is_regular || info.links != 1 || info.uid != ::geteuid() || info.size > expected) {
        remove_quietly(part);
        return std::nullopt;
    }
    return std::move(*opened);
}

// A ".part" complete from an earlier run: no request; an uncompressed one is hashed once here.
[[nodiscard]] std::expected<DownloadResult, std::string> take_complete_part(const FileEntry& entry,
                                                                            const StagedFile& part,
                                                                            const OpenedFile& kept,
                                                                            std::atomic<uint64_t>& counter) {
    const uint64_t expected = kept.info.size;
    counter.fetch_add(expected);
    if (entry.compressed()) return DownloadResult{0, expected};
    auto d = sha256_fd(kept.fd.get());
    if (!d) return std::unexpected(sys_error_text(d.error().value()));
    if (!digest_matches(*d, entry.sha256)) {
        remove_quietly(part);
        return std::unexpected(digest_mismatch_text(entry));
    }
    return DownloadResult{0, expected};
}

// The GET (resuming after `partial` bytes) into the chain, and the chain's end checks. A ".part"
// the bytes proved wrong is removed; any other stays for the next call to resume.
[[nodiscard]] std::expected<DownloadResult, std::string> fetch_into_part(
    DownloadAgent& agent, std::string_view base_url, const FileEntry& entry, const StagedFile& part,
    uint64_t expected, std::optional<OpenedFile> kept, const std::atomic<bool>& stop, uint64_t rate,
    std::atomic<uint64_t>& counter) {
    const uint64_t partial = kept ? kept->info.size : 0;
    ObjectChain chain(entry, part, expected, partial, stop, rate, counter);
    if (kept) chain.keep(std::move(kept->fd));
    HttpRequest req;
    req.url = object_url(base_url, entry);
    if (partial > 0) req.resume_from = partial;
    auto sent = agent.http().send(
        req, [&](long status) { return chain.open(status); },
        [](const std::string& url) { return url_allowed(url); }, &stop);
    std::expected<void, std::string> done;
    if (!sent)
        done = std::unexpected(fetch_failure_text(sent.error(), entry));
    else if (sent->status >= 400)
        done = std::unexpected(
            fmt::format("{}: o servidor de arquivos respondeu HTTP {}", entry.path, sent->status));
    else
        done = chain.head().finish();
    if (!done) {
        if (chain.proved_wrong()) remove_quietly(part);
        return std::unexpected(done.error());
    }
    return chain.result();
}

// The compressed ".part" through the decoder and into `out`'s chain, read in chunks; a stop is
// seen between chunks.
[[nodiscard]] std::expected<void, std::string> decode_file(LzmaDecoder& decoder, PartFile& out,
                                                           const StagedFile& compressed,
                                                           const std::atomic<bool>& stop) {
    if (auto i = decoder.init(); !i) return i;
    auto in =
        open_for_reading_in(compressed.dir, compressed.name, OpenOptions{.no_links = true, .no_wait = true});
    if (!in)
        return std::unexpected(
            entry_error_text(compressed.dir, compressed.name, compressed.path, in.error()));
    if (auto o = out.open_fresh(); !o) return o;
    std::vector<char> buf(kLzmaChunk);
    for (;;) {
        if (stop.load()) return std::unexpected("cancelado");
        auto n = read_some(in->fd.get(), buf.data(), buf.size());
        if (!n) return std::unexpected(decoder.corrupt(sys_error_text(n.error().value())));
        if (*n == 0) return decoder.finish();
        if (auto w = decoder.write(std::string_view(buf.data(), *n)); !w) return w;
    }
}

// Decodes the complete compressed ".part" of an entry into `output` ("<path>.part" beside it),
// checking the size and digest as the bytes come out.
[[nodiscard]] std::expected<void, std::string> extract_lzma(const FileEntry& entry,
                                                            const StagedFile& compressed,
                                                            const StagedFile& output,
                                                            const std::atomic<bool>& stop) {
    PartFile out(output.dir, output.name, output.path, {});
    SizeGuard guard(
        out, entry.size,
        fmt::format("{}: o arquivo extraido e maior que o manifesto diz (arquivo descartado)", entry.path),
        [&](uint64_t have) {
            return fmt::format(
                "{}: o arquivo extraido tem {} bytes e o manifesto diz {} (arquivo descartado)", entry.path,
                have, entry.size);
        });
    DigestCheck digest(
        guard, entry.sha256,
        fmt::format("{}: SHA-256 do arquivo extraido nao confere com o manifesto (arquivo descartado)",
                    entry.path));
    LzmaDecoder decoder(digest, entry.path);
    auto done = decode_file(decoder, out, compressed, stop);
    if (!done) {
        remove_quietly(output);
        // A compressed object that decodes wrong cannot be resumed: it is fetched again.
        if (decoder.found_corrupt() || guard.overflowed() || guard.came_short() || digest.mismatched())
            remove_quietly(compressed);
    }
    return done;
}

// Puts the checked ".part" at the entry's path; a compressed one is extracted there first.
[[nodiscard]] std::expected<void, std::string> move_into_place(const FileEntry& entry,
                                                               const StagingBuild& staging,
                                                               const StagedFile& part,
                                                               const std::atomic<bool>& stop) {
    const std::string target = entry.path.substr(entry.path.rfind('/') + 1);
    StagedFile ready = part;
    if (entry.compressed()) {
        ready = StagedFile{part.dir, target + ".part", staging.path / (entry.path + ".part")};
        if (auto x = extract_lzma(entry, part, ready, stop); !x) return x;
    }
    if (auto r = rename_over_in(part.dir, ready.name, target); !r)
        return std::unexpected(entry_error_text(part.dir, target, entry.path, r.error()));
    if (entry.compressed()) remove_quietly(part);
    return {};
}

// Keeps A-Z a-z 0-9 - _ . ~ and writes every other byte as "%XX" (upper-case hex).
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

}  // namespace

DownloadAgent::DownloadAgent(DownloadAgentSettings settings)
    : settings_(settings), http_(http_settings(settings)) {}

std::string part_relative(const FileEntry& entry) {
    return fmt::format("{}{}.part", entry.path, entry.compressed() ? ".lzma" : "");
}

Path part_path(const Path& staging, const FileEntry& entry) {
    return staging / part_relative(entry);
}

std::string object_url(std::string_view base_url, const FileEntry& entry) {
    std::string_view key = entry.object ? std::string_view(*entry.object) : std::string_view(entry.path);
    std::string encoded;
    size_t start = 0;
    for (;;) {
        size_t slash = key.find('/', start);
        encoded += percent_encode_segment(
            key.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        encoded.push_back('/');
        start = slash + 1;
    }
    return fmt::format("{}/{}", trim_trailing_slashes(base_url), encoded);
}

[[nodiscard]] std::expected<DownloadResult, std::string> download_file(
    DownloadAgent& agent, std::string_view base_url, const FileEntry& entry, const StagingBuild& staging,
    const std::atomic<bool>& stop, uint64_t rate, std::atomic<uint64_t>& counter) {
    if (!agent.http().ready())
        return std::unexpected(
            fmt::format("{}: sem resposta do servidor de arquivos (cliente HTTP indisponivel)", entry.path));
    auto part = place_part(agent, staging, entry);
    if (!part) return std::unexpected(part.error());
    const uint64_t expected = expected_object_bytes(entry);
    std::optional<OpenedFile> kept = kept_part(*part, expected);
    auto got = kept && kept->info.size == expected ? take_complete_part(entry, *part, *kept, counter)
                                                   : fetch_into_part(agent, base_url, entry, *part, expected,
                                                                     std::move(kept), stop, rate, counter);
    if (!got) return got;
    if (auto m = move_into_place(entry, staging, *part, stop); !m) return std::unexpected(m.error());
    return got;
}

}  // namespace sk
