// The modes of the build in use after every update and repair, through the real executable: the
// executable runnable, nothing of the build, "versions" or current.json writable by group or others,
// whether the run fetched anything or not, and for files kept from the previous build too, while
// the install folder keeps the player's mode. A status only looks. And what a launcher started
// under an open umask makes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/install/install.hpp"
#include "platform/files.hpp"
#include "tests/support/pattern.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kExe = "Bin/game.exe";

uint32_t mode_of(const Path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_mode & 07777) : 0xffffffffu;
}

// Every folder and file of the build with its permission bits, the build folder itself as ".".
std::map<std::string, uint32_t> modes_below(const Path& build) {
    std::map<std::string, uint32_t> out{{".", mode_of(build)}};
    for (const auto& entry : fs::recursive_directory_iterator(build))
        out[fs::relative(entry.path(), build).string()] = mode_of(entry.path());
    return out;
}

class BuildModes : public ::testing::Test {
  public:
    TempDir tmp;
    Sandbox sb;
    Path src = tmp / "src";
    Path inst = tmp / "game";
    Env env = launcher_env(tmp.path());

    void SetUp() override {
        for (auto [name, bytes] : std::map<std::string, std::string>{{kExe, pattern(20000, 1)},
                                                                     {"top.txt", "top level\n"},
                                                                     {"data/a.bin", pattern(3000, 2)},
                                                                     {"data/deep/b.bin", pattern(4000, 3)}}) {
            fs::create_directories((src / name).parent_path());
            ASSERT_TRUE(write_file(src / name, bytes));
        }
    }

    void publish(const std::string& version) {
        sb.control("/_sandbox/publish",
                   Json{{"dir", src.string()}, {"version", version}, {"format", 1}, {"executable", kExe}});
    }

    RunResult run(const std::string& cmd) {
        return run_launcher({"--headless", "--backend", sb.url(), "--install-dir", inst.string(), cmd}, env);
    }

    Path build_dir() {
        auto rec = read_installed(inst);
        return rec ? installed_build_dir(inst, *rec) : Path();
    }

    Json status() {
        auto r = run("status");
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        auto lines = r.lines();
        return lines.empty() ? Json() : lines.back()["status"];
    }
};

// What a player, a tool or a umask may have left in the installed build, and the run after it.
// The rows run one after the other on one install folder.
struct ModeCase {
    const char* label;
    std::map<std::string, uint32_t> before;  // below the installed build; "." is the build folder
    const char* cmd;                         // "update" or "repair"
    const char* version;                     // published before the run; a new one keeps unchanged files
    bool damage;                             // one file is damaged first, so the run fetches it
    uint32_t exe_after;
};

