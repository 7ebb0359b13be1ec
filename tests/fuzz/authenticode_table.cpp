// The runtime installer's signature check with the fuzzed bytes as the certificate table of a
// fixed image (the signed seed without its table): the image's digest is the one its own
// signature names, so a table close to the real one reaches the signature and chain checks.
// Whatever the table, the answer is the signer's names or one of the four trust codes.
#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/authenticode.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/fuzz/trust_answer.hpp"

namespace sk::fuzz::authenticode_table {
namespace {

struct Base {
    std::string image;       // the signed seed cut where its certificate table started
    size_t table_entry = 0;  // where the security directory entry (offset, size) sits
    std::vector<std::string> roots;
};

uint32_t le32(std::string_view s, size_t at) {
    check(at + 4 <= s.size(), "the signed seed is too short");
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

const Base& base() {
    static const Base b = [] {
        Base out;
        out.image = read_bytes(Path(SK_FUZZ_DIR) / "seeds" / "authenticode_image" / "signed_ms.exe");
        const size_t pe = le32(out.image, 0x3C);
        const size_t optional_header = pe + 24;
        const bool pe32_plus = (le32(out.image, optional_header) & 0xFFFF) == 0x20b;
        out.table_entry = optional_header + (pe32_plus ? 112 : 96) + 4 * 8;
        const uint32_t table_at = le32(out.image, out.table_entry);
        check(table_at > 0 && table_at <= out.image.size(), "the signed seed has no certificate table");
        out.image.resize(table_at);
        out.roots = {read_bytes(Path(SK_FUZZ_DIR) / "authenticode_root.pem")};
        return out;
    }();
    return b;
}

}  // namespace

void init() {
    (void)base();
}

int run(const uint8_t* data, size_t size) {
    const Base& b = base();
    std::string image = b.image;
    image.append(as_text(data, size));
    put32(image, b.table_entry + 4, static_cast<uint32_t>(size));
    auto answer = verify_authenticode(memory_file(image), b.roots);
    check_trust_answer(answer);
    return 0;
}

}  // namespace sk::fuzz::authenticode_table
