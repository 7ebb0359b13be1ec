/*
 * Checks that one key is picked out of registry text by a path compared without regard to case,
 * past a neighbouring key and apart from its own subkey, and that its values come back as raw
 * bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/wine_registry.hpp"

namespace sk {
namespace {

TEST(WineRegistry, FindsKeyAmongOthersAndDecodesValues) {
    std::string text =
        "WINE REGISTRY Version 2\n"
        "[Software\\\\Other] 1\n\"A\"=dword:00000001\n"
        "[Software\\\\Skel\\\\Key] 1\n"
        "#time=1\n"
        "@=\"default\"\n"
        "\"Quoted \\\"name\\\"\"=dword:0000002a\n"
        "\"Bin\"=hex:01,02,\\\n  03\n"
        "\"Str\"=str(2):\"%x%\"\n"
        "\"Odd\"=weird:1\n"
        "[Software\\\\Skel\\\\Key\\\\Sub] 1\n\"A\"=dword:00000002\n";
    auto values = find_wine_registry_key(text, "SOFTWARE\\skel\\KEY");
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 5u);
    EXPECT_EQ((*values)[0].name, "");
    // Strings come back as UTF-16LE with a closing NUL, so the seven characters of "default" give
    // 16 bytes. Dwords are four little-endian bytes: 0x2a becomes 2a 00 00 00.
    EXPECT_EQ((*values)[0].data, std::string("d\0e\0f\0a\0u\0l\0t\0\0\0", 16));
    EXPECT_EQ((*values)[1].name, "Quoted \"name\"");
    EXPECT_EQ((*values)[1].data, std::string("\x2a\0\0\0", 4));
    EXPECT_EQ((*values)[2].data, std::string("\x01\x02\x03"));
    EXPECT_EQ((*values)[3].data, std::string("%\0x\0%\0\0\0", 8));
    EXPECT_FALSE((*values)[4].data);
    EXPECT_FALSE(find_wine_registry_key(text, "Software\\Skel"));
}

}  // namespace
}  // namespace sk
