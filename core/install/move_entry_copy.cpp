/*
 * Reaches one entry of an install through held folders and copies what was opened. source_entry
 * holds each folder of a relative path in turn. copy_open_file copies an already opened regular
 * file block by block, with cancel and progress. copy_held_link recreates a link from its own
 * text. copy_file_with_progress opens a path without following links and hands the result to
 * copy_open_file.
 */
#include "core/install/move_entry_copy.hpp"

#include <cerrno>
#include <vector>

#include "core/install/folder_move.hpp"
#include "platform/held_folder.hpp"
#include "platform/syserr.hpp"

namespace sk {
namespace {

constexpr std::string_view kCopyCancelled = "cancelado";

}  // namespace

[[nodiscard]] std::expected<SourceEntry, std::error_code> source_entry(int source, std::string_view rel) {
    // Holds `source` afresh, so the entry owns its own descriptor and the caller's `source` stays
    // the caller's.
    auto at = hold_folder_in(source, ".");
    if (!at) return std::unexpected(at.error());
    SourceEntry entry{std::move(*at), {}};
    // Each name before a slash is held inside the previous folder and becomes the parent:
    // "a/b/c.txt" holds "a", then "b" inside it, and leaves the name "c.txt"; a `rel` without a
    // slash leaves `source` itself as the parent.
    for (size_t slash; (slash = rel.find('/')) != std::string_view::npos; rel.remove_prefix(slash + 1)) {
        auto next = hold_folder_in(entry.parent.get(), std::string(rel.substr(0, slash)).c_str());
        if (!next) return std::unexpected(next.error());
        entry.parent = std::move(*next);
    }
    entry.name = std::string(rel);
    return entry;
}

[[nodiscard]] std::expected<uint64_t, std::string> copy_open_file(
    const OpenedFile& in, const Path& to, const std::function<void(uint64_t)>& progress,
    const std::atomic<bool>& cancel) {
    auto failed = [](const std::error_code& ec) { return std::unexpected(sys_error_text(ec.value())); };
    if (!in.info.is_regular) return std::unexpected(sys_error_text(ENOTSUP));
    // Mode 0600 while the bytes go in; the final permission bits are set only after the last
    // block.
    auto out = create_for_writing(to, 0600, false);
    if (!out) return failed(out.error());

    std::vector<char> buffer(kMoveBlock);
    uint64_t copied = 0;
    for (;;) {
        // Looked at before every read, so a cancel takes effect after at most one more block.
        if (cancel.load()) return std::unexpected(std::string(kCopyCancelled));
        auto n = read_some(in.fd.get(), buffer.data(), buffer.size());
        if (!n) return failed(n.error());
        // A read of zero bytes is the end of the file; an empty source still gets its mode set and
        // is flushed, and answers 0.
        if (*n == 0) break;
        if (auto w = write_all(out->get(), buffer.data(), *n); !w) return failed(w.error());
        copied += *n;
        if (progress) progress(copied);
    }
    // The source's permissions, except that nobody else may write the copy.
    if (auto moded = set_fd_mode(out->get(), in.info.mode & 0777 & kNoOthersWrite); !moded)
        return failed(moded.error());
    // Flushed before closing, so the copy is on disk before its byte count is answered.
    if (auto flushed = flush_file(out->get()); !flushed) return failed(flushed.error());
    if (auto closed = out->close(); !closed) return failed(closed.error());
    return copied;
}

[[nodiscard]] std::expected<uint64_t, std::string> copy_held_link(const OpenedFile& link, const Path& to) {
    auto text = held_link_text(link.fd.get());
    if (!text) return std::unexpected(sys_error_text(text.error().value()));
    if (auto made = make_link(*text, to); !made) return std::unexpected(sys_error_text(made.error().value()));
    // The length of the link text stands as the bytes copied.
    return text->size();
}

[[nodiscard]] std::expected<uint64_t, std::string> copy_file_with_progress(
    const Path& from, const Path& to, const std::function<void(uint64_t)>& progress,
    const std::atomic<bool>& cancel) {
    // O_NONBLOCK: opening a pipe must not wait for a writer; it is refused by copy_open_file.
    auto in = open_for_reading(from, OpenOptions{.no_links = true, .no_wait = true});
    if (!in) return std::unexpected(sys_error_text(in.error().value()));
    return copy_open_file(*in, to, progress, cancel);
}

}  // namespace sk
