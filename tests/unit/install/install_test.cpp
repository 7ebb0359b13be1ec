/*
 * Tests the install layer's record of the installed build and the file helpers an install relies
 * on. installed_to_json writes the record as JSON text, either from an Installed value or straight
 * from manifest entries. write_file_atomic stores that text as current.json. read_installed reads
 * it back, checking the file list but keeping none of it. Further cases cover the atomic write's
 * temporary sibling, free_space walking up to a folder that exists, reuse_file linking or copying,
 * file_matches_entry with the held-folder size look-ups of BuildFiles, chunked hashing in
 * sha256_file, and the text of an install error message.
 */
#include "core/install/install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/sha256.hpp"
#include "platform/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

using test::TempDir;

// The writer's layout is fixed byte for byte: keys in the order version, dir, files, executable,
// two-space indents, one path per line and no final newline. A path holding a two-byte UTF-8
// sequence is written through unescaped.
TEST(InstalledRecord, WrittenInTheDeclaredOrderWithTwoSpaces) {
    Installed rec{"1.2.3", "1.2.3-0a1b2c", {"Bin/Game.exe", "Data/\xC3\xA9.pak"}, "Bin/Game.exe"};
    EXPECT_EQ(installed_to_json(rec),
              "{\n"
              "  \"version\": \"1.2.3\",\n"
              "  \"dir\": \"1.2.3-0a1b2c\",\n"
              "  \"files\": [\n"
              "    \"Bin/Game.exe\",\n"
              "    \"Data/\xC3\xA9.pak\"\n"
              "  ],\n"
              "  \"executable\": \"Bin/Game.exe\"\n"
              "}");
    // An empty file list is written as [] on the files line, and a missing executable is written
    // as JSON null rather than left out.
    EXPECT_EQ(installed_to_json(Installed{"1.0", "1.0-abcdef", {}, std::nullopt}),
              "{\n  \"version\": \"1.0\",\n  \"dir\": \"1.0-abcdef\",\n  \"files\": [],\n  \"executable\": "
              "null\n}");
}

TEST(InstalledRecord, WrittenFromManifestEntriesAsFromTheRecord) {
    // Written straight from a manifest's entries at the swap: the same bytes as the record's text,
    // also for names the writer must escape or repair.
    const std::vector<std::vector<std::string>> lists = {{},
                                                         {"Bin/Game.exe"},
                                                         {"a \"q\" \\ b", "tab\there", "Data/\xC3\xA9.pak",
                                                          "bad\xFF"
                                                          "byte"}};
    // Every list is tried both with and without an executable, so the two overloads are compared
    // in all six combinations.
    for (const auto& paths : lists) {
        for (const std::optional<std::string>& exe :
             {std::optional<std::string>(), std::optional<std::string>("x")}) {
            std::vector<FileEntry> entries;
            // Only the path of each FileEntry is set. Because the record holds nothing but paths,
            // equal output means the entry overload writes nothing from an entry except its path.
            for (const auto& p : paths) entries.push_back(FileEntry{.path = p});
            Installed rec{"2.0.1", "2.0.1-abcdef", paths, exe};
            // The streamed message prints the list length, so a failure shows which of the three
            // lists broke.
            EXPECT_EQ(installed_to_json(rec.version, rec.dir, entries, exe), installed_to_json(rec))
                << paths.size() << " paths";
        }
    }
}

// Round trip through the atomic writer: the record comes back equal except for its file list, and
// the build folder is derived from the record's dir.
TEST(InstalledRecord, WriteThenReadGivesTheSameRecord) {
    TempDir dir;
    Installed rec{"1.2.3", "1.2.3-0a1b2c", {"a", "b/c"}, std::nullopt};
    // The atomic writer stages the text in current.json.tmp, and none of it may remain once the
    // write succeeds.
    ASSERT_TRUE(write_file_atomic(dir / "current.json", installed_to_json(rec)));
    // All but the file list, which is checked and not kept.
    Installed read_back = rec;
    read_back.files.clear();
    EXPECT_EQ(read_installed(dir.path()), read_back);
    EXPECT_FALSE(std::filesystem::exists(dir / "current.json.tmp"));
    // The build folder is the record's dir under versions of the given root, for example
    // root/versions/1.2.3-0a1b2c.
    EXPECT_EQ(installed_build_dir(dir.path(), rec), dir.path() / "versions" / "1.2.3-0a1b2c");
}

