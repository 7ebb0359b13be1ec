// The desktop start-up through sk-app-host: the self-update's leftovers beside the executable, the
// uninstall entry's version, and the install folder counted as chosen when it holds a build.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/src/install.hpp"
#include "tests/support/app_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

// Each test gets a temp root, the launcher environment built on it, a fake executable in its own
// folder, and the path where the uninstall entry is kept as JSON under the config root.
struct AppStartup : ::testing::Test {
    TempDir tmp;
    Env env = launcher_env(tmp.path());
    Path bin = tmp / "Skelmont";
    Path exe = bin / "skelmont-launcher";
    Path key = tmp / "config" / "skelmont" / "registry" / "Software" / "Microsoft" / "Windows" /
               "CurrentVersion" / "Uninstall" / "Skelmont.json";

    void SetUp() override {
        std::filesystem::create_directories(bin);
        std::ofstream(exe) << "launcher";
        // Points the host's config root at tmp/config, so `key` is the very entry the host reads
        // and rewrites.
        env["XDG_CONFIG_HOME"] = (tmp / "config").string();
    }
    static void touch(const Path& p) { std::ofstream(p) << "x"; }
};

// Leftovers named after the executable with .old and .new are removed at start-up. The executable
// and unrelated files beside it stay.
TEST_F(AppStartup, HousekeepingAroundTheExecutable) {
    touch(exe.string() + ".old");
    touch(exe.string() + ".new");
    touch(bin / "notes.txt");
    std::filesystem::create_directories(key.parent_path());
    // Each value is an object with "type" and "data"; InstallLocation holds the folder path in
    // quotes with a trailing slash.
    std::ofstream(key) << Json{
        {"InstallLocation", {{"type", "REG_SZ"}, {"data", "\"" + bin.string() + "/\""}}},
        {"DisplayVersion",
         {{"type", "REG_SZ"},
          {"data", "1.0.2"}}}}.dump();
    // `--self` tells the host which executable is its own; the leftovers are looked for beside it.
    AppHost host(env, {"--self", exe.string()});
    ASSERT_TRUE(host.ready());
    EXPECT_FALSE(std::filesystem::exists(exe.string() + ".old"));
    EXPECT_FALSE(std::filesystem::exists(exe.string() + ".new"));
    EXPECT_TRUE(std::filesystem::exists(exe));
    EXPECT_TRUE(std::filesystem::exists(bin / "notes.txt"));
    std::ifstream in(key);
    Json entry = Json::parse(in);
    // The version goes from 1.0.2 to 1.0.6, and the value keeps its REG_SZ type.
    EXPECT_EQ(entry["DisplayVersion"], (Json{{"type", "REG_SZ"}, {"data", "1.0.6"}}));
}

TEST_F(AppStartup, InstallFolderHoldingABuildCountsAsChosen) {
    Path install = tmp / "Jogos";
    // Both rounds share one temp root: first the folder is absent, then it holds a current.json
    // record. The config is rewritten each round, so the first round's outcome does not carry
    // over.
    for (bool has_build : {false, true}) {
        if (has_build) {
            std::filesystem::create_directories(install);
            Installed rec{"1.0.0", "1.0.0-abc123", {}, std::nullopt};
            std::ofstream(install / "current.json") << installed_to_json(rec);
        }
        write_config(env, {{"install_dir", install.string()}, {"language_chosen", true}});
        AppHost host(env);
        // Saved only when start-up changed something.
        EXPECT_EQ(read_config(env)["install_dir_chosen"], has_build ? Json(true) : Json(nullptr));
        // The boot value gives true or false either way, even when the saved config lacks the key.
        EXPECT_EQ(host.value("boot")["config"]["install_dir_chosen"], has_build);
    }
}

}  // namespace
}  // namespace sk::test
