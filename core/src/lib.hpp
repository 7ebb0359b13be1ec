#pragma once
// Helpers shared by the whole core: dotted versions, the game build's version file, the
// game-running check, and saturating sums. None keeps state or takes a lock.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "random.hpp"

namespace sk {

using Path = std::filesystem::path;

// One number per "."-separated part; a part that is not an optional "+" and 1+ digits fitting 64
// bits counts as 0. Never empty: "" gives {0}.
std::vector<uint64_t> version_parts(std::string_view text);

// An optional "+", then ASCII digits only, the value fitting the type; none otherwise.
std::optional<uint64_t> parse_decimal_u64(std::string_view s);
std::optional<uint32_t> parse_decimal_u32(std::string_view s);

// Number by number, the shorter padded with zeros: 1.2 == 1.2.0, 1.10 > 1.9.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// 2 to 4 parts of 1 to 5 ASCII digits each, nothing else.
bool is_version(std::string_view text);

// The next entry of a folder listing that is a folder (links followed), or none at the end.
// Entries that cannot be read are passed over.
std::optional<std::filesystem::directory_entry> next_subdir(std::filesystem::directory_iterator& it);

// The version a game build carries: "<sub-folder>/Content/SKData/build_version.json" beside the
// executable, sub-folders in byte order of their names; the first whose "version" is a string
// with exactly three version parts wins, as stored.
std::optional<std::string> read_build_version(const Path& exe);

// The id of the running game named by "game.pid" in the data folder, or none. A file that cannot
// be read or parsed is left alone; one that names an ended (or zombie) process is deleted.
std::optional<uint32_t> running_game_pid(const Path& data_dir);

// Whether a process id names a live process: 1..INT32_MAX only (0 and larger values never reach
// the system), "/proc/<pid>/stat" readable and its state neither Z (zombie) nor X (dead).
bool process_alive(uint64_t pid);

// a + b, or UINT64_MAX when the sum does not fit: byte totals from a manifest never wrap.
constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace sk
