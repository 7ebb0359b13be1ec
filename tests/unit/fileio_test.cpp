#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/fileio.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

using test::TempDir;

TEST(WriteFileAtomic, AFailedWriteLeavesTheOldFileUntouched) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "current.json", "old"));
    // The temporary sibling cannot be created: a folder holds its name (works as root too).
    std::filesystem::create_directory(dir / "current.json.tmp");
    auto r = write_file_atomic(dir / "current.json", "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().value(), EISDIR);
    EXPECT_EQ(*read_file(dir / "current.json"), "old");

    // A missing folder fails the same way, before anything exists.
    EXPECT_FALSE(write_file_atomic(dir / "gone" / "current.json", "x"));
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}

TEST(WriteFileAtomic, ReplacesTheTargetAndAStaleTemporaryFile) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "current.json", "old"));
    ASSERT_TRUE(write_file(dir / "current.json.tmp", "half-written leftover"));
    ASSERT_TRUE(write_file_atomic(dir / "current.json", "new"));
    EXPECT_EQ(*read_file(dir / "current.json"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "current.json.tmp"));
}

}  // namespace
}  // namespace sk
