/*
 * Tests for checking where the game may be installed or moved. Typed folder text is normalized,
 * paths are compared, folders are measured, and the space an install needs is worked out.
 * check_install_target and check_move_target then judge real folders against all of these rules.
 * Real trees are built under a TempDir, and separate tmpfs mounts stand in for other file systems.
 * Most cases snapshot the tree before the check and compare it after, to show that the write probe
 * leaves nothing behind.
 */
#include "core/install/install_target.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "core/install/disk_space.hpp"
#include "core/install/install.hpp"
#include "platform/volume.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tmpfs_mount.hpp"

namespace sk {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_text;
namespace fs = std::filesystem;

// One mebibyte (1024 × 1024), the unit that the space margins and tmpfs sizes below are stated in.
constexpr uint64_t kMiB = 1048576;

// A readable current.json naming version `v`.
void make_install(const Path& dir, const std::string& v = "1.2.3") {
    // The "versions" folder is made even though it stays empty, so the install looks like a real
    // one to the checks.
    fs::create_directories(dir / "versions");
    // The build folder named in the record is `v` plus "-abcdef". For example, "1.0.0" names
    // versions/1.0.0-abcdef, which is where InstallSpaceNeeded puts its kept file.
    write_text(dir / "current.json", installed_to_json(Installed{v, v + "-abcdef", {}, std::nullopt}));
}

// A file that claims `size` bytes without using them.
void make_sparse(const Path& p, uint64_t size) {
    fs::create_directories(p.parent_path());
    // O_TRUNC keeps a second call on the same path from adding to an older size.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate extends the file without writing data. On a file system with sparse files, the
    // size is claimed but no blocks are used, so a 2 GiB file costs almost nothing.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// Every path under `root`, so a test can see that a check left nothing behind.
std::set<std::string> tree(const Path& root) {
    // Sorted paths, so two snapshots can be compared with ==.
    std::set<std::string> out;
    std::error_code ec;
    // The error_code overloads turn a missing root into an empty set instead of an exception, and
    // end the walk at the first error. Links to folders are listed but not entered, so dir/to-usr
    // adds one path and not all of /usr/share.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        out.insert(it->path().string());
    return out;
}

using test::TmpfsMount;

// One manifest entry of the given size at Game/big.pak, which is enough to drive the space rules.
Manifest manifest_of_size(uint64_t size) {
    Manifest m;
    m.format = 1;
    m.version = "1.0.0";
    m.files.push_back(
        FileEntry{"Game/big.pak", size, std::string(64, 'a'), std::nullopt, std::nullopt, std::nullopt});
    return m;
}

// A core whose config points its install at `install_dir`, with its config file kept in the data
// folder.
CoreState core_with_install(const Path& data_dir, const Path& install_dir) {
    Config c = default_config();
    c.install_dir = install_dir;
    return new_core_state(c, data_dir, data_dir / "config.json");
}

// ---------------------------------------------------------------------------------------------

TEST(NormalizeFolderInput, Table) {
    // `want` starting with "!" marks a refusal. The rest of it is the expected error code. A
    // non-empty `message` is also compared word for word.
    struct Case {
        std::string input;
        std::string want;  // the path, or "!code" for a refusal
        std::string message = "";
    } cases[] = {
        {" \t\"/home/ana/Jogos\"  ", "/home/ana/Jogos"},
        {"\"\" /home/ana/Jogos \"\"", "/home/ana/Jogos"},
        {"", "!empty", "Escolha a pasta onde o jogo vai ficar."},
        {"   ", "!empty"},
        {"\"\"\"", "!empty"},
        {"/home//ana/./Jogos/x/..", "/home/ana/Jogos"},
        {"/home/ana/", "/home/ana"},
        {"/", "/"},
        {"/..", "!not_local",
         "Informe o caminho completo de uma pasta num disco deste computador (ex.: /home/jogador/Jogos)."},
        {"/a/../..", "!not_local"},
        {"Jogos", "!not_local"},
        {"./Jogos", "!not_local"},
        {"~/Jogos", "!not_local"},
        {"/home/ana/Jogos/aux.txt", "!invalid", "Nome de pasta invalido: \"aux.txt\"."},
        {"/home/ana/Jogos/LPT9", "!invalid", "Nome de pasta invalido: \"LPT9\"."},
        {"/home/ana/Jogos/con", "!invalid"},
        {"/home/ana/Jogos/name.", "!invalid", "Nome de pasta invalido: \"name.\"."},
        {"/home/ana/Jogos/dir /x ", "!invalid", "Nome de pasta invalido: \"dir \"."},
        {"/home/ana/Jogos/a?b", "!invalid", "Nome de pasta invalido: \"a?b\"."},
        {"/home/ana/a:b", "!invalid"},
        {"/home/ana/a\\b", "!invalid", "Nome de pasta invalido: \"a\\b\"."},
        {"/home/ana/a\x01z", "!invalid"},
        {"/home/ana/a\xC2\x85z", "!invalid"},  // U+0085, a C1 control
        {"/home/ana/a*b/../..", "!invalid"},   // the first offending name wins, in path order
        {"/home/ana/Jogos/COM0", "/home/ana/Jogos/COM0"},
        {"/home/ana/Jogos/CONIN$", "/home/ana/Jogos/CONIN$"},
        {"/home/ana/Jogos/console", "/home/ana/Jogos/console"},
        {"/home/ana/.local/Jogos", "/home/ana/.local/Jogos"},
        {"/home/ana/Jogos \xC3\xA9picos", "/home/ana/Jogos \xC3\xA9picos"},
    };
    // The cases cover surrounding spaces and quotes, which are trimmed; ".", ".." and doubled
    // slashes, which are resolved; and relative, "~" or above-root paths, which are not_local.
    // They also cover reserved device names, trailing dots or spaces, forbidden characters and
    // control characters, which are invalid. COM0, CONIN$ and "console" are accepted as plain
    // names.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto got = normalize_folder_input(c.input);
        if (c.want.starts_with("!")) {
            // On an unexpected success, the accepted path is printed.
            ASSERT_FALSE(got) << *got;
            EXPECT_EQ(got.error().code, c.want.substr(1));
            if (!c.message.empty()) {
                EXPECT_EQ(got.error().message, c.message);
            }
        } else {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, c.want);
        }
    }
}

