#pragma once
// Sums that stop at the type's largest value instead of wrapping.
#include <cstdint>

namespace sk {

// a + b, or UINT64_MAX when the sum does not fit: byte totals from a manifest never wrap.
constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace sk