// Each case writes raw text and states the record read_installed must return, or nullopt for
// refusal. An accepted record never carries files, yet the files key must be present and must be a
// list of strings. dir must be one plain folder name, and executable must be a relative path that
// stays inside the build. A record given as a positional array of exactly four items is accepted.
// A NUL anywhere, even in trailing white space, is refused, and so are a byte-order mark and text
// that is not UTF-8.
TEST(InstalledRecord, ReadingRules) {
    // A valid one-entry files list, spliced into most of the cases below.
    const std::string files = R"("files":["a"])";
    struct Case {
        std::string label, text;
        std::optional<Installed> want;
    } cases[] = {
        {"complete", R"({"version":"1.0","dir":"1.0-abcdef",)" + files + R"(,"executable":"a"})",
         Installed{"1.0", "1.0-abcdef", {}, "a"}},
        {"no executable", R"({"version":"1.0","dir":"1.0-abcdef",)" + files + "}",
         Installed{"1.0", "1.0-abcdef", {}, std::nullopt}},
        {"extra key", R"({"x":{"y":1,"y":2},"version":"1.0","dir":"d",)" + files + "}",
         Installed{"1.0", "d", {}, std::nullopt}},
        {"as an array", R"(["1.0","d",["a"],null])", Installed{"1.0", "d", {}, std::nullopt}},
        {"white space around",
         " \r\n\t"
         R"({"version":"1.0","dir":"d",)" +
             files + "}\n",
         Installed{"1.0", "d", {}, std::nullopt}},
        {"no files", R"({"version":"1.0","dir":"d"})", std::nullopt},
        {"no version", R"({"dir":"d",)" + files + "}", std::nullopt},
        {"no dir", R"({"version":"1.0",)" + files + "}", std::nullopt},  // the empty dir names no folder
        {"dir empty", R"({"version":"1.0","dir":"",)" + files + "}", std::nullopt},
        {"dir dot", R"({"version":"1.0","dir":".",)" + files + "}", std::nullopt},
        {"dir dot dot", R"({"version":"1.0","dir":"..",)" + files + "}", std::nullopt},
        {"dir with slash", R"({"version":"1.0","dir":"a/b",)" + files + "}", std::nullopt},
        {"dir with backslash", R"({"version":"1.0","dir":"a\\b",)" + files + "}", std::nullopt},
        {"dir with colon", R"({"version":"1.0","dir":"c:",)" + files + "}", std::nullopt},
        {"text after the brace", R"({"version":"1.0","dir":"d",)" + files + "}x", std::nullopt},
        {"a NUL after the brace", R"({"version":"1.0","dir":"d",)" + files + "}" + std::string(1, '\0'),
         std::nullopt},
        {"a NUL and text after the brace",
         R"({"version":"1.0","dir":"d",)" + files + "}" + std::string(1, '\0') + "garbage{", std::nullopt},
        {"a NUL in the white space after the brace",
         R"({"version":"1.0","dir":"d",)" + files + "}\n" + std::string(1, '\0') + "\n", std::nullopt},
        {"a NUL in the white space inside",
         R"({"version":"1.0",)" + std::string(1, '\0') + R"("dir":"d",)" + files + "}", std::nullopt},
        {"a NUL in a file's name",
         R"({"version":"1.0","dir":"d","files":["a)" + std::string(1, '\0') + R"("]})", std::nullopt},
        {"many files, none kept", R"({"version":"1.0","dir":"d","files":["a","b/c","","d"]})",
         Installed{"1.0", "d", {}, std::nullopt}},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         R"({"version":"1.0","dir":"d",)" +
             files + "}",
         std::nullopt},
        {"version given twice", R"({"version":"1.0","version":"2.0","dir":"d",)" + files + "}", std::nullopt},
        {"version a number", R"({"version":1,"dir":"d",)" + files + "}", std::nullopt},
        {"a file that is not text", R"({"version":"1.0","dir":"d","files":[1]})", std::nullopt},
        {"a file that is a list", R"({"version":"1.0","dir":"d","files":["a",["b"]]})", std::nullopt},
        {"files not a list", R"({"version":"1.0","dir":"d","files":"a"})", std::nullopt},
        {"files given twice", R"({"version":"1.0","dir":"d","files":["a"],"files":["b"]})", std::nullopt},
        {"no files at all", R"({"version":"1.0","dir":"d","files":[]})",
         Installed{"1.0", "d", {}, std::nullopt}},
        {"executable a number", R"({"version":"1.0","dir":"d",)" + files + R"(,"executable":1})",
         std::nullopt},
        {"array of five", R"(["1.0","d",["a"],null,1])", std::nullopt},
        {"dir with a NUL", R"({"version":"1.0","dir":"1.0-abcdef\u0000x",)" + files + "}", std::nullopt},
        {"absolute executable", R"({"version":"1.0","dir":"d",)" + files + R"(,"executable":"/bin/sh"})",
         std::nullopt},
        {"executable above the build", R"({"version":"1.0","dir":"d",)" + files + R"(,"executable":"../x"})",
         std::nullopt},
        {"executable climbing out",
         R"({"version":"1.0","dir":"d",)" + files + R"(,"executable":"Bin/../../x"})", std::nullopt},
        {"executable with a NUL", R"({"version":"1.0","dir":"d",)" + files + R"(,"executable":"a\u0000b"})",
         std::nullopt},
        {"executable in a sub-folder",
         R"({"version":"1.0","dir":"d",)" + files + R"(,"executable":"Bin/a.exe"})",
         Installed{"1.0", "d", {}, "Bin/a.exe"}},
        {"not utf-8", "{\"version\":\"1.0\xFF\",\"dir\":\"d\"," + files + "}", std::nullopt},
        {"empty", "", std::nullopt},
    };
    // A fresh TempDir for each case keeps one case's file from being read by the next.
    for (auto& c : cases) {
        TempDir dir;
        // Written with plain write_file, so the exact bytes, including NULs and a byte-order mark,
        // reach the reader unchanged.
        ASSERT_TRUE(write_file(dir / "current.json", c.text));
        EXPECT_EQ(read_installed(dir.path()), c.want) << c.label;
    }
    // A folder with no current.json at all also reads as nullopt rather than as an error.
    TempDir none;
    EXPECT_EQ(read_installed(none.path()), std::nullopt);
}

