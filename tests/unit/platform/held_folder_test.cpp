
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <vector>

#include "platform/folder_listing.hpp"
#include "platform/held_folder.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

std::vector<std::string> all_names(FolderListing& listing) {
    std::vector<std::string> names;
    for (;;) {
        auto name = listing.next();
        EXPECT_TRUE(name);
        if (!name || !*name) break;
        names.push_back(**name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FolderListing, ListsEntriesWithoutDotsAndSeesLinksAsLinks) {
    test::TempDir tmp;
    std::filesystem::create_directory(tmp / "sub");
    ASSERT_TRUE(write_file(tmp / "file", "abc"));
    std::filesystem::create_symlink("file", tmp / "link");
    auto listing = FolderListing::open(tmp.path());
    ASSERT_TRUE(listing);
    EXPECT_EQ(all_names(*listing), (std::vector<std::string>{"file", "link", "sub"}));

    struct Case {
        const char* name;
        bool is_dir, is_regular, is_link;
        uint64_t size;
    };
    for (const Case& c : std::vector<Case>{{"sub", true, false, false, 0},
                                           {"file", false, true, false, 3},
                                           {"link", false, false, true, 4}}) {
        SCOPED_TRACE(c.name);
        auto info = listing->entry_info(c.name);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->is_dir, c.is_dir);
        EXPECT_EQ(info->is_regular, c.is_regular);
        EXPECT_EQ(info->is_link, c.is_link);
        if (!c.is_dir) {
            EXPECT_EQ(info->size, c.size);
        }
    }
    EXPECT_EQ(listing->entry_info("gone").error().value(), ENOENT);
}

TEST(FolderListing, ALinkToAFolderIsOpenedOnlyWhenAskedTo) {
    test::TempDir tmp;
    std::filesystem::create_directory(tmp / "real");
    ASSERT_TRUE(write_file(tmp / "real" / "x", ""));
    std::filesystem::create_directory_symlink("real", tmp / "alias");
    auto refused = FolderListing::open(tmp / "alias");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().value(), ENOTDIR);
    auto followed = FolderListing::open(tmp / "alias", true);
    ASSERT_TRUE(followed);
    EXPECT_EQ(all_names(*followed), (std::vector<std::string>{"x"}));
    EXPECT_EQ(FolderListing::open(tmp / "real" / "x").error().value(), ENOTDIR);
}

TEST(OpenFile, WhatWasOpenedIsDescribedAndLinksAreRefusedWhenAskedTo) {
    test::TempDir tmp;
    ASSERT_TRUE(write_file(tmp / "file", "hello"));
    std::filesystem::create_symlink("file", tmp / "link");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);

    auto file = open_for_reading(tmp / "file", OpenOptions{.no_links = true});
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->info.is_regular);
    EXPECT_EQ(file->info.size, 5u);
    std::vector<char> buf(16);
    auto n = read_some(file->fd.get(), buf.data(), buf.size());
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf.data(), *n), "hello");
    EXPECT_EQ(read_some(file->fd.get(), buf.data(), buf.size()).value_or(99), 0u);

    EXPECT_EQ(open_for_reading(tmp / "link", OpenOptions{.no_links = true}).error().value(), ELOOP);
    EXPECT_TRUE(open_for_reading(tmp / "link", OpenOptions{}));
    // A FIFO without a writer opens at once and is seen for what it is.
    auto fifo = open_for_reading(tmp / "fifo", OpenOptions{.no_links = true, .no_wait = true});
    ASSERT_TRUE(fifo);
    EXPECT_FALSE(fifo->info.is_regular);
    // A writer never writes through a link planted at the target.
    EXPECT_EQ(create_for_writing(tmp / "link", 0600, false).error().value(), ELOOP);
    EXPECT_EQ(create_new_file(tmp / "link", 0644).error().value(), EEXIST);
}

