#pragma once
// Random bytes from the system's cryptographic source, and hexadecimal text.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace sk {

inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";

// libsodium set up once for the whole process. A library that cannot start leaves no safe random
// source and no signature check, so the process stops (see random_bytes).
void ensure_sodium();

// n bytes from the system's cryptographic source. A failure of that source is fatal: the process
// stops with "gerador de numeros aleatorios do sistema: ..." on stderr rather than hand out weak
// or partial random text.
std::string random_bytes(size_t n);

// 2n lower-case hexadecimal digits made from n random bytes; n = 0 draws nothing.
std::string random_hex(size_t n);

// Two characters per byte, high four bits first, from a 16-character digit table.
std::string hex_encode(std::span<const unsigned char> bytes, std::string_view digits = kLowerHexDigits);
std::string hex_encode(std::string_view bytes, std::string_view digits = kLowerHexDigits);

}  // namespace sk
