#include "core/install/running_game.hpp"

#include <climits>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/base/version.hpp"
#include "platform/files.hpp"
#include "platform/proc_stat.hpp"

namespace sk {

bool process_alive(uint64_t pid) {
    // Z: ended but not yet collected; X: dead.
    auto stat = read_proc_stat(pid);
    return stat && stat->state != 'Z' && stat->state != 'X' && stat->state != 'x';
}

[[nodiscard]] std::optional<uint32_t> running_game_pid(const Path& data_dir) {
    Path file = data_dir / "game.pid";
    // Only the player's own file (or root's) names the player's game, judged on the file as
    // opened; a link is not followed. Another user's file names whatever process they chose: it
    // counts as no file, is left where it is, and the next launch puts its own in its place.
    auto bytes = read_file(file, ReadOptions{.max_bytes = 1 << 16, .no_links = true, .only_ours = true});
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    auto pid = parse_decimal_u32(trim(*bytes));
    if (!pid) return std::nullopt;
    if (process_alive(*pid)) return *pid;
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return std::nullopt;
}

}  // namespace sk