// What a held folder's operations find at a name someone else put there: they never write, append,
// delete, list or link through it, and never wait on it. Outside the folder nothing changes.
TEST(HeldFolder, NeverGoesThroughWhatHoldsTheName) {
    test::TempDir tmp;
    const auto outside = tmp / "outside";
    const auto held_dir = tmp / "held";
    std::filesystem::create_directories(outside / "folder");
    std::filesystem::create_directories(held_dir);
    ASSERT_TRUE(write_file(outside / "file", "0123456789"));
    ASSERT_TRUE(write_file(outside / "folder" / "kept", "kept"));
    auto outside_state = [&] {
        auto count = std::distance(std::filesystem::directory_iterator(outside / "folder"), {});
        return *read_file(outside / "file") + "|" + std::to_string(count) + "|" +
               std::to_string(std::filesystem::hard_link_count(outside / "file"));
    };
    const std::string before = outside_state();
    auto held = hold_folder(held_dir);
    ASSERT_TRUE(held);
    const int dir = held->get();
    struct Case {
        const char* label;
        std::function<void()> plant;  // puts something at held/"x"
        int append_error;             // open_for_append_in's error; 0 = opens (a FIFO: not a file)
    } cases[] = {
        {"link to a file", [&] { std::filesystem::create_symlink(outside / "file", held_dir / "x"); }, ELOOP},
        {"link to a folder",
         [&] { std::filesystem::create_directory_symlink(outside / "folder", held_dir / "x"); }, ELOOP},
        {"second name of a file",
         [&] { std::filesystem::create_hard_link(outside / "file", held_dir / "x"); }, 0},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo((held_dir / "x").c_str(), 0600), 0); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto again = [&] {
            std::filesystem::remove(held_dir / "x");
            c.plant();
        };
        again();
        auto appended = open_for_append_in(dir, "x");
        if (c.append_error) {
            EXPECT_EQ(appended.error().value(), c.append_error);
        } else {
            ASSERT_TRUE(appended);
            EXPECT_TRUE(!appended->info.is_regular || appended->info.links == 2);
        }
        EXPECT_EQ(hold_folder_in(dir, "x").error().value(), ENOTDIR);
        EXPECT_FALSE(FolderListing::open_in(dir, "x"));
        // A fresh file takes the name: the thing that held it goes, as itself.
        auto fresh = create_fresh_in(dir, "x", 0600);
        ASSERT_TRUE(fresh);
        EXPECT_TRUE(write_all(fresh->get(), "new", 3));
        EXPECT_EQ(*read_file(held_dir / "x"), "new");
        again();
        EXPECT_TRUE(remove_tree_in(dir, "x"));
        EXPECT_FALSE(path_exists_nofollow(held_dir / "x"));
        again();
        ASSERT_TRUE(make_dir_in(dir, "sub", 0700));
        auto sub = hold_folder_in(dir, "sub");
        ASSERT_TRUE(sub);
        EXPECT_TRUE(rename_over_in(dir, "x", sub->get(), "moved"));
        EXPECT_TRUE(hard_link_in(sub->get(), "moved", dir, "linked"));
        EXPECT_EQ(file_info_in(dir, "linked", false)->inode, file_info_in(sub->get(), "moved", false)->inode);
        EXPECT_TRUE(remove_tree_in(dir, "sub"));
        EXPECT_TRUE(remove_tree_in(dir, "linked"));
        EXPECT_EQ(outside_state(), before);
    }
    // A folder holds the name: it is never replaced by a file.
    ASSERT_TRUE(make_dir_in(dir, "x", 0700));
    EXPECT_EQ(create_fresh_in(dir, "x", 0600).error().value(), EISDIR);
}

