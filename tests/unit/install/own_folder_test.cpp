/*
 * Checks how own_folder and FolderWalk treat folders and links that another uid owns. Each case
 * plants something under a held temporary folder and then calls own_folder on that name. Paths
 * that the player owns or may replace must end as a real folder with the effective uid as owner.
 * Another user's folder must be refused with EPERM and a foreign owner. It must also be left with
 * the same inode and uid, and its error text must equal not_built_on.
 */
#include "core/install/own_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/install/owner_messages.hpp"
#include "platform/files.hpp"
#include "tests/support/other_user.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

namespace fs = std::filesystem;
using test::kOtherGid;
using test::kOtherUid;
using test::TempDir;

// What own_folder makes of each thing it may find at a folder's name: the player's folder is held
// (made when missing, a link replaced), another user's folder is never entered and stays as it was.
TEST(OwnFolder, HoldsOnlyAFolderOfThePlayers) {
    // Both tests hand files to kOtherUid, so they skip with the helper's reason when no such user
    // can be used.
    if (auto why = test::other_user_unavailable()) GTEST_SKIP() << *why;
    TempDir tmp;
    // This is the target of the planted link, and it must still be empty at the end, so own_folder
    // never writes through the link.
    const Path outside = tmp / "outside";
    fs::create_directory(outside);
    // lchown changes the owner of a link itself rather than the folder it points at.
    auto give_away = [](const Path& p) { ASSERT_EQ(::lchown(p.c_str(), kOtherUid, kOtherGid), 0) << p; };
    struct Case {
        const char* label;
        std::function<void(const Path& at)> plant;
        bool held;  // else refused as another user's
    } cases[] = {
        {"nothing there", [](const Path&) {}, true},
        {"the player's folder", [](const Path& at) { fs::create_directory(at); }, true},
        {"another user's folder, open to all",
         [&](const Path& at) {
             fs::create_directory(at);
             give_away(at);
             // Even full permission bits do not make the folder usable, because ownership alone
             // decides the refusal.
             fs::permissions(at, fs::perms::all);
         },
         false},
        {"another user's folder, closed",
         [&](const Path& at) {
             fs::create_directory(at);
             give_away(at);
             fs::permissions(at, fs::perms(0700));
         },
         false},
        {"another user's link to a folder",
         [&](const Path& at) {
             // A link is replaced by a real folder even when another uid owns it, so this case
             // expects held.
             fs::create_directory_symlink(outside, at);
             give_away(at);
         },
         true},
    };
    // own_folder works relative to this held parent, and the parent stays open for every case.
    auto parent = hold_folder(tmp.path());
    ASSERT_TRUE(parent);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a fresh name (f0, f1 and so on), so nothing planted earlier leaks into a
        // later case.
        const std::string name = "f" + std::to_string(n++);
        c.plant(tmp / name);
        struct stat before {};
        // The inode is recorded before the call, so a refused folder can later be shown to be the
        // same object and not a replacement.
        const bool was_there = ::lstat((tmp / name).c_str(), &before) == 0;
        auto held = own_folder(parent->get(), name);
        if (c.held) {
            ASSERT_TRUE(held) << held.error().code.message();
            auto info = file_info(held->get());
            ASSERT_TRUE(info);
            EXPECT_TRUE(info->is_dir);
            EXPECT_EQ(info->uid, ::geteuid());
            EXPECT_FALSE(fs::is_symlink(tmp / name));
            continue;
        }
        ASSERT_FALSE(held);
        EXPECT_EQ(held.error().code.value(), EPERM);
        ASSERT_TRUE(held.error().foreign);
        EXPECT_EQ(held.error().foreign->owner, kOtherUid);
        // A refused folder must report the other uid as owner, and drive_maps must be false for
        // these plain folders.
        EXPECT_FALSE(held.error().foreign->drive_maps);
        EXPECT_EQ(own_folder_error_text(tmp / name, held.error(), "fallback"),
                  not_built_on(tmp / name, kOtherUid));
        struct stat after {};
        ASSERT_EQ(::lstat((tmp / name).c_str(), &after), 0);
        // Every refused case planted something, so the name must have existed before the call.
        EXPECT_TRUE(was_there);
        EXPECT_EQ(after.st_ino, before.st_ino) << "another user's folder was replaced";
        EXPECT_EQ(after.st_uid, kOtherUid);
    }
    EXPECT_TRUE(fs::is_empty(outside));
}

// A walk that makes folders stops at another user's folder on the way and names it, not the
// file's folder below it.
TEST(OwnFolder, AMakingWalkNamesTheFolderOfAnotherUser) {
    // The walk must stop at a/b, the nearest folder that another uid owns, rather than at a/b/c,
    // the file's own folder.
    if (auto why = test::other_user_unavailable()) GTEST_SKIP() << *why;
    TempDir tmp;
    fs::create_directories(tmp / "a" / "b");
    ASSERT_EQ(::chown((tmp / "a" / "b").c_str(), kOtherUid, kOtherGid), 0);
    auto root = hold_folder(tmp.path());
    ASSERT_TRUE(root);
    FolderWalk walk(root->get(), FolderWalk::Mode::make);
    // a belongs to the player, so a path directly inside it resolves.
    EXPECT_TRUE(walk.spot("a/x.bin"));
    auto spot = walk.spot("a/b/c/d.bin");
    ASSERT_FALSE(spot);
    ASSERT_TRUE(walk.refusal());
    EXPECT_EQ(walk.refusal()->sub, "a/b");
    EXPECT_EQ(walk.error_text(tmp.path(), "fallback"), not_built_on(tmp / "a" / "b", kOtherUid));
    // The refusal happens before anything below a/b is created.
    EXPECT_FALSE(fs::exists(tmp / "a" / "b" / "c"));
    // A failure that is about no owner keeps the caller's words.
    test::write_text(tmp / "file", "");
    // A regular file used as a folder makes the walk fail without any owner involved, and
    // error_text then falls back even after the earlier refusal on the same walk.
    ASSERT_FALSE(walk.spot("file/e.bin"));
    EXPECT_EQ(walk.error_text(tmp.path(), "fallback"), "fallback");
}

}  // namespace
}  // namespace sk
