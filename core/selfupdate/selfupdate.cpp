/*
 * Replaces the running launcher with a newer signed launcher build and starts it. run_self_update
 * steps through: skip while a game runs, fetch the release info, verify the signed manifest,
 * check_launcher_build, compare versions, download to "<exe>.new", swap_launcher, hand over the
 * session, and start the new executable. The outcome is quiet when there is nothing to do, failed
 * with the player's text, or restarted.
 */
#include "core/selfupdate/selfupdate.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/account/release.hpp"
#include "core/account/session.hpp"
#include "core/base/text.hpp"
#include "core/base/version.hpp"
#include "core/install/running_game.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/syserr.hpp"

namespace sk {
namespace {

constexpr std::string_view kInvalidBuild =
    "build do launcher invalida: tem de ser um arquivo so, o executavel";

SelfUpdateOutcome failed(std::string error) {
    return SelfUpdateOutcome{SelfUpdateOutcome::End::failed, std::move(error)};
}

}  // namespace

Path new_exe_path(const Path& exe) {
    // The suffix is appended, not substituted, e.g. "/opt/sk/launcher" becomes
    // "/opt/sk/launcher.new".
    return Path(exe.string() + ".new");
}

Path old_exe_path(const Path& exe) {
    return Path(exe.string() + ".old");
}

std::string swap_error(int err) {
    return fmt::format("nao foi possivel trocar o launcher ({})", sys_error_text(err));
}

[[nodiscard]] std::expected<const FileEntry*, std::string> check_launcher_build(const Manifest& m) {
    if (m.channel != kLauncherChannel)
        return std::unexpected("a build publicada como launcher nao e do canal \"launcher\"");
    // Exactly one file, and it must be the one the manifest names as its executable.
    if (m.files.size() != 1 || !m.executable || *m.executable != m.files[0].path)
        return std::unexpected(std::string(kInvalidBuild));
    const std::string& path = m.files[0].path;
    // The name must be non-empty, contain no '/', and not end in ".exe" in any case, so
    // "Launcher.EXE" is refused.
    if (path.empty() || path.find('/') != std::string::npos || ascii_lower(path).ends_with(".exe"))
        return std::unexpected(std::string(kInvalidBuild));
    return &m.files[0];
}

[[nodiscard]] std::expected<void, std::string> swap_launcher(const Path& exe) {
    const Path fresh = new_exe_path(exe);
    const Path old = old_exe_path(exe);
    (void)remove_file(old);
    // With the hard link in place, one rename replaces exe. If that rename fails, only the ".old"
    // name is dropped and exe stays as it was.
    if (hard_link(exe, old)) {
        if (auto swapped = rename_over(fresh, exe); !swapped) {
            (void)remove_file(old);
            return std::unexpected(swap_error(swapped.error().value()));
        }
    } else {
        // Without hard links, exe is moved aside first. If the second rename fails, it is renamed
        // back, with that result ignored.
        if (auto aside = rename_over(exe, old); !aside)
            return std::unexpected(swap_error(aside.error().value()));
        if (auto swapped = rename_over(fresh, exe); !swapped) {
            (void)rename_over(old, exe);
            return std::unexpected(swap_error(swapped.error().value()));
        }
    }
    (void)flush_dir(exe.parent_path());
    return {};
}

[[nodiscard]] std::expected<void, std::error_code> start_launcher(const Path& exe,
                                                                  const std::vector<std::string>& args) {
    SpawnSpec program;
    program.exe = exe.string();
    program.args = args;
    program.env = child_environment({}, {{"SK_LAUNCHER_RESTARTED", "1"}});
    auto child = ChildProcess::spawn(program);
    if (!child) return std::unexpected(child.error());
    return {};  // the process is let go of; a reaper collects it should it end before we do
}

Json self_update_downloading_payload(std::string_view version) {
    return Json{{"stage", "downloading"}, {"version", version}};
}

Json self_update_error_payload(std::string_view error) {
    return Json{{"stage", "error"}, {"error", error}};
}

SelfUpdateOutcome run_self_update(CoreState& core, const SelfUpdateOptions& options,
                                  const std::function<void(const Json&)>& emit) {
    // While a game runs, the update is skipped quietly.
    if (running_game_pid(core.data_dir)) return {};

    auto release = get_release_info(core.api);
    if (!release) return failed(api_error_text(release.error()));
    // A release with no launcher build is quiet, not a failure.
    if (!release->launcher) return {};
    auto manifest =
        verify_manifest(release->launcher->manifest, release->launcher->signature, release_key_text());
    if (!manifest) return failed(manifest.error());
    auto entry = check_launcher_build(*manifest);
    if (!entry) return failed(entry.error());
    // Only a strictly newer version proceeds: "1.0.6" against the own "1.0.6" is quiet.
    if (compare_versions(manifest->version, kOwnLauncherVersion) != std::strong_ordering::greater) return {};

    // The payload goes out before the executable's path is checked, so a failure can follow it.
    if (emit) emit(self_update_downloading_payload(manifest->version));
    if (!options.exe) return failed(sys_error_text(options.exe.error().value()));
    const Path& exe = *options.exe;
    if (auto got = download_launcher(*manifest, **entry, exe, options.http); !got) return failed(got.error());
    if (auto swapped = swap_launcher(exe); !swapped) return failed(swapped.error());

    // A session that is not remembered still carries over to the new launcher, once.
    CredStore& store = options.store ? *options.store : secret_service_store();
    std::optional<std::string> hand_over;
    // Only a session the player chose not to keep is written. hand_over is set only if the write
    // succeeded, so only then is it deleted on failure.
    if (core.session && !core.config.keep_session) {
        std::string target = selfupdate_credential_target(core.config.backend_url);
        if (write_credential(store, target, core.session->email, core.session->tokens.refresh_token))
            hand_over = std::move(target);
    }

    // By this point the swap has already happened, so a failed start leaves the new launcher
    // installed.
    if (auto started = options.start(exe, options.args); !started) {
        // Nobody takes the entry over: the next start must not sign in a player who chose not to
        // be remembered.
        if (hand_over) delete_credential(store, *hand_over);
        return failed(fmt::format("launcher novo instalado, mas nao abriu ({}): abra de novo",
                                  sys_error_text(started.error().value())));
    }
    return SelfUpdateOutcome{SelfUpdateOutcome::End::restarted, {}};
}

}  // namespace sk
