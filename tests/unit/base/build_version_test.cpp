/*
 * Checks how read_build_version finds a version beside an executable. For each sub-folder of the
 * executable's folder it reads Content/SKData/build_version.json and answers the version from the
 * first sub-folder in byte order whose file holds a three-part version text. If no sub-folder
 * qualifies, it answers none.
 */
#include <gtest/gtest.h>

#include "core/base/build_version.hpp"
#include "platform/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

using test::TempDir;

// Writes a build version file in <root>/<sub>/Content/SKData/.
void version_file(const std::filesystem::path& root, const std::string& sub, const std::string& text) {
    // ASSERT in a void helper ends only the helper, so a failed write shows as a failure while the
    // calling test goes on.
    auto dir = root / sub / "Content" / "SKData";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(write_file(dir / "build_version.json", text));
}

TEST(BuildVersion, FirstSubFolderInByteOrderWithAThreePartVersion) {
    struct Case {
        std::string label;
        std::vector<std::pair<std::string, std::string>> files;  // sub-folder, file text
        std::optional<std::string> want;
    } cases[] = {
        {"upper case sorts first",
         {{"b", R"({"version":"2.0.0"})"}, {"A", R"({"version":"1.0.0"})"}},
         "1.0.0"},
        {"two parts passed over", {{"b", R"({"version":"2.0.0"})"}, {"A", R"({"version":"1.0"})"}}, "2.0.0"},
        {"byte-order marks skipped", {{"a", "\xEF\xBB\xBF\xEF\xBB\xBF{\"version\":\"01.2.3\"}"}}, "01.2.3"},
        {"number instead of text", {{"a", R"({"version":1})"}}, std::nullopt},
        {"not json", {{"a", "version=1.2.3"}}, std::nullopt},
        {"not utf-8", {{"a", "{\"version\":\"1.2.3\",\"x\":\"\xFF\"}"}}, std::nullopt},
        {"not an object", {{"a", R"(["1.2.3"])"}}, std::nullopt},
        {"other keys ignored", {{"a", R"({"build":7,"version":"1.2.3"})"}}, "1.2.3"},
        {"nothing there", {}, std::nullopt},
    };
    // Each case gets its own temporary folder, so one case's files cannot satisfy another.
    for (auto& c : cases) {
        TempDir dir;
        for (auto& [sub, text] : c.files) version_file(dir.path(), sub, text);
        EXPECT_EQ(read_build_version(dir / "Game.exe"), c.want) << c.label;
    }
}

// A plain file named Content among the sub-folders is passed over, and z's version is still found;
// a bare name with no folder, or a folder that does not exist, answers none.
TEST(BuildVersion, FilesBesideTheExecutableAreNotFolders) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "Content", "x"));
    version_file(dir.path(), "z", R"({"version":"3.2.1"})");
    EXPECT_EQ(read_build_version(dir / "Game.exe"), "3.2.1");
    EXPECT_EQ(read_build_version("Game.exe"), std::nullopt);
    EXPECT_EQ(read_build_version(dir / "missing" / "Game.exe"), std::nullopt);
}

}  // namespace
}  // namespace sk
