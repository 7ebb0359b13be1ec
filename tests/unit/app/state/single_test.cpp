// The names of the single-instance guard.
#include <gtest/gtest.h>

#include "app/state/single.hpp"

namespace sk::test {
namespace {

TEST(InstanceGuardNames, LowerCasedFnv1a) {
    EXPECT_EQ(app::instance_hash(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(app::instance_hash("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(app::instance_hash("A"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(app::instance_hash("/Home/Jogador/.local/share/Skelmont/Launcher"),
              app::instance_hash("/home/jogador/.local/share/skelmont/launcher"));
    EXPECT_EQ(app::instance_hash("/dados/ÁREA"), app::instance_hash("/dados/área"));
    EXPECT_NE(app::instance_hash("/dados/a"), app::instance_hash("/dados/b"));
    EXPECT_EQ(app::instance_base_name(""), "SkelmontLauncher-cbf29ce484222325");
    EXPECT_EQ(app::instance_base_name("a"), "SkelmontLauncher-af63dc4c8601ec8c");
}

}  // namespace
}  // namespace sk::test
