// sk-app-host's stdin lines that it cannot take: each gets one error line, changes nothing, and
// the host goes on answering.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/app_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::test {
namespace {

using namespace std::chrono_literals;

// Each test starts its host with a fresh environment under its own temp root.
struct AppHostLines : ::testing::Test {
    TempDir tmp;
    Env env = launcher_env(tmp.path());
};

// A command that runs on the core queue under the core lock, then on the main thread: answered
// only while both are free.
void expect_answering(AppHost& host) {
    // The answer is printed compactly when the check fails, which shows an error text or a null
    // after a timeout.
    Json answer = host.call("set_view", {{"view", "login"}});
    EXPECT_EQ(answer.value("ok", false), true) << dump_compact(answer);
}

// The full error line is the case's text, then ": ", then the line exactly as sent. For example,
// "[1,2]" must give {"error":"not a JSON object: [1,2]"}.
TEST_F(AppHostLines, EachBadLineGetsAnErrorLineAndTheHostGoesOn) {
    const std::string int32_range = "an integer from -2147483648 to 2147483647";
    const std::string ms_range = "an integer from 0 to 2147483647";
    struct Case {
        std::string line;
        std::string error;  // the error line's text before ": <line>"
    } cases[] = {
        // control lines
        {R"({"ctl":5})", "bad control line (`ctl` must be a text)"},
        {R"({"ctl":null})", "bad control line (`ctl` must be a text)"},
        {R"({"ctl":"nonsense"})", "bad control line (unknown `ctl`)"},
        {R"({"ctl":"monitor","x":"a"})", "bad control line (`x` must be " + int32_range + ")"},
        {R"({"ctl":"monitor","y":2147483648})", "bad control line (`y` must be " + int32_range + ")"},
        {R"({"ctl":"monitor","x":1.5})", "bad control line (`x` must be " + int32_range + ")"},
        {R"({"ctl":"monitor","w":-1})", "bad control line (`w` must be an integer from 0 to 4294967295)"},
        {R"({"ctl":"monitor","h":18446744073709551615})",
         "bad control line (`h` must be an integer from 0 to 4294967295)"},
        {R"({"ctl":"monitor","scale":0})", "bad control line (`scale` must be a number greater than 0)"},
        {R"({"ctl":"monitor","scale":"2"})", "bad control line (`scale` must be a number greater than 0)"},
        {R"({"ctl":"set_busy","value":"yes"})", "bad control line (`value` must be true or false)"},
        {R"({"ctl":"set_cancel","value":1})", "bad control line (`value` must be true or false)"},
        {R"({"ctl":"set_launch_state","value":"Sleeping"})",
         R"(bad control line (`value` must be one of "Idle", "Launching", "Running"))"},
        {R"({"ctl":"set_launch_state","value":2})",
         R"(bad control line (`value` must be one of "Idle", "Launching", "Running"))"},
        {R"({"ctl":"hold_core","ms":"x"})", "bad control line (`ms` must be " + ms_range + ")"},
        {R"({"ctl":"hold_core","ms":-1})", "bad control line (`ms` must be " + ms_range + ")"},
        {R"({"ctl":"hold_core","ms":null})", "bad control line (`ms` must be " + ms_range + ")"},
        {R"({"ctl":"tray_click","button":1})",
         R"(bad control line (`button` must be one of "left", "middle", "right"))"},
        {R"({"ctl":"tray_click","button":"up"})",
         R"(bad control line (`button` must be one of "left", "middle", "right"))"},
        {R"({"ctl":"tray_menu","id":7})", "bad control line (`id` must be a text)"},
        {R"({"ctl":"tray_host","present":"no"})", "bad control line (`present` must be true or false)"},
        {R"({"ctl":"picker_answer","path":5})", "bad control line (`path` must be a text or null)"},
        {R"({"ctl":"advance_clock","ms":5})",
         "bad control line (the workers' clock is not stepped (SK_APP_HOST_STEPPED_CLOCK=1))"},
        // command lines
        {R"({"id":"x"})", "no command (`cmd` must be a text)"},
        {R"({"cmd":5})", "no command (`cmd` must be a text)"},
        {R"({"id":7,"cmd":["status"]})", "no command (`cmd` must be a text)"},
        // no object at all
        {"not json", "not a JSON object"},
        {R"({"id":1,"cmd":"status")", "not a JSON object"},
        {"[1,2]", "not a JSON object"},
        {R"("status")", "not a JSON object"},
    };
    // The host starts with no arguments, so only control, command and malformed lines are under
    // test here.
    AppHost host(env);
    ASSERT_TRUE(host.ready());
    // The state before any bad line is the baseline that every case is compared against.
    const Json state = host.state();
    expect_answering(host);
    // Moves the mark past the ready-time and set_view lines, so the first case's take() sees only
    // its own output.
    host.take();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        host.send_line(c.line);
        // Searches only lines after the mark, so an error line left over from an earlier case
        // cannot match.
        auto error = host.wait_line([](const Json& j) { return j.contains("error"); });
        ASSERT_TRUE(error) << host.raw_output();
        EXPECT_EQ(*error, (Json{{"error", c.error + ": " + c.line}}));
        // take() returns every non-answer line since the mark. A bad line that also caused an
        // event or shell line fails here.
        EXPECT_EQ(host.take(), std::vector<Json>{*error});  // and nothing else happened
        expect_answering(host);
        // state() removes its own state line, so this compares only busy, cancel and launch_state.
        EXPECT_EQ(host.state(), state);
        // Drops any lines that set_view or state caused, so the next case's take() holds only its
        // error line.
        host.take();
    }
    // With 0 ms this returns at once; an empty result means the host still runs after every bad
    // line.
    EXPECT_FALSE(host.wait_exit(0ms));
    host.close_stdin();
    // Closing stdin is the host's normal way to end, and it must exit with 0.
    EXPECT_EQ(host.wait_exit(), 0);
}

