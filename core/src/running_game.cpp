/*
 * Decides whether a process id is live from its "/proc/<pid>/stat" line. It uses that check to
 * validate the pid stored in the data folder's game.pid, and deletes the file when its process is
 * gone.
 */
#include "running_game.hpp"

#include <climits>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/fileio.hpp"
#include "text.hpp"
#include "version.hpp"

namespace sk {

bool process_alive(uint64_t pid) {
    // 0 and values above INT32_MAX are refused before any file is read.
    if (pid < 1 || pid > static_cast<uint64_t>(INT32_MAX)) return false;
    auto stat = read_file(fmt::format("/proc/{}/stat", pid), 1 << 16);
    if (!stat) return false;
    // "pid (comm) S ...": the name may hold ")" itself, so the state follows the last one.
    size_t close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) return false;
    char state = (*stat)[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

std::optional<uint32_t> running_game_pid(const Path& data_dir) {
    Path file = data_dir / "game.pid";
    auto bytes = read_file(file, 1 << 16);
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    auto pid = parse_decimal_u32(trim(*bytes));
    if (!pid) return std::nullopt;
    if (process_alive(*pid)) return *pid;
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return std::nullopt;
}

}  // namespace sk
