/*
 * Each Sha256 owns one OpenSSL EVP context: the constructor allocates and initialises it, update
 * feeds bytes, and finish reads the 32-byte digest and re-initialises the same context for the
 * next message. sha256_hex, sha256_fd and sha256_file run that cycle over a buffer, over an open
 * descriptor read to its end, and over a path. EVP failures print a message and abort; only open
 * and read failures come back as error codes.
 */
#include "core/base/sha256.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/base/random.hpp"
#include "core/base/text.hpp"
#include "platform/files.hpp"

namespace sk {
namespace {

// EVP fails only when memory or the digest itself is missing; nothing useful can go on then.
[[noreturn]] void evp_failed(const char* what) {
    std::fprintf(stderr, "SHA-256: %s falhou\n", what);
    std::abort();
}

void init(EVP_MD_CTX* ctx) {
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) evp_failed("EVP_DigestInit_ex");
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) evp_failed("EVP_MD_CTX_new");
    init(ctx_);
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_);
}

void Sha256::update(std::span<const unsigned char> bytes) {
    // Empty input skips EVP, so a span with no data pointer never reaches it.
    if (!bytes.empty() && EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1)
        evp_failed("EVP_DigestUpdate");
}

void Sha256::update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

Sha256::Digest Sha256::finish() {
    Digest out{};
    unsigned int len = 0;
    // A length other than 32 counts as failure, since out would then be only partly filled.
    if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size())
        evp_failed("EVP_DigestFinal_ex");
    init(ctx_);
    return out;
}

std::string Sha256::finish_hex() {
    auto d = finish();
    return hex_encode(std::span<const unsigned char>(d));
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish_hex();
}

bool digest_matches(std::string_view a, std::string_view b) {
    return equals_ignore_ascii_case(a, b);
}

[[nodiscard]] std::expected<std::string, std::error_code> sha256_fd(int fd) {
    Sha256 h;
    std::array<unsigned char, 65536> buf;
    for (;;) {
        auto n = read_some(fd, buf.data(), buf.size());
        // A read error returns at once and drops the partial digest; a zero-byte read marks the
        // end of the file.
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        h.update(std::span<const unsigned char>(buf.data(), *n));
    }
    return h.finish_hex();
}

[[nodiscard]] std::expected<std::string, std::error_code> sha256_file(const std::filesystem::path& path) {
    auto f = open_for_reading(path, OpenOptions{});
    if (!f) return std::unexpected(f.error());
    if (f->info.is_dir) return std::unexpected(std::error_code(EISDIR, std::system_category()));
    return sha256_fd(f->fd.get());
}

}  // namespace sk
