// The sandbox backend as a process: how it ends.
#include <gtest/gtest.h>

#include "tests/support/sandbox.hpp"

namespace sk::test {
namespace {

// A stop signal that comes right after the address is announced, before the server has begun to
// listen, still ends the sandbox: every test's clean-up waits for it, so a sandbox that served
// on would hold the whole run. Repeated, because the window is small unless the machine is busy.
TEST(SandboxProcess, EndsOnAStopRightAfterItsStart) {
    for (int i = 0; i < 30; ++i) {
        Sandbox sb;
        ASSERT_TRUE(sb.stop(std::chrono::seconds(20))) << "start " << i << " served on after the stop signal";
    }
}

}  // namespace
}  // namespace sk::test