// Someone else who can write in the folder takes the temporary name between the write and the
// rename. Only the file written is ever renamed over the target: a name taken once is written
// again, taken on every attempt the replacement fails, and the target never becomes what was put
// there (nor is anything outside the folder changed).
TEST(ReplaceFile, OnlyTheFileWrittenLandsAtTheTarget) {
    test::TempDir tmp;
    const Path dir_path = tmp / "held";
    const Path foreign = tmp / "outside" / "foreign.json";
    std::filesystem::create_directories(dir_path);
    std::filesystem::create_directories(foreign.parent_path());
    ASSERT_TRUE(write_file(foreign, "foreign"));
    const auto foreign_inode = file_info(foreign, false)->inode;
    auto held = hold_folder(dir_path);
    ASSERT_TRUE(held);
    const Path target = dir_path / "current.json", temp = dir_path / "current.json.tmp";
    // What another process does: makes its entry aside, then renames it over the temporary name.
    auto take_temp = [&](const std::function<void(const Path&)>& make) {
        const Path aside = dir_path / "planted";
        make(aside);
        std::filesystem::rename(aside, temp);
    };
    auto link = [&](const Path& at) { std::filesystem::create_symlink(foreign, at); };
    auto second_name = [&](const Path& at) { std::filesystem::create_hard_link(foreign, at); };
    auto other_file = [&](const Path& at) { ASSERT_TRUE(write_file(at, "other")); };
    struct Case {
        const char* label;
        bool after_check;  // taken after the temporary name was checked, else right after the write
        int takes;         // attempts during which the name is taken
        std::function<void()> take;
        int error;          // 0: replaced
        const char* named;  // the name the failure names
        const char* left;   // the target's bytes afterwards; null: no target at all
    } cases[] = {
        {"link, after the write, once", false, 1, [&] { take_temp(link); }, 0, "", "new"},
        {"second name of a file, after the write, once", false, 1, [&] { take_temp(second_name); }, 0, "",
         "new"},
        {"link, after the write, every time", false, 2, [&] { take_temp(link); }, EEXIST, "current.json.tmp",
         "old"},
        {"another file, after the write, every time", false, 2, [&] { take_temp(other_file); }, EEXIST,
         "current.json.tmp", "old"},
        {"removed after the write, every time", false, 2, [&] { std::filesystem::remove(temp); }, ENOENT,
         "current.json.tmp", "old"},
        // The link made after the file lost its name: a file system may give it the same inode
        // number when nothing holds the file any more.
        {"removed, then a link made there, every time", false, 2,
         [&] {
             std::filesystem::remove(temp);
             link(temp);
         },
         EEXIST, "current.json.tmp", "old"},
        {"link, after the check, once", true, 1, [&] { take_temp(link); }, 0, "", "new"},
        {"second name of a file, after the check, every time", true, 2, [&] { take_temp(second_name); },
         EEXIST, "current.json", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(temp);
        std::filesystem::remove(target);
        ASSERT_TRUE(write_file(target, "old"));
        int taken = 0;
        auto race = [&] {
            if (taken++ < c.takes) c.take();
        };
        ReplaceSteps steps;
        (c.after_check ? steps.checked : steps.written) = race;
        auto r = replace_file_in(held->get(), "current.json", "current.json.tmp", "new", steps);
        if (c.error == 0) {
            EXPECT_TRUE(r);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code.value(), c.error);
            EXPECT_EQ(r.error().path, c.named);
        }
        auto landed = file_info(target, false);
        if (c.left) {
            ASSERT_TRUE(landed);
            EXPECT_TRUE(landed->is_regular);
            EXPECT_NE(landed->inode, foreign_inode);
            EXPECT_EQ(read_file(target).value_or("?"), c.left);
        } else {
            EXPECT_FALSE(landed);
        }
        EXPECT_EQ(read_file(foreign).value_or("?"), "foreign");
    }
}

// Whole-file reads take only regular files, and never wait on anything else: a FIFO nobody writes
// to, a device, a link to either.
TEST(ReadFile, ReadsOnlyRegularFilesWithoutWaiting) {
    test::TempDir tmp;
    ASSERT_TRUE(write_file(tmp / "file", "abc"));
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(tmp / "fifo", tmp / "fifo-link");
    std::filesystem::create_directory(tmp / "dir");
    struct Case {
        Path path;
        int error;  // 0: read
    };
    const Case cases[] = {
        {tmp / "file", 0},           {tmp / "dir", EISDIR}, {tmp / "fifo", EINVAL},
        {tmp / "fifo-link", EINVAL}, {"/dev/null", EINVAL}, {"/dev/zero", EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto reading = std::async(std::launch::async, [&] { return read_file(c.path, ReadOptions{}); });
        if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "still waiting after 10 s";
            // A writer that comes and goes lets a waiting reader end.
            int w = ::open((tmp / "fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (w >= 0) ::close(w);
        }
        auto got = reading.get();
        if (c.error == 0) {
            EXPECT_EQ(got.value_or("?"), "abc");
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().value(), c.error);
        }
    }
}

TEST(OpenFile, LinkTextIsCutAtTheLimit) {
    test::TempDir tmp;
    ASSERT_TRUE(make_link("some/target", tmp / "l"));
    EXPECT_EQ(read_link(tmp / "l", 64).value_or(""), "some/target");
    EXPECT_EQ(read_link(tmp / "l", 4).value_or(""), "some");
    EXPECT_EQ(read_link(tmp / "none", 64).error().value(), ENOENT);
}

}  // namespace
}  // namespace sk
