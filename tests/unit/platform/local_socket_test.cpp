/*
 * Checks where LocalListener::create puts its socket: in a new folder of mode 0700 owned by the
 * effective user, under XDG_RUNTIME_DIR only when that names an absolute folder closed to others,
 * else under /tmp. remove_path then takes away the folder along with the socket.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/local_socket.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

using Path = std::filesystem::path;

TEST(LocalListener, SocketLivesInAFreshPrivateFolderUnderTheRuntimeDirOrTmp) {
    test::ScopedEnv env;
    test::TempDir base;
    // Both modes are set explicitly below, so the umask does not decide which case each folder
    // tests.
    Path priv = base / "runtime", open = base / "open";
    std::filesystem::create_directory(priv);
    std::filesystem::create_directory(open);
    ::chmod(priv.c_str(), 0700);
    ::chmod(open.c_str(), 0755);
    struct Case {
        const char* label;
        std::optional<std::string> runtime;
        std::string expected_base;
    } cases[] = {
        {"private runtime folder", priv.string(), priv.string()},
        {"runtime folder open to others", open.string(), "/tmp"},
        {"relative runtime folder", "relative/dir", "/tmp"},
        {"no runtime folder", std::nullopt, "/tmp"},
    };
    for (const auto& c : cases) {
        if (c.runtime)
            env.set("XDG_RUNTIME_DIR", *c.runtime);
        else
            env.unset("XDG_RUNTIME_DIR");
        auto l = LocalListener::create("skelmont-launch-test");
        ASSERT_TRUE(l) << c.label;
        Path sock = l->path();
        Path folder = sock.parent_path();
        // The socket sits one folder below the chosen base, never directly in it.
        EXPECT_EQ(folder.parent_path().string(), c.expected_base) << c.label;
        EXPECT_EQ(sock.filename().string(), "skelmont-launch-test") << c.label;
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << c.label;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.label;
        EXPECT_EQ(st.st_uid, ::geteuid()) << c.label;
        ASSERT_EQ(::lstat(sock.c_str(), &st), 0) << c.label;
        EXPECT_TRUE(S_ISSOCK(st.st_mode)) << c.label;
        // Removing the path also removes the private folder made for it.
        l->remove_path();
        EXPECT_FALSE(std::filesystem::exists(folder)) << c.label;
    }
}

}  // namespace
}  // namespace sk
