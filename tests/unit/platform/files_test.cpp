// The platform's one-file operations: reads that stop at the end, a new file that never goes
// through a link or over another file, status, renames and removals inside a folder, and sockets
// that a started program never inherits.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/held_folder.hpp"
#include "platform/socket_open.hpp"
#include "tests/support/other_user.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

namespace fs = std::filesystem;

// read_full_at reads up to len bytes at the offset and returns how many it got. Only the end of
// the file stops it short: offset 6 with len 10 gives the 4 bytes "6789". An offset at the end, or
// a zero length, gives 0 bytes rather than an error.
TEST(FileStream, ReadsAtAnOffsetUpToTheEnd) {
    test::TempDir dir;
    ASSERT_TRUE(write_file(dir / "f", "0123456789"));
    auto fd = open_for_reading(dir / "f", OpenOptions{});
    ASSERT_TRUE(fd);
    struct Case {
        uint64_t offset;
        size_t len;
        std::string want;
    };
    for (const Case& c : {Case{0, 4, "0123"}, Case{6, 10, "6789"}, Case{10, 4, ""}, Case{3, 0, ""}}) {
        std::string buf(c.len, '\0');
        // The buffer is sized to len and cut to the returned count before comparing.
        auto got = read_full_at(fd->fd.get(), buf.data(), c.len, c.offset);
        ASSERT_TRUE(got) << c.offset;
        EXPECT_EQ(buf.substr(0, *got), c.want) << c.offset;
    }
}

TEST(FileStream, AppendsAfterWhatIsThereAndFlushes) {
    test::TempDir dir;
    // Creates "p" with mode 0600 and link following on; close reports its own result, which must
    // succeed.
    auto made = create_for_writing(dir / "p", 0600, true);
    ASSERT_TRUE(made);
    ASSERT_TRUE(write_all(made->get(), "abc", 3));
    ASSERT_TRUE(made->close());
    // Opening for append keeps the 3 bytes already there, so two more make the size 5, and the
    // mode stays 0600. A missing file fails with ENOENT rather than being created.
    auto more = open_for_append(dir / "p");
    ASSERT_TRUE(more);
    ASSERT_TRUE(write_all(more->get(), "de", 2));
    EXPECT_TRUE(flush_file(more->get()));
    auto st = file_info(more->get());
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->is_regular);
    EXPECT_EQ(st->size, 5u);
    EXPECT_EQ(st->mode, 0600u);
    EXPECT_EQ(open_for_append(dir / "missing").error().value(), ENOENT);
}

// Both the file and the socket descriptor must carry FD_CLOEXEC, so a program started from this
// process never inherits them.
TEST(FileStream, DescriptorsAreCloseOnExec) {
    test::TempDir dir;
    ASSERT_TRUE(write_file(dir / "f", "x"));
    auto file = open_for_reading(dir / "f", OpenOptions{});
    auto sock = open_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_TRUE(file && sock);
    EXPECT_TRUE(::fcntl(file->fd.get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(sock->get(), F_GETFD) & FD_CLOEXEC);
}

// create_new_file_in refuses any existing name with EEXIST. That includes a symlink, which is not
// followed, so its target still holds "keep".
TEST(FileStream, NewFileInAFolderNeverReplacesOrFollows) {
    test::TempDir dir;
    ASSERT_TRUE(write_file(dir / "target", "keep"));
    fs::create_symlink(dir / "target", dir / "link");
    ASSERT_TRUE(write_file(dir / "taken", "old"));
    UniqueFd d(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const char* name : {"link", "taken"})
        EXPECT_EQ(create_new_file_in(d.get(), name, 0600).error().value(), EEXIST) << name;
    EXPECT_EQ(*read_file(dir / "target"), "keep");

    // rename_over_in replaces the existing "taken" with the empty new file. A second removal of
    // the same name fails with ENOENT.
    ASSERT_TRUE(create_new_file_in(d.get(), "new.part", 0600));
    EXPECT_TRUE(rename_over_in(d.get(), "new.part", "taken"));
    EXPECT_EQ(*read_file(dir / "taken"), "");
    EXPECT_TRUE(remove_file_in(d.get(), "taken"));
    EXPECT_EQ(remove_file_in(d.get(), "taken").error().value(), ENOENT);
    // Removing the link by path takes only the link; its target remains.
    EXPECT_TRUE(remove_file(dir / "link"));
    EXPECT_TRUE(fs::exists(dir / "target"));
}

TEST(FileStream, StatusAndModeByName) {
    test::TempDir dir;
    ASSERT_TRUE(write_file(dir / "f", "abc"));
    ASSERT_TRUE(set_mode(dir / "f", 0750));
    // The second argument true follows links; false reports the link itself, which the next test
    // relies on. A folder is reported as not regular, and a missing name gives ENOENT.
    auto st = file_info(dir / "f", true);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->mode, 0750u);
    EXPECT_EQ(st->size, 3u);
    EXPECT_FALSE(file_info(dir.path(), true)->is_regular);
    EXPECT_EQ(file_info(dir / "missing", true).error().value(), ENOENT);
}

