// The one rule for a private folder: a folder (never a link, a FIFO or a file), ours, mode 0700;
// a folder of ours is made or closed again, anything else is refused and left as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "platform/private_folder.hpp"
#include "tests/support/other_user.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

namespace fs = std::filesystem;
using Path = fs::path;

// Holds the file type, owner and 0777 permission bits of what lstat finds, so a link is described
// as the link and not its target. With the defaulted ==, two snapshots show whether a path was
// left exactly as it was.
struct Seen {
    mode_t type = 0;
    uid_t uid = 0;
    mode_t mode = 0;
    bool operator==(const Seen&) const = default;
};

// When lstat fails, as for a missing path, the result is the all-zero Seen. So "nothing there"
// equals "nothing there" and differs from anything made.
Seen seen_at(const Path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return {};
    return {st.st_mode & S_IFMT, st.st_uid, st.st_mode & 0777};
}

// chmod runs after creation, so the folder gets exactly the given mode whatever the umask. The
// ASSERT returns only from this helper, not from its caller.
void make_folder(const Path& p, mode_t mode) {
    fs::create_directory(p);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

TEST(PrivateFolder, OursIsMadeOrClosedAndAnythingElseIsRefused) {
    struct Case {
        const char* label;
        std::function<void(const Path& at, const Path& outside)> make;  // what is at the path first
        bool needs_root;
        std::optional<int> as_is;  // errno for PrivateFolderUse::as_is; none: accepted
        std::optional<int> ours;   // errno for PrivateFolderUse::ours (and ours_or_modeless_drive); none:
                                   // accepted (then 0700)
    };
    // A folder of ours that is not 0700 (0755, 0777, even 0500) is refused with EPERM as it is,
    // but taken and closed when asked as ours. Links, whether dangling or not, FIFOs and files
    // give ENOTDIR under every use. Another user's folder gives EPERM under every use. A missing
    // path is ENOENT as it is and is made when ours.
    const std::vector<Case> cases = {
        {"nothing there", [](const Path&, const Path&) {}, false, ENOENT, std::nullopt},
        {"our private folder", [](const Path& at, const Path&) { make_folder(at, 0700); }, false,
         std::nullopt, std::nullopt},
        {"our folder open to others (0755)", [](const Path& at, const Path&) { make_folder(at, 0755); },
         false, EPERM, std::nullopt},
        {"our folder open to all (0777)", [](const Path& at, const Path&) { make_folder(at, 0777); }, false,
         EPERM, std::nullopt},
        {"our folder closed even to us (0500)", [](const Path& at, const Path&) { make_folder(at, 0500); },
         false, EPERM, std::nullopt},
        {"a link to a private folder of ours",
         [](const Path& at, const Path& outside) {
             // The link's target is itself a valid private folder, so the ENOTDIR comes from the
             // link alone.
             make_folder(outside, 0700);
             fs::create_directory_symlink(outside, at);
         },
         false, ENOTDIR, ENOTDIR},
        {"a dangling link",
         [](const Path& at, const Path& outside) { fs::create_directory_symlink(outside / "gone", at); },
         false, ENOTDIR, ENOTDIR},
        {"another user's private folder",
         [](const Path& at, const Path&) {
             // chown to another user needs root, which is why these rows are marked needs_root.
             make_folder(at, 0700);
             ASSERT_EQ(::chown(at.c_str(), test::kOtherUid, test::kOtherGid), 0);
         },
         true, EPERM, EPERM},
        {"another user's folder open to all",
         [](const Path& at, const Path&) {
             make_folder(at, 0777);
             ASSERT_EQ(::chown(at.c_str(), test::kOtherUid, test::kOtherGid), 0);
         },
         true, EPERM, EPERM},
        {"a FIFO", [](const Path& at, const Path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false,
         ENOTDIR, ENOTDIR},
        {"a file", [](const Path& at, const Path&) { std::ofstream(at) << "x"; }, false, ENOTDIR, ENOTDIR},
    };
    for (const auto& c : cases) {
        // On a drive that keeps modes, a folder taken as the drive allows is taken as one of ours.
        for (PrivateFolderUse use :
             {PrivateFolderUse::as_is, PrivateFolderUse::ours, PrivateFolderUse::ours_or_modeless_drive}) {
            const bool ours = use != PrivateFolderUse::as_is;
            SCOPED_TRACE(std::string(c.label) + (use == PrivateFolderUse::ours ? " (ours)"
                                                 : ours ? " (ours, or a modeless drive's)"
                                                        : " (as it is)"));
            // The root check sits inside the use loop, so it skips each use of a root-only row on
            // its own, after that use's trace label is set.
            if (c.needs_root && ::geteuid() != 0) continue;
            test::TempDir tmp;
            const Path at = tmp / "private", outside = tmp / "outside";
            c.make(at, outside);
            // Both paths are snapshotted before the call, so the test can check that a refusal
            // changes nothing and that no case touches what lies outside.
            const Seen before = seen_at(at), outside_before = seen_at(outside);
            auto held = open_private_folder(at, use);
            const std::optional<int> expected = ours ? c.ours : c.as_is;
            if (expected) {
                ASSERT_FALSE(held);
                EXPECT_EQ(held.error().value(), *expected) << held.error().message();
                EXPECT_EQ(seen_at(at), before);  // refused: left exactly as it was
            } else {
                ASSERT_TRUE(held) << held.error().message();
                // An accepted folder always ends as a directory owned by the effective user with
                // mode 0700, e.g. a folder made 0500 comes back 0700.
                EXPECT_EQ(seen_at(at), (Seen{S_IFDIR, ::geteuid(), 0700}));
                // The descriptor is the folder itself: names made through it land in it.
                struct stat by_fd {
                }, by_path{};
                // Equal inode numbers from fstat on the descriptor and stat on the path show that
                // the descriptor refers to that very folder.
                ASSERT_EQ(::fstat(held->get(), &by_fd), 0);
                ASSERT_EQ(::stat(at.c_str(), &by_path), 0);
                EXPECT_EQ(by_fd.st_ino, by_path.st_ino);
                // The descriptor must carry close-on-exec, so programs started later do not
                // inherit it.
                EXPECT_EQ(::fcntl(held->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
            }
            // Even for the link rows, the link's target keeps its type, owner and mode.
            EXPECT_EQ(seen_at(outside), outside_before);
        }
    }
}

// XDG_RUNTIME_DIR is taken only when it is an absolute path to an existing real folder, not a
// link, with mode 0700. Unset, empty, relative, open, linked or missing values give no result, and
// nothing on disk is changed or made.
TEST(PrivateFolder, RuntimeFolderTakenOnlyWhenPrivateAndNeverChanged) {
    test::ScopedEnv env;
    test::TempDir tmp;
    make_folder(tmp / "private", 0700);
    make_folder(tmp / "open", 0755);
    fs::create_directory_symlink(tmp / "private", tmp / "link");
    struct Case {
        const char* label;
        std::optional<std::string> value;
        std::optional<Path> expected;
    } cases[] = {
        {"unset", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"relative", "private", std::nullopt},
        {"private", (tmp / "private").string(), tmp / "private"},
        {"private, trailing slashes", (tmp / "private").string() + "//", tmp / "private"},
        {"open to others", (tmp / "open").string(), std::nullopt},
        {"a link to a private folder", (tmp / "link").string(), std::nullopt},
        {"missing", (tmp / "missing").string(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.value)
            env.set("XDG_RUNTIME_DIR", *c.value);
        else
            env.unset("XDG_RUNTIME_DIR");
        auto runtime = private_runtime_dir();
        // Presence is compared first, so c.expected is dereferenced below only when both sides
        // hold a value.
        ASSERT_EQ(runtime.has_value(), c.expected.has_value());
        if (runtime) {
            // The trailing-slash row expects the path without its slashes, so the returned path is
            // normalised.
            EXPECT_EQ(runtime->path, *c.expected);
            EXPECT_TRUE(runtime->fd);
        }
    }
    // Unlike open_private_folder used as ours, looking at the runtime folder does not close a 0755
    // folder.
    EXPECT_EQ(seen_at(tmp / "open").mode, 0755u);
    EXPECT_FALSE(fs::exists(tmp / "missing"));
}

}  // namespace
}  // namespace sk
