/*
 * Runs the launcher with no arguments in a fresh environment, expecting exit code 101, a start-up
 * error on stderr and empty stdout.
 */
#include <gtest/gtest.h>

#include "harness.hpp"

namespace sk::test {

TEST(Entry, StartWithoutHeadlessFailsWith101) {
    TempDir tmp;
    auto r = run_launcher({}, launcher_env(tmp.path()));
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_TRUE(r.err.starts_with("erro ao iniciar o launcher")) << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace sk::test
