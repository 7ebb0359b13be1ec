// The launcher build's one file from the file server to "<exe>.new": hashed while it is written,
// refused as soon as it runs past its size, flushed, then checked.
#include <elf.h>

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "core/base/sha256.hpp"
#include "core/base/text.hpp"
#include "core/net/api.hpp"
#include "core/net/download_chain.hpp"
#include "core/net/http.hpp"
#include "core/selfupdate/selfupdate.hpp"
#include "platform/held_folder.hpp"
#include "platform/syserr.hpp"

namespace sk {
namespace {

constexpr int kMaxRedirects = 5;
constexpr std::string_view kMismatch =
    "launcher novo: o arquivo baixado nao confere com o manifesto assinado (tamanho / SHA-256)";
constexpr std::string_view kInvalidBuild =
    "build do launcher invalida: tem de ser um arquivo so, o executavel";

// The launcher build's file through the agent into `file`: size guard -> SHA-256 -> "<exe>.new",
// flushed and closed at the end. A body past the manifest's size ends the transfer at once.
struct BuildChain {
    PartFile file;
    SizeGuard guard;
    DigestCheck digest;

    BuildChain(const Path& path, const FileEntry& entry)
        : file(path, {.mode = 0600, .sync = true}),
          guard(file, entry.size, std::string(kMismatch), [](uint64_t) { return std::string(kMismatch); }),
          digest(guard, entry.sha256, std::string(kMismatch)) {}

    [[nodiscard]] std::expected<ByteSink*, std::string> open(long status) {
        if (status >= 400) return nullptr;
        if (auto o = file.open_fresh(); !o) return std::unexpected(o.error());
        return &digest;
    }
    // The bytes do not match the signed manifest.
    bool mismatched() const { return guard.overflowed() || guard.came_short() || digest.mismatched(); }
};

// A failed request in the player's words.
std::string fetch_failure_text(const HttpFailure& f) {
    using Kind = HttpFailure::Kind;
    switch (f.kind) {
        case Kind::refused:
            return fmt::format("launcher novo: sem resposta do servidor de arquivos (endereco recusado: {})",
                               f.text);
        case Kind::too_many_redirects:
            return "launcher novo: sem resposta do servidor de arquivos (redirecionamentos demais)";
        case Kind::body:
        case Kind::cancelled:
            return f.text;
        case Kind::interrupted:
        case Kind::no_answer:
            break;
    }
    if (f.status >= 400)
        return fmt::format("launcher novo: o servidor de arquivos respondeu HTTP {}", f.status);
    if (f.kind == Kind::interrupted) return fmt::format("launcher novo: download interrompido ({})", f.text);
    return fmt::format("launcher novo: sem resposta do servidor de arquivos ({})", f.text);
}

// The GET and its redirects (each address checked again) into the chain, then its end checks.
[[nodiscard]] std::expected<void, std::string> fetch(const std::string& url, const SelfUpdateHttp& http,
                                                     BuildChain& chain) {
    HttpSettings settings;
    settings.connect_timeout = http.connect_timeout;
    settings.total_timeout = std::chrono::milliseconds(0);
    settings.read_timeout = std::max(http.read_timeout, std::chrono::milliseconds(1));
    settings.max_redirects = kMaxRedirects;
    settings.user_agent.clear();
    HttpAgent agent(settings);
    if (!agent.ready())
        return std::unexpected("launcher novo: sem resposta do servidor de arquivos (sem cliente HTTP)");
    HttpRequest req;
    req.url = url;
    auto sent = agent.send(
        req, [&](long status) { return chain.open(status); },
        [](const std::string& u) { return url_allowed(u); });
    if (!sent) return std::unexpected(fetch_failure_text(sent.error()));
    if (sent->status >= 400)
        return std::unexpected(
            fmt::format("launcher novo: o servidor de arquivos respondeu HTTP {}", sent->status));
    return chain.digest.finish();
}

// The first bytes of a file: enough for an ELF identification and the fields after it.
[[nodiscard]] std::optional<std::array<unsigned char, 20>> elf_prefix(const Path& file) {
    auto fd = open_for_reading(file, OpenOptions{});
    if (!fd) return std::nullopt;
    std::array<unsigned char, 20> head{};
    size_t got = 0;
    while (got < head.size()) {
        auto n = read_some(fd->fd.get(), head.data() + got, head.size() - got);
        if (!n || *n == 0) return std::nullopt;
        got += *n;
    }
    return head;
}

uint16_t elf_half(const std::array<unsigned char, 20>& h, size_t at) {
    return h[EI_DATA] == ELFDATA2MSB ? static_cast<uint16_t>(h[at] << 8 | h[at + 1])
                                     : static_cast<uint16_t>(h[at + 1] << 8 | h[at]);
}

}  // namespace

bool elf_matches_running_process(const Path& file) {
    auto self = elf_prefix("/proc/self/exe");
    auto other = elf_prefix(file);
    if (!self || !other) return false;
    const auto& h = *other;
    if (h[EI_MAG0] != ELFMAG0 || h[EI_MAG1] != ELFMAG1 || h[EI_MAG2] != ELFMAG2 || h[EI_MAG3] != ELFMAG3)
        return false;
    if (h[EI_CLASS] != (*self)[EI_CLASS] || h[EI_DATA] != (*self)[EI_DATA]) return false;
    uint16_t type = elf_half(h, 16);
    if (type != ET_EXEC && type != ET_DYN) return false;
    return elf_half(h, 18) == elf_half(*self, 18);
}

[[nodiscard]] std::expected<void, std::string> download_launcher(const Manifest& manifest,
                                                                 const FileEntry& entry, const Path& exe,
                                                                 const SelfUpdateHttp& http) {
    const Path file = new_exe_path(exe);
    std::string url = fmt::format("{}/{}", trim_trailing_slashes(manifest.base_url), entry.path);
    BuildChain chain(file, entry);
    if (auto got = fetch(url, http, chain); !got) {
        if (chain.mismatched()) (void)remove_file(file);
        return got;
    }
    if (!elf_matches_running_process(file)) {
        (void)remove_file(file);
        return std::unexpected(std::string(kInvalidBuild));
    }
    auto st = file_info(exe, true);
    if (!st) return std::unexpected(path_error(exe, st.error()));
    // The running launcher's permissions, except that nobody else may write the new one: whoever
    // could would choose what the player runs next.
    if (auto m = set_mode(file, st->mode & kNoOthersWrite); !m)
        return std::unexpected(path_error(file, m.error()));
    return {};
}

}  // namespace sk
