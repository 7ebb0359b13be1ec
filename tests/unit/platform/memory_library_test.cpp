// A shared object loaded from bytes: from a memory file where memory may hold code, else from a
// checked file of ours in a private folder of ours, the very file that was checked; a clear error
// only when neither can hold it.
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
#include "tests/support/other_user.hpp"
#include "tests/support/private_tmp.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tmpfs_mount.hpp"

namespace sk {
namespace {

namespace fs = std::filesystem;
using Path = fs::path;

constexpr const char* kModuleName = "sk-tiny.so";

// Set by the other module's code as soon as it runs.
constexpr const char* kOtherRan = "SK_OTHER_MODULE_RAN";

std::vector<unsigned char> bytes_of(const char* file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Ours, answering 42.
std::vector<unsigned char> module_bytes() {
    return bytes_of(SK_TINY_MODULE);
}
// Another library of the same name, answering 7.
std::vector<unsigned char> other_module_bytes() {
    return bytes_of(SK_OTHER_MODULE);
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
    auto handle =
        open_library_from_memory(bytes, kModuleName, LibraryPlace{.spare_dir = tmp / "data" / "lib"});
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
             std::ofstream(dir / kModuleName) << "not a module";
         },
         false, true},
        {"a file of ours with the very bytes that others may write: replaced",
         [text](const Path& dir, const Path&) {
             fs::create_directories(dir);
             ::chmod(dir.c_str(), 0700);
             std::ofstream(dir / kModuleName, std::ios::binary) << text;
             ::chmod((dir / kModuleName).c_str(), 0666);
         },
         false, true},
        {"a link at the file: replaced, its target untouched",
         [](const Path& dir, const Path& outside) {
             fs::create_directories(dir);
             ::chmod(dir.c_str(), 0700);
             std::ofstream(outside) << "keep";
             fs::create_symlink(outside, dir / kModuleName);
         },
         false, true},
        {"another user's file with the very bytes: replaced by ours",
         [text](const Path& dir, const Path&) {
             fs::create_directories(dir);
             ::chmod(dir.c_str(), 0700);
             std::ofstream(dir / kModuleName, std::ios::binary) << text;
             ASSERT_EQ(::chown((dir / kModuleName).c_str(), test::kOtherUid, test::kOtherGid), 0);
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
             ASSERT_EQ(::chown(dir.c_str(), test::kOtherUid, test::kOtherGid), 0);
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
            open_library_from_memory(bytes, kModuleName, LibraryPlace{.spare_dir = dir, .skip_memory = true});
        if (c.loads) {
            ASSERT_TRUE(handle) << handle.error();
            EXPECT_EQ(answer_of(*handle), 42);
            auto folder = mode_of(dir);
            ASSERT_TRUE(folder);
            EXPECT_EQ(folder->uid, ::geteuid());
            EXPECT_EQ(folder->mode, 0700u);
            auto file = mode_of(dir / kModuleName);
            ASSERT_TRUE(file);
            EXPECT_EQ(file->uid, ::geteuid());
            EXPECT_EQ(file->mode & 022, 0u);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / kModuleName)));
            EXPECT_EQ(read_all(dir / kModuleName), text);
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
    auto first = place_library_file(bytes, dir, kModuleName);
    ASSERT_TRUE(first) << first.error();
    struct stat before {};
    ASSERT_EQ(::stat(first->path.c_str(), &before), 0);
    auto again = place_library_file(bytes, dir, kModuleName);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->path, first->path);
    struct stat after {};
    ASSERT_EQ(::stat(again->path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(MemoryLibrary, NeitherPlaceCanHoldCodeGivesBothReasons) {
    const auto bytes = module_bytes();
    test::TempDir tmp;
    test::TmpfsMount noexec(tmp / "noexec", "size=8m", MS_NOEXEC);
    MOUNT_OR_SKIP(noexec);
    const Path dir = tmp / "noexec" / "lib";
    auto handle =
        open_library_from_memory(bytes, kModuleName, LibraryPlace{.spare_dir = dir, .skip_memory = true});
    ASSERT_FALSE(handle);
    // The memory's reason, then the loader's about the file (which was written and checked).
    EXPECT_EQ(handle.error().rfind("sk-tiny.so: skipped for a test; ", 0), 0u) << handle.error();
    EXPECT_NE(handle.error().find((dir / kModuleName).string()), std::string::npos) << handle.error();
    EXPECT_EQ(read_all(dir / kModuleName), std::string(bytes.begin(), bytes.end()));
    // Without a spare folder, only the memory's reason.
    auto memory_only = open_library_from_memory(bytes, kModuleName, LibraryPlace{.skip_memory = true});
    ASSERT_FALSE(memory_only);
    EXPECT_EQ(memory_only.error(), "sk-tiny.so: skipped for a test");
}

// Another user who can rename entries of the data folder swaps the private folder for one of
// theirs, holding their library under the same name, after the file was checked and before the
// loader opens it: what runs is still the file that was checked.
TEST(MemoryLibrary, ALibrarySwappedInAfterTheCheckNeverRuns) {
    const auto bytes = module_bytes();
    const auto other = other_module_bytes();
    ASSERT_FALSE(other.empty());
    ::unsetenv(kOtherRan);
    test::TempDir tmp;
    const Path data = tmp / "data", dir = data / "lib";
    bool swapped = false;
    LibraryPlace place{.spare_dir = dir, .skip_memory = true, .before_load = [&] {
                           fs::rename(dir, data / "lib-checked");
                           fs::create_directory(dir);
                           std::ofstream(dir / kModuleName, std::ios::binary)
                               << std::string(other.begin(), other.end());
                           swapped = true;
                       }};
    auto handle = open_library_from_memory(bytes, kModuleName, place);
    EXPECT_TRUE(swapped);
    ASSERT_TRUE(handle) << handle.error();
    EXPECT_EQ(answer_of(*handle), 42);
    EXPECT_EQ(::getenv(kOtherRan), nullptr);
}

// Where /proc cannot reach the checked file's descriptor, the file is loaded by its path, and only
// when no folder from "/" down to it can be changed by anyone but this user and root. Under a
// private /tmp closed to others, so that the folders above the test's own are such folders.
TEST(MemoryLibrary, WithoutProcAFileIsLoadedByPathOnlyBelowFoldersNobodyElseCanChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private /tmp and another user's folder need root";
    const auto bytes = module_bytes();
    test::PrivateTmp private_tmp;
    PRIVATE_TMP_OR_SKIP(private_tmp);
    ASSERT_EQ(::chmod("/tmp", 0755), 0);
    struct Case {
        const char* label;
        mode_t data_mode;
        uid_t data_owner;
        bool through_link;  // the spare folder is named through a link to the data folder
        bool loads;
    };
    const uid_t us = ::geteuid();
    const std::vector<Case> cases = {
        {"every folder ours or root's, closed to others: loaded", 0755, us, false, true},
        {"a link on the way, to folders closed to others: loaded", 0755, us, true, true},
        {"the data folder open to all: refused", 0777, us, false, false},
        {"the data folder open to all with the sticky bit: refused", 01777, us, false, false},
        {"the data folder open to its group: refused", 0775, us, false, false},
        {"the data folder another user's: refused", 0755, test::kOtherUid, false, false},
        {"a link on the way, to a folder open to all: refused, the folder named", 0777, us, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir tmp("/tmp");
        const Path data = tmp / "data";
        fs::create_directory(data);
        ASSERT_EQ(::chmod(data.c_str(), c.data_mode), 0);
        ASSERT_EQ(::chown(data.c_str(), c.data_owner, c.data_owner), 0);
        Path spare = data / "lib";
        if (c.through_link) {
            fs::create_directory_symlink(data, tmp / "link");
            spare = tmp / "link" / "lib";
        }
        auto handle = open_library_from_memory(
            bytes, kModuleName, LibraryPlace{.spare_dir = spare, .skip_memory = true, .skip_proc = true});
        if (c.loads) {
            ASSERT_TRUE(handle) << handle.error();
            EXPECT_EQ(answer_of(*handle), 42);
        } else {
            ASSERT_FALSE(handle);
            EXPECT_EQ(handle.error(), "sk-tiny.so: skipped for a test; " + data.string() +
                                          ": other users can change this folder, so nothing is loaded "
                                          "through it");
        }
    }
}

// The loader knows a library loaded through /proc by that name; each load answers the library it
// was given, even after the number of an earlier one's descriptor came round again.
TEST(MemoryLibrary, EachLoadAnswersTheLibraryItWasGiven) {
    const auto ours = module_bytes();
    const auto other = other_module_bytes();
    struct Load {
        const std::vector<unsigned char>* bytes;
        bool from_file;
        int answer;
    };
    const std::vector<std::pair<const char*, std::vector<Load>>> cases = {
        {"two libraries from memory", {{&ours, false, 42}, {&other, false, 7}}},
        {"from memory, then from a file", {{&ours, false, 42}, {&other, true, 7}}},
        {"from a file, then from memory", {{&other, true, 7}, {&ours, false, 42}}},
    };
    for (const auto& [label, loads] : cases) {
        SCOPED_TRACE(label);
        test::TempDir tmp;
        int n = 0;
        for (const auto& load : loads) {
            auto handle =
                open_library_from_memory(*load.bytes, kModuleName,
                                         LibraryPlace{.spare_dir = tmp / ("lib" + std::to_string(n++)),
                                                      .skip_memory = load.from_file});
            ASSERT_TRUE(handle) << handle.error();
            EXPECT_EQ(answer_of(*handle), load.answer);
        }
    }
}

}  // namespace
}  // namespace sk
