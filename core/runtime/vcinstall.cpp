/*
 * Installs the Visual C++ runtime in stages. install_vc_runtime opens a private "temp" folder and
 * downloads the installer there. It opens the file once, verifies the Authenticode signature and
 * the signer on that descriptor, and runs wine on a link to the same open file. It then maps the
 * installer's exit code, together with a fresh runtime check, to a VcInstallResult. A scope guard
 * removes the downloaded installer on every return after a successful download. RunLink removes
 * its link folder when the run returns.
 */
#include "core/runtime/vcinstall.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/base/random.hpp"
#include "core/runtime/authenticode.hpp"
#include "core/runtime/vcinstall_steps.hpp"
#include "platform/held_folder.hpp"
#include "platform/private_folder.hpp"
#include "platform/process.hpp"
#include "platform/syserr.hpp"
#include "platform/wine_registry.hpp"

namespace sk {
namespace {

// How the run of the installer ended when it did not give an exit code.
struct RunFailure {
    std::string message;
};

std::string signature_text(uint32_t code) {
    // The verifier's code is printed as eight zero-padded hex digits.
    return fmt::format("assinatura digital invalida ou ausente (WinVerifyTrust 0x{:08x})", code);
}

// Only the publisher's own certificate, issued under its own root, is accepted.
[[nodiscard]] std::expected<void, std::string> check_signer(const SignerNames& s) {
    // All four tests must hold: the leaf name and organization match exactly, and the root name
    // both starts with "Microsoft " and contains "Root". Any other signer becomes an error quoting
    // all three names.
    if (s.leaf_name == "Microsoft Corporation" && s.leaf_org == "Microsoft Corporation" &&
        s.root_name.starts_with("Microsoft ") && s.root_name.find("Root") != std::string::npos)
        return {};
    return std::unexpected(fmt::format("assinado por \"{}\" (O=\"{}\", raiz \"{}\"), nao pela Microsoft",
                                       s.leaf_name, s.leaf_org, s.root_name));
}

// Opens the downloaded installer for the check and the run: not through a link, a regular file,
// ours. The descriptor is what gets verified and what wine reads.
[[nodiscard]] std::expected<UniqueFd, std::string> open_installer(int dir_fd, const Path& path) {
    auto opened = open_for_reading_in(dir_fd, std::string(kVcInstallerName), OpenOptions{.no_links = true});
    if (!opened) return std::unexpected(path_error(path, opened.error()));
    // A file that is not regular, or is owned by another user, is reported as EPERM, so it is
    // neither verified nor run.
    if (!opened->info.is_regular || opened->info.uid != ::geteuid())
        return std::unexpected(path_error(path, EPERM));
    // This one descriptor is what verify_installer checks and what RunLink links to, so the bytes
    // checked are the bytes run.
    return std::move(opened->fd);
}

[[nodiscard]] std::expected<void, std::string> verify_installer(int fd, const VcInstallOptions& options) {
    // The compiled roots come first and options.extra_roots_pem follows; with no extra roots, only
    // the compiled ones are trusted.
    std::vector<std::string> roots{std::string(compiled_vc_trust_roots())};
    roots.insert(roots.end(), options.extra_roots_pem.begin(), options.extra_roots_pem.end());
    auto signer = verify_authenticode(fd, roots);
    // A verification failure carries a numeric code, shown by signature_text; on success the
    // signer must still pass check_signer.
    if (!signer) return std::unexpected(signature_text(signer.error()));
    return check_signer(*signer);
}

std::string open_failure_text(int err) {
    // The errno is printed as an unsigned number, e.g. ENOENT when wine is not on PATH.
    return fmt::format("nao foi possivel abrir o instalador (erro {})", static_cast<uint32_t>(err));
}

// A folder holding one link to the open, verified installer, under the installer's own name.
// Wine and the installer's own processes open the file by name; through the link they reach the
// exact file behind `installer_fd` for as long as that stays open, whatever becomes of the
// downloaded file's name meanwhile.
class RunLink {
  public:
    // The subfolder name is "run-" plus eight random hex characters, chosen per object; nothing is
    // created until make.
    RunLink(int dir_fd, const Path& dir)
        : dir_fd_(dir_fd), name_("run-" + random_hex(8)), path_(dir / name_) {}
    // The link goes first because the folder can only be removed once empty. The folder is removed
    // only if make created it, so an existing folder of that name is never touched.
    ~RunLink() {
        (void)remove_file_in(dir_fd_, name_ + "/" + std::string(kVcInstallerName));
        if (made_) (void)remove_empty_dir_in(dir_fd_, name_);
    }
    RunLink(const RunLink&) = delete;
    RunLink& operator=(const RunLink&) = delete;

