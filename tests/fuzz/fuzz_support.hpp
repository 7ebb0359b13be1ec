#pragma once
// What the fuzz targets share: a broken promise stops the run (libFuzzer keeps the input), a
// private scratch folder for the readers that take a path, and the development release key's
// signature, so a fuzzed manifest reaches the checks behind the signature.
#include <sodium.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace sk::fuzz {

using Path = std::filesystem::path;

// Ends the run when `ok` is false: the code under test broke a promise for this input.
inline void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline std::string read_bytes(const Path& path) {
    std::ifstream in(path, std::ios::binary);
    check(in.good(), "a file of the fuzz target's own cannot be read");
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_bytes(const Path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    check(out.good(), "a scratch file cannot be written");
}

// A folder of this process's own under the temporary folder ($TMPDIR), made on first use and
// removed when the process ends normally.
inline const Path& scratch() {
    struct Folder {
        Path path;
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder = [] {
        std::string name = (std::filesystem::temp_directory_path() / "sk-fuzz-XXXXXX").string();
        check(::mkdtemp(name.data()) != nullptr, "no scratch folder");
        return Folder{name};
    }();
    return folder.path;
}

// A file in memory holding exactly `bytes`, for the readers that take a descriptor. The one
// descriptor of the process is rewritten for each input.
inline int memory_file(std::string_view bytes) {
    static const int fd = ::memfd_create("sk-fuzz", MFD_CLOEXEC);
    check(fd >= 0, "no memory file");
    check(::ftruncate(fd, 0) == 0, "a memory file cannot be emptied");
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        check(n > 0, "a memory file cannot be written");
        done += static_cast<size_t>(n);
    }
    return fd;
}

// The Base64 signature of `text` by the development release key (its seed is in the fixtures).
inline std::string dev_signature(std::string_view text) {
    struct Key {
        unsigned char secret[crypto_sign_SECRETKEYBYTES];
    };
    static const Key key = [] {
        check(sodium_init() >= 0, "libsodium does not start");
        std::string b64 = read_bytes(Path(SK_FIXTURES_DIR) / "dev_release_key.seed");
        while (!b64.empty() && (b64.back() == '\n' || b64.back() == '\r')) b64.pop_back();
        unsigned char seed[crypto_sign_SEEDBYTES];
        size_t len = 0;
        check(sodium_base642bin(seed, sizeof seed, b64.data(), b64.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL) == 0 &&
                  len == sizeof seed,
              "the development seed does not read");
        Key k;
        unsigned char pub[crypto_sign_PUBLICKEYBYTES];
        crypto_sign_seed_keypair(pub, k.secret, seed);
        return k;
    }();
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         key.secret);
    char out[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(out, sizeof out, sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);
    return out;
}

}  // namespace sk::fuzz
