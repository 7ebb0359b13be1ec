#pragma once
// Signatures made with the development release key, whose private half lives in tests/fixtures:
// for tests that hand the launcher a release of their own making.
#include <sodium.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/base/text.hpp"
#include "platform/files.hpp"

namespace sk::test {

// The Base64 Ed25519 signature of `bytes` with the development key.
inline std::string sign_dev(std::string_view bytes) {
    auto seed_text = read_file(std::filesystem::path(SK_FIXTURES_DIR) / "dev_release_key.seed");
    if (!seed_text) throw std::runtime_error(seed_text.error().message());
    std::string b64(trim(*seed_text));
    unsigned char seed[crypto_sign_SEEDBYTES], pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES],
        sig[crypto_sign_BYTES];
    size_t len = 0;
    if (sodium_init() < 0 || sodium_base642bin(seed, sizeof seed, b64.data(), b64.size(), nullptr, &len,
                                               nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("bad seed");
    crypto_sign_seed_keypair(pk, sk, seed);
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         sk);
    char out[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(out, sizeof out, sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);
    return out;
}

}  // namespace sk::test