    // The errno of a failure, else 0.
    int make(int installer_fd) {
        // On failure made_ stays false, so the destructor leaves alone any folder of that name it
        // did not create.
        if (auto made = make_dir_in(dir_fd_, name_, 0700); !made) return made.error().value();
        made_ = true;
        // If linking fails after the folder was made, made_ is already true and the destructor
        // still removes the empty folder.
        if (auto linked = make_link_in(descriptor_path(installer_fd), dir_fd_,
                                       name_ + "/" + std::string(kVcInstallerName));
            !linked)
            return linked.error().value();
        return 0;
    }
    Path installer() const { return path_ / std::string(kVcInstallerName); }

  private:
    int dir_fd_;
    std::string name_;
    Path path_;
    bool made_ = false;
};

// `wine <installer> /install /passive /norestart` in the game's prefix, waited for within the
// time limit. Never elevated: the prefix belongs to this user.
[[nodiscard]] std::expected<uint32_t, RunFailure> run_installer(int dir_fd, const Path& dir, int installer_fd,
                                                                const VcInstallOptions& options) {
    // No wine on PATH is reported as an open failure with ENOENT.
    auto wine = find_wine();
    if (!wine) return std::unexpected(RunFailure{open_failure_text(ENOENT)});
    // The link lives until this function returns, which is after the wait; its destructor then
    // removes the link and the folder.
    RunLink link(dir_fd, dir);
    if (int err = link.make(installer_fd)) return std::unexpected(RunFailure{open_failure_text(err)});
    std::vector<std::pair<std::string, std::string>> add;
    // WINEPREFIX is added only when wine_prefix_dir gives a folder.
    if (auto prefix = wine_prefix_dir()) add.emplace_back("WINEPREFIX", prefix->string());
    SpawnSpec program;
    program.exe = wine->string();
    // The installer is named by the link's path, not by the downloaded file's name.
    program.args = {link.installer().string(), "/install", "/passive", "/norestart"};
    program.env = child_environment({}, add);
    program.cwd = dir.string();
    auto child = ChildProcess::spawn(program);
    if (!child) return std::unexpected(RunFailure{open_failure_text(child.error().value())});
    auto ended = child->wait_at_most(options.run_timeout);
    // An installer still running is left to run; the process is reaped whenever it ends.
    if (!ended || !*ended) return std::unexpected(RunFailure{"o instalador nao terminou a tempo"});
    return installer_exit_code(**ended);
}

}  // namespace

void check_to_json(Json& obj, const VcStatus& status) {
    obj["check"] = vc_status_to_json(status);
}

Json vc_install_result_to_json(const VcInstallResult& r) {
    Json out = Json::object();
    check_to_json(out, r.check);
    out["code"] = r.code;
    out["error"] = r.error;
    out["exit_code"] = r.exit_code ? Json(*r.exit_code) : Json(nullptr);
    out["ok"] = r.ok;
    out["page"] = r.page;
    return out;
}

std::string installer_too_small_text(uint64_t bytes) {
    return fmt::format("o arquivo baixado e pequeno demais ({} bytes)", bytes);
}

VcInstallResult vc_install_result(std::string code, std::string message,
                                  const std::optional<Path>& game_dir) {
    VcInstallResult r;
    r.code = std::move(code);
    r.error = std::move(message);
    r.check = check_vc_runtime(game_dir);
    return r;
}

uint32_t installer_exit_code(int32_t wine_status) {
    // A negative status is a signal: -9 gives 128 + 9 = 137.
    if (wine_status < 0) return 128u + static_cast<uint32_t>(-wine_status);
    // Each known code has a distinct low byte: 1602→66, 1618→82, 1638→102, 1641→105, 3010→194. So
    // a status of 194 reports 3010. Status 0 matches none and stays 0.
    for (uint32_t known : {1602u, 1618u, 1638u, 1641u, 3010u})
        if ((known & 0xFFu) == static_cast<uint32_t>(wine_status)) return known;
    // Any other status passes through unchanged, e.g. 1 stays 1.
    return static_cast<uint32_t>(wine_status);
}

VcInstallResult installer_exit_result(uint32_t exit_code, VcStatus check) {
    VcInstallResult r;
    r.exit_code = exit_code;
    r.check = std::move(check);
    auto ended_with = [&](std::string code) {
        r.code = std::move(code);
        r.error = fmt::format("o instalador terminou com o codigo {}", exit_code);
    };
    switch (exit_code) {
        case 0:
        case 1638:
            // For 0 and 1638 the fresh check decides: a runtime still missing or outdated gives
            // "still" with the status text, never ok.
            if (vc_runtime_missing_or_outdated(r.check)) {
                r.code = "still";
                r.error = fmt::format("o instalador terminou (codigo {}), mas o runtime continua: {}",
                                      exit_code, vc_status_text(r.check));
            } else {
                r.ok = true;
                r.code = "ok";
            }
            break;
        // Restart codes count as ok without consulting the check.
        case 1641:
        case 3010:
            r.ok = true;
            r.code = "restart";
            break;
        case 1602:
            ended_with("declined");
            break;
        case 1618:
            ended_with("busy");
            break;
        // Any other code, e.g. 1 or 137, is "failed" with the exit code in the message.
        default:
            ended_with("failed");
            break;
    }
    return r;
}

[[nodiscard]] std::optional<Path> find_wine() {
    const char* path = std::getenv("PATH");
    // An unset PATH means no wine.
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        size_t colon = rest.find(':');
        // The last entry is the text after the final colon, or the whole PATH when there is none;
        // empty entries are skipped.
        std::string_view entry = rest.substr(0, colon);
        if (!entry.empty()) {
            Path candidate = Path(entry) / "wine";
            // The first entry in PATH order holding a regular, executable "wine" wins.
            if (auto info = file_info(candidate, true); info && info->is_regular && is_executable(candidate))
                return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

[[nodiscard]] std::expected<UniqueFd, std::string> open_private_dir(const Path& dir) {
    // The parent folders are made first with kPrivateFolderMode; only then is the folder itself
    // opened as private.
    if (auto made = make_dirs(dir.parent_path(), kPrivateFolderMode); !made)
        return std::unexpected(path_error(dir.parent_path(), made.error()));
    auto held = open_private_folder(dir, PrivateFolderUse::ours);
    if (!held) return std::unexpected(path_error(dir, held.error()));
    return std::move(*held);
}

VcInstallResult install_vc_runtime(const Path& data_dir, const std::optional<Path>& game_dir,
                                   const VcInstallOptions& options, const VcStageSink& stage) {
    // An empty sink is allowed; the stages are then just not reported.
    auto emit = [&](std::string_view name) {
        if (stage) stage(name);
    };
    emit("downloading");
    const Path dir = data_dir / "temp";
    const Path installer = dir / std::string(kVcInstallerName);
    auto dir_fd = open_private_dir(dir);
    if (!dir_fd) return vc_install_result("download", dir_fd.error(), game_dir);
    (void)remove_file_in(dir_fd->get(), std::string(kVcInstallerName));
    if (auto got = download_vc_installer(dir_fd->get(), dir, options); !got)
        return vc_install_result("download", got.error(), game_dir);

    // From here on the installer file exists; it goes whatever happens next.
    struct RemoveInstaller {
        int dir_fd;
        ~RemoveInstaller() { (void)remove_file_in(dir_fd, std::string(kVcInstallerName)); }
    } remove_installer{dir_fd->get()};

    emit("verifying");
    auto fd = open_installer(dir_fd->get(), installer);
    // Failing to open the downloaded file is reported under "download".
    if (!fd) return vc_install_result("download", fd.error(), game_dir);
    if (auto trusted = verify_installer(fd->get(), options); !trusted)
        return vc_install_result("signature", trusted.error(), game_dir);

    emit("installing");
    auto ran = run_installer(dir_fd->get(), dir, fd->get(), options);
    // The installer's descriptor is closed as soon as the run returns, before the runtime is
    // checked.
    fd->reset();
    emit("checking");
    // A run that gave no exit code yields "run" with a fresh check; otherwise the exit code is
    // mapped with its own check.
    if (!ran) return vc_install_result("run", ran.error().message, game_dir);
    return installer_exit_result(*ran, check_vc_runtime(game_dir));
}

}  // namespace sk