TEST(WriteFileAtomic, AFailedWriteLeavesTheOldFileUntouched) {
    TempDir dir;
    // The baseline content that must survive the failed replacement below.
    ASSERT_TRUE(write_file(dir / "current.json", "old"));
    // The temporary sibling cannot be created: a folder holds its name (works as root too).
    std::filesystem::create_directory(dir / "current.json.tmp");
    auto r = write_file_atomic(dir / "current.json", "new");
    ASSERT_FALSE(r);
    // The error carries the system's errno value: here EISDIR, because the temporary name is a
    // folder.
    EXPECT_EQ(r.error().value(), EISDIR);
    // Since the failure comes before the target is replaced, the old contents are still read back.
    EXPECT_EQ(*read_file(dir / "current.json"), "old");

    // A missing folder fails the same way, before anything exists.
    EXPECT_FALSE(write_file_atomic(dir / "gone" / "current.json", "x"));
    // The atomic writer does not create missing parent folders, unlike reuse_file below.
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}

TEST(WriteFileAtomic, ReplacesTheTargetAndAStaleTemporaryFile) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "current.json", "old"));
    // A planted leftover, of the kind an interrupted atomic write would leave behind.
    ASSERT_TRUE(write_file(dir / "current.json.tmp", "half-written leftover"));
    // A stale temporary file is overwritten rather than treated as an error, and it is gone once
    // the write is done.
    ASSERT_TRUE(write_file_atomic(dir / "current.json", "new"));
    EXPECT_EQ(*read_file(dir / "current.json"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "current.json.tmp"));
}

