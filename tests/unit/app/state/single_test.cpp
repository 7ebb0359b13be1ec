// The names of the single-instance guard.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/state/single.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

namespace fs = std::filesystem;

// The name of last resort, for a data folder that can be neither made nor opened.
TEST(InstanceGuardNames, PathTextIsLowerCasedFnv1a) {
    EXPECT_EQ(app::instance_hash(fs::path("")), 0xcbf29ce484222325ULL);
    EXPECT_EQ(app::instance_hash(fs::path("a")), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(app::instance_hash(fs::path("A")), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(app::instance_hash(fs::path("/Home/Jogador/.local/share/Skelmont/Launcher")),
              app::instance_hash(fs::path("/home/jogador/.local/share/skelmont/launcher")));
    EXPECT_EQ(app::instance_hash(fs::path("/dados/ÁREA")), app::instance_hash(fs::path("/dados/área")));
    EXPECT_NE(app::instance_hash(fs::path("/dados/a")), app::instance_hash(fs::path("/dados/b")));
    EXPECT_EQ(app::instance_base_name(0xcbf29ce484222325ULL), "SkelmontLauncher-cbf29ce484222325");
    EXPECT_EQ(app::instance_base_name(0xaf63dc4c8601ec8cULL), "SkelmontLauncher-af63dc4c8601ec8c");
}

// The device and the inode each count, in their places; nothing else about the folder does.
TEST(InstanceGuardNames, IdentityIsTheDeviceAndTheInode) {
    auto hash = [](uint64_t device, uint64_t inode, uint64_t links = 2) {
        FileInfo info;
        info.is_dir = true;
        info.device = device;
        info.inode = inode;
        info.links = links;
        return app::instance_hash(info);
    };
    EXPECT_NE(hash(1, 2), hash(2, 1));
    EXPECT_NE(hash(1, 2), hash(1, 3));
    EXPECT_NE(hash(1, 2), hash(3, 2));
    EXPECT_NE(hash(0, 1ULL << 40), hash(0, 1ULL << 41));
    EXPECT_EQ(hash(1, 2), hash(1, 2, 7));
}

TEST(InstanceGuardNames, OneFolderOneNameTwoFoldersTwo) {
    TempDir tmp;
    fs::create_directory(tmp / "data");
    fs::create_directory(tmp / "DATA");
    fs::create_directory(tmp / "a");
    fs::create_directory_symlink(tmp / "data", tmp / "link");
    const std::string name = app::instance_base_name(tmp / "data");
    ASSERT_EQ(name.size(), std::string("SkelmontLauncher-").size() + 16) << name;

    for (const char* same : {"data/", "./data", "a/../data", "link", "link/"}) {
        SCOPED_TRACE(same);
        EXPECT_EQ(app::instance_base_name(tmp / same), name);
    }
    EXPECT_NE(app::instance_base_name(tmp / "DATA"), name);
    // A folder made inside it changes its link count, never its name.
    fs::create_directory(tmp / "data" / "instance");
    EXPECT_EQ(app::instance_base_name(tmp / "data"), name);
    // A folder not there yet has only its path to go by.
    EXPECT_EQ(app::instance_base_name(tmp / "missing"),
              app::instance_base_name(app::instance_hash(app::instance_folder(tmp / "missing"))));
}

}  // namespace
}  // namespace sk::test
