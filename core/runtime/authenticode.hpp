#pragma once
// Authenticode: the signature a Windows executable carries in its certificate table, checked here
// without Windows. The file is read through an open descriptor, so what is checked is exactly what
// that descriptor shows; the caller keeps it open for as long as the checked bytes must stay
// the ones that are used.
//
// Every failure answers one of the result codes Windows' own trust check gives for the same
// fault, so the messages the player sees read the same on both systems. Nothing here fails open:
// a file that cannot be parsed is a failure, never "unsigned but fine".
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace sk {

// TRUST_E_NOSIGNATURE: no certificate table, or no signed-data entry in it.
inline constexpr uint32_t kTrustNoSignature = 0x800b0100;
// TRUST_E_BAD_DIGEST: the file's digest or the signature over it does not match.
inline constexpr uint32_t kTrustBadDigest = 0x80096010;
// CERT_E_CHAINING: the signer's certificate does not lead to a trusted root.
inline constexpr uint32_t kTrustUntrustedChain = 0x800b010a;
// TRUST_E_FAIL: anything else (a damaged image, a malformed signature, a bad certificate).
inline constexpr uint32_t kTrustFailure = 0x800b0004;

// The names the signer's certificates carry, as Windows shows them: the display name is the
// certificate's common name, else its organisational unit, organisation or e-mail address.
struct SignerNames {
    std::string leaf_name;  // the signing certificate's display name
    std::string leaf_org;   // its organisation ("O"), empty when it has none
    std::string root_name;  // the display name of the trusted root the chain ends at
};

// Checks the image behind `fd`: the certificate table, the signed data in it, the image digest
// against the one that was signed, the signature, and the chain from the signer up to one of the
// roots in `trusted_roots_pem` (PEM texts; any number of certificates each). Validity periods are
// not judged and nothing is asked about revocation.
[[nodiscard]] std::expected<SignerNames, uint32_t> verify_authenticode(
    int fd, std::span<const std::string> trusted_roots_pem);

// The roots this build trusts for the runtime installer, as configured when it was built (PEM,
// possibly empty: then every installer is refused).
std::string_view compiled_vc_trust_roots();

}  // namespace sk
