// What a program started while the launcher's own connections are open inherits: none of them.
// The child is sk-demo-game, which lists the descriptors it was given.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "api.hpp"
#include "download.hpp"
#include "manifest.hpp"
#include "platform/fileio.hpp"
#include "platform/process.hpp"
#include "sha256.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"

namespace sk::test {
namespace {

using namespace std::chrono_literals;

// Polls up to 2000 times, 5 ms apart (about 10 s), answering true as soon as the condition holds
// and false if it never does.
bool wait_until(const std::function<bool()>& cond) {
    for (int i = 0; i < 2000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

class Inherit : public ::testing::Test {
  protected:
    TempDir tmp;
    Path served = tmp / "served";
    Sandbox sb{{"--files-dir", served.string()}};

    // Clears any injected fault so that a stall set by one test cannot carry over to the next.
    void TearDown() override { sb.control("/_sandbox/fault", Json{{"clear", true}}); }

    // Starts a program now and answers the descriptors it found open, other than 0-2.
    std::vector<std::string> inherited_now() {
        const Path listing = tmp / "fds.txt";
        // Removing the old listing keeps a stale file from being read if the child writes none.
        std::filesystem::remove(listing);
        SpawnSpec spec{
            SK_DEMO_GAME_BIN, {}, {"SK_DEMO_MODE=no-connect", "SK_DEMO_FD_FILE=" + listing.string()}, {}};
        auto child = ChildProcess::spawn(spec);
        EXPECT_TRUE(child);
        // A marker entry makes the later emptiness check fail as well when the child could not
        // start.
        if (!child) return {"<not started>"};
        EXPECT_EQ(child->wait().value_or(-1), 0);
        std::ifstream in(listing);
        std::vector<std::string> extra;
        for (std::string line; std::getline(in, line);) {
            int fd = std::atoi(line.c_str());
            // Descriptors 0-2 are the standard streams and are always passed on, so only higher
            // numbers count; a non-numeric line yields 0 and is dropped.
            if (fd > 2) extra.push_back(line);
        }
        return extra;
    }
};

TEST_F(Inherit, AProgramStartedDuringABackendRequestGetsNoConnection) {
    // The backend holds its answer for 1500 ms, so the request is still waiting 300 ms after it
    // starts.
    sb.script({{"path", "/api/v1/launcher/content"}, {"delay_ms", 1500}});
    ApiClient api = new_api_client(sb.url());
    std::atomic<bool> done{false};
    std::thread request([&] {
        (void)api_request(api, "GET", "/launcher/content", std::nullopt, std::nullopt);
        done = true;
    });
    std::this_thread::sleep_for(300ms);  // connected, waiting for the delayed answer
    auto extra = inherited_now();
    // Sampled only after the child ran: if the request had already ended, its connection could be
    // closed and an empty list would prove nothing.
    const bool in_flight = !done.load();
    request.join();
    ASSERT_TRUE(in_flight) << "the request ended before the program was started";
    EXPECT_TRUE(extra.empty()) << testing::PrintToString(extra);
}

TEST_F(Inherit, AProgramStartedDuringADownloadGetsNoConnection) {
    const std::string data(200000, 'd');
    FileEntry entry;
    entry.path = "f.bin";
    entry.size = data.size();
    entry.sha256 = sha256_hex(data);
    entry.object = object_name(entry.sha256, "");
    const Path object = served / entry.object->substr(6);
    std::filesystem::create_directories(object.parent_path());
    ASSERT_TRUE(write_file(object, data));
    // After 30000 bytes the transfer stalls for 20 s, holding its connection open with a partial
    // file.
    sb.control("/_sandbox/fault",
               Json{{"path", "/" + *entry.object}, {"kind", "stall"}, {"bytes", 30000}, {"ms", 20000}});

    const Path staging = tmp / "staging";
    std::atomic<bool> stop{false}, done{false};
    std::thread download([&] {
        DownloadAgent agent;
        std::atomic<uint64_t> counter{0};
        (void)download_file(agent, sb.url(), entry, staging, stop, 0, counter);
        done = true;
    });
    // Exactly 30000 bytes in the .part file means the download has reached the stall and is paused
    // mid-transfer.
    const bool stalled = wait_until([&] {
        std::error_code ec;
        return std::filesystem::file_size(staging / "f.bin.part", ec) == 30000;
    });
    auto extra = inherited_now();
    const bool in_flight = !done.load();
    // Stopping the agent and clearing the fault lets download_file return instead of waiting out
    // the 20 s stall, so the join does not hang.
    stop = true;
    sb.control("/_sandbox/fault", Json{{"clear", true}});
    download.join();
    ASSERT_TRUE(stalled && in_flight) << "the download was not in flight when the program started";
    EXPECT_TRUE(extra.empty()) << testing::PrintToString(extra);
}

}  // namespace
}  // namespace sk::test
