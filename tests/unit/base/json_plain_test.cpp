#include "core/base/json_plain.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/json_event_recorder.hpp"

namespace sk {
namespace {

using Recorder = test::JsonEventRecorder;

// Each text is read by the fast road and by the general parser alone: the same events, the same
// error message, the same answer, also when the handler stops the reading part-way.
TEST(SaxParseJson, AnswersExactlyAsTheGeneralParser) {
    const std::vector<std::string> texts = {
        // plain
        R"({"format":1,"version":"1.2.3","files":[{"path":"a/b.pak","size":0,"sha256":"ab"}],"x":null})",
        " \t\r\n[ true , false , null , 0 , 18446744073709551615 , 1234567890123456789 ] \n",
        R"("esc \" \\ \/ \b \f \n \r \t end")",
        R"({"manifest":"{\"files\":[{\"path\":\"x\"}]}","k":{},"a":[],"n":[[[]]]})",
        R"({"a":1,"a":2})",
        "7",
        R"("")",
        // valid, not plain: the general parser reads them
        R"({"u":"caf\u00e9 \ud83d\ude00"})",
        "{\"n\":\"caf\xC3\xA9\"}",
        "[-1, 1.5, 2e3, 12345678901234567890, 99999999999999999999, -0]",
        // invalid
        "",
        "   ",
        "[1,]",
        R"({"a":1,})",
        "[01]",
        "{\"a\" 1}",
        "[1 2]",
        "\"unterminated",
        "\"bad \\x escape\"",
        "\"tab\there\"",
        "\"bad utf8 \xC3\x28\"",
        "[1]]",
        "{} x",
        "tru",
        "nul",
        "[true1]",
        "{\"a\":}",
        "{1:2}",
        "[\"a\"\"b\"]",
        std::string("[\"nul\0byte\"]", 12),
        "\xEF\xBB\xBF{}",
    };
    for (const auto& text : texts) {
        Recorder general;
        bool general_answer =
            Json::sax_parse(text.begin(), text.end(), &general, nlohmann::detail::input_format_t::json, true);
        for (size_t stop : {SIZE_MAX, size_t{1}, size_t{3}, size_t{6}}) {
            Recorder plain, reference;
            plain.stop_at = reference.stop_at = stop;
            bool want = stop == SIZE_MAX ? general_answer
                                         : Json::sax_parse(text.begin(), text.end(), &reference,
                                                           nlohmann::detail::input_format_t::json, true);
            EXPECT_EQ(sax_parse_json(text, plain), want) << text << " stop " << stop;
            EXPECT_EQ(plain.events, stop == SIZE_MAX ? general.events : reference.events)
                << text << " stop " << stop;
        }
    }
}

}  // namespace
}  // namespace sk
