#pragma once
// The pieces a downloaded object passes through, one concern each, each a ByteSink handing the
// bytes to the next:
//
//   Meter (stop, rate, byte counter) -> DigestCheck -> SizeGuard -> PartFile
//
// and for an LZMA object, once its compressed ".part" is complete:
//
//   LzmaDecoder -> DigestCheck -> SizeGuard -> PartFile
//
// A piece's finish() settles the pieces after it first, so the end is told in this order: the
// file could not be closed, then the length is wrong, then the digest is.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/byte_sink.hpp"
#include "core/base/sha256.hpp"
#include "platform/unique_fd.hpp"

namespace sk {

// The file the bytes end in. Opened fresh (created or emptied) or to append after the bytes an
// earlier transfer left; every write reaches the file whole or fails with "{path}: {system text}".
class PartFile final : public ByteSink {
  public:
    struct Options {
        mode_t mode = 0644;
        bool sync = false;  // finish() flushes the data to the disk before closing
    };
    // The file at `path`.
    PartFile(std::filesystem::path path, Options options) : path_(std::move(path)), options_(options) {}
    // `name` inside the held folder `dir_fd` (open while this is used), never through a link:
    // opened fresh, whatever has the name (a link included) is removed and a new file made in its
    // place; appended to, only a regular file with no other name is. `path` names the file in
    // messages.
    PartFile(int dir_fd, std::string name, std::filesystem::path path, Options options)
        : path_(std::move(path)), options_(options), dir_fd_(dir_fd), name_(std::move(name)) {}

    // The file as an earlier look opened it (for reading and appending): open_append goes on
    // with this very file, whose length was measured through it.
    void keep(UniqueFd opened) { kept_ = std::move(opened); }

    [[nodiscard]] std::expected<void, std::string> open_fresh();
    // O_APPEND: whatever the position, the rest of the object goes after the bytes kept.
    [[nodiscard]] std::expected<void, std::string> open_append();
    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }

    [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes) override;
    // Closes now, so a delayed write error is seen.
    [[nodiscard]] std::expected<void, std::string> finish() override;

  private:
    bool held() const { return !name_.empty(); }

    std::filesystem::path path_;
    Options options_;
    int dir_fd_ = -1;
    std::string name_;
    UniqueFd kept_;
    UniqueFd fd_;
};

// Refuses bytes past `limit` before they reach the next piece; at the end, with a `short_text`,
// refuses a body that stopped before `limit`.
class SizeGuard final : public ByteSink {
  public:
    SizeGuard(ByteSink& next, uint64_t limit, std::string over_text,
              std::function<std::string(uint64_t have)> short_text = {})
        : next_(next), limit_(limit), over_text_(std::move(over_text)), short_text_(std::move(short_text)) {}

    // Bytes already in place (a resumed ".part") count toward the limit.
    void count_existing(uint64_t bytes) { count_ = bytes; }
    uint64_t count() const { return count_; }
    bool overflowed() const { return overflowed_; }
    bool came_short() const { return came_short_; }

    [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes) override;
    [[nodiscard]] std::expected<void, std::string> finish() override;

  private:
    ByteSink& next_;
    uint64_t limit_;
    std::string over_text_;
    std::function<std::string(uint64_t)> short_text_;
    uint64_t count_ = 0;
    bool overflowed_ = false;
    bool came_short_ = false;
};

// SHA-256 of everything that passes, compared with the expected digest at the end.
class DigestCheck final : public ByteSink {
  public:
    DigestCheck(ByteSink& next, std::string expected_hex, std::string mismatch_text)
        : next_(next), expected_(std::move(expected_hex)), mismatch_text_(std::move(mismatch_text)) {}

    // Hashes the first `len` bytes of an open file once (a resumed ".part"), without passing them on.
    [[nodiscard]] std::expected<void, std::string> absorb(int fd, uint64_t len,
                                                          const std::filesystem::path& path);
    // Compares a digest computed elsewhere (a ".part" complete from an earlier run).
    [[nodiscard]] std::expected<void, std::string> check(std::string_view digest_hex);
    bool mismatched() const { return mismatched_; }

    [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes) override;
    [[nodiscard]] std::expected<void, std::string> finish() override;

  private:
    ByteSink& next_;
    std::string expected_;
    std::string mismatch_text_;
    Sha256 hash_;
    bool mismatched_ = false;
};

// The transfer's pace and accounting: ends it with "cancelado" when `stop` is raised, adds every
// byte passed on to the run's counter, and holds the bytes of this transfer at `rate` bytes per
// second (0 = unlimited), sleeping in slices so a stop is still seen.
class Meter final : public ByteSink {
  public:
    Meter(ByteSink& next, const std::atomic<bool>& stop, uint64_t rate, std::atomic<uint64_t>& counter)
        : next_(next), stop_(stop), rate_(rate), counter_(counter) {}

    // The answer arrived: the rate's clock starts now.
    void start() { start_ = std::chrono::steady_clock::now(); }
    uint64_t received() const { return received_; }

    [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes) override;
    [[nodiscard]] std::expected<void, std::string> finish() override { return next_.finish(); }

  private:
    void throttle();

    ByteSink& next_;
    const std::atomic<bool>& stop_;
    uint64_t rate_;
    std::atomic<uint64_t>& counter_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    uint64_t received_ = 0;
};

// Decodes an LZMA-alone stream as its bytes arrive and passes the decoded bytes on. Bytes after
// the end of the stream are ignored. Every failure of the stream itself says the object is
// corrupt: "{label}: o arquivo compactado esta corrompido ({why}); foi descartado".
class LzmaDecoder final : public ByteSink {
  public:
    LzmaDecoder(ByteSink& next, std::string label);
    ~LzmaDecoder() override;
    LzmaDecoder(const LzmaDecoder&) = delete;
    LzmaDecoder& operator=(const LzmaDecoder&) = delete;

    // Readies the decoder: "{label}: extrator LZMA indisponivel ({why})" when it cannot be.
    [[nodiscard]] std::expected<void, std::string> init();
    // The object was found corrupt from outside (its bytes could not be read).
    [[nodiscard]] std::string corrupt(std::string_view why);
    bool found_corrupt() const { return corrupt_; }

    [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes) override;
    [[nodiscard]] std::expected<void, std::string> finish() override;

  private:
    [[nodiscard]] std::expected<void, std::string> decode(bool at_end);

    ByteSink& next_;
    std::string label_;
    struct Stream;
    std::unique_ptr<Stream> z_;
    std::vector<unsigned char> out_;
    bool ended_ = false;
    bool corrupt_ = false;
};

// The rate limit: how long to wait after `received` bytes when `elapsed` has passed since the
// answer arrived, at `rate` bytes per second. Zero when the clock has caught up.
std::chrono::nanoseconds rate_delay(uint64_t received, uint64_t rate, std::chrono::nanoseconds elapsed);

}  // namespace sk
