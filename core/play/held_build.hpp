#pragma once
// The installed build a launch goes by, reached from the install folder and judged as it was
// opened: the record "current.json", "versions", the build's folder and its executable must each
// belong to the player (this process's user) or to root, else the launch starts nothing and names
// the file. Only the install folder's own path is followed as a path (the player chose it, links on
// it included); below it the record is reached through a link only when the link is the player's
// too, "versions", the build's folder and the executable through none, one name at a time. The game
// is started the way it expects, by its path (argv[0] the path, which then names the judged file),
// except where a folder on the way is open to others and the executable is a native program (ELF)
// that nobody but the player and root may write: only there from the judged file itself, the one
// case where holding it guards what runs. A script or a program run through a registered loader is
// handed its own name and opens it again, and a file others may write is changed in place whatever
// is held. An open folder alone refuses nothing: a game drive without Unix modes shows every entry
// as the player's at 0777, and its games start by their paths.
#include <expected>
#include <filesystem>
#include <string>

#include "core/install/install.hpp"
#include "platform/unique_fd.hpp"

namespace sk {

using Path = std::filesystem::path;

// The install folder held, with the record read from it.
struct HeldRecord {
    UniqueFd install;
    Installed record;
};

// The record's executable as it is to be started: by its path, resolved, where nobody but the
// player and root can change any folder on the way, or where a descriptor would guard nothing (not
// a native program, or a file others may write); from the judged file itself, held in `file`, only
// for a native program nobody else may write below a folder open to others, so that nothing put in
// its place meanwhile is what runs.
struct HeldExecutable {
    Path path;      // the path to start (or, with `file`, the game's argv[0]), for the messages too
    UniqueFd file;  // the judged file, when it is started through its descriptor
};

// The error is the player's message: the record names another user's file, or "O jogo nao esta
// instalado. Atualize primeiro." when there is no record to read.
[[nodiscard]] std::expected<HeldRecord, std::string> hold_record(const Path& install_dir);

// The executable the record declares (the caller checked it does), through "versions" and the
// build's folder. The error names the file of another user, or is "Executavel do jogo nao
// encontrado: <path>" when the way to a regular file is missing or goes through a link (or the path
// no longer names the file judged), or says that the file cannot be started safely (a native
// program to start from the judged file, and no /proc).
[[nodiscard]] std::expected<HeldExecutable, std::string> hold_executable(const HeldRecord& held,
                                                                         const Path& install_dir);

}  // namespace sk
