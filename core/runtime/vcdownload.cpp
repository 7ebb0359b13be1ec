// The runtime installer's download: one GET through the launcher's HTTP agent, streamed into a
// ".part" file in the private folder, within the size the real installer can have.
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "core/net/api.hpp"
#include "core/net/download_chain.hpp"
#include "core/net/http.hpp"
#include "core/runtime/vcinstall.hpp"
#include "core/runtime/vcinstall_steps.hpp"
#include "platform/held_folder.hpp"
#include "platform/syserr.hpp"
#include "platform/unique_fd.hpp"

namespace sk {
namespace {

// The ".part" file in the private folder, made when the first byte arrives (never through a link,
// never over a file that is not ours); `discard` removes it again.
class VcPartFile final : public ByteSink {
  public:
    VcPartFile(int dir_fd, std::filesystem::path path) : dir_fd_(dir_fd), path_(std::move(path)) {}

    [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes) override {
        if (!opened_) {
            opened_ = true;
            auto fd = create_new_file_in(dir_fd_, kVcInstallerPartName, 0600);
            if (!fd) return std::unexpected(path_error(path_, fd.error()));
            fd_ = std::move(*fd);
        }
        if (auto w = write_all(fd_.get(), bytes.data(), bytes.size()); !w)
            return std::unexpected(path_error(path_, w.error()));
        return {};
    }
    // Flushed to the disk and closed.
    [[nodiscard]] std::expected<void, std::string> finish() override {
        if (!opened_) return {};
        if (auto f = flush_file(fd_.get()); !f) return std::unexpected(path_error(path_, f.error()));
        if (auto c = fd_.close(); !c) return std::unexpected(path_error(path_, c.error()));
        return {};
    }
    bool opened() const { return opened_; }
    const std::filesystem::path& path() const { return path_; }
    void discard() {
        fd_.reset();
        if (opened_) (void)remove_file_in(dir_fd_, kVcInstallerPartName);
    }

  private:
    int dir_fd_;
    std::filesystem::path path_;
    UniqueFd fd_;
    bool opened_ = false;
};

HttpSettings vc_http_settings(const VcInstallOptions& options) {
    HttpSettings settings;
    settings.connect_timeout = options.connect_timeout;
    settings.read_timeout = options.read_timeout;
    settings.total_timeout = std::chrono::milliseconds(0);  // a slow line may take as long as it needs
    settings.max_redirects = 5;
    return settings;
}

// A failed request in the player's words; `opened`: some of the body had arrived.
std::string vc_failure_text(const HttpFailure& f, bool opened) {
    using Kind = HttpFailure::Kind;
    switch (f.kind) {
        case Kind::refused:
            return fmt::format("o download foi redirecionado para um endereco sem HTTPS ({})", f.text);
        case Kind::body:
            return f.text;
        default:
            break;
    }
    if (opened) return fmt::format("download interrompido ({})", f.text);
    return fmt::format("sem resposta do servidor da Microsoft ({})", f.text);
}

}  // namespace

bool vc_download_url_allowed(std::string_view url) {
    return url.starts_with("https://") || (url.starts_with("http://") && url_allowed(url));
}

[[nodiscard]] std::expected<void, std::string> download_vc_installer(int dir_fd,
                                                                     const std::filesystem::path& dir,
                                                                     const VcInstallOptions& options) {
    const std::string part_name(kVcInstallerPartName);
    VcPartFile file(dir_fd, dir / part_name);
    SizeGuard guard(file, kVcInstallerMaxBytes, "o arquivo baixado e grande demais para ser o vc_redist");
    // A leftover from an earlier run goes first, so the file written now is a new one of ours.
    if (auto r = remove_file_in(dir_fd, part_name); !r && r.error().value() != ENOENT)
        return std::unexpected(path_error(file.path(), r.error()));
    auto failed = [&](std::string msg) -> std::expected<void, std::string> {
        file.discard();
        return std::unexpected(std::move(msg));
    };

    // Every hop is checked before anything is sent to it; the first address refused is the one
    // the download would have ended at. An error answer's body is dropped.
    HttpAgent agent(vc_http_settings(options));
    HttpRequest req;
    req.url = options.url;
    auto res = agent.send(
        req,
        [&](long status) -> std::expected<ByteSink*, std::string> {
            if (status >= 400) return nullptr;
            return &guard;
        },
        [](const std::string& url) { return vc_download_url_allowed(url); });
    if (!res) return failed(vc_failure_text(res.error(), file.opened()));
    if (res->status >= 400)
        return failed(fmt::format("o servidor da Microsoft respondeu HTTP {}", res->status));
    if (!vc_download_url_allowed(res->final_url))
        return failed(
            fmt::format("o download foi redirecionado para um endereco sem HTTPS ({})", res->final_url));
    if (auto f = guard.finish(); !f) return failed(f.error());
    if (guard.count() < kVcInstallerMinBytes) return failed(installer_too_small_text(guard.count()));
    const std::string name(kVcInstallerName);
    if (auto r = rename_over_in(dir_fd, part_name, name); !r)
        return failed(path_error(dir / name, r.error()));
    return {};
}

}  // namespace sk