TEST_F(BuildModes, EveryRunLeavesTheBuildInUseRunnableAndClosedToOthers) {
    const std::map<std::string, uint32_t> wide{
        {".", 0777},    {"Bin", 0777},        {kExe, 0777},        {"top.txt", 0666},
        {"data", 0775}, {"data/a.bin", 0662}, {"data/deep", 0757}, {"data/deep/b.bin", 0646}};
    const ModeCase cases[] = {
        {"an executable without its run bit, a same-version update with nothing to fetch",
         {{kExe, 0644}},
         "update",
         "1.0.0",
         false,
         0755},
        {"an executable without its run bit, a repair with nothing to fetch",
         {{kExe, 0644}},
         "repair",
         "1.0.0",
         false,
         0755},
        {"everything open to all, a same-version update with nothing to fetch", wide, "update", "1.0.0",
         false, 0755},
        {"everything open to all, a repair with nothing to fetch", wide, "repair", "1.0.0", false, 0755},
        {"everything open to all, a repair that fetches one file", wide, "repair", "1.0.0", true, 0755},
        {"everything open to all, kept by a new version", wide, "update", "1.1.0", false, 0755},
        {"a private executable stays private, kept by a new version",
         {{kExe, 0600}},
         "update",
         "1.2.0",
         false,
         0700},
    };
    publish("1.0.0");
    ASSERT_EQ(run("update").exit_code, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Path old_build = build_dir();
        for (const auto& [name, mode] : c.before)
            ASSERT_EQ(::chmod((old_build / name).c_str(), mode), 0) << name;
        // The launcher's own entries of the install folder opened as well, in a folder the player
        // opened to all.
        ASSERT_EQ(::chmod(inst.c_str(), 0777), 0);
        ASSERT_EQ(::chmod((inst / "versions").c_str(), 0777), 0);
        ASSERT_EQ(::chmod((inst / "current.json").c_str(), 0666), 0);
        if (c.damage) {
            ASSERT_TRUE(write_file(old_build / "top.txt", "damaged\n"));
        }
        if (c.before == wide && !c.damage) {
            // A status only looks: it changes no mode.
            const auto looked_at = modes_below(inst);
            (void)status();
            EXPECT_EQ(modes_below(inst), looked_at);
        }
        if (read_installed(inst)->version != c.version) {
            ASSERT_TRUE(write_file(src / "top.txt", std::string("top level of ") + c.version + "\n"));
            publish(c.version);
        }
        auto r = run(c.cmd);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        for (const auto& [name, mode] : modes_below(build_dir())) {
            if (name == kExe)
                EXPECT_EQ(mode, c.exe_after) << name;
            else
                EXPECT_EQ(mode & 022, 0u) << name << " is open to others: " << std::oct << mode;
        }
        for (const char* name : {"versions", "current.json"})
            EXPECT_EQ(mode_of(inst / name) & 022, 0u)
                << name << " is open to others: " << std::oct << mode_of(inst / name);
        EXPECT_EQ(mode_of(inst), 0777u) << "the player's folder has mode " << std::oct << mode_of(inst);
        EXPECT_EQ(status()["needs_update"], false);
    }
}

// A launcher started with a umask of 0 makes nothing that others may write: a sign-in and a first
// install into a data folder and an install folder that do not exist yet, each a few folders below
// the nearest one that does. The data folder and the folders made above it are private.
TEST_F(BuildModes, AFirstInstallUnderAnOpenUmaskIsClosedToOthers) {
    const Path data = tmp / "profile" / "share" / "Skelmont" / "Launcher";
    inst = tmp / "disks" / "games" / "Skelmont";
    env["SK_LAUNCHER_DATA"] = data.string();
    env["SK_LAUNCHER_PASSWORD"] = "demo-password";
    publish("1.0.0");
    const mode_t old = ::umask(0);
    auto r = run_launcher({"--headless", "--backend", sb.url(), "--email", "demo@skelmont.test",
                           "--install-dir", inst.string(), "login", "update"},
                          env);
    ::umask(old);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_TRUE(fs::is_regular_file(data / "config.json"));
    ASSERT_TRUE(fs::is_regular_file(inst / "current.json"));

    for (Path p = data; p != tmp.path(); p = p.parent_path())
        EXPECT_EQ(mode_of(p), 0700u) << p << " has mode " << std::oct << mode_of(p);
    for (Path p = inst.parent_path(); p != tmp.path(); p = p.parent_path())
        EXPECT_EQ(mode_of(p) & 022, 0u) << p << " is open to others: " << std::oct << mode_of(p);
    for (const auto& [name, mode] : modes_below(data))
        EXPECT_EQ(mode & 022, 0u) << "data: " << name << " is open to others: " << std::oct << mode;
    const std::string exe = fs::relative(build_dir() / kExe, inst).string();
    for (const auto& [name, mode] : modes_below(inst)) {
        if (name == exe)
            EXPECT_EQ(mode, 0755u) << name;
        else
            EXPECT_EQ(mode & 022, 0u) << name << " is open to others: " << std::oct << mode;
    }
}

}  // namespace
}  // namespace sk::test
