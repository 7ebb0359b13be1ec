// The launcher's window module where memory files may not hold code: with vm.memfd_noexec=2 (set
// in a PID namespace of the test's own, so the machine keeps its setting) the module is written to
// a private folder of the data folder, checked, and loaded from there. Without a display the
// window then fails the usual way, which shows the module itself was loaded.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;

std::string read_all(const Path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// argv running `argv` in a new PID namespace where memory files may not be executable.
std::vector<std::string> without_executable_memory(std::vector<std::string> argv) {
    std::vector<std::string> out = {"/usr/bin/unshare",
                                    "--pid",
                                    "--fork",
                                    "--mount-proc",
                                    "sh",
                                    "-c",
                                    "echo 2 > /proc/sys/vm/memfd_noexec && "
                                    "test \"$(cat /proc/sys/vm/memfd_noexec)\" = 2 && exec \"$@\"",
                                    "sh"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

TEST(WindowModule, LoadedFromAPrivateFileWhereMemoryFilesMayNotHoldCode) {
    TempDir tmp;
    Env env = launcher_env(tmp.path());
    const Path data = env.at("SK_LAUNCHER_DATA");
    RunResult probe = run_process(without_executable_memory({"true"}), env);
    if (probe.exit_code != 0)
        GTEST_SKIP() << "vm.memfd_noexec cannot be set in a PID namespace of our own here: " << probe.err;

    // The machine's own setting: the module comes from memory and nothing is written.
    RunResult plain = run_launcher({}, env);
    EXPECT_EQ(plain.exit_code, 101);
    EXPECT_EQ(plain.err.rfind("erro ao iniciar o launcher: ", 0), 0u) << plain.err;
    EXPECT_EQ(plain.err.find("sk-window.so"), std::string::npos) << plain.err;
    EXPECT_FALSE(fs::exists(data / "lib"));

    ino_t written = 0;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first start: written" : "second start: the same file kept");
        RunResult r = run_process(without_executable_memory({SK_LAUNCHER_BIN}), env);
        EXPECT_EQ(r.exit_code, 101);
        EXPECT_EQ(r.err.rfind("erro ao iniciar o launcher: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("sk-window.so"), std::string::npos) << r.err;
        struct stat st {};
        ASSERT_EQ(::lstat((data / "lib").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        ASSERT_EQ(::lstat((data / "lib" / "sk-window.so").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(read_all(data / "lib" / "sk-window.so"), read_all(SK_WINDOW_MODULE_FILE));
        if (run == 0)
            written = st.st_ino;
        else
            EXPECT_EQ(st.st_ino, written);
    }

    // Another module file there (a stale or planted copy) is replaced before anything loads it.
    { std::ofstream(data / "lib" / "sk-window.so", std::ios::trunc) << "not the module"; }
    RunResult replaced = run_process(without_executable_memory({SK_LAUNCHER_BIN}), env);
    EXPECT_EQ(replaced.err.find("sk-window.so"), std::string::npos) << replaced.err;
    EXPECT_EQ(read_all(data / "lib" / "sk-window.so"), read_all(SK_WINDOW_MODULE_FILE));

    // Where the private folder cannot be had either, the clear error gives both reasons and nothing
    // is written through the link.
    fs::remove_all(data / "lib");
    fs::create_directory(tmp / "elsewhere");
    fs::create_directory_symlink(tmp / "elsewhere", data / "lib");
    RunResult refused = run_process(without_executable_memory({SK_LAUNCHER_BIN}), env);
    EXPECT_EQ(refused.exit_code, 101);
    EXPECT_EQ(refused.err, "erro ao iniciar o launcher: sk-window.so: Permission denied (os error 13); " +
                               (data / "lib").string() + ": Not a directory (os error 20)\n");
    EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

}  // namespace
}  // namespace sk::test