TEST(FreeSpace, NearestExistingFolderAbove) {
    TempDir dir;
    // free_space gives a byte count for the volume, and a real temporary folder must report more
    // than zero.
    auto here = free_space(dir.path());
    ASSERT_TRUE(here);
    EXPECT_GT(*here, 0u);
    // The parent is missing, the grandparent exists: its volume answers.
    auto deep = free_space(dir / "missing" / "child");
    ASSERT_TRUE(deep);
    EXPECT_GT(*deep, 0u);
    // An empty path has no folder above it to ask, so the answer is nullopt.
    EXPECT_EQ(free_space(""), std::nullopt);
}

// reuse_file replaces an existing target, and it creates missing parent folders, such as new and
// new/deep, before it places the file.
TEST(ReuseFile, LinksOrCopiesAndReplacesTheTarget) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "src", "payload"));
    ASSERT_TRUE(make_dirs(dir / "t", kReadableFolderMode));
    ASSERT_TRUE(write_file(dir / "t" / "old", "stale"));
    // The target already holds different bytes, and it must end up with the source's bytes.
    ASSERT_TRUE(reuse_file(dir / "src", dir / "t" / "old"));
    EXPECT_EQ(*read_file(dir / "t" / "old"), "payload");
    ASSERT_TRUE(reuse_file(dir / "src", dir / "new" / "deep" / "file"));
    struct stat a {
    }, b{};
    // A shared inode number for source and target is how the test tells a hard link from a copy.
    ASSERT_EQ(::stat((dir / "src").c_str(), &a), 0);
    ASSERT_EQ(::stat((dir / "new" / "deep" / "file").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);  // a hard link on one volume
    // A source that cannot be linked (it is missing) fails with the copy's error.
    auto r = reuse_file(dir / "missing", dir / "t" / "x");
    ASSERT_FALSE(r);
    // The error is the errno of the copy attempt, not of the link attempt.
    EXPECT_EQ(r.error().value(), ENOENT);
}

TEST(ReuseFile, CopiesAcrossVolumes) {
    // /dev/shm is a tmpfs of its own on Linux; when the temp folder shares its volume the link
    // succeeds and there is nothing to show.
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    TempDir dir;
    // Rooted in /dev/shm, so the target normally lies on another volume than the source.
    TempDir other("/dev/shm");
    ASSERT_TRUE(write_file(dir / "src", "payload"));
    auto r = reuse_file(dir / "src", other / "copy");
    // Only the result and the bytes are checked, not whether a copy or a link produced them.
    EXPECT_TRUE(r);
    EXPECT_EQ(*read_file(other / "copy"), "payload");
}