// The comparison ignores case (Unicode case too, as with É and é) and trailing slashes. "Inside"
// includes equality and works by whole components, so /usr2 is not inside /usr. An empty second
// path is neither equal nor a parent.
TEST(PathComparisons, Table) {
    struct Case {
        std::string a, b;
        bool equal, inside;
    } cases[] = {
        {"/home/ana/Jogos", "/home/ana/Jogos", true, true},
        {"/home/ana/Jogos", "/HOME/Ana/jogos/", true, true},
        {"/home/ana/\xC3\x89picos", "/home/ana/\xC3\xA9picos", true, true},  // Unicode lower case
        {"/home/ana/Jogos/Skelmont", "/home/ana/Jogos", false, true},
        {"/home/ana/Jogos", "/home/ana/Jogos/Skelmont", false, false},
        {"/home/ana/JogosNovos", "/home/ana/Jogos", false, false},
        {"/home/ana", "/", false, true},
        {"/home/ana", "", false, false},
        {"/usr2/x", "/usr", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " | " + c.b);
        EXPECT_EQ(paths_equal(c.a, c.b), c.equal);
        EXPECT_EQ(path_is_inside(c.a, c.b), c.inside);
    }
}

// The lambdas build each folder only when the loop calls them, all under the one TempDir.
TEST(HoldsOnlyLauncherItems, Table) {
    TempDir dir;
    struct Case {
        std::string label;
        std::function<Path()> make;
        bool want;
    } cases[] = {
        {"missing", [&] { return dir / "missing"; }, true},
        {"empty",
         [&] {
             fs::create_directories(dir / "empty");
             return dir / "empty";
         },
         true},
        {"launcher items in any case",
         [&] {
             // Launcher names are matched in any case: .SK_Staging, Versions and CURRENT.JSON all
             // count.
             fs::create_directories(dir / "items" / ".SK_Staging");
             fs::create_directories(dir / "items" / "Versions");
             write_text(dir / "items" / "CURRENT.JSON", "x");
             return dir / "items";
         },
         true},
        {"a file of the player's",
         [&] {
             // The "versions" folder is allowed, but one unrelated file such as notes.txt makes
             // the folder not only the launcher's.
             fs::create_directories(dir / "other" / "versions");
             write_text(dir / "other" / "notes.txt", "x");
             return dir / "other";
         },
         false},
        {"a file, not a folder",
         [&] {
             // A plain file is not a folder of launcher items, even though it holds nothing else.
             write_text(dir / "file", "x");
             return dir / "file";
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(holds_only_launcher_items(c.make()), c.want);
    }
}

// 1000 + 24 = 1024 bytes from the two real files. If either link were followed, the 5 MiB sparse
// file would show up in the total.
TEST(FolderSize, CountsFilesAndNeverFollowsLinks) {
    TempDir dir;
    TempDir outside;
    write_text(dir / "game" / "a.bin", std::string(1000, 'a'));
    write_text(dir / "game" / "sub" / "deep" / "b.bin", std::string(24, 'b'));
    make_sparse(outside / "huge.bin", 5 * kMiB);
    fs::create_directory_symlink(outside.path(), dir / "game" / "linked-folder");
    fs::create_symlink(outside / "huge.bin", dir / "game" / "linked-file");
    EXPECT_EQ(folder_size(dir / "game"), 1024u);
    // A missing folder measures 0 and does not raise an error.
    EXPECT_EQ(folder_size(dir / "missing"), 0u);
}

// Each case checks the total needed, including the margin, against the plain install size.
TEST(InstallSpaceNeeded, MarginAndKeptFiles) {
    TempDir dir;
    struct Case {
        uint64_t size;
        uint64_t needed;
    } cases[] = {
        {0, 0},
        {1, 1 + kMiB},
        {40 * kMiB, 80 * kMiB},
        {kMiB * 2048, kMiB * 2048 + kMiB * 2048 / 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // "none" does not exist, so there is no installed build to keep files from.
        auto space = install_space_needed(dir / "none", manifest_of_size(c.size).files);
        EXPECT_EQ(space.needed_bytes, c.needed);
        EXPECT_EQ(space.install_bytes, c.size);
    }
    // A file the installed build already has is neither downloaded nor counted.
    make_install(dir / "inst", "1.0.0");
    // This file sits at the manifest's path in the build named by the record, and its size is 5,
    // the same as the manifest entry.
    write_text(dir / "inst" / "versions" / "1.0.0-abcdef" / "Game" / "big.pak", "12345");
    auto kept = install_space_needed(dir / "inst", manifest_of_size(5).files);
    EXPECT_EQ(kept.download_bytes, 0u);
    EXPECT_EQ(kept.needed_bytes, 0u);
    // The kept file is left out of the download and the need, but still counts toward the size of
    // the install.
    EXPECT_EQ(kept.install_bytes, 5u);
}

// A refusal at the normalizing step fills in only the input and the error. Comparing the whole
// struct shows that final_path, the byte counts and the rest keep their defaults.
TEST(CheckInstallTarget, RefusalsCarryOnlyTheInput) {
    TempDir dir;
    auto c = check_install_target("  Jogos ", dir.path(), std::nullopt);
    InstallCheck want;
    want.input = "  Jogos ";
    want.error_code = "not_local";
    want.error =
        "Informe o caminho completo de uma pasta num disco deste computador (ex.: /home/jogador/Jogos).";
    EXPECT_EQ(c, want);
}

// Every rule over real folders. Each case also proves that the check left the tree as it was.
TEST(CheckInstallTarget, Table) {
    // HOME is set so that the example folder in the system_dir message, /home/ana/Jogos/Skelmont,
    // is fixed.
    TempDir dir;
    ScopedEnv env;
    env.set("HOME", "/home/ana");
    const std::string root = dir.path().string();
    const Path data = dir / "data";
    fs::create_directories(data);
    make_install(dir / "inst", "2.0.1");
    make_install(dir / "parent" / "Skelmont", "1.0.9");
    write_text(dir / "busy" / "notes.txt", "x");
    write_text(dir / "notes.txt", "x");
    write_text(dir / "other" / "skelmont" / "readme.txt", "x");
    fs::create_directories(dir / "empty");
    // A link inside the temp folder to /usr/share, used to show that system folders are found
    // through links.
    fs::create_directory_symlink("/usr/share", dir / "to-usr");

    // Exactly 140 bytes, and one more.
    std::string at_limit = root + "/" + std::string(140 - root.size() - 1, 'x');
    // at_limit is root + "/" + (140 − |root| − 1) letters = 140 bytes. over_limit uses one more
    // letter, so it is 141 bytes.
    std::string over_limit = root + "/" + std::string(140 - root.size(), 'y');
    // 100 characters, 41 of them two-byte letters: 141 bytes.
    std::string wide = root + "/";
    // wide.size() + 41 + ascii_left = 100 characters, but each é is two bytes, so the string is
    // 141 bytes. It is refused, which shows the limit counts bytes.
    size_t ascii_left = 100 - wide.size() - 41;
    for (int i = 0; i < 41; ++i) wide += "\xC3\xA9";
    wide += std::string(ascii_left, 'z');

    // `appended` says whether "Skelmont" was added to the typed folder. `version` is the version
    // read from an install found at the final path.
    struct Case {
        std::string label, input;
        std::string code;  // "" = accepted
        std::string final_path;
        bool appended = false;
        std::optional<std::string> version = std::nullopt;
        std::string message = "";
    } cases[] = {
        {"system folder", "/usr/share/games", "system_dir", "/usr/share/games", false, std::nullopt,
         "O Linux so deixa administradores gravarem em /usr. Escolha outra pasta (ex.: "
         "/home/ana/Jogos/Skelmont)."},
        {"system folder in other case", "/ETC/x", "system_dir", "/ETC/x"},
        {"named as typed", "/bin/x", "system_dir", "/bin/x", false, std::nullopt,
         "O Linux so deixa administradores gravarem em /bin. Escolha outra pasta (ex.: "
         "/home/ana/Jogos/Skelmont)."},
        {"through a link", root + "/to-usr/x", "system_dir", root + "/to-usr/x", false, std::nullopt,
         "O Linux so deixa administradores gravarem em /usr. Escolha outra pasta (ex.: "
         "/home/ana/Jogos/Skelmont)."},
        {"staging folder", root + "/a/.SK_STAGING/x", "inside_install", root + "/a/.SK_STAGING/x", false,
         std::nullopt, "Essa pasta e de uso interno do launcher. Escolha outra."},
        {"below an install", root + "/inst/versions", "inside_install", root + "/inst/versions", false,
         std::nullopt,
         "Essa pasta fica dentro de uma instalacao do jogo (" + root +
             "/inst). Escolha a pasta da instalacao, ou outra pasta."},
        {"an install itself", root + "/inst", "", root + "/inst", false, "2.0.1"},
        {"a folder holding an install in Skelmont", root + "/parent", "", root + "/parent/Skelmont", true,
         "1.0.9"},
        {"the data folder", data.string(), "", data.string() + "/Skelmont", true},
        {"other files", root + "/busy", "", root + "/busy/Skelmont", true},
        {"product name in other case", root + "/other/skelmont", "", root + "/other/skelmont"},
        {"missing folder", root + "/Novo/Mais", "", root + "/Novo/Mais"},
        {"empty folder", root + "/empty", "", root + "/empty"},
        {"an existing file", root + "/notes.txt", "not_writable", root + "/notes.txt/Skelmont", true,
         std::nullopt,
         "Nao foi possivel gravar em " + root +
             "/notes.txt/Skelmont (Not a directory (os error 20)). Escolha outra pasta."},
        {"140 bytes", at_limit, "", at_limit},
        {"141 bytes", over_limit, "too_long", over_limit, false, std::nullopt,
         "Caminho comprido demais (141 caracteres; o maximo e 140). Escolha uma pasta mais perto da raiz do "
         "disco."},
        {"141 bytes in 100 characters", wide, "too_long", wide},
    };
    // Each case snapshots the tree, so the writability probe has to clean up even on a refusal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto before = tree(dir.path());
        auto got = check_install_target(c.input, data, std::nullopt);
        EXPECT_EQ(got.input, c.input);
        EXPECT_EQ(got.error_code.value_or(""), c.code) << got.error.value_or("");
        // An error message and an error code always come together.
        EXPECT_EQ(got.error.has_value(), got.error_code.has_value());
        if (!c.message.empty()) {
            EXPECT_EQ(got.error.value_or(""), c.message);
        }
        EXPECT_EQ(got.final_path, c.final_path);
        EXPECT_EQ(got.appended, c.appended);
        EXPECT_EQ(got.existing_version, c.version);
        // No manifest is given, so nothing is needed.
        EXPECT_EQ(got.needed_bytes, 0u);
        // Free space is measured only once the path has passed the earlier rules. An accepted
        // folder and a not_writable one carry it; system_dir, inside_install and too_long do not.
        bool measured = c.code.empty() || c.code == "not_writable";
        EXPECT_EQ(got.free_bytes.has_value(), measured);
        EXPECT_EQ(tree(dir.path()), before);
    }
}

// "/" is a mount root, so the product folder is added to it.
TEST(CheckInstallTarget, FileSystemRootGetsTheProductFolder) {
    TempDir dir;
    bool existed = fs::exists("/Skelmont");
    auto got = check_install_target("/", dir.path(), std::nullopt);
    EXPECT_EQ(got.final_path, "/Skelmont");
    EXPECT_TRUE(got.appended);
    // The test runs against the real root. It only compares whether /Skelmont existed before and
    // after, so it holds whether or not that folder was already there.
    EXPECT_EQ(fs::exists("/Skelmont"), existed) << "the probe leaves nothing behind";
}

TEST(CheckInstallTarget, AManifestSetsTheNeed) {
    TempDir dir;
    // A 40 MiB manifest needs 80 MiB, the same as in the InstallSpaceNeeded table.
    auto got = check_install_target((dir / "game").string(), dir / "data", manifest_of_size(40 * kMiB));
    EXPECT_TRUE(got.accepted()) << got.error.value_or("");
    EXPECT_EQ(got.needed_bytes, 80 * kMiB);
    EXPECT_TRUE(got.free_bytes.has_value());
}

// Keys come out sorted by byte order, and unset optionals are written as null instead of being
// left out.
TEST(InstallCheckJson, KeysInByteOrder) {
    InstallCheck c;
    c.input = " /x";
    c.final_path = "/x/Skelmont";
    c.appended = true;
    c.free_bytes = 5;
    c.needed_bytes = 7;
    EXPECT_EQ(
        dump_compact(install_check_to_json(c)),
        R"({"appended":true,"error":null,"error_code":null,"existing_version":null,"final_path":"/x/Skelmont",)"
        R"("free_bytes":5,"input":" /x","needed_bytes":7})");
}

// ---- separate file systems ------------------------------------------------------------------

TEST(Volumes, MountRootsAndCrossVolume) {
    // A 4 MiB tmpfs gives a second file system inside the temp folder.
    TempDir dir;
    TmpfsMount mnt(dir / "mnt", "size=4m");
    // Without mount rights the test is skipped instead of failing.
    MOUNT_OR_SKIP(mnt);
    fs::create_directories(dir / "mnt" / "sub");
    struct Case {
        std::string label;
        Path a, b;
        // Paths that do not exist are judged by the nearest part that does: mnt/missing/deeper
        // counts as on the mount. A relative path with nothing existing matches nothing.
        bool same;
    } cases[] = {
        {"both on the mount", dir / "mnt" / "sub", dir / "mnt" / "missing" / "deeper", true},
        {"mount and its host", dir / "mnt" / "sub", dir / "host", false},
        {"host and host", dir.path(), dir / "missing", true},
        {"nothing exists", "relative-missing", dir.path(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(same_volume(c.a, c.b), c.same);
    }
    EXPECT_TRUE(is_mount_root("/"));
    EXPECT_TRUE(is_mount_root(dir / "mnt"));
    EXPECT_FALSE(is_mount_root(dir / "mnt" / "sub"));
    // The same holds for the drive root: a missing path under the mount reports the mount point.
    EXPECT_EQ(drive_root(dir / "mnt" / "sub" / "missing"), (dir / "mnt").string());
    EXPECT_EQ(drive_root("relative-missing"), "");

    // EXDEV is recognized whether it arrives as a system error or as the portable errc value, and
    // any other errno is not.
    EXPECT_TRUE(is_cross_volume_error(std::error_code(EXDEV, std::system_category())));
    EXPECT_TRUE(is_cross_volume_error(std::make_error_code(std::errc::cross_device_link)));
    EXPECT_FALSE(is_cross_volume_error(std::error_code(EEXIST, std::system_category())));
}

TEST(CheckInstallTarget, OnSeparateFileSystems) {
    TempDir dir;
    // 1536 KiB, that is 1.5 MiB, is the space the checks measure on this mount.
    TmpfsMount small(dir / "small", "size=1536k");  // 1.5 MiB free
    MOUNT_OR_SKIP(small);
    // Mounted read-only from the start, so the probe gets EROFS while creating the missing a/b
    // folders.
    TmpfsMount ro(dir / "ro", "size=1m", MS_RDONLY);
    MOUNT_OR_SKIP(ro);
    const std::string root = dir.path().string();
    const std::string small_dir = root + "/small";

    struct Case {
        std::string label, input;
        std::optional<Manifest> manifest;
        std::string code, final_path;
        bool appended;
        std::string message = "";
    } cases[] = {
        {"a mount point is a root", small_dir, std::nullopt, "", small_dir + "/Skelmont", true},
        {"need above the free space", small_dir + "/Jogos", manifest_of_size(3 * kMiB / 2 + 1), "no_space",
         small_dir + "/Jogos", false,
         "Espaco em disco insuficiente: a instalacao precisa de 4 MB e ha 1 MB livres em " + small_dir + "."},
        {"need within the free space", small_dir + "/Jogos", manifest_of_size(512 * 1024), "",
         small_dir + "/Jogos", false},
        {"read-only file system", root + "/ro/a/b", std::nullopt, "not_writable", root + "/ro/a/b", false,
         "Nao foi possivel gravar em " + root +
             "/ro/a/b (Read-only file system (os error 30)). Escolha outra pasta."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto before = tree(dir.path());
        auto got = check_install_target(c.input, dir / "data", c.manifest);
        EXPECT_EQ(got.error_code.value_or(""), c.code) << got.error.value_or("");
        if (!c.message.empty()) {
            EXPECT_EQ(got.error.value_or(""), c.message);
        }
        EXPECT_EQ(got.final_path, c.final_path);
        EXPECT_EQ(got.appended, c.appended);
        // Every case here gets past the early rules, so free space is always measured, including
        // for not_writable and no_space.
        EXPECT_TRUE(got.free_bytes.has_value());
        EXPECT_EQ(tree(dir.path()), before);
    }
}

TEST(ProbeWritable, LeavesNothingBehind) {
    TempDir dir;
    // Three inodes: the root and the two folders the probe makes, so creating its file fails
    // after it has created folders.
    TmpfsMount full(dir / "full", "size=1m,nr_inodes=3");
    MOUNT_OR_SKIP(full);
    struct Case {
        std::string label;
        Path folder;
        std::optional<std::string> error;
    } cases[] = {
        {"missing folders are made and taken away", dir / "a" / "b" / "c", std::nullopt},
        {"an existing folder", dir.path(), std::nullopt},
        {"no inode left for the file", dir / "full" / "x" / "y", "No space left on device (os error 28)"},
        {"below a file", dir / "file" / "x", "Not a directory (os error 20)"},
    };
    // The file exists only for the "below a file" case. It is written before the loop so that the
    // snapshot taken for each case already includes it.
    write_text(dir / "file", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto before = tree(dir.path());
        // The probe returns nothing when it succeeds, or the OS message with its error number.
        // Either way the tree must match the snapshot.
        EXPECT_EQ(probe_writable(c.folder), c.error);
        EXPECT_EQ(tree(dir.path()), before);
    }
}

TEST(CheckMoveTarget, Table) {
    TempDir dir;
    TmpfsMount other(dir / "other", "size=8m");
    MOUNT_OR_SKIP(other);
    TmpfsMount ro(dir / "ro", "size=1m");
    MOUNT_OR_SKIP(ro);
    // The Skelmont folder is created before the remount so that a current install can exist on a
    // file system that cannot be written.
    fs::create_directories(dir / "ro" / "Skelmont");
    ASSERT_TRUE(ro.remount_readonly());
    const std::string root = dir.path().string();
    const Path data = dir / "data";
    const Path one_gib = dir / "one" / "Skelmont";
    const Path two_gib = dir / "two" / "Skelmont";
    // Sparse 1 GiB and 2 GiB builds, so the move size is large without using disk.
    make_sparse(one_gib / "versions" / "1.2.3-abcdef" / "big.pak", 1024 * kMiB);
    make_sparse(two_gib / "versions" / "1.2.3-abcdef" / "big.pak", 2048 * kMiB);
    write_text(dir / "plain" / "notes.txt", "x");
    make_install(dir / "other" / "held", "0.9.0");
    // The free space is read before the loop so that the expected no_space message can quote the
    // same figure in MiB.
    const uint64_t other_free_mib = *free_space(dir / "other") / kMiB;

    struct Case {
        std::string label;
        Path current;
        std::string input;
        std::string code;
        uint64_t needed;
        std::string message = "";
    } cases[] = {
        {"1 GiB to another file system", one_gib, root + "/other/Jogos", "no_space", 1140850688,
         "Espaco em disco insuficiente: a instalacao precisa de 1088 MB e ha " +
             std::to_string(other_free_mib) + " MB livres em " + root + "/other."},
        {"2 GiB to another file system", two_gib, root + "/other/Jogos", "no_space", 2254857830},
        {"to the same file system", one_gib, root + "/new", "", 0},
        {"onto an install already there", one_gib, root + "/other/held", "", 0},
        {"to the current folder", one_gib, one_gib.string(), "same", 0, "O jogo ja esta nessa pasta."},
        {"to the current folder in other case", one_gib, root + "/one/SKELMONT", "same", 0},
        {"into the current folder", dir / "plain", root + "/plain/novo", "nested", 0,
         "A pasta nova nao pode ficar dentro da pasta atual do jogo (nem o contrario)."},
        {"around the current folder", dir / "nest" / "a" / "Skelmont", root + "/nest", "nested", 0},
        {"same replaces not_writable", dir / "ro" / "Skelmont", root + "/ro/Skelmont", "same", 0},
        {"a system folder is never same or nested", "/usr/share/x", "/usr/share/x", "system_dir", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto before = tree(dir.path());
        // Each case builds a new core whose install is at `current`, so the rules compare against
        // that folder.
        auto got = check_move_target(c.input, core_with_install(data, c.current));
        EXPECT_EQ(got.error_code.value_or(""), c.code) << got.error.value_or("");
        if (!c.message.empty()) {
            EXPECT_EQ(got.error.value_or(""), c.message);
        }
        EXPECT_EQ(got.needed_bytes, c.needed);
        EXPECT_EQ(tree(dir.path()), before);
    }
}

}  // namespace
}  // namespace sk
