// The runtime installer's download: one GET through the launcher's HTTP agent, streamed into a
// ".part" file in the private folder, within the size the real installer can have.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "platform/fileio.hpp"
#include "api.hpp"
#include "http.hpp"
#include "platform/syserr.hpp"
#include "vcinstall.hpp"
#include "vcinstall_steps.hpp"

namespace sk {
namespace {

// Error and redirect answers are small; their bodies are kept only up to this.
constexpr size_t kSideBodyLimit = 4u << 20;

// The ".part" file as the body arrives: made on the first piece, refused past the largest size.
struct PartSink {
    int dir_fd;
    std::filesystem::path path;
    UniqueFd fd;
    bool opened = false;
    uint64_t total = 0;
    std::optional<std::string> failure;

    bool piece(std::string_view bytes) {
        if (!opened) {
            opened = true;
            fd.reset(::openat(dir_fd, std::string(kVcInstallerPartName).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd) return fail(path_error(path, errno));
        }
        total += bytes.size();
        if (total > kVcInstallerMaxBytes)
            return fail("o arquivo baixado e grande demais para ser o vc_redist");
        if (int err = write_all(fd.get(), bytes.data(), bytes.size())) return fail(path_error(path, err));
        return true;
    }
    bool fail(std::string msg) {
        failure = std::move(msg);
        return false;
    }
    void discard() {
        fd.reset();
        if (opened) (void)::unlinkat(dir_fd, std::string(kVcInstallerPartName).c_str(), 0);
    }
};

}  // namespace

bool vc_download_url_allowed(std::string_view url) {
    return url.starts_with("https://") || (url.starts_with("http://") && url_allowed(url));
}

std::expected<void, std::string> download_vc_installer(int dir_fd, const std::filesystem::path& dir,
                                                       const VcInstallOptions& options) {
    const std::string part_name(kVcInstallerPartName);
    PartSink sink{dir_fd, dir / part_name, {}, false, 0, std::nullopt};
    // A leftover from an earlier run goes first, so the file written now is a new one of ours.
    if (::unlinkat(dir_fd, part_name.c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(path_error(sink.path, errno));
    auto failed = [&](std::string msg) -> std::expected<void, std::string> {
        sink.discard();
        return std::unexpected(std::move(msg));
    };

    HttpSettings settings;
    settings.connect_timeout = options.connect_timeout;
    settings.read_timeout = options.read_timeout;
    settings.total_timeout = std::chrono::milliseconds(0);  // a slow line may take as long as it needs
    settings.max_redirects = 5;
    settings.max_body = kSideBodyLimit;
    HttpRequest req;
    req.url = options.url;
    req.on_body = [&](std::string_view piece) { return sink.piece(piece); };
    // Every hop is checked before anything is sent to it; the first address refused is the one
    // the download would have ended at.
    std::optional<std::string> refused;
    auto res = http_send(req, settings, [&](const std::string& url) {
        if (vc_download_url_allowed(url)) return true;
        refused = url;
        return false;
    });
    if (refused)
        return failed(fmt::format("o download foi redirecionado para um endereco sem HTTPS ({})", *refused));
    if (!res) {
        if (sink.failure) return failed(*sink.failure);
        if (sink.opened) return failed(fmt::format("download interrompido ({})", res.error()));
        return failed(fmt::format("sem resposta do servidor da Microsoft ({})", res.error()));
    }
    if (res->status >= 400)
        return failed(fmt::format("o servidor da Microsoft respondeu HTTP {}", res->status));
    if (!vc_download_url_allowed(res->final_url))
        return failed(
            fmt::format("o download foi redirecionado para um endereco sem HTTPS ({})", res->final_url));
    if (sink.opened) {
        if (::fsync(sink.fd.get()) != 0) return failed(path_error(sink.path, errno));
        if (::close(sink.fd.release()) != 0) return failed(path_error(sink.path, errno));
    }
    if (sink.total < kVcInstallerMinBytes) return failed(installer_too_small_text(sink.total));
    const std::string name(kVcInstallerName);
    if (::renameat(dir_fd, part_name.c_str(), dir_fd, name.c_str()) != 0) {
        int err = errno;
        return failed(path_error(dir / name, err));
    }
    return {};
}

}  // namespace sk
