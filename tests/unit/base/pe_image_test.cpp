/*
 * Tests PeImage's bounds-checked reads and the PE header walk built on them, using a small 64-bit
 * image from build_pe and copies with one field edited or the bytes cut short. read_pe_headers
 * locates the optional header, the section table and the data directories. pe_directory and
 * pe_file_offset then use those results. Offsets follow the PE layout: the PE signature at 0x40,
 * then a 20-byte file header, then the optional header.
 */
#include "core/base/pe_image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "tests/support/version_pe.hpp"

namespace sk {
namespace {

using test::build_pe;
using test::put16;
using test::put32;

// Where build_pe puts things: a 64-bit optional header of 240 bytes with 16 directory entries,
// one section mapping address 0x1000 to file offset 0x200 for 0x100 bytes.
constexpr uint64_t kOptional = 0x40 + 24;
// In a 64-bit optional header the directory count sits at offset 108 and the table starts at 112.
// Each entry is 8 bytes, an address and then a size, so entry 2 starts at kDirectories + 16.
constexpr uint64_t kDirectories = kOptional + 112;
constexpr uint64_t kSections = kOptional + 240;

// Returns build_pe's image after `edit` has changed it in place.
std::string edited(const std::function<void(std::string&)>& edit) {
    std::string s = build_pe();
    edit(s);
    return s;
}

TEST(PeImage, ReadsRefuseEveryRangePastTheEnd) {
    const std::string bytes = "\x01\x02\x03\x04\x05";
    const PeImage image = PeImage::of_bytes(bytes);
    // With kFar or a size_t maximum, offset + n overflows. Such reads must be refused rather than
    // wrap: kFar - 1 + 2 would wrap to offset 0.
    constexpr uint64_t kFar = std::numeric_limits<uint64_t>::max();
    // A zero-length read is allowed at the very end (offset 5 of 5 bytes) but not one byte past
    // it.
    const struct {
        uint64_t offset;
        size_t n;
        bool ok;
    } cases[] = {
        {0, 5, true},         {3, 2, true},  {5, 0, true},     {4, 2, false},
        {5, 1, false},        {6, 0, false}, {kFar, 1, false}, {1, std::numeric_limits<size_t>::max(), false},
        {kFar - 1, 2, false},
    };
    for (const auto& c : cases) {
        // Every range that may be read fits in `out`; the others must be refused before a byte moves.
        unsigned char out[8] = {};
        EXPECT_EQ(image.read(c.offset, out, c.n), c.ok) << c.offset << "+" << c.n;
    }
    // Reads are little-endian: u16(3) takes bytes 4 and 5 and gives 0x0504. u16(4) would need a
    // sixth byte, so it gives nothing.
    EXPECT_EQ(image.u16(3), 0x0504);
    EXPECT_EQ(image.u32(1), 0x05040302u);
    EXPECT_FALSE(image.u16(4));
    EXPECT_FALSE(image.u32(2));
}

TEST(PeImage, WalksTheHeadersOfAWholeImage) {
    const std::string bytes = build_pe();
    const PeImage image = PeImage::of_bytes(bytes);
    auto h = read_pe_headers(image);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->optional_at, kOptional);
    EXPECT_EQ(h->optional_size, 240);
    EXPECT_EQ(h->section_count, 1);
    EXPECT_EQ(h->directory_count, 16u);
    EXPECT_EQ(h->directories_at, kDirectories);
    EXPECT_EQ(h->checksum_at(), kOptional + 64);
    EXPECT_EQ(h->sections_at(), kSections);

    // Index 2 is the resource directory, which build_pe points at the section. Index 4, the
    // certificate table, is present but zero.
    auto resources = pe_directory(image, *h, 2);
    ASSERT_TRUE(resources);
    EXPECT_EQ(resources->entry_at, kDirectories + 16);
    EXPECT_EQ(resources->address, 0x1000u);
    EXPECT_EQ(resources->size, 0x100u);
    auto certificates = pe_directory(image, *h, 4);
    ASSERT_TRUE(certificates);
    EXPECT_EQ(certificates->address, 0u);

