#pragma once
// The installed build a launch goes by, reached from the install folder and judged as it was
// opened: the record "current.json", "versions", the build's folder and its executable must each
// belong to the player (this process's user) or to root, else the launch starts nothing and names
// the file. Only the install folder's own path is followed as a path (the player chose it, links on
// it included); below it the record is reached through a link only when the link is the player's
// too, "versions", the build's folder and the executable through none, one name at a time, and the
// executable is held open to be started from that very file. An open folder alone
// refuses nothing: a game drive without Unix modes shows every entry as the player's at 0777, and
// its games start.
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

// The record's executable held (O_PATH), and its path for the messages and the game's argv[0].
struct HeldExecutable {
    Path path;
    UniqueFd file;
};

// The error is the player's message: the record names another user's file, or "O jogo nao esta
// instalado. Atualize primeiro." when there is no record to read.
[[nodiscard]] std::expected<HeldRecord, std::string> hold_record(const Path& install_dir);

// The executable the record declares (the caller checked it does), through "versions" and the
// build's folder. The error names the file of another user, or is "Executavel do jogo nao
// encontrado: <path>" when the way to a regular file is missing or goes through a link.
[[nodiscard]] std::expected<HeldExecutable, std::string> hold_executable(const HeldRecord& held,
                                                                         const Path& install_dir);

}  // namespace sk
