/*
 * Unit tests for the small core helpers: reading, comparing and validating dotted version strings,
 * saturating addition, random and hex text, finding a build version in the folders beside an
 * executable, and judging whether a game named in a pid file still runs. The table-driven tests
 * loop over cases and tag each failure with the case's text or label. The pid-file tests fork a
 * child that blocks reading a pipe. The test decides when the child exits by closing the pipe's
 * write end, then reaps it with waitpid so no zombie outlives the test.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/build_version.hpp"
#include "platform/fileio.hpp"
#include "core/src/random.hpp"
#include "core/src/running_game.hpp"
#include "core/src/saturating.hpp"
#include "tests/support/temp_dir.hpp"
#include "core/src/version.hpp"

namespace sk {
namespace {

using test::TempDir;

// Each dot-separated field reads as a number, or as 0 when it can't. A leading plus is accepted, a
// minus gives 0, and any other non-digit gives 0, so "+.1a. 3" reads as {0, 0, 0}. A value past
// UINT64_MAX becomes 0 rather than wrapping. Empty fields count as 0 parts, so "1..2." splits into
// "1", "", "2", "" and gives {1, 0, 2, 0}. Even empty text yields one part.
TEST(Versions, PartsReadEachPartAsANumberOrZero) {
    struct Case {
        std::string text;
        std::vector<uint64_t> parts;
    } cases[] = {
        {"", {0}},
        {"1.2.3", {1, 2, 3}},
        {"+7.-1.08", {7, 0, 8}},
        {"1..2.", {1, 0, 2, 0}},
        {"99999999999999999999.1", {0, 1}},  // beyond 64 bits
        {"18446744073709551615", {UINT64_MAX}},
        {"+.1a. 3", {0, 0, 0}},
    };
    for (auto& c : cases) EXPECT_EQ(version_parts(c.text), c.parts) << c.text;
}

TEST(Versions, CompareNumberByNumberPaddingWithZeros) {
    struct Case {
        std::string a, b;
        std::strong_ordering want;
    } cases[] = {
        {"1.0", "1", std::strong_ordering::equal},     {"1.2", "1.2.0", std::strong_ordering::equal},
        {"0.9.9", "0.10", std::strong_ordering::less}, {"1.10", "1.9", std::strong_ordering::greater},
        {"1.x", "1.0", std::strong_ordering::equal},   {"2.0.0.1", "2", std::strong_ordering::greater},
    };
    for (auto& c : cases) EXPECT_TRUE(compare_versions(c.a, c.b) == c.want) << c.a << " vs " << c.b;
}

// is_version is stricter than version_parts: it wants two to four fields of digits only, with no
// sign, space, suffix or empty field. Length is counted in digits, so five digits with leading
// zeros pass while the six-digit "123456" fails.
TEST(Versions, IsVersionAcceptsTwoToFourShortNumbers) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"1.2", true},       {"00001.2.3.4", true}, {"1", false},   {"1.2.3.4.5", false},
        {"123456.1", false}, {"1.2.", false},       {"1.a", false}, {" 1.2", false},
        {"1.2-rc1", false},  {"+1.2", false},       {"", false},    {"1..2", false},
    };
    for (auto& c : cases) EXPECT_EQ(is_version(c.text), c.ok) << c.text;
}

// Sums that would pass UINT64_MAX stop at UINT64_MAX instead of wrapping. UINT64_MAX - 1 + 1 lands
// exactly on the maximum, and the maximum plus itself stays there.
TEST(SaturatingAdd, StopsAtTheLargestValue) {
    EXPECT_EQ(saturating_add(1, 2), 3u);
    EXPECT_EQ(saturating_add(UINT64_MAX - 1, 1), UINT64_MAX);
    EXPECT_EQ(saturating_add(UINT64_MAX, UINT64_MAX), UINT64_MAX);
}

// random_hex(n) gives two lower-case hex digits per byte, so 16 bytes give 32 characters. Two
// draws of 128 bits are expected to differ. hex_encode writes the high nibble first, so 0xa5
// becomes "a5". An optional 16-digit alphabet replaces the lower-case one, so 0xab gives "AB".
TEST(RandomHex, LowerCaseDigitsOfTheAskedLength) {
    EXPECT_EQ(random_hex(0), "");
    auto a = random_hex(16);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, random_hex(16));
    EXPECT_EQ(hex_encode(std::string_view("\x00\x0f\xa5\xff", 4)), "000fa5ff");
    EXPECT_EQ(hex_encode(std::string_view("\xab", 1), "0123456789ABCDEF"), "AB");
}

// Writes a build version file in <root>/<sub>/Content/SKData/.
void version_file(const std::filesystem::path& root, const std::string& sub, const std::string& text) {
    auto dir = root / sub / "Content" / "SKData";
    std::filesystem::create_directories(dir);
    // A fatal assertion in a void helper returns from the helper only, so the calling test carries
    // on and fails later on its version check.
    ASSERT_TRUE(write_file(dir / "build_version.json", text));
}

// The search starts in the folder holding the executable and takes its sub-folders in byte order,
// so "A" (0x41) comes before "b" (0x62). The first folder whose file holds a JSON object with a
// string "version" of three parts wins. A two-part version is passed over and the next folder is
// tried. Leading byte-order marks are skipped, even when repeated. The text comes back as written,
// so "01.2.3" keeps its zero.
TEST(BuildVersion, FirstSubFolderInByteOrderWithAThreePartVersion) {
    struct Case {
        std::string label;
        std::vector<std::pair<std::string, std::string>> files;  // sub-folder, file text
        std::optional<std::string> want;
    } cases[] = {
        {"upper case sorts first",
         {{"b", R"({"version":"2.0.0"})"}, {"A", R"({"version":"1.0.0"})"}},
         "1.0.0"},
        {"two parts passed over", {{"b", R"({"version":"2.0.0"})"}, {"A", R"({"version":"1.0"})"}}, "2.0.0"},
        {"byte-order marks skipped", {{"a", "\xEF\xBB\xBF\xEF\xBB\xBF{\"version\":\"01.2.3\"}"}}, "01.2.3"},
        {"number instead of text", {{"a", R"({"version":1})"}}, std::nullopt},
        {"not json", {{"a", "version=1.2.3"}}, std::nullopt},
        {"not utf-8", {{"a", "{\"version\":\"1.2.3\",\"x\":\"\xFF\"}"}}, std::nullopt},
        {"not an object", {{"a", R"(["1.2.3"])"}}, std::nullopt},
        {"other keys ignored", {{"a", R"({"build":7,"version":"1.2.3"})"}}, "1.2.3"},
        {"nothing there", {}, std::nullopt},
    };
    for (auto& c : cases) {
        // A fresh folder for each case, so files from one case can't answer for the next.
        TempDir dir;
        for (auto& [sub, text] : c.files) version_file(dir.path(), sub, text);
        EXPECT_EQ(read_build_version(dir / "Game.exe"), c.want) << c.label;
    }
}

TEST(BuildVersion, FilesBesideTheExecutableAreNotFolders) {
    TempDir dir;
    // A plain file named Content sits where a sub-folder could be; the search must step over it
    // and still find "z".
    ASSERT_TRUE(write_file(dir / "Content", "x"));
    version_file(dir.path(), "z", R"({"version":"3.2.1"})");
    EXPECT_EQ(read_build_version(dir / "Game.exe"), "3.2.1");
    // A bare name has an empty parent folder, and a missing parent folder can't be listed; both
    // give no version instead of failing.
    EXPECT_EQ(read_build_version("Game.exe"), std::nullopt);
    EXPECT_EQ(read_build_version(dir / "missing" / "Game.exe"), std::nullopt);
}

// A child process that lives until the returned descriptor is closed.
struct Child {
    pid_t pid = -1;
    int hold = -1;  // closing the write end ends the child
};

// The pipe is close-on-exec, and each side closes the end it doesn't use. The child must drop its
// copy of the write end, or its own descriptor would keep the pipe open and its read would never
// see end of file.
Child start_child() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[1]);
        char c;
        // read returns 0 only after the parent closes the write end, or a negative value on error;
        // either ends the loop. _exit then skips the exit handlers of the forked copy of the test
        // program.
        while (::read(fds[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(fds[0]);
    return Child{pid, fds[1]};
}

void write_pid(const TempDir& dir, const std::string& text) {
    ASSERT_TRUE(write_file(dir / "game.pid", text));
}

// The pid text is wrapped in a space and a CRLF, so surrounding whitespace must be tolerated. A
// live process is reported by its pid and leaves the file in place. The test then closes the pipe
// and reaps the child.
TEST(RunningGame, LiveProcessIsRunningAndTheFileStays) {
    TempDir dir;
    Child child = start_child();
    write_pid(dir, fmt::format(" {}\r\n", child.pid));
    EXPECT_EQ(running_game_pid(dir.path()), static_cast<uint32_t>(child.pid));
    EXPECT_TRUE(std::filesystem::exists(dir / "game.pid"));
    ::close(child.hold);
    ::waitpid(child.pid, nullptr, 0);
}

// The child is reaped before its pid is written, so the file names an ended process.
// running_game_pid reports nothing and deletes the stale file.
TEST(RunningGame, ReapedProcessHasEndedAndTheFileGoes) {
    TempDir dir;
    Child child = start_child();
    ::close(child.hold);
    ::waitpid(child.pid, nullptr, 0);
    write_pid(dir, std::to_string(child.pid));
    EXPECT_EQ(running_game_pid(dir.path()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir / "game.pid"));
}

TEST(RunningGame, ZombieCountsAsEnded) {
    TempDir dir;
    Child child = start_child();
    ::close(child.hold);
    siginfo_t info{};
    // Wait for the exit without reaping: the child stays a zombie.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT), 0);
    // waitid with WNOWAIT saw the exit but left the child unreaped, so at this point it is a
    // zombie, and a zombie must count as ended.
    write_pid(dir, std::to_string(child.pid));
    EXPECT_EQ(running_game_pid(dir.path()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir / "game.pid"));
    ::waitpid(child.pid, nullptr, 0);
}

// These texts parse as 32-bit unsigned numbers but fall outside 1..INT32_MAX. They count as an
// ended game, so the file is removed. process_alive likewise refuses 0 and 2^32 and accepts this
// test's own pid.
TEST(RunningGame, IdsOutsideTheProcessRangeNeverReachTheSystem) {
    // 0 would mean "our own process group" and a value above INT32_MAX turns negative in a pid_t.
    for (std::string text : {"0", "4294967295", "2147483648"}) {
        TempDir dir;
        write_pid(dir, text);
        EXPECT_EQ(running_game_pid(dir.path()), std::nullopt) << text;
        EXPECT_FALSE(std::filesystem::exists(dir / "game.pid")) << text;
    }
    EXPECT_FALSE(process_alive(0));
    EXPECT_FALSE(process_alive(uint64_t{1} << 32));
    EXPECT_TRUE(process_alive(static_cast<uint64_t>(::getpid())));
}

// Text that doesn't parse to a 32-bit unsigned number gives no game but keeps the file. 4294967296
// is one past that range and stays, while 4294967295 in the test above parses and is removed. This
// covers empty text, letters, two numbers, a minus sign and a byte that isn't UTF-8.
TEST(RunningGame, UnreadableFileIsNoGameAndStays) {
    for (std::string text : {"", "abc", "12 34", "-5", "4294967296", "\xFF"}) {
        TempDir dir;
        write_pid(dir, text);
        EXPECT_EQ(running_game_pid(dir.path()), std::nullopt) << text;
        EXPECT_TRUE(std::filesystem::exists(dir / "game.pid")) << text;
    }
    // With no pid file at all the answer is also no game.
    TempDir empty;
    EXPECT_EQ(running_game_pid(empty.path()), std::nullopt);
}

}  // namespace
}  // namespace sk
