/*
 * Checks how download URLs and partial-file paths are built from a base address and a file entry.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/install/download.hpp"

namespace sk {
namespace {

TEST(Download, ObjectAddresses) {
    // Builds an entry with a placeholder size and hash; only the path and object matter here.
    auto entry = [](std::string path, std::optional<std::string> object = std::nullopt) {
        FileEntry e{.path = std::move(path), .size = 1, .sha256 = std::string(64, 'a')};
        e.object = std::move(object);
        return e;
    };
    struct Case {
        const char* base;
        FileEntry e;
        const char* url;
    } cases[] = {
        {"https://cdn.test/b", entry("Bin/game.exe"), "https://cdn.test/b/Bin/game.exe"},
        {"https://cdn.test/b//", entry("a b/x+y.txt"), "https://cdn.test/b/a%20b/x%2By.txt"},
        {"https://cdn.test", entry("p/q", "files/aa/obj"), "https://cdn.test/files/aa/obj"},
        {"https://cdn.test", entry("ma\xC3\xA7\xC3\xA3/100%~_-.x"),
         "https://cdn.test/ma%C3%A7%C3%A3/100%25~_-.x"},
    };
    for (auto& c : cases) EXPECT_EQ(object_url(c.base, c.e), c.url) << c.e.path;

    FileEntry z = entry("d/f.pak");
    // The partial file sits under the root at the entry's path plus ".part", with the compression
    // name inserted before it when z is set.
    EXPECT_EQ(part_path("/s", z), Path("/s/d/f.pak.part"));
    z.z = "lzma";
    EXPECT_EQ(part_path("/s", z), Path("/s/d/f.pak.lzma.part"));
}

}  // namespace
}  // namespace sk
