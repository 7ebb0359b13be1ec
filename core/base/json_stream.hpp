#pragma once
// Typed records read straight from JSON text in one pass: no document tree is built, each value
// goes to its place as the reader meets it and a list of records grows one element at a time, so
// reading costs about the memory of the typed result.
// The rules and messages are those of the tree readers (json_record.hpp): a record is an object
// (fields by name, other keys ignored unread, a field given twice refused unless the shape keeps
// its last value) or an array of its fields in declared order. The text's own syntax, the byte-order mark and
// the depth limit come first (the whole text is read before any typed problem is reported); then the record's
// shape (a repeated field, a wrong array length, a value that is no record), then its fields in declared
// order.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/base/json_doc.hpp"

namespace sk {

struct RecordShape;

enum class FieldKind : uint8_t {
    text,        // a string
    opt_text,    // a string or null
    u64,         // an integer of 0 or more
    opt_u64,     // an integer of 0 or more, or null
    boolean,     // true or false
    opt_number,  // any number, or null
    record,      // a nested record
    opt_record,  // a nested record, or null
    records,     // an array of records
    texts,       // an array of strings, each handed over as it is read
};

struct FieldShape {
    std::string_view name;
    FieldKind kind;
    bool required = false;
    // u64 only: a larger value is refused as "expected <max_name>".
    uint64_t max = UINT64_MAX;
    std::string_view max_name = {};
    const RecordShape* child = nullptr;  // opt_record and records
};

struct RecordShape {
    std::string_view what;  // the record as the messages name it
    size_t min_array;       // the fewest elements of the array form
    std::span<const FieldShape> fields;
    // A field given twice in the object form counts once, with its last value (each value is still
    // handed over as it is read, so the last one is the one a target keeps), instead of being
    // refused.
    bool repeats_keep_last = false;
};

// Where one record's values go. A field's value is handed over as soon as it is read; a record
// with any problem is refused as a whole, so a target may hold parts of a refused record.
class RecordTarget {
  public:
    // The string is the reader's own buffer: it may be moved from. A `texts` field hands over
    // each element in turn.
    virtual void text(size_t /*field*/, std::string& /*value*/) {}
    virtual void number(size_t /*field*/, uint64_t /*value*/) {}
    virtual void boolean(size_t /*field*/, bool /*value*/) {}
    virtual void real(size_t /*field*/, double /*value*/) {}  // opt_number
    virtual void null(size_t /*field*/) {}                    // an optional field given as null
    // A list field's value begins (records, texts): what follows is its whole value.
    virtual void list_begins(size_t /*field*/) {}
    // The target of a nested record (record, opt_record) as it begins, or of the next element
    // (records); by default one that keeps nothing.
    virtual RecordTarget& child(size_t field);
    // That nested record or element ended: `ok` when it was read without a problem.
    virtual void child_done(size_t /*field*/, bool /*ok*/) {}

  protected:
    ~RecordTarget() = default;
};

// Reads `text` (exactly one JSON value, white space around it allowed, no byte-order mark) as the
// record `shape` into `target`. The error is the reader's description of the first problem.
[[nodiscard]] std::expected<void, std::string> read_record(std::string_view text, const RecordShape& shape,
                                                           RecordTarget& target);
// The same over a document already read, its repeated keys as it recorded them.
[[nodiscard]] std::expected<void, std::string> read_record(const JsonDoc& doc, const RecordShape& shape,
                                                           RecordTarget& target);

}  // namespace sk
