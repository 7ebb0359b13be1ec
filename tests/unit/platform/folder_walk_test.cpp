// The walk to a folder by its path, name by name: links of this user's or root's are followed as
// the system would follow them, another user's link stops the walk naming it, and missing folders
// are made (when asked) inside the folder the walk holds.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/folder_walk.hpp"
#include "tests/support/other_user.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;

struct WalkCase {
    const char* label;
    std::string path;  // inside the case's folder
    MissingFolder missing = MissingFolder::stop;
    // The folder reached (inside the case's folder), or the stop: its error and entry.
    std::optional<std::string> reached;
    int error = 0;
    std::string stopped_at;
};

TEST(FolderWalk, FollowsThePathAsTheSystemDoes) {
    TempDir tmp;
    const Path root = tmp.path();
    fs::create_directories(root / "a" / "b");
    fs::create_directory_symlink("a/b", root / "rel");        // relative, from its own folder
    fs::create_directory_symlink(root / "a", root / "abs");   // absolute
    fs::create_directory_symlink("../a", root / "a" / "up");  // ".." inside a link's text
    fs::create_directory_symlink("loop2", root / "loop1");
    fs::create_directory_symlink("loop1", root / "loop2");
    write_text(root / "file", "x");
    const WalkCase cases[] = {
        {"a folder", "a/b", MissingFolder::stop, "a/b"},
        {"a relative link", "rel", MissingFolder::stop, "a/b"},
        {"an absolute link, then a name", "abs/b", MissingFolder::stop, "a/b"},
        {"\"..\" after a link goes up from where the link led", "rel/..", MissingFolder::stop, "a"},
        {"a link whose text climbs", "a/up/b", MissingFolder::stop, "a/b"},
        {"\".\" and repeated slashes", "./a//./b/", MissingFolder::stop, "a/b"},
        {"missing, not made", "a/new/deeper", MissingFolder::stop, std::nullopt, ENOENT, "a/new"},
        {"missing, made through a link", "rel/new/deeper", MissingFolder::make, "a/b/new/deeper"},
        {"a file on the way", "file/x", MissingFolder::make, std::nullopt, ENOTDIR, "file"},
        {"links in a circle", "loop1", MissingFolder::stop, std::nullopt, ELOOP, ""},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.label);
        auto walked = walk_to_folder(root / c.path, c.missing, 0700);
        if (c.reached) {
            ASSERT_TRUE(walked) << walked.error().path << ": " << walked.error().code.message();
            struct stat want {};
            ASSERT_EQ(::stat((root / *c.reached).c_str(), &want), 0);
            EXPECT_EQ(walked->info.inode, want.st_ino);
            EXPECT_TRUE(walked->info.is_dir);
            continue;
        }
        ASSERT_FALSE(walked);
        EXPECT_EQ(walked.error().code.value(), c.error) << walked.error().code.message();
        if (!c.stopped_at.empty()) {
            EXPECT_EQ(walked.error().path, root / c.stopped_at);
        }
        EXPECT_FALSE(walked.error().link_owner);
    }
    // What was made is private whatever the umask, and nothing was made where a walk stopped.
    EXPECT_EQ(fs::status(root / "a" / "b" / "new").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(root / "a" / "b" / "new" / "deeper").permissions(), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(root / "a" / "new"));
}

TEST(FolderWalk, AnotherUsersLinkStopsTheWalkAndNothingIsMadeBehindIt) {
    if (auto why = other_user_unavailable()) GTEST_SKIP() << *why;
    TempDir tmp;
    const Path root = tmp.path();
    fs::create_directory(root / "mine");
    fs::create_directory_symlink(root / "mine", root / "theirs");
    ASSERT_EQ(::lchown((root / "theirs").c_str(), kOtherUid, kOtherGid), 0);
    for (const char* path : {"theirs", "theirs/Skelmont/Launcher"}) {
        SCOPED_TRACE(path);
        auto walked = walk_to_folder(root / path, MissingFolder::make, 0700);
        ASSERT_FALSE(walked);
        EXPECT_EQ(walked.error().code.value(), EPERM);
        EXPECT_EQ(walked.error().path, root / "theirs");
        EXPECT_EQ(walked.error().link_owner, std::optional<uint32_t>(kOtherUid));
    }
    EXPECT_TRUE(fs::is_empty(root / "mine"));
    // A link of root's (or the player's) is followed.
    ASSERT_EQ(::lchown((root / "theirs").c_str(), 0, 0), 0);
    EXPECT_TRUE(walk_to_folder(root / "theirs", MissingFolder::stop, 0700));
}

// A folder on the way that belongs to another user (neither this user nor root) stops the walk
// naming it and its owner: they may rename what is in it. The folder the walk ends at is held
// whoever owns it, for the caller to judge, and ".." out of another user's folder is the system's.
TEST(FolderWalk, AnotherUsersFolderOnTheWayStopsTheWalk) {
    if (auto why = other_user_unavailable()) GTEST_SKIP() << *why;
    TempDir tmp;
    const Path root = tmp.path();
    fs::create_directories(root / "theirs" / "inner");
    fs::create_directories(root / "roots" / "inner");
    ASSERT_EQ(::chown((root / "theirs").c_str(), kOtherUid, kOtherGid), 0);
    struct Case {
        const char* label;
        std::string path;
        MissingFolder missing = MissingFolder::stop;
        std::optional<std::string> reached;  // else stopped at "theirs"
    };
    const Case cases[] = {
        {"a folder inside theirs", "theirs/inner"},
        {"a folder to be made inside theirs", "theirs/new", MissingFolder::make},
        {"theirs itself, held for the caller", "theirs", MissingFolder::stop, "theirs"},
        {"\"..\" out of theirs", "theirs/..", MissingFolder::stop, ""},
        {"a folder inside root's (control)", "roots/inner", MissingFolder::stop, "roots/inner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto walked = walk_to_folder(root / c.path, c.missing, 0700);
        if (c.reached) {
            ASSERT_TRUE(walked) << walked.error().path << ": " << walked.error().code.message();
            struct stat want {};
            ASSERT_EQ(::stat((root / *c.reached).c_str(), &want), 0);
            EXPECT_EQ(walked->info.inode, want.st_ino);
            EXPECT_EQ(walked->info.uid, want.st_uid);
            continue;
        }
        ASSERT_FALSE(walked);
        EXPECT_EQ(walked.error().code.value(), EPERM);
        EXPECT_EQ(walked.error().path, root / "theirs");
        EXPECT_EQ(walked.error().folder_owner, std::optional<uint32_t>(kOtherUid));
        EXPECT_FALSE(walked.error().link_owner);
    }
    EXPECT_FALSE(fs::exists(root / "theirs" / "new"));
}

}  // namespace
}  // namespace sk::test
