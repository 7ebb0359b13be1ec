// A shared object loaded from bytes: from a memory file where memory may hold code, else from a
// checked file of ours in a private folder of ours; a clear error only when neither can hold it.
#include <dlfcn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/library_file.hpp"
#include "platform/memory_library.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tmpfs_mount.hpp"

namespace sk {
namespace {

namespace fs = std::filesystem;
using Path = fs::path;

constexpr uid_t kOtherUser = 65534;
constexpr const char* kName = "sk-tiny.so";

std::vector<unsigned char> module_bytes() {
    std::ifstream in(SK_TINY_MODULE, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string read_all(const Path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The module's function, reached through the handle.
int answer_of(void* handle) {
    auto fn = reinterpret_cast<int (*)()>(::dlsym(handle, "sk_tiny_module_answer"));
    return fn ? fn() : -1;
}

struct Mode {
    uid_t uid;
    mode_t mode;
};
std::optional<Mode> mode_of(const Path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return Mode{st.st_uid, st.st_mode & 07777};
}

TEST(MemoryLibrary, LoadsFromAMemoryFileAndLeavesNoFile) {
    const auto bytes = module_bytes();
    ASSERT_FALSE(bytes.empty());
    test::TempDir tmp;
    auto handle = open_library_from_memory(bytes, kName, LibraryPlace{.spare_dir = tmp / "data" / "lib"});
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(answer_of(*handle), 42);
    EXPECT_FALSE(fs::exists(tmp / "data"));
}

TEST(MemoryLibrary, WhereMemoryCannotHoldCodeLoadsACheckedFileOfOurs) {
    const auto bytes = module_bytes();
    const std::string text(bytes.begin(), bytes.end());
    struct Case {
        const char* label;
        std::function<void(const Path& dir, const Path& outside)> make;  // before the load
        bool needs_root;
        bool loads;
    };
    const std::vector<Case> cases = {
        {"nothing there yet: the data folder and its private folder are made",
         [](const Path&, const Path&) {}, false, true},
        {"our private folder open to others: closed again",
         [](const Path& dir, const Path&) {
             fs::create_directories(dir);
             ::chmod(dir.c_str(), 0755);
         },
         false, true},
        {"a file of other bytes: replaced",
         [](const Path& dir, const Path&) {
             fs::create_directories(dir);
             ::chmod(dir.c_str(), 0700);
             std::ofstream(dir / kName) << "not a module";
         },
         false, true},
        {"a link at the file: replaced, its target untouched",
         [](const Path& dir, const Path& outside) {
             fs::create_directories(dir);
             ::chmod(dir.c_str(), 0700);
             std::ofstream(outside) << "keep";
             fs::create_symlink(outside, dir / kName);
         },
         false, true},
        {"another user's file with the very bytes: replaced by ours",
         [text](const Path& dir, const Path&) {
             fs::create_directories(dir);
             ::chmod(dir.c_str(), 0700);
             std::ofstream(dir / kName, std::ios::binary) << text;
             ASSERT_EQ(::chown((dir / kName).c_str(), kOtherUser, kOtherUser), 0);
         },
         true, true},
        {"a link at the private folder: refused, nothing written through it",
         [](const Path& dir, const Path& outside) {
             fs::create_directories(dir.parent_path());
             fs::create_directory(outside);
             ::chmod(outside.c_str(), 0700);
             fs::create_directory_symlink(outside, dir);
         },
         false, false},
        {"another user's folder: refused",
         [](const Path& dir, const Path&) {
             fs::create_directories(dir);
             ::chmod(dir.c_str(), 0777);
             ASSERT_EQ(::chown(dir.c_str(), kOtherUser, kOtherUser), 0);
         },
         true, false},
        {"a FIFO where the folder belongs: refused",
         [](const Path& dir, const Path&) {
             fs::create_directories(dir.parent_path());
             ASSERT_EQ(::mkfifo(dir.c_str(), 0600), 0);
         },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needs_root && ::geteuid() != 0) continue;
        test::TempDir tmp;
        const Path dir = tmp / "data" / "lib", outside = tmp / "outside";
        c.make(dir, outside);
        if (::testing::Test::HasFatalFailure()) return;
        auto handle =
            open_library_from_memory(bytes, kName, LibraryPlace{.spare_dir = dir, .skip_memory = true});
        if (c.loads) {
            ASSERT_TRUE(handle) << handle.error();
            EXPECT_EQ(answer_of(*handle), 42);
            auto folder = mode_of(dir);
            ASSERT_TRUE(folder);
            EXPECT_EQ(folder->uid, ::geteuid());
            EXPECT_EQ(folder->mode, 0700u);
            auto file = mode_of(dir / kName);
            ASSERT_TRUE(file);
            EXPECT_EQ(file->uid, ::geteuid());
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / kName)));
            EXPECT_EQ(read_all(dir / kName), text);
            // Only the module is left in the folder: no temporary file.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
        } else {
            ASSERT_FALSE(handle);
            EXPECT_NE(handle.error().find("sk-tiny.so: skipped for a test; "), std::string::npos)
                << handle.error();
            EXPECT_NE(handle.error().find(dir.string() + ": "), std::string::npos) << handle.error();
        }
        if (fs::is_directory(fs::symlink_status(outside))) {
            EXPECT_TRUE(fs::is_empty(outside));
        } else if (fs::is_regular_file(fs::symlink_status(outside))) {
            EXPECT_EQ(read_all(outside), "keep");
        }
    }
}

TEST(MemoryLibrary, AFileThatAlreadyHoldsTheBytesIsKept) {
    const auto bytes = module_bytes();
    test::TempDir tmp;
    const Path dir = tmp / "lib";
    auto first = place_library_file(bytes, dir, kName);
    ASSERT_TRUE(first) << first.error();
    struct stat before {};
    ASSERT_EQ(::stat(first->c_str(), &before), 0);
    auto again = place_library_file(bytes, dir, kName);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *first);
    struct stat after {};
    ASSERT_EQ(::stat(again->c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(MemoryLibrary, NeitherPlaceCanHoldCodeGivesBothReasons) {
    const auto bytes = module_bytes();
    test::TempDir tmp;
    test::TmpfsMount noexec(tmp / "noexec", "size=8m", MS_NOEXEC);
    MOUNT_OR_SKIP(noexec);
    const Path dir = tmp / "noexec" / "lib";
    auto handle = open_library_from_memory(bytes, kName, LibraryPlace{.spare_dir = dir, .skip_memory = true});
    ASSERT_FALSE(handle);
    // The memory's reason, then the loader's about the file (which was written and checked).
    EXPECT_EQ(handle.error().rfind("sk-tiny.so: skipped for a test; ", 0), 0u) << handle.error();
    EXPECT_NE(handle.error().find((dir / kName).string()), std::string::npos) << handle.error();
    EXPECT_EQ(read_all(dir / kName), std::string(bytes.begin(), bytes.end()));
    // Without a spare folder, only the memory's reason.
    auto memory_only = open_library_from_memory(bytes, kName, LibraryPlace{.skip_memory = true});
    ASSERT_FALSE(memory_only);
    EXPECT_EQ(memory_only.error(), "sk-tiny.so: skipped for a test");
}

}  // namespace
}  // namespace sk
