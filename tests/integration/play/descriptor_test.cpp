// What a program started while the launcher's own connections are open inherits: none of them.
// The child is sk-demo-game, which lists the descriptors it was given.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/account/weblogin.hpp"
#include "core/base/random.hpp"
#include "core/base/sha256.hpp"
#include "core/install/download.hpp"
#include "core/install/manifest.hpp"
#include "core/net/api.hpp"
#include "core/play/launch.hpp"
#include "platform/files.hpp"
#include "platform/local_socket.hpp"
#include "platform/process.hpp"
#include "platform/socket_io.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace sk::test {
namespace {

using namespace std::chrono_literals;

// How many sockets this process holds right now.
int open_sockets() {
    int count = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        auto target = std::filesystem::read_symlink(e.path(), ec);
        if (!ec && target.string().starts_with("socket:")) ++count;
    }
    return count;
}

std::set<int> open_fds() {
    std::set<int> fds;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec))
        fds.insert(std::atoi(e.path().filename().c_str()));
    return fds;
}

// The descriptors opened since `before` that an exec would keep: the start of a program closes
// everything above 2 anyway, so this looks at the flag itself.
std::vector<int> kept_across_exec_since(const std::set<int>& before) {
    std::vector<int> kept;
    for (int fd : open_fds()) {
        if (before.contains(fd)) continue;
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) kept.push_back(fd);
    }
    return kept;
}

class Inherit : public ::testing::Test {
  protected:
    TempDir tmp;
    Path served = tmp / "served";
    Sandbox sb{{"--files-dir", served.string()}};

    void TearDown() override { sb.control("/_sandbox/fault", Json{{"clear", true}}); }

    // Starts a program now and answers the descriptors it found open, other than 0-2.
    std::vector<std::string> inherited_now() {
        const Path listing = tmp / "fds.txt";
        std::filesystem::remove(listing);
        SpawnSpec program{
            SK_DEMO_GAME_BIN, {}, {"SK_DEMO_MODE=no-connect", "SK_DEMO_FD_FILE=" + listing.string()}, {}};
        auto child = ChildProcess::spawn(program);
        EXPECT_TRUE(child);
        if (!child) return {"<not started>"};
        EXPECT_EQ(child->wait().value_or(-1), 0);
        std::ifstream in(listing);
        std::vector<std::string> extra;
        for (std::string line; std::getline(in, line);) {
            int fd = std::atoi(line.c_str());
            if (fd > 2) extra.push_back(line);
        }
        return extra;
    }
};

TEST_F(Inherit, AProgramStartedDuringABackendRequestGetsNoConnection) {
    // The answer is held until the program has been started.
    const Path answer_may_go = tmp / "answer-may-go";
    sb.script({{"path", "/api/v1/launcher/content"}, {"wait_for_file", answer_may_go.string()}});
    ApiClient api = new_api_client(sb.url());
    const int before = open_sockets();
    std::atomic<bool> done{false};
    std::thread request([&] {
        (void)api_request(api, "GET", "/launcher/content", std::nullopt, std::nullopt);
        done = true;
    });
    const bool connected = wait_until([&] { return open_sockets() > before; });
    auto extra = inherited_now();
    const bool in_flight = !done.load();
    (void)write_file(answer_may_go, "", false);
    request.join();
    ASSERT_TRUE(connected && in_flight) << "the request was not in flight when the program was started";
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
    sb.control("/_sandbox/fault",
               Json{{"path", "/" + *entry.object}, {"kind", "stall"}, {"bytes", 30000}, {"ms", 20000}});

    const Path staging = tmp / "staging";
    ASSERT_TRUE(make_dirs(staging, kReadableFolderMode));
    auto held = hold_folder(staging);
    ASSERT_TRUE(held);
    std::atomic<bool> stop{false}, done{false};
    std::thread download([&] {
        DownloadAgent agent;
        std::atomic<uint64_t> counter{0};
        (void)download_file(agent, sb.url(), entry, StagingBuild{held->get(), staging}, stop, 0, counter);
        done = true;
    });
    const bool stalled = wait_until([&] {
        std::error_code ec;
        return std::filesystem::file_size(staging / "f.bin.part", ec) == 30000;
    });
    auto extra = inherited_now();
    const bool in_flight = !done.load();
    stop = true;
    sb.control("/_sandbox/fault", Json{{"clear", true}});
    download.join();
    ASSERT_TRUE(stalled && in_flight) << "the download was not in flight when the program started";
    EXPECT_TRUE(extra.empty()) << testing::PrintToString(extra);
}

TEST_F(Inherit, AProgramStartedWhileTheLaunchChannelHoldsAClientGetsNoneOfIt) {
    // The listener, its wake-up event and the accepted connection are all open while the server
    // waits for the code to hand to a client that proved the secret (the game is this process).
    const auto before = open_fds();
    const std::string secret = random_hex(16);
    auto pipe = LaunchPipe::start("skelmont-launch-" + random_hex(16), secret);
    ASSERT_TRUE(pipe);
    pipe->set_game_pid(static_cast<uint32_t>(::getpid()));
    auto client = connect_local(pipe->path());
    ASSERT_TRUE(client);
    ASSERT_TRUE(send_all(client->get(), secret + "\n"));
    ASSERT_TRUE(wait_until([&] { return pipe->take_request(); })) << "the server never took the request";

    auto extra = inherited_now();
    EXPECT_EQ(kept_across_exec_since(before), std::vector<int>{});
    pipe->send_reply("lc-code\n");
    EXPECT_TRUE(extra.empty()) << testing::PrintToString(extra);
}

TEST_F(Inherit, AProgramStartedWhileTheSignInListenerHoldsABrowserGetsNoneOfIt) {
    // The loopback listener and a browser's connection, accepted and half read, are open. (The
    // opener itself is started with everything above 2 closed; this covers any other program
    // started meanwhile, the game included.)
    const auto fds_before = open_fds();
    auto login = start_web_login(sb.url());
    ASSERT_TRUE(login) << login.error();
    std::atomic<bool> cancel{false};
    std::expected<std::string, std::string> waited;
    std::thread waiter([&] { waited = wait_web_login(*login, std::chrono::seconds(20), cancel, 10s); });

    const int before = open_sockets();
    UniqueFd browser(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(login->port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(browser.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                           send_all(browser.get(), "GET /callback?state=").has_value();
    // The browser's end and the listener's accepted end.
    const bool accepted = connected && wait_until([&] { return open_sockets() >= before + 2; });

    auto extra = inherited_now();
    EXPECT_EQ(kept_across_exec_since(fds_before), std::vector<int>{});
    browser.reset();
    cancel = true;
    waiter.join();
    ASSERT_TRUE(accepted) << "the listener never took the connection";
    EXPECT_EQ(waited, std::unexpected(std::string("Login cancelado.")));
    EXPECT_TRUE(extra.empty()) << testing::PrintToString(extra);
}

}  // namespace
}  // namespace sk::test
