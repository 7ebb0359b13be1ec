#pragma once
// What both signature-check targets hold the check to: a failure is one of the four codes it names.
#include "core/runtime/authenticode.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace sk::fuzz {

inline void check_trust_answer(const std::expected<SignerNames, uint32_t>& answer) {
    if (answer) return;
    const uint32_t code = answer.error();
    check(code == kTrustNoSignature || code == kTrustBadDigest || code == kTrustUntrustedChain ||
              code == kTrustFailure,
          "the check answers a code outside the four it names");
}

}  // namespace sk::fuzz
