/*
 * Tests the PE file-version reader on three kinds of input: a good image, a table of damaged
 * copies that each map to the PeVersionError they must produce, and truncated or random bytes.
 * Every damaged copy starts from one image made by build_pe. put16 and put32 then overwrite fields
 * at fixed byte offsets, so each offset in the table depends on the layout build_pe writes. In the
 * table, failures while finding the version data give NoVersionInfo, and an unreadable block gives
 * BlockUnreadable. A block without a usable fixed part gives NoFixedInfo, and a wrong fixed-part
 * signature gives BadSignature.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "core/play/pe_version.hpp"
#include "tests/support/version_pe.hpp"

namespace sk {
namespace {

using test::build_pe;
using test::put16;
using test::put32;

TEST(PeVersion, ReadsAndRefusesDamagedImages) {
    // All four version parts differ from build_pe's default of 14.50.35719.0, so a reader that
    // ignored the resource and returned the default would fail here.
    std::string good = build_pe({.version = {14, 44, 35211, 1}});
    auto v = read_pe_file_version_bytes(good);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (FileVersion{14, 44, 35211, 1}));

    // Returns an edited copy, so each case damages only the good image and never inherits an
    // earlier case's edits.
    auto with = [&](auto edit) {
        std::string s = good;
        edit(s);
        return s;
    };
    using E = PeVersionError;
    const struct {
        const char* label;
        std::string image;
        E error;
    } cases[] = {
        {"empty", "", E::NoVersionInfo},
        {"not MZ", with([](std::string& s) { s[0] = 'X'; }), E::NoVersionInfo},
        {"PE header past the end", with([](std::string& s) { put32(s, 0x3C, 0xFFFFFFF0); }),
         E::NoVersionInfo},
        {"not PE", with([](std::string& s) { s[0x40] = 'N'; }), E::NoVersionInfo},
        {"unknown optional header", with([](std::string& s) { put16(s, 0x58, 0x999); }), E::NoVersionInfo},
        {"no resource table", build_pe({.with_resource = false}), E::NoVersionInfo},
        {"65535 sections, none holding it",
         with([](std::string& s) { put16(s, 0x46, 0xFFFF), put32(s, 0x148 + 12, 0x9000); }),
         E::NoVersionInfo},
        {"65535+65535 entries, none the version type", with([](std::string& s) {
             // Both entry counts at their 16-bit maximum name 131070 entries, far more than the
             // image holds, so the counts alone must never drive reads past the buffer.
             put16(s, 0x200 + 12, 0xFFFF), put16(s, 0x200 + 14, 0xFFFF), put32(s, 0x200 + 16, 3);
         }),
         E::NoVersionInfo},
        {"no version type", with([](std::string& s) { put32(s, 0x200 + 16, 3); }), E::NoVersionInfo},
        {"type entry is not a folder", with([](std::string& s) { put32(s, 0x200 + 20, 0x48); }),
         E::NoVersionInfo},
        {"name folder points back to the root",
         with([](std::string& s) { put32(s, 0x200 + 0x18 + 20, 0x80000000u); }), E::NoVersionInfo},
        {"language entry is a folder",
         with([](std::string& s) { put32(s, 0x200 + 0x30 + 20, 0x80000000u | 0x30); }), E::NoVersionInfo},
        {"directory offset past the end", with([](std::string& s) { put32(s, 0x200 + 20, 0xFFFFFFFF); }),
         E::NoVersionInfo},
        {"data outside every section", with([](std::string& s) { put32(s, 0x200 + 0x48, 0x7000); }),
         E::NoVersionInfo},
        {"zero-sized data", with([](std::string& s) { put32(s, 0x200 + 0x4C, 0); }), E::NoVersionInfo},
        {"huge data size", build_pe({.data_size_override = 0xFFFFFFFF}), E::BlockUnreadable},
        {"block cut short", good.substr(0, 0x200 + 0x58 + 30), E::BlockUnreadable},
        {"value too short", build_pe({.value_length = 51}), E::NoFixedInfo},
        {"key not VS_VERSION_INFO", with([](std::string& s) { s[0x200 + 0x58 + 6] = 'X'; }), E::NoFixedInfo},
        {"block length cuts the value", with([](std::string& s) { put16(s, 0x258, 60); }), E::NoFixedInfo},
        {"bad signature", build_pe({.signature = 0xFEEF04BC}), E::BadSignature},
    };
    // Each row checks both that reading fails and which error comes back; the label names the
    // failing row in the output.
    for (const auto& c : cases) {
        auto r = read_pe_file_version_bytes(c.image);
        ASSERT_FALSE(r) << c.label;
        EXPECT_EQ(r.error(), c.error) << c.label;
    }
}

// Every prefix of a good image and a pile of random bytes (some dressed as a PE header) must end
// in an answer, never a crash or a read past the end (the sanitizer build watches for those).
TEST(PeVersion, SurvivesTruncatedAndGarbageInput) {
    std::string good = build_pe();
    // n stops one byte short of the full size, so every proper prefix is tried, from the empty
    // string upward.
    for (size_t n = 0; n < good.size(); ++n) {
        auto r = read_pe_file_version_bytes(std::string_view(good).substr(0, n));
        if (r) {
            // A prefix can still succeed if it keeps every byte the reader needs; then it must
            // give the default version build_pe writes, never a misread one.
            EXPECT_EQ(*r, (FileVersion{14, 50, 35719, 0})) << n;
        }
    }
    // The fixed seed makes all 2000 rounds identical on every run, so a failure found here can be
    // replayed.
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string s = good;
        // Between 1 and 8 overwrites per round; positions may repeat, so fewer distinct bytes may
        // change.
        int flips = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < flips; ++k) s[rng() % s.size()] = static_cast<char>(rng());
        (void)read_pe_file_version_bytes(s);
        std::string noise(rng() % 600, '\0');
        for (auto& ch : noise) ch = static_cast<char>(rng());
        // Noise of 0 to 599 bytes starts with MZ from 3 bytes up, which gets it past the MZ check
        // into the deeper header parsing.
        if (noise.size() > 2) noise[0] = 'M', noise[1] = 'Z';
        (void)read_pe_file_version_bytes(noise);
    }
}

}  // namespace
}  // namespace sk
