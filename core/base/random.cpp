/*
 * Starts libsodium once per process, draws random bytes through it, and turns bytes into
 * hexadecimal text.
 */
#include "core/base/random.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/syserr.hpp"

namespace sk {

void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        // errno is cleared first, so a leftover value is not blamed on sodium_init. Without a
        // reason, the library's own failure text is printed.
        errno = 0;
        if (sodium_init() < 0) {
            int err = errno;
            std::fprintf(stderr, "gerador de numeros aleatorios do sistema: %s\n",
                         err != 0 ? sys_error_text(err).c_str() : "libsodium nao iniciou");
            std::abort();
        }
    });
}

std::string random_bytes(size_t n) {
    std::string out(n, '\0');
    // Zero bytes need no randomness, so libsodium is not started for them.
    if (n == 0) return out;
    ensure_sodium();
    // randombytes_buf draws from getrandom(2); libsodium aborts itself when the source fails.
    randombytes_buf(out.data(), out.size());
    return out;
}

std::string random_hex(size_t n) {
    return hex_encode(random_bytes(n));
}

// `digits` must hold at least 16 characters. For example, byte 0x3c gives "3c" with the default
// table.
std::string hex_encode(std::span<const unsigned char> bytes, std::string_view digits) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

std::string hex_encode(std::string_view bytes, std::string_view digits) {
    // The bytes are viewed as unsigned char, so values of 0x80 and above index entries 8–15 of the
    // table rather than going negative.
    return hex_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), digits);
}

}  // namespace sk
