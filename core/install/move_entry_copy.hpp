#pragma once
// One entry of an install copied by a move across file systems: reached from the install folder
// held open, one name at a time and never through a link, and copied from what was opened, so the
// caller can judge that very file (its identity and owner) before a byte of it is copied.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace sk {

// The folder that holds an entry, held, and the entry's last name.
struct SourceEntry {
    UniqueFd parent;
    std::string name;
};

// The folder that holds `rel` ("/" between names) inside the held folder `source`, reached one
// name at a time, never through a link (ENOTDIR). A folder renamed aside and replaced since a
// listing is found as what is there now: the caller judges the entry it opens there.
[[nodiscard]] std::expected<SourceEntry, std::error_code> source_entry(int source, std::string_view rel);

// Copies the regular file open as `in` to `to` (a new file, never written through a link) in
// blocks of up to kMoveBlock, looking at `cancel` before each ("cancelado"); `progress` gets the
// bytes copied so far after each block. The copy gets the source's permission bits less the write
// bits of group and others, and is flushed before this returns. Anything but a regular file is
// refused (the system's text for ENOTSUP).
[[nodiscard]] std::expected<uint64_t, std::string> copy_open_file(
    const OpenedFile& in, const Path& to, const std::function<void(uint64_t)>& progress,
    const std::atomic<bool>& cancel);

// Recreates the link held as `link` (hold_file_in) at `to` with the same text, read from that very
// link; what it points to is never read. Answers the length of the text.
[[nodiscard]] std::expected<uint64_t, std::string> copy_held_link(const OpenedFile& link, const Path& to);

}  // namespace sk
