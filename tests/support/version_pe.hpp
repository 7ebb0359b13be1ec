#pragma once
// A minimal 64-bit PE image whose only section holds a version resource, for the runtime check's
// tests and for the tests that need a runtime "installed" in a Wine prefix.
#include <cstdint>
#include <string>

#include "core/play/pe_version.hpp"

namespace sk::test {

// The image, with knobs to damage it.
struct PeShape {
    FileVersion version{14, 50, 35719, 0};
    uint32_t signature = 0xFEEF04BD;
    uint16_t value_length = 52;
    bool with_resource = true;
    uint32_t data_size_override = 0;  // 0: the block's real size
};

inline void put16(std::string& s, size_t at, uint32_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, size_t at, uint32_t v) {
    put16(s, at, v & 0xFFFF);
    put16(s, at + 2, v >> 16);
}

inline std::string build_pe(const PeShape& shape = {}) {
    constexpr size_t pe = 0x40, opt = pe + 24, sections = opt + 240, rsrc = 0x200;
    constexpr uint32_t rva = 0x1000;
    std::string img(rsrc + 0x100, '\0');
    img[0] = 'M', img[1] = 'Z';
    put32(img, 0x3C, pe);
    img.replace(pe, 4, std::string("PE\0\0", 4));
    put16(img, pe + 4, 0x8664);
    put16(img, pe + 6, 1);     // one section
    put16(img, pe + 20, 240);  // optional header size
    put16(img, opt, 0x20b);
    put32(img, opt + 108, 16);
    if (shape.with_resource) put32(img, opt + 112 + 16, rva), put32(img, opt + 112 + 20, 0x100);
    img.replace(sections, 5, ".rsrc");
    put32(img, sections + 8, 0x100);
    put32(img, sections + 12, rva);
    put32(img, sections + 16, 0x100);
    put32(img, sections + 20, rsrc);
    // type 16 -> name 1 -> language 0x409 -> data entry -> VS_VERSIONINFO
    auto dir = [&](size_t at, uint32_t id, uint32_t target) {
        put16(img, rsrc + at + 14, 1);
        put32(img, rsrc + at + 16, id);
        put32(img, rsrc + at + 20, target);
    };
    dir(0x00, 16, 0x80000000u | 0x18);
    dir(0x18, 1, 0x80000000u | 0x30);
    dir(0x30, 0x409, 0x48);
    constexpr size_t block = 0x58;
    const size_t block_size = 40 + 52;
    put32(img, rsrc + 0x48, rva + block);
    put32(img, rsrc + 0x4C, shape.data_size_override ? shape.data_size_override : block_size);
    size_t b = rsrc + block;
    put16(img, b, block_size);
    put16(img, b + 2, shape.value_length);
    std::u16string key = u"VS_VERSION_INFO";
    for (size_t i = 0; i < key.size(); ++i) put16(img, b + 6 + 2 * i, key[i]);
    put32(img, b + 40, shape.signature);
    put32(img, b + 44, 0x10000);
    put32(img, b + 48, (uint32_t{shape.version.major} << 16) | shape.version.minor);
    put32(img, b + 52, (uint32_t{shape.version.build} << 16) | shape.version.revision);
    return img;
}

}  // namespace sk::test
