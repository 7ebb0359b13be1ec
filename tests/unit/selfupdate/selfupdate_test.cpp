/*
 * Tests the launcher self-update checks. A published manifest must describe exactly one launcher
 * executable, and a candidate file's ELF header must match the running program. swap_launcher must
 * move the .new file into place while keeping the previous launcher as .old. The test also pins
 * the JSON payloads for the downloading and error stages.
 */
#include "core/selfupdate/selfupdate.hpp"

#include <elf.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

const std::string kInvalid = "build do launcher invalida: tem de ser um arquivo so, o executavel";

// Every path becomes a FileEntry of size 1 with a fixed hash of 64 'a' characters, so only paths,
// channel and executable vary between cases.
Manifest launcher_manifest(std::vector<std::string> paths, std::optional<std::string> executable,
                           std::string channel = "launcher") {
    Manifest m;
    m.version = "1.0.7";
    m.channel = std::move(channel);
    m.executable = std::move(executable);
    for (auto& p : paths) m.files.push_back(FileEntry{.path = p, .size = 1, .sha256 = std::string(64, 'a')});
    return m;
}

TEST(SelfUpdate, LauncherBuildIsOneFileTheExecutable) {
    struct Case {
        std::string label;
        Manifest m;
        // The channel must be exactly "launcher", case included. The build must be one top-level
        // file not ending in .exe in any case, and executable must name that file with the same
        // case.
        std::optional<std::string> error;
    } cases[] = {
        {"one file", launcher_manifest({"skelmont-launcher"}, "skelmont-launcher"), std::nullopt},
        {"channel game", launcher_manifest({"skelmont-launcher"}, "skelmont-launcher", "game"),
         "a build publicada como launcher nao e do canal \"launcher\""},
        {"channel in other case", launcher_manifest({"skelmont-launcher"}, "skelmont-launcher", "Launcher"),
         "a build publicada como launcher nao e do canal \"launcher\""},
        {"two files", launcher_manifest({"skelmont-launcher", "readme"}, "skelmont-launcher"), kInvalid},
        {"no files", launcher_manifest({}, "skelmont-launcher"), kInvalid},
        {"in a folder", launcher_manifest({"bin/skelmont-launcher"}, "bin/skelmont-launcher"), kInvalid},
        {"a Windows program", launcher_manifest({"launcher.exe"}, "launcher.exe"), kInvalid},
        {"a Windows program in capitals", launcher_manifest({"Launcher.EXE"}, "Launcher.EXE"), kInvalid},
        {"executable absent", launcher_manifest({"skelmont-launcher"}, std::nullopt), kInvalid},
        {"executable names another file", launcher_manifest({"skelmont-launcher"}, "other"), kInvalid},
        {"executable differs in case", launcher_manifest({"skelmont-launcher"}, "Skelmont-Launcher"),
         kInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = check_launcher_build(c.m);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
            // On success the result points at the manifest's own entry, so it stays valid only
            // while that manifest lives.
            EXPECT_EQ(*r, &c.m.files[0]);
        }
    }
}

TEST(SelfUpdate, ElfHeaderMustMatchTheRunningProcess) {
    TempDir dir;
    std::string own(65536, '\0');
    // Reads up to 64 KiB of this test's own executable, and its first 64 bytes cover the ELF
    // header.
    std::ifstream("/proc/self/exe", std::ios::binary)
        .read(own.data(), static_cast<std::streamsize>(own.size()));
    std::string head = own.substr(0, 64);
    auto with = [&](size_t at, unsigned char value) {
        std::string h = head;
        h[at] = static_cast<char>(value);
        return h;
    };
    // Each altered header changes one identity field: the class, the byte order, byte 18 (in
    // e_machine) incremented, or byte 16 (e_type) set to ET_REL.
    struct Case {
        std::string label;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"the start of this program", own, true},
        {"its header alone", head, true},
        {"other class", with(EI_CLASS, head[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64), false},
        {"other byte order", with(EI_DATA, head[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB), false},
        {"other machine", with(18, static_cast<unsigned char>(head[18] + 1)), false},
        {"an object file", with(16, ET_REL), false},
        {"a script", "#!/bin/sh\necho hi\n", false},
        {"too short", head.substr(0, 10), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(write_file(dir / "candidate", c.bytes));
        EXPECT_EQ(elf_matches_running_process(dir / "candidate"), c.ok);
    }
}

TEST(SelfUpdate, SwapKeepsTheOldFileAndNeverEmptiesThePath) {
    TempDir dir;
    Path exe = dir / "skelmont-launcher";
    EXPECT_EQ(new_exe_path(exe), dir / "skelmont-launcher.new");
    EXPECT_EQ(old_exe_path(exe), dir / "skelmont-launcher.old");
    ASSERT_TRUE(write_file(exe, "old"));
    ASSERT_TRUE(write_file(old_exe_path(exe), "older leftover"));
    ASSERT_TRUE(write_file(new_exe_path(exe), "new"));

    // The former launcher becomes .old, replacing the older leftover, and .new no longer exists
    // afterwards.
    ASSERT_TRUE(swap_launcher(exe));
    EXPECT_EQ(*read_file(exe), "new");
    EXPECT_EQ(*read_file(old_exe_path(exe)), "old");
    EXPECT_FALSE(fs::exists(new_exe_path(exe)));

    // No new file: nothing changes but the extra name, which goes again.
    auto r = swap_launcher(exe);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "nao foi possivel trocar o launcher (No such file or directory (os error 2))");
    EXPECT_EQ(*read_file(exe), "new");
    EXPECT_FALSE(fs::exists(old_exe_path(exe)));
}

TEST(SelfUpdate, EventPayloads) {
    // Payload keys are printed in alphabetical order.
    EXPECT_EQ(dump_compact(self_update_downloading_payload("1.0.7")),
              R"({"stage":"downloading","version":"1.0.7"})");
    EXPECT_EQ(dump_compact(self_update_error_payload("x")), R"({"error":"x","stage":"error"})");
}

}  // namespace
}  // namespace sk