// file_matches_entry compares the length before the digest and takes the digest in either letter
// case. It refuses anything that is not a regular file reached without a symlink. The size-only
// checks obey the same file-type rule.
TEST(FileMatchesEntry, LengthFirstThenDigestAndNeverALink) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir / "f", "hello"));
    std::string digest = sha256_hex("hello");
    std::string upper = digest;
    // Upper-cases the hex digest; the unsigned char cast keeps toupper defined for every byte
    // value.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::filesystem::create_symlink(dir / "f", dir / "link");
    std::filesystem::create_directory(dir / "folder");
    // The FIFO is paired with size 0 and the digest of empty input. Those values would match an
    // empty file, so only its file type can make the answer false.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string label, name;
        uint64_t size;
        std::string sha;
        bool want;
    } cases[] = {
        {"same bytes", "f", 5, digest, true},
        {"digest in upper case", "f", 5, upper, true},
        {"other length", "f", 4, digest, false},
        {"other digest", "f", 5, sha256_hex("world"), false},
        {"a link to a good file", "link", 5, digest, false},
        {"a folder", "folder", 0, digest, false},
        {"a FIFO", "fifo", 0, sha256_hex(""), false},
        {"missing", "missing", 5, digest, false},
    };
    // On failure, value_or gives an empty UniqueFd, and the held look-ups then find nothing
    // instead of failing the test setup.
    UniqueFd build = hold_folder(dir.path()).value_or(UniqueFd());
    const OwnFiles own(build.get());
    // held looks names up relative to the held folder descriptor, while file_has_size is given a
    // full path.
    BuildFiles held(own);
    for (auto& c : cases) {
        FileEntry e{.path = c.name, .size = c.size, .sha256 = c.sha};
        EXPECT_EQ(file_matches_entry(dir / c.name, e), c.want) << c.label;
        // The size alone, by path and from the held folder: a folder, a FIFO or a link never serves.
        bool sized = c.name == "f" && c.size == 5;
        EXPECT_EQ(file_has_size(dir / c.name, c.size), sized) << c.label;
        EXPECT_EQ(held.has_size(c.name, c.size), sized) << c.label;
    }
    // Files in sub-folders, asked about folder by folder and back again: the same answers as a
    // look-up of the whole path, except for a link on the way (below).
    std::filesystem::create_directories(dir / "sub" / "deeper");
    ASSERT_TRUE(write_file(dir / "sub" / "g", "hello"));
    ASSERT_TRUE(write_file(dir / "sub" / "deeper" / "h", "hello"));
    // linked is a symlink to the sub folder, used at the end to show where the two look-ups
    // differ.
    std::filesystem::create_symlink(dir / "sub", dir / "linked");
    struct Nested {
        std::string path;
        bool want;
    } nested[] = {
        {"sub/g", true},      {"sub/deeper/h", true}, {"sub/g", true}, {"missing/g", false},
        {"missing/h", false}, {"sub/missing", false}, {"f/g", false},  {"sub/deeper", false},
        {"sub/link", false},  {"sub/deeper/h", true},
    };
    // Created after the first loop, sub/link points at a good file yet must answer false in both
    // look-ups, because its last component is a link.
    std::filesystem::create_symlink(dir / "sub" / "g", dir / "sub" / "link");
    // f/g fails because f is a file rather than a folder. sub/deeper fails because a folder never
    // counts as a file of size 5.
    for (const auto& n : nested) {
        EXPECT_EQ(held.has_size(n.path, 5), n.want) << n.path;
        EXPECT_EQ(file_has_size(dir / n.path, 5), n.want) << n.path;
    }
    // A link on the way: the whole path follows it; the held build never enters it, so a file
    // behind it never counts as one of the build's.
    EXPECT_TRUE(file_has_size(dir / "linked" / "g", 5));
    EXPECT_FALSE(held.has_size("linked/g", 5));
    EXPECT_TRUE(held.has_size("sub/g", 5));
    // A build folder that is not there holds no file.
    for (const char* name : {"missing", "f"}) {
        UniqueFd none = hold_folder(dir / name).value_or(UniqueFd());
        const OwnFiles nothing(none.get());
        EXPECT_FALSE(BuildFiles(nothing).has_size("f", 5)) << name;
    }
}

TEST(Sha256File, HashesAcrossChunksAndReportsTheSystemError) {
    TempDir dir;
    // The length, two times 65536 plus 17, is larger than a single 64 KiB block and leaves a
    // partial tail.
    std::string big(65536 * 2 + 17, 'x');
    ASSERT_TRUE(write_file(dir / "big", big));
    // Compared against hashing the same bytes in memory, so splitting the input must not change
    // the digest.
    EXPECT_EQ(*sha256_file(dir / "big"), sha256_hex(big));
    auto missing = sha256_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().value(), ENOENT);
    // Hashing a folder fails too; only the failure is checked, not which errno it carries.
    EXPECT_FALSE(sha256_file(dir.path()));
}

TEST(InstallMessages, SystemTextInside) {
    // The system's own text and the error number are embedded in the message. The expected string
    // uses the platform's wording and number for ENOSPC, which is 28 on Linux.
    EXPECT_EQ(new_build_error(std::error_code(ENOSPC, std::system_category())),
              "nao foi possivel instalar a build nova (No space left on device (os error 28)). A versao "
              "instalada nao "
              "foi alterada.");
}

}  // namespace
}  // namespace sk
