#pragma once
// Where bytes go as they arrive: a file, a check, a decoder, memory. A transfer is a chain of
// these, each one concern, each seeing the bytes once and passing them on to the next.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace sk {

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Takes the next bytes. An error ends the transfer; it is the text the player sees.
    [[nodiscard]] virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
    // Every byte is in: settles what only the end can tell (a close, a length, a digest). A piece
    // finishes the pieces after it before its own check, so the innermost failure is told first.
    [[nodiscard]] virtual std::expected<void, std::string> finish() = 0;
    // The answer announced its length before the first byte: a sink that keeps the bytes makes
    // room for them once instead of growing (and copying) as they come. Only a hint.
    virtual void expect(uint64_t /*bytes*/) {}
};

// Keeps the bytes in memory, up to a limit: past it the transfer ends with `too_large`.
class MemorySink final : public ByteSink {
  public:
    MemorySink(size_t limit, std::string too_large) : limit_(limit), too_large_(std::move(too_large)) {}

    [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes) override {
        if (body_.size() + bytes.size() > limit_) return std::unexpected(too_large_);
        body_.append(bytes);
        return {};
    }
    [[nodiscard]] std::expected<void, std::string> finish() override { return {}; }
    void expect(uint64_t bytes) override {
        if (bytes <= limit_) body_.reserve(bytes);
    }
    std::string& body() { return body_; }

  private:
    size_t limit_;
    std::string too_large_;
    std::string body_;
};

}  // namespace sk
