#pragma once
// Layer core/selfupdate/ (the launcher's own update): includes its own folder and base/, net/, account/,
// install/, play/, runtime/ only. The core's layers, lowest first: base, net, account, install, play,
// runtime, selfupdate, cli (scripts/check-layers).
//
// The launcher replacing its own executable with a newer signed launcher build, then starting it.
//
//   <exe>.new  the download, complete, flushed and checked before it is renamed into place
//   <exe>.old  a second name of the executable that was running, kept until the next start
//
// The executable's path never goes missing: the running file gets the second name ".old" by a hard
// link, and one rename puts the new file in its place.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/account/core_state.hpp"
#include "core/base/json.hpp"
#include "core/install/manifest.hpp"
#include "platform/credstore.hpp"

namespace sk {

using Path = std::filesystem::path;

// The version this launcher is; only a newer published launcher build replaces it.
inline constexpr std::string_view kOwnLauncherVersion = "1.0.6";
inline constexpr std::string_view kLauncherChannel = "launcher";

Path new_exe_path(const Path& exe);
Path old_exe_path(const Path& exe);

// "nao foi possivel trocar o launcher ({})" with the system's error text.
std::string swap_error(int err);

// A launcher build is one file, the executable, at the top of the build; a Windows program is
// never one. Answers that file's entry, or the player's text.
[[nodiscard]] std::expected<const FileEntry*, std::string> check_launcher_build(const Manifest& manifest);

// Whether the file starts with the ELF header of an executable of the same class, byte order and
// machine as the running process.
bool elf_matches_running_process(const Path& file);

struct SelfUpdateHttp {
    std::chrono::milliseconds connect_timeout{8000};
    std::chrono::milliseconds read_timeout{30000};  // no byte for this long ends the download
};

// Downloads the build's file to "<exe>.new" and checks its size, SHA-256 and ELF header; on
// success ".new" carries the executable's permission bits and is ready to be swapped in.
[[nodiscard]] std::expected<void, std::string> download_launcher(const Manifest& manifest,
                                                                 const FileEntry& entry, const Path& exe,
                                                                 const SelfUpdateHttp& http = {});

// link(exe, exe.old), then rename(exe.new, exe), then the folder flushed. Where the file system
// has no hard links, two renames with the first undone when the second fails.
[[nodiscard]] std::expected<void, std::string> swap_launcher(const Path& exe);

// Starts the executable with `args` (after the program path), this process's environment and
// working folder, and SK_LAUNCHER_RESTARTED=1. The error is the system's.
using LauncherStarter = std::function<std::expected<void, std::error_code>(
    const Path& exe, const std::vector<std::string>& args)>;
[[nodiscard]] std::expected<void, std::error_code> start_launcher(const Path& exe,
                                                                  const std::vector<std::string>& args);

struct SelfUpdateOptions {
    std::expected<Path, std::error_code> exe = std::unexpected(
        std::make_error_code(std::errc::no_such_file_or_directory));  // the path read at start
    std::vector<std::string> args;  // this process's, after the program path
    CredStore* store = nullptr;     // the user's store when null
    SelfUpdateHttp http;
    LauncherStarter start = start_launcher;
};

struct SelfUpdateOutcome {
    enum class End {
        quiet,      // nothing to do: no event
        restarted,  // the new launcher runs: the application exits with 0
        failed,     // `error` goes to the page
    };
    End end = End::quiet;
    std::string error;
};

// Everything between taking the CoreState lock and releasing it: the checks, the download, the
// swap, the session hand-over and the restart. `emit` gets the "downloading" payload once every
// check has passed.
SelfUpdateOutcome run_self_update(CoreState& core, const SelfUpdateOptions& options,
                                  const std::function<void(const Json&)>& emit);

Json self_update_downloading_payload(std::string_view version);
Json self_update_error_payload(std::string_view error);

}  // namespace sk