// The arguments of a command line go to the command table as the page's would: absent or null is
// an empty object, anything else is checked by the table, and the line is answered by its id.
TEST_F(AppHostLines, ArgumentsThatAreNoObjectAreAnsweredByTheCommandTable) {
    // A string or array as args is passed on like absent ones: set_view and login report their
    // first required argument as missing. web_login_cancel needs none, so it answers ok with a
    // null value for both 5 and null.
    struct Case {
        std::string line;
        int id;
        Json answer;
    } cases[] = {
        {R"({"id":101,"cmd":"set_view","args":"login"})",
         101,
         {{"id", 101}, {"ok", false}, {"error", "argumento `view` invalido no comando `set_view`: ausente"}}},
        {R"({"id":102,"cmd":"login","args":[1]})",
         102,
         {{"id", 102}, {"ok", false}, {"error", "argumento `email` invalido no comando `login`: ausente"}}},
        {R"({"id":103,"cmd":"set_view","args":null})",
         103,
         {{"id", 103}, {"ok", false}, {"error", "argumento `view` invalido no comando `set_view`: ausente"}}},
        {R"({"id":104,"cmd":"web_login_cancel","args":5})",
         104,
         {{"id", 104}, {"ok", true}, {"value", nullptr}}},
        {R"({"id":105,"cmd":"web_login_cancel","args":null})",
         105,
         {{"id", 105}, {"ok", true}, {"value", nullptr}}},
    };
    AppHost host(env);
    ASSERT_TRUE(host.ready());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        host.send_line(c.line);
        // Answers are matched by id, so lines in between do not disturb the wait.
        auto answer = host.wait_answer(c.id);
        ASSERT_TRUE(answer) << host.raw_output();
        EXPECT_EQ(*answer, c.answer);
        // After each answer, a normal command must still be served.
        expect_answering(host);
    }
    EXPECT_FALSE(host.wait_exit(0ms));
}

}  // namespace
}  // namespace sk::test