    // The section covers addresses 0x1000 to 0x10FF, so 0x10FF maps to 0x200 + 0xFF = 0x2FF.
    // 0x1100 lies one past the section and 0xFFF one before it, so neither maps.
    const struct {
        uint32_t address;
        std::optional<uint64_t> offset;
    } addresses[] = {
        {0x1000, 0x200}, {0x10FF, 0x2FF}, {0x1100, std::nullopt}, {0xFFF, std::nullopt}, {0, std::nullopt}};
    for (const auto& a : addresses) EXPECT_EQ(pe_file_offset(image, *h, a.address), a.offset) << a.address;
}

// 0x3C holds the PE header's offset and 0x41 lies inside the PE signature. The optional header
// opens with its magic, and 0x40 + 20 holds its size, here set below the 112 bytes where the
// directories start.
TEST(PeImage, RefusesImagesThatAreNotOne) {
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"no MZ", edited([](std::string& s) { s[0] = 'X'; })},
        {"PE header past the end", edited([](std::string& s) { put32(s, 0x3C, 0xFFFFFFF0u); })},
        {"no PE signature", edited([](std::string& s) { s[0x41] = 'X'; })},
        {"unknown optional header", edited([](std::string& s) { put16(s, kOptional, 0x10c); })},
        {"directory starts past the optional header",
         edited([](std::string& s) { put16(s, 0x40 + 20, 100); })},
        {"cut inside the file header", build_pe().substr(0, 0x40 + 10)},
        {"cut before the directory count", build_pe().substr(0, kOptional + 110)},
    };
    for (const auto& c : cases) EXPECT_FALSE(read_pe_headers(PeImage::of_bytes(c.bytes))) << c.label;
}

TEST(PeImage, TellsAnAbsentDirectoryEntryFromAnUnreadableOne) {
    using E = PeDirectoryError;
    // Entry 4 spans bytes 112 + 32 to 112 + 40, so an optional size of 112 + 39 leaves it one byte
    // short (Absent), while 112 + 40 holds it. Bytes cut inside the entry make it Unreadable
    // instead.
    const struct {
        const char* label;
        std::string bytes;
        uint32_t index;
        std::optional<E> error;  // none: the entry is there
    } cases[] = {
        {"count stops before it", edited([](std::string& s) { put32(s, kOptional + 108, 4); }), 4, E::Absent},
        {"count takes it in", edited([](std::string& s) { put32(s, kOptional + 108, 5); }), 4, std::nullopt},
        {"optional header ends before it", edited([](std::string& s) { put16(s, 0x40 + 20, 112 + 39); }), 4,
         E::Absent},
        {"optional header ends right after it", edited([](std::string& s) { put16(s, 0x40 + 20, 112 + 40); }),
         4, std::nullopt},
        {"image cut inside it", build_pe().substr(0, kDirectories + 16 + 2), 2, E::Unreadable},
        {"image cut inside its size", build_pe().substr(0, kDirectories + 16 + 6), 2, E::Unreadable},
    };
    for (const auto& c : cases) {
        const PeImage image = PeImage::of_bytes(c.bytes);
        auto h = read_pe_headers(image);
        ASSERT_TRUE(h) << c.label;
        auto entry = pe_directory(image, *h, c.index);
        if (c.error) {
            ASSERT_FALSE(entry) << c.label;
            EXPECT_EQ(entry.error(), *c.error) << c.label;
        } else {
            EXPECT_TRUE(entry) << c.label;
        }
    }
}

TEST(PeImage, ASectionTableCutShortMapsNothing) {
    // The headers still read. But with the section's address (12 bytes into its header) or raw
    // offset (20 bytes in) cut off, or the section count at 0x40 + 6 set to 0, nothing maps.
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"cut inside the section's address", build_pe().substr(0, kSections + 14)},
        {"cut inside its raw offset", build_pe().substr(0, kSections + 22)},
        {"no section counted", edited([](std::string& s) { put16(s, 0x40 + 6, 0); })},
    };
    for (const auto& c : cases) {
        const PeImage image = PeImage::of_bytes(c.bytes);
        auto h = read_pe_headers(image);
        ASSERT_TRUE(h) << c.label;
        EXPECT_FALSE(pe_file_offset(image, *h, 0x1000)) << c.label;
    }
}

}  // namespace
}  // namespace sk