// With follow_links set, opening through a link truncates the target for writing. Without it, the
// open fails with ELOOP and the target is untouched. Either way the link itself stays a link.
TEST(FileStream, WritingFollowsALinkOnlyWhenAskedTo) {
    struct Case {
        const char* label;
        bool follow_links;
        int error;           // 0: the open succeeds
        const char* target;  // what the link's target holds afterwards
    } cases[] = {
        {"followed: the target is emptied for writing", true, 0, ""},
        {"not followed: refused, the target kept", false, ELOOP, "keep"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        ASSERT_TRUE(write_file(dir / "target", "keep"));
        fs::create_symlink(dir / "target", dir / "link");
        auto made = create_for_writing(dir / "link", 0600, c.follow_links);
        EXPECT_EQ(made ? 0 : made.error().value(), c.error) << c.label;
        EXPECT_EQ(*read_file(dir / "target"), c.target) << c.label;
        EXPECT_TRUE(file_info(dir / "link", false)->is_link) << c.label;
    }
}

// With only_ours, a read fails with EPERM when the file or any link on the way to it belongs to
// another user. That is why an ours-to-theirs-link chain is refused. Setting this up needs a
// second account to own files, else the test is skipped.
TEST(FileStream, ReadingOnlyOursJudgesTheFileAndEveryLinkOnTheWay) {
    if (auto why = test::other_user_unavailable()) GTEST_SKIP() << *why;
    test::TempDir dir;
    // lchown changes the owner of a link itself, not of what it points to.
    auto theirs = [](const Path& p) {
        ASSERT_EQ(::lchown(p.c_str(), test::kOtherUid, test::kOtherGid), 0) << p;
    };
    fs::create_directory(dir / "sub");
    ASSERT_TRUE(write_file(dir / "mine", "mine"));
    ASSERT_TRUE(write_file(dir / "sub" / "deep", "deep"));
    ASSERT_TRUE(write_file(dir / "theirs", "theirs"));
    theirs(dir / "theirs");
    fs::create_symlink(dir / "mine", dir / "my-link");
    fs::create_symlink(dir / "mine", dir / "their-link");
    theirs(dir / "their-link");
    fs::create_symlink(dir / "theirs", dir / "my-link-to-theirs");
    fs::create_symlink("their-link", dir / "my-link-to-their-link");
    // Relative texts lead from the link's own folder, not from where the reader stands.
    fs::create_symlink("deep", dir / "sub" / "beside");
    // "../mine" must resolve from sub, reaching dir/mine, not from the test's working folder.
    fs::create_symlink("../mine", dir / "sub" / "above");
    // Two links that point at each other must end in ELOOP instead of looping.
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    struct Case {
        const char* name;
        std::string read;  // what is read, when it is
        int error;
    } cases[] = {
        {"mine", "mine", 0},
        {"theirs", "", EPERM},
        {"my-link", "mine", 0},
        {"their-link", "", EPERM},
        {"my-link-to-theirs", "", EPERM},
        {"my-link-to-their-link", "", EPERM},
        {"sub/beside", "deep", 0},
        {"sub/above", "mine", 0},
        {"loop-a", "", ELOOP},
    };
    for (const auto& c : cases) {
        auto got = read_file(dir / c.name, ReadOptions{.only_ours = true});
        EXPECT_EQ(got ? 0 : got.error().value(), c.error) << c.name;
        EXPECT_EQ(got.value_or(""), c.read) << c.name;
    }
}

// remove_file_in removes files and links but refuses a folder with EISDIR. remove_empty_dir_in
// refuses a file with ENOTDIR and a non-empty folder with ENOTEMPTY. A missing name gives ENOENT
// for either.
TEST(FileStream, RemovalInAFolderTakesAFileOrAnEmptyFolderAsAsked) {
    struct Case {
        const char* label;
        const char* name;
        bool folder;  // remove_empty_dir_in, else remove_file_in
        int error;    // 0: removed
    } cases[] = {
        {"a file as a file", "file", false, 0},
        {"a link as a link", "link", false, 0},
        {"an empty folder as a folder", "empty", true, 0},
        {"a folder as a file", "empty", false, EISDIR},
        {"a file as a folder", "file", true, ENOTDIR},
        {"a folder with something inside", "full", true, ENOTEMPTY},
        {"nothing there", "missing", false, ENOENT},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        ASSERT_TRUE(write_file(dir / "file", "x"));
        fs::create_directory(dir / "empty");
        fs::create_directory(dir / "full");
        ASSERT_TRUE(write_file(dir / "full" / "inside", "x"));
        // "link" points at the full folder, so removing it must drop only the link and leave
        // "full/inside".
        fs::create_symlink(dir / "full", dir / "link");
        // hold_folder gives the folder descriptor that the *_in calls resolve names against.
        auto held = hold_folder(dir.path());
        ASSERT_TRUE(held);
        auto removed =
            c.folder ? remove_empty_dir_in(held->get(), c.name) : remove_file_in(held->get(), c.name);
        EXPECT_EQ(removed ? 0 : removed.error().value(), c.error) << c.label;
        // The name must still exist exactly when removal failed for a reason other than its
        // absence.
        EXPECT_EQ(path_exists_nofollow(dir / c.name), c.error != 0 && c.error != ENOENT) << c.label;
        EXPECT_TRUE(fs::exists(dir / "full" / "inside")) << c.label;
    }
}

}  // namespace
}  // namespace sk
