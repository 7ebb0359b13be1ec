#include "core/install/install_owner.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <gtest/gtest.h>

#include <functional>

#include "platform/files.hpp"
#include "tests/support/other_user.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

namespace fs = std::filesystem;

constexpr const char* kJudgedBuild = "3.0.0-abcdef";

// An install of the player's: its record, "versions" and the build with one file.
void lay_out_players_install(const Path& dir) {
    fs::create_directories(dir / "versions" / kJudgedBuild);
    ASSERT_TRUE(write_file(dir / "versions" / kJudgedBuild / "Game.exe", "game"));
    ASSERT_TRUE(write_file(dir / "current.json",
                           installed_to_json(Installed{"3.0.0", kJudgedBuild, {"Game.exe"}, "Game.exe"})));
}

void give_to_other_user(const Path& p) {
    ASSERT_EQ(::lchown(p.c_str(), test::kOtherUid, test::kOtherGid), 0) << p;
}

// Each entry of the install judged as it is: the record (through the player's links only),
// "versions" and the build in use; whatever else is in the folder is no concern of the rule.
TEST(InstallOwner, TheRecordVersionsAndBuildInUseMustBeThePlayers) {
    if (auto why = test::other_user_unavailable()) GTEST_SKIP() << *why;
    struct Case {
        const char* label;
        std::function<void(const Path&)> change;
        const char* named;  // the entry the refusal names, relative to the install; none: the player's
        bool has_build;
    } cases[] = {
        {"all the player's", [](const Path&) {}, nullptr, true},
        {"the record is another user's", [](const Path& d) { give_to_other_user(d / "current.json"); },
         "current.json", true},
        {"another user's link at the record",
         [](const Path& d) {
             fs::rename(d / "current.json", d / "record.json");
             fs::create_symlink("record.json", d / "current.json");
             give_to_other_user(d / "current.json");
         },
         "current.json", true},
        {"the player's link to another user's record",
         [](const Path& d) {
             fs::rename(d / "current.json", d / "record.json");
             give_to_other_user(d / "record.json");
             fs::create_symlink("record.json", d / "current.json");
         },
         "current.json", true},
        {"the player's link to the player's record",
         [](const Path& d) {
             fs::rename(d / "current.json", d / "record.json");
             fs::create_symlink("record.json", d / "current.json");
         },
         nullptr, true},
        {"\"versions\" is another user's", [](const Path& d) { give_to_other_user(d / "versions"); },
         "versions", true},
        {"another user's link at \"versions\"",
         [](const Path& d) {
             fs::rename(d / "versions", d / "kept");
             fs::create_symlink("kept", d / "versions");
             give_to_other_user(d / "versions");
         },
         "versions", false},
        {"the player's link at \"versions\" is no build",
         [](const Path& d) {
             fs::rename(d / "versions", d / "kept");
             fs::create_symlink("kept", d / "versions");
         },
         nullptr, false},
        {"the build in use is another user's",
         [](const Path& d) { give_to_other_user(d / "versions" / kJudgedBuild); }, "versions/3.0.0-abcdef",
         true},
        {"another user's file in the build is the update's concern",
         [](const Path& d) { give_to_other_user(d / "versions" / kJudgedBuild / "Game.exe"); }, nullptr,
         true},
        {"another user's folder beside the build",
         [](const Path& d) {
             fs::create_directory(d / "versions" / "old");
             give_to_other_user(d / "versions" / "old");
         },
         nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir tmp;
        const Path dir = tmp / "Skelmont";
        lay_out_players_install(dir);
        c.change(dir);
        auto judged = judge_install(dir);
        if (c.named) {
            ASSERT_FALSE(judged);
            EXPECT_EQ(judged.error().path, dir / c.named);
            EXPECT_EQ(judged.error().owner, test::kOtherUid);
            EXPECT_EQ(
                not_the_players_install(judged.error()),
                "Pertence a outro usuario (nobody), esta instalacao nao e sua: " + (dir / c.named).string());
            EXPECT_EQ(check_players_install(dir).error(), not_the_players_install(judged.error()));
            continue;
        }
        ASSERT_TRUE(judged) << judged.error().path;
        ASSERT_TRUE(judged->record);
        EXPECT_EQ(judged->record->dir, kJudgedBuild);
        EXPECT_EQ(static_cast<bool>(judged->folders.build), c.has_build);
        EXPECT_TRUE(check_players_install(dir));
    }
}

#if defined(__x86_64__)
// In this process from now on, every openat(2) but a hold (O_PATH) fails with EPERM, as the open of
// a FUSE or network drive may by itself. False when the filter could not be set.
bool refuse_opens_as_a_drive_may() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_PATH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
#endif

// A record whose open the drive itself refuses (EPERM, as FUSE or a network drive may answer) is
// an unreadable record: no other user is named for it, root least of all.
TEST(InstallOwner, ARecordTheDriveRefusesToOpenIsUnreadableNotAnotherUsers) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the open filter of this test is written for x86-64";
#else
    test::TempDir dir;
    lay_out_players_install(dir.path());
    auto install = hold_folder(dir.path());
    ASSERT_TRUE(install);
    // The verdict, told by the child whose opens are refused: 0 no record, 1 a refusal naming an
    // owner, 2 the record read, 3 no filter.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!refuse_opens_as_a_drive_may()) ::_exit(3);
        auto judged = judge_record(install->get(), dir.path());
        ::_exit(!judged ? 1 : *judged ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no seccomp filter could be set here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another user named for a record the drive refused to open";
#endif
}

TEST(InstallOwner, NoRecordIsNoInstallAndNoRefusal) {
    test::TempDir tmp;
    auto missing = judge_install(tmp / "nothing");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->install);
    EXPECT_FALSE(missing->record);
    fs::create_directories(tmp / "empty");
    auto empty = judge_install(tmp / "empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->install);
    EXPECT_FALSE(empty->record);
    EXPECT_FALSE(empty->folders.versions);
}

}  // namespace
}  // namespace sk
