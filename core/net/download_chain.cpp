/*
 * Implements the pieces of a download's byte chain. Each piece is a ByteSink that does its one
 * check or change and hands the bytes on to the `next_` it was built with. Writes flow down to
 * PartFile, and each finish() settles next_ before the piece's own end check. PartFile must be
 * opened, fresh or to append, before bytes arrive, and LzmaDecoder must be init()ed before its
 * first write. Meter holds the run's stop flag and byte counter by reference, so they are shared
 * with whoever made it.
 */
#include "core/net/download_chain.hpp"

#include <lzma.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "core/base/saturating.hpp"
#include "platform/held_folder.hpp"
#include "platform/syserr.hpp"

namespace sk {
namespace {

constexpr size_t kPrefixChunk = 64 * 1024;  // one read of a resumed ".part"'s prefix
constexpr size_t kLzmaChunk = 256 * 1024;   // decoder output chunk
// The decoder's memory cap, 1 GiB; a stream needing more fails as "memory limit reached".
constexpr uint64_t kLzmaMemLimit = 1ull << 30;
// The longest single sleep in throttle, so a raised stop is seen within about half a second.
constexpr auto kRateSlice = std::chrono::milliseconds(500);

std::string lzma_text(lzma_ret ret) {
    switch (ret) {
        case LZMA_DATA_ERROR:
            return "lzma data error";
        case LZMA_OPTIONS_ERROR:
            return "invalid options";
        case LZMA_FORMAT_ERROR:
            return "stream/file format not recognized";
        case LZMA_MEMLIMIT_ERROR:
            return "memory limit reached";
        case LZMA_MEM_ERROR:
            return "can't allocate memory";
        case LZMA_NO_CHECK:
            return "no integrity check was available";
        case LZMA_UNSUPPORTED_CHECK:
            return "liblzma not built with check support";
        case LZMA_BUF_ERROR:
            return "premature eof";
        default:
            return "liblzma internal error";
    }
}

}  // namespace

// --- PartFile ---

[[nodiscard]] std::expected<void, std::string> PartFile::open_fresh() {
    // Both handles are dropped: a kept file belongs to the bytes a fresh start discards.
    fd_.reset();
    kept_.reset();
    if (!held()) {
        auto fd = create_for_writing(path_, options_.mode, true);
        if (!fd) return std::unexpected(path_error(path_, fd.error()));
        fd_ = std::move(*fd);
        return {};
    }
    // Whatever had the name (the bytes of an earlier transfer, a link) is replaced by a new file.
    auto fd = create_fresh_in(dir_fd_, name_, options_.mode);
    if (!fd) return std::unexpected(path_error(path_, fd.error()));
    fd_ = std::move(*fd);
    return {};
}

[[nodiscard]] std::expected<void, std::string> PartFile::open_append() {
    fd_.reset();
    // The kept handle is the very file whose length was measured, so the name is not opened again.
    if (kept_) {
        fd_ = std::move(kept_);
        return {};
    }
    if (!held()) {
        auto fd = open_for_append(path_);
        if (!fd) return std::unexpected(path_error(path_, fd.error()));
        fd_ = std::move(*fd);
        return {};
    }
    auto opened = open_for_append_in(dir_fd_, name_);
    if (!opened) return std::unexpected(path_error(path_, opened.error()));
    // In a held folder only a regular file with a single name is appended to; anything else fails
    // as EINVAL.
    if (!opened->info.is_regular || opened->info.links != 1)
        return std::unexpected(path_error(path_, EINVAL));
    fd_ = std::move(opened->fd);
    return {};
}

[[nodiscard]] std::expected<void, std::string> PartFile::write(std::string_view bytes) {
    if (auto w = write_all(fd_.get(), bytes.data(), bytes.size()); !w)
        return std::unexpected(path_error(path_, w.error()));
    return {};
}

[[nodiscard]] std::expected<void, std::string> PartFile::finish() {
    // Nothing open, because the file was never opened or was already finished, counts as success.
    if (!fd_) return {};
    if (options_.sync) {
        if (auto f = flush_file(fd_.get()); !f) return std::unexpected(path_error(path_, f.error()));
    }
    if (auto c = fd_.close(); !c) return std::unexpected(path_error(path_, c.error()));
    return {};
}

// --- SizeGuard ---

[[nodiscard]] std::expected<void, std::string> SizeGuard::write(std::string_view bytes) {
    // saturating_add keeps the sum from wrapping. With limit 100 and 90 counted, a 20-byte write
    // is refused whole and none of it reaches the next piece.
    if (saturating_add(count_, bytes.size()) > limit_) {
        overflowed_ = true;
        return std::unexpected(over_text_);
    }
    if (auto w = next_.write(bytes); !w) return w;
    // Counted only after the next piece took the bytes, so count() is what was passed on.
    count_ += bytes.size();
    return {};
}

[[nodiscard]] std::expected<void, std::string> SizeGuard::finish() {
    if (auto f = next_.finish(); !f) return f;
    // With limit 100 and 60 counted, the error is short_text_(60); without a short_text_ a short
    // body passes.
    if (short_text_ && count_ != limit_) {
        came_short_ = true;
        return std::unexpected(short_text_(count_));
    }
    return {};
}

// --- DigestCheck ---

[[nodiscard]] std::expected<void, std::string> DigestCheck::absorb(int fd, uint64_t len,
                                                                   const std::filesystem::path& path) {
    std::vector<char> buf(kPrefixChunk);
    for (uint64_t at = 0; at < len;) {
        // Reads at offset `at`, not at the descriptor's position; a file shorter than `len` ends
        // at the zero read with what was read hashed.
        auto n = read_some_at(fd, buf.data(), std::min<uint64_t>(len - at, buf.size()), at);
        if (!n) return std::unexpected(path_error(path, n.error()));
        if (*n == 0) break;
        hash_.update(std::string_view(buf.data(), *n));
        at += *n;
    }
    return {};
}

[[nodiscard]] std::expected<void, std::string> DigestCheck::check(std::string_view digest_hex) {
    if (digest_matches(digest_hex, expected_)) return {};
    mismatched_ = true;
    return std::unexpected(mismatch_text_);
}

[[nodiscard]] std::expected<void, std::string> DigestCheck::write(std::string_view bytes) {
    if (auto w = next_.write(bytes); !w) return w;
    // Hashed only after the next piece accepted the bytes, so the digest covers exactly what was
    // passed on.
    hash_.update(bytes);
    return {};
}

[[nodiscard]] std::expected<void, std::string> DigestCheck::finish() {
    if (auto f = next_.finish(); !f) return f;
    return check(hash_.finish_hex());
}

// --- Meter ---

[[nodiscard]] std::expected<void, std::string> Meter::write(std::string_view bytes) {
    // A raised stop ends the transfer at the next chunk, before that chunk is passed on.
    if (stop_.load()) return std::unexpected("cancelado");
    if (auto w = next_.write(bytes); !w) return w;
    received_ += bytes.size();
    counter_.fetch_add(bytes.size());
    throttle();
    return {};
}

// Sleeps in slices until the clock has caught up with the bytes received, or a stop is raised.
void Meter::throttle() {
    if (rate_ == 0) return;
    for (;;) {
        // Recomputed after each slice, since time already slept shortens the wait.
        auto wait = rate_delay(received_, rate_, std::chrono::steady_clock::now() - start_);
        if (wait.count() <= 0 || stop_.load()) return;
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(wait, kRateSlice));
    }
}

