#pragma once
// Bytes that look random but come back the same for the same seed: file contents whose every
// byte matters, so a wrong offset or a stale piece shows in a comparison.
#include <cstddef>
#include <cstdint>
#include <string>

namespace sk::test {

inline std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

}  // namespace sk::test
