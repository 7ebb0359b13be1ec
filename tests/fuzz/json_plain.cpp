// The plain-JSON fast road against the general parser, for everything the fast road serves: the
// events a handler sees (sax_parse_json against the general reader), the documents
// (parse_json_doc against parse_json) and the typed records read straight from the text
// (read_record on the text against read_record on the document). Each pair must agree on
// accepting, on the value and on the error text.
//
// A text holding a NUL byte is refused by every reader: inside a string it is a raw control
// character, and outside one it is a stray byte like any other (the whole buffer is the text).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/json.hpp"
#include "core/base/json_doc.hpp"
#include "core/base/json_plain.hpp"
#include "core/base/json_stream.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/support/json_event_recorder.hpp"

namespace sk::fuzz::json_plain {
namespace {

using Recorder = sk::test::JsonEventRecorder;

// A record of every field kind, nested, so the stream reader's paths are all reachable.
constexpr FieldShape kItemFields[] = {
    {.name = "path", .kind = FieldKind::text, .required = true},
    {.name = "size", .kind = FieldKind::u64},
    {.name = "note", .kind = FieldKind::opt_text},
    {.name = "flag", .kind = FieldKind::boolean},
};
constexpr RecordShape kItemShape{.what = "item", .min_array = 1, .fields = kItemFields};

constexpr FieldShape kTopFields[] = {
    {.name = "format", .kind = FieldKind::u64, .required = true, .max = 255, .max_name = "u8"},
    {.name = "version", .kind = FieldKind::text, .required = true},
    {.name = "channel", .kind = FieldKind::opt_text},
    {.name = "count", .kind = FieldKind::opt_u64},
    {.name = "main", .kind = FieldKind::opt_record, .child = &kItemShape},
    {.name = "files", .kind = FieldKind::records, .child = &kItemShape},
    {.name = "names", .kind = FieldKind::texts},
    {.name = "scale", .kind = FieldKind::opt_number},
    {.name = "item", .kind = FieldKind::record, .child = &kItemShape},
};
constexpr RecordShape kTopShape{.what = "top", .min_array = 2, .fields = kTopFields};

// Keeps what a record hands over, field by field; nested records in the order they came.
struct Kept final : RecordTarget {
    std::map<size_t, std::vector<std::string>> values;
    std::map<size_t, std::vector<std::unique_ptr<Kept>>> children;
    bool ok = true;

    void text(size_t field, std::string& value) override { values[field].push_back("text " + value); }
    void number(size_t field, uint64_t value) override {
        values[field].push_back("number " + std::to_string(value));
    }
    void boolean(size_t field, bool value) override { values[field].push_back(value ? "true" : "false"); }
    void real(size_t field, double value) override { values[field].push_back(fmt::format("real {}", value)); }
    void null(size_t field) override { values[field].push_back("null"); }
    void list_begins(size_t field) override { values[field].push_back("list"); }
    RecordTarget& child(size_t field) override {
        children[field].push_back(std::make_unique<Kept>());
        return *children[field].back();
    }
    void child_done(size_t field, bool done_ok) override { children[field].back()->ok = done_ok; }

    bool operator==(const Kept& other) const {
        if (values != other.values || ok != other.ok || children.size() != other.children.size())
            return false;
        for (const auto& [field, list] : children) {
            auto it = other.children.find(field);
            if (it == other.children.end() || it->second.size() != list.size()) return false;
            for (size_t i = 0; i < list.size(); ++i)
                if (!(*list[i] == *it->second[i])) return false;
        }
        return true;
    }
};

void compare_events(std::string_view text) {
    for (size_t stop : {SIZE_MAX, 1 + text.size() % 8}) {
        Recorder general;
        general.stop_at = stop;
        bool general_answer = sax_parse_general(text, general);
        Recorder fast;
        fast.stop_at = stop;
        bool fast_answer = sax_parse_json(text, fast);
        check(fast_answer == general_answer, "the fast road answers otherwise than the general parser");
        check(fast.events == general.events, "the fast road hands over other events than the general parser");
    }
}

}  // namespace

void init() {}

int run(const uint8_t* data, size_t size) {
    const std::string_view text = as_text(data, size);
    const bool has_nul = text.find('\0') != std::string_view::npos;

    compare_events(text);

    auto tree = parse_json(text);
    auto doc = parse_json_doc(text);
    check(tree.has_value() == doc.has_value(), "parse_json_doc accepts otherwise than parse_json");
    if (tree) check(*tree == doc->value, "parse_json_doc reads another value than parse_json");
    if (!tree) check(tree.error() == doc.error(), "parse_json_doc words its error otherwise");
    if (has_nul) check(!tree, "a text with a NUL byte in it is read as JSON");

    Kept streamed;
    auto from_text = read_record(text, kTopShape, streamed);
    if (!doc) {
        check(!from_text, "the stream reader accepts a text the document reader refuses");
        check(from_text.error() == doc.error(), "the stream reader words a syntax error otherwise");
        return 0;
    }
    Kept replayed;
    auto from_doc = read_record(*doc, kTopShape, replayed);
    check(from_text.has_value() == from_doc.has_value(), "the stream reader accepts otherwise than the tree");
    if (from_text)
        check(streamed == replayed, "the stream reader hands over other values than the tree");
    else
        check(from_text.error() == from_doc.error(), "the stream reader words a record error otherwise");
    return 0;
}

}  // namespace sk::fuzz::json_plain
