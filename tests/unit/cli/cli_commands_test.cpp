/*
 * Checks that print_progress_line writes a JSON line only when something worth showing has
 * changed. Each line's keys come out sorted. Standard output is redirected to a file so the lines
 * can be read back.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cli/cli_commands.hpp"
#include "core/install/update.hpp"
#include "platform/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

// What print_progress_line writes to standard output for a sequence of events.
std::string printed(const std::vector<ProgressEvent>& events) {
    // The fd-level redirect catches writes to file descriptor 1.
    test::TempDir dir;
    Path out = dir / "out";
    // Saves the real standard output so it can be restored after the events are printed.
    int saved = ::dup(1);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
    // One key is shared across all calls: it carries what was last printed, so each call can tell
    // whether its event differs.
    std::string key;
    for (auto& e : events) print_progress_line(key, e);
    ::dup2(saved, 1);
    ::close(saved);
    return read_file(out).value_or("<none>");
}

// "verificando" events print nothing. Within one file only a change of files_done prints, so done
// 50 is skipped. A new phase always prints.
TEST(ProgressLine, PrintsOnlyChanges) {
    struct Case {
        const char* label;
        std::vector<ProgressEvent> events;
        std::string out;
    } cases[] = {
        {"verification is silent",
         {{"verificando", "a", 0, 5, 0, 2}, {"verificando", "b", 0, 5, 1, 2}, {"pronto", "", 0, 0, 0, 0}},
         R"({"done":0,"event":"progress","file":"","files_done":0,"files_total":0,"phase":"pronto","total":0})"
         "\n"},
        {"bytes within one file make no new line",
         {{"baixando", "a", 10, 100, 0, 2},
          {"baixando", "a", 50, 100, 0, 2},
          {"baixando", "a", 90, 100, 1, 2}},
         R"({"done":10,"event":"progress","file":"a","files_done":0,"files_total":2,"phase":"baixando","total":100})"
         "\n"
         R"({"done":90,"event":"progress","file":"a","files_done":1,"files_total":2,"phase":"baixando","total":100})"
         "\n"},
        {"a phase change prints even with the same file and count",
         {{"baixando", "", 100, 100, 2, 2}, {"pronto", "", 100, 100, 2, 2}},
         R"({"done":100,"event":"progress","file":"","files_done":2,"files_total":2,"phase":"baixando","total":100})"
         "\n"
         R"({"done":100,"event":"progress","file":"","files_done":2,"files_total":2,"phase":"pronto","total":100})"
         "\n"},
    };
    for (auto& c : cases) EXPECT_EQ(printed(c.events), c.out) << c.label;
}

}  // namespace
}  // namespace sk