std::chrono::nanoseconds rate_delay(uint64_t received, uint64_t rate, std::chrono::nanoseconds elapsed) {
    if (rate == 0) return std::chrono::nanoseconds(0);
    // For example, 3,000,000 bytes at 1,000,000 per second should take 3 s, so after 2 s the wait
    // is 1 s, slept as two 500 ms slices.
    double target_s = static_cast<double>(received) / static_cast<double>(rate);
    double elapsed_s = std::chrono::duration<double>(elapsed).count();
    if (target_s <= elapsed_s) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(static_cast<int64_t>((target_s - elapsed_s) * 1e9));
}

// --- LzmaDecoder ---

struct LzmaDecoder::Stream {
    lzma_stream s = LZMA_STREAM_INIT;
    ~Stream() { lzma_end(&s); }
};

LzmaDecoder::LzmaDecoder(ByteSink& next, std::string label)
    : next_(next), label_(std::move(label)), z_(std::make_unique<Stream>()), out_(kLzmaChunk) {}

LzmaDecoder::~LzmaDecoder() = default;

[[nodiscard]] std::expected<void, std::string> LzmaDecoder::init() {
    // Must succeed before the first write.
    if (lzma_ret ret = lzma_alone_decoder(&z_->s, kLzmaMemLimit); ret != LZMA_OK)
        return std::unexpected(fmt::format("{}: extrator LZMA indisponivel ({})", label_, lzma_text(ret)));
    return {};
}

std::string LzmaDecoder::corrupt(std::string_view why) {
    corrupt_ = true;
    return fmt::format("{}: o arquivo compactado esta corrompido ({}); foi descartado", label_, why);
}

[[nodiscard]] std::expected<void, std::string> LzmaDecoder::write(std::string_view bytes) {
    if (ended_) return {};
    // decode returns only with avail_in at 0, on a failure or at the stream's end, so no pointer
    // into `bytes` is used after this call.
    z_->s.next_in = reinterpret_cast<const uint8_t*>(bytes.data());
    z_->s.avail_in = bytes.size();
    return decode(false);
}

[[nodiscard]] std::expected<void, std::string> LzmaDecoder::finish() {
    if (!ended_) {
        // LZMA_FINISH with no input lets the decoder flush its last output and confirm the end.
        z_->s.next_in = nullptr;
        z_->s.avail_in = 0;
        if (auto d = decode(true); !d) return d;
    }
    return next_.finish();
}

// Runs the decoder over the input it holds, one output chunk at a time, until it needs more
// input (`at_end`: until the stream ends, which it must).
[[nodiscard]] std::expected<void, std::string> LzmaDecoder::decode(bool at_end) {
    lzma_stream& s = z_->s;
    for (;;) {
        s.next_out = out_.data();
        s.avail_out = out_.size();
        const size_t in_before = s.avail_in;
        const lzma_ret ret = lzma_code(&s, at_end ? LZMA_FINISH : LZMA_RUN);
        const size_t produced = out_.size() - s.avail_out;
        if (ret != LZMA_OK && ret != LZMA_STREAM_END) return std::unexpected(corrupt(lzma_text(ret)));
        if (produced > 0) {
            if (auto w = next_.write(std::string_view(reinterpret_cast<const char*>(out_.data()), produced));
                !w)
                return w;
        }
        if (ret == LZMA_STREAM_END) {
            ended_ = true;
            // Input after the end is dropped, as write drops later bytes.
            s.avail_in = 0;
            return {};
        }
        if (produced == 0) {
            if (at_end) return std::unexpected(corrupt("premature eof"));
            if (s.avail_in == 0) return {};
            // Input remained, none was taken and nothing was produced, so looping again would make
            // no progress.
            if (s.avail_in == in_before) return std::unexpected(corrupt("corrupt xz stream"));
        } else if (!at_end && s.avail_in == 0 && s.avail_out > 0) {
            return {};
        }
    }
}

}  // namespace sk
