#pragma once
// Streaming SHA-256 (OpenSSL EVP): feed bytes as they pass, read the digest at the end. Used for
// every installed file and every download, so a file is never read twice just to hash it. The
// digest of a whole file, open or by its path, for the checks that have no stream to ride on.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

struct evp_md_ctx_st;

namespace sk {

class Sha256 {
  public:
    using Digest = std::array<unsigned char, 32>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const unsigned char> bytes);
    void update(std::string_view bytes);
    // The digest of everything fed so far; the object starts over afterwards.
    Digest finish();
    // finish() as 64 lower-case hexadecimal characters.
    std::string finish_hex();

  private:
    evp_md_ctx_st* ctx_;
};

// The digest of one buffer, as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// The digest of an open file's bytes from its current position to its end, read in 64 KiB chunks.
[[nodiscard]] std::expected<std::string, std::error_code> sha256_fd(int fd);
// The digest of the file's bytes (links followed); a folder is EISDIR.
[[nodiscard]] std::expected<std::string, std::error_code> sha256_file(const std::filesystem::path& path);

// Two hexadecimal digests match when they have the same length and are equal after folding A-Z
// to lower case.
bool digest_matches(std::string_view a, std::string_view b);

}  // namespace sk
