/*
 * Reads JSON into typed records through nlohmann's SAX callbacks, without building a tree, keeping
 * a stack of frames, one for each open record or list. For the frame on top, scalars and container
 * openings pick the field a value fills. They then hand the value to that frame's RecordTarget, or
 * store a problem for that field. Containers no frame reads are only counted in skip_. Problems
 * never stop parsing, so a later syntax error is still the answer. When a frame closes, its
 * problem becomes the parent's field problem, a list element's problem, or the overall result.
 */
#include "core/base/json_stream.hpp"

#include <array>
#include <new>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/base/json_plain.hpp"

namespace sk {
namespace {

// Marks no field: an unknown key, an array-form element past the shape's fields, or the root
// frame's parent.
constexpr size_t kNoField = SIZE_MAX;
// Frame::fields has one state per field of a shape, indexed by position, so this bounds how many
// fields a shape may declare.
constexpr size_t kMaxFields = 16;  // the most fields a record shape has

// Only number_unsigned may fill a u64 field. Negative integers and every float, even 3.0, arrive
// as number_other.
enum class Kind : uint8_t { null, boolean, number_unsigned, number_other, string, object, array, binary };

std::string_view kind_name(Kind k) {
    switch (k) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return "boolean";
        case Kind::number_unsigned:
        case Kind::number_other:
            return "number";
        case Kind::string:
            return "string";
        case Kind::object:
            return "object";
        case Kind::array:
            return "array";
        case Kind::binary:
            break;
    }
    return "value";
}

// Gives the "expected" half of a field's type message, keyed by the field's declared kind.
std::string_view expected_of(FieldKind k) {
    switch (k) {
        case FieldKind::text:
            return "a string";
        case FieldKind::opt_text:
            return "a string or null";
        case FieldKind::u64:
            return "an integer of 0 or more";
        case FieldKind::opt_u64:
            return "an integer of 0 or more, or null";
        case FieldKind::boolean:
            return "a boolean";
        case FieldKind::opt_number:
            return "a number or null";
        case FieldKind::records:
        case FieldKind::texts:
            return "a sequence";
        case FieldKind::record:
        case FieldKind::opt_record:
            break;
    }
    return "a record";
}

// For example, the text `5` read as a shape whose `what` is "a setting" gives "invalid type:
// number, expected a setting".
std::string not_a_record(Kind k, const RecordShape& shape) {
    return fmt::format("invalid type: {}, expected {}", kind_name(k), shape.what);
}

// `seen` stops at 2, which is enough to tell a repeated key from a single one without overflowing
// on many repeats.
struct FieldState {
    uint8_t seen = 0;  // times given, counted up to 2
    std::optional<std::string> error;
};

// An open container the reader keeps: a record (either form) or a list of records.
struct Frame {
    const RecordShape* shape;  // the record's, or the list's element shape
    RecordTarget* target;      // the record's target, or the list's owner
    // A list frame stands for the value of a records or texts field. Its target is the owner, and
    // its elements reach the owner through parent_field.
    bool list = false;
    bool texts = false;  // a list of strings rather than of records
    // The record was given as a JSON array, so fields are taken by position from `elements` rather
    // than by key.
    bool array_form = false;
    // Where the finished record or list goes in the frame below: the owner's field, or for an
    // element of a list its index.
    size_t parent_field = kNoField;
    std::string_view list_name;  // lists: the field's name, for the element's message
    size_t elements = 0;         // array form and lists: values met so far
    size_t field = kNoField;     // object form: the field of the last key
    std::array<FieldState, kMaxFields> fields{};
    std::optional<std::string> list_error;  // lists: the first element's problem
};

// A value that is not an object or an array, as the reader met it.
struct Scalar {
    // Only the members that match `kind` are set. `text` points into the parser's string and is
    // used only during the callback.
    Kind kind;
    std::string* text = nullptr;  // strings: the reader's buffer
    uint64_t count = 0;           // integers of 0 or more
    double real = 0;              // numbers
    bool flag = false;            // booleans
};

class Reader : public nlohmann::json_sax<Json> {
  public:
    // Only references are kept: the shape and target must outlive the reader.
    Reader(const RecordShape& shape, RecordTarget& target) : root_shape_(shape), root_target_(target) {}

    bool null() override { return scalar({.kind = Kind::null}); }
    bool boolean(bool v) override { return scalar({.kind = Kind::boolean, .flag = v}); }
    bool number_integer(number_integer_t v) override {
        return scalar({.kind = Kind::number_other, .real = static_cast<double>(v)});
    }
    bool number_unsigned(number_unsigned_t v) override {
        // `real` is filled as well, so that an unsigned integer can also satisfy an opt_number
        // field.
        return scalar({.kind = Kind::number_unsigned, .count = v, .real = static_cast<double>(v)});
    }
    bool number_float(number_float_t v, const string_t&) override {
        return scalar({.kind = Kind::number_other, .real = v});
    }
    bool string(string_t& v) override { return scalar({.kind = Kind::string, .text = &v}); }
    bool binary(binary_t&) override { return scalar({.kind = Kind::binary}); }

    bool start_object(std::size_t) override { return open(Kind::object); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Kind::array); }
    bool end_array() override { return close(); }

    // Keys inside skipped containers are ignored. A key not in the shape leaves `field` at
    // kNoField, so its value is skipped unread.
    bool key(string_t& k) override {
        if (skip_ > 0) return true;
        Frame& f = frames_.back();
        f.field = kNoField;
        for (size_t i = 0; i < f.shape->fields.size(); ++i) {
            if (f.shape->fields[i].name != k) continue;
            f.field = i;
            if (f.fields[i].seen < 2) ++f.fields[i].seen;
            // Only the last value counts: an earlier one's problem goes with it.
            if (f.shape->repeats_keep_last) f.fields[i].error.reset();
            break;
        }
        return true;
    }

    // Returning false stops the parser. read_record then reports this message ahead of any typed
    // problem.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        syntax_error_ = ex.what();
        return false;
    }

    const std::string& syntax_error() const { return syntax_error_; }
    const std::optional<std::string>& result() const { return result_; }

  private:
    // The field of the frame on top that the next value belongs to, counting array elements.
    size_t next_field(Frame& f) {
        if (!f.array_form) {
            size_t field = f.field;
            f.field = kNoField;
            return field;
        }
        size_t field = f.elements < f.shape->fields.size() ? f.elements : kNoField;
        ++f.elements;
        // A positional field is given once at most, so marking it seen is enough for the
        // required-field check.
        if (field != kNoField) f.fields[field].seen = 1;
        return field;
    }

    // A later value for the same field overwrites the stored problem. record_error reports
    // problems in declared order, not in the order they were met.
    static void fail_field(Frame& f, size_t field, std::string error) {
        f.fields[field].error = std::move(error);
    }

    static std::string wrong_type(const FieldShape& shape, Kind k) {
        return fmt::format("invalid type for `{}`: {}, expected {}", shape.name, kind_name(k),
                           expected_of(shape.kind));
    }

    // A value that is not an object or an array, for the record (or list) on top.
    bool scalar(const Scalar& v) {
        const Kind k = v.kind;
        if (skip_ > 0) return true;
        // A scalar at top level is no record. The result is stored, but parsing goes on, so a
        // syntax error later in the text still takes precedence.
        if (frames_.empty()) {
            result_ = not_a_record(k, root_shape_);
            return true;
        }
        Frame& f = frames_.back();
        // A string in a texts list goes to the owner under the list's field index. After the list
        // has a problem, elements are only counted, so messages keep the right index.
        if (f.list && f.texts && k == Kind::string) {
            ++f.elements;
            if (!f.list_error) f.target->text(f.parent_field, *v.text);
            return true;
        }
        // Any other scalar is a wrong element. Only the first such element is named in the error.
        if (f.list) {
            size_t index = f.elements++;
            if (!f.list_error) f.list_error = element_error(f, index, not_an_element(f, k));
            return true;
        }
        size_t field = next_field(f);
        if (field == kNoField) return true;
        const FieldShape& shape = f.shape->fields[field];
        // Null for a required kind falls through to the type checks below. For example, null for a
        // text field gives "invalid type for `name`: null, expected a string".
        if (k == Kind::null && optional(shape.kind)) {
            f.target->null(field);
            return true;
        }
        switch (shape.kind) {
            case FieldKind::text:
            case FieldKind::opt_text:
                if (k == Kind::string)
                    f.target->text(field, *v.text);
                else
                    fail_field(f, field, wrong_type(shape, k));
                break;
            case FieldKind::u64:
            case FieldKind::opt_u64:
                // For example, 300 for a field whose max is 255 is refused with that field's
                // max_name, and the target never sees it.
                if (k == Kind::number_unsigned && v.count > shape.max)
                    fail_field(f, field,
                               fmt::format("invalid value for `{}`: {}, expected {}", shape.name, v.count,
                                           shape.max_name));
                else if (k == Kind::number_unsigned)
                    f.target->number(field, v.count);
                else
                    fail_field(f, field, wrong_type(shape, k));
                break;
            case FieldKind::boolean:
                if (k == Kind::boolean)
                    f.target->boolean(field, v.flag);
                else
                    fail_field(f, field, wrong_type(shape, k));
                break;
            case FieldKind::opt_number:
                if (k == Kind::number_unsigned || k == Kind::number_other)
                    f.target->real(field, v.real);
                else
                    fail_field(f, field, wrong_type(shape, k));
                break;
            // The message names the nested record's `what`, for example "invalid type: string,
            // expected <child what>".
            case FieldKind::record:
            case FieldKind::opt_record:
                fail_field(f, field, not_a_record(k, *shape.child));
                break;
            case FieldKind::records:
            case FieldKind::texts:
                fail_field(f, field, wrong_type(shape, k));
                break;
        }
        return true;
    }

    // opt_record is included so that a null nested record goes to the target's null handler.
    static bool optional(FieldKind k) {
        return k == FieldKind::opt_text || k == FieldKind::opt_u64 || k == FieldKind::opt_number ||
               k == FieldKind::opt_record;
    }

    // A list element of the wrong kind.
    static std::string not_an_element(const Frame& list, Kind k) {
        if (list.texts) return fmt::format("invalid type: {}, expected a string", kind_name(k));
        return not_a_record(k, *list.shape);
    }

    // For example, index 2 of the list "items" gives "items[2]: " followed by the element's own
    // message.
    static std::string element_error(const Frame& list, size_t index, const std::string& error) {
        return fmt::format("{}[{}]: {}", list.list_name, index, error);
    }

    bool open(Kind k) {
        // Skipped containers count toward depth too, so the limit also holds inside values nobody
        // reads. Returning false ends the parse with this message.
        if (frames_.size() + skip_ >= kMaxJsonDepth) {
            syntax_error_ = "nested too deep";
            return false;
        }
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        const bool array = k == Kind::array;
        // The top-level container opens the root frame. An array there selects the array form.
        if (frames_.empty()) {
            frames_.push_back(Frame{.shape = &root_shape_, .target = &root_target_, .array_form = array});
            return true;
        }
        Frame& f = frames_.back();
        // A list element takes the next index. A container in a texts list is an error, and after
        // any list error the whole element is skipped. Otherwise the owner's child(list field)
        // supplies the element's target.
        if (f.list) {
            size_t index = f.elements++;
            if (f.texts && !f.list_error) f.list_error = element_error(f, index, not_an_element(f, k));
            if (f.list_error) {  // a later element cannot change the answer
                ++skip_;
                return true;
            }
            RecordTarget& element = f.target->child(f.parent_field);
            frames_.push_back(
                Frame{.shape = f.shape, .target = &element, .array_form = array, .parent_field = index});
            return true;
        }
        size_t field = next_field(f);
        // An unknown key's object or array is skipped with all its contents.
        if (field == kNoField) {
            ++skip_;
            return true;
        }
        const FieldShape& shape = f.shape->fields[field];
        if (shape.kind == FieldKind::record || shape.kind == FieldKind::opt_record) {
            RecordTarget& child = f.target->child(field);
            frames_.push_back(
                Frame{.shape = shape.child, .target = &child, .array_form = array, .parent_field = field});
        } else if ((shape.kind == FieldKind::records || shape.kind == FieldKind::texts) && array) {
            f.target->list_begins(field);
            frames_.push_back(Frame{.shape = shape.child,
                                    .target = f.target,
                                    .list = true,
                                    .texts = shape.kind == FieldKind::texts,
                                    .parent_field = field,
                                    .list_name = shape.name});
        } else {
            // The wrong container is recorded as the field's problem, and its contents are
            // skipped.
            fail_field(f, field, wrong_type(shape, k));
            ++skip_;
        }
        return true;
    }

    // The problem of a record that just ended, or none.
    static std::optional<std::string> record_error(const Frame& f) {
        const auto fields = f.shape->fields;
        if (f.array_form) {
            if (f.elements < f.shape->min_array || f.elements > fields.size())
                return fmt::format("invalid length {}, expected {} with {} to {} elements", f.elements,
                                   f.shape->what, f.shape->min_array, fields.size());
        } else {
            // This loop runs only when the shape refuses repeats. With repeats_keep_last, a
            // repeated key was already reduced to its last value.
            for (size_t i = 0; i < fields.size() && !f.shape->repeats_keep_last; ++i)
                if (f.fields[i].seen > 1) return fmt::format("duplicate field `{}`", fields[i].name);
        }
        for (size_t i = 0; i < fields.size(); ++i) {
            if (f.fields[i].error) return f.fields[i].error;
            if (f.fields[i].seen == 0 && fields[i].required)
                return fmt::format("missing field `{}`", fields[i].name);
        }
        return std::nullopt;
    }

    bool close() {
        // Each close inside a skipped value undoes one open, until the skipped value itself ends.
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        // The frame is moved out before popping, because `parent` is taken from the stack
        // afterwards.
        Frame done = std::move(frames_.back());
        frames_.pop_back();
        std::optional<std::string> error = done.list ? std::move(done.list_error) : record_error(done);
        // The root record's problem, or none, becomes the result.
        if (frames_.empty()) {
            result_ = std::move(error);
            return true;
        }
        Frame& parent = frames_.back();
        // In a list, the failing element is named by its index, and only the first one counts.
        // child_done is told the list's field and whether the element was read cleanly.
        if (parent.list) {
            if (error && !parent.list_error)
                parent.list_error = element_error(parent, done.parent_field, *error);
            parent.target->child_done(parent.parent_field, !error);
        } else {
            if (error) fail_field(parent, done.parent_field, std::move(*error));
            // A closing list gets no child_done, only its elements do. Its problem becomes the
            // list field's problem like any other.
            if (!done.list) parent.target->child_done(done.parent_field, !error);
        }
        return true;
    }

    const RecordShape& root_shape_;
    RecordTarget& root_target_;
    std::vector<Frame> frames_;
    size_t skip_ = 0;  // containers open inside a value nobody reads
    std::string syntax_error_;
    std::optional<std::string> result_;
};

}  // namespace

// Gives one shared target whose handlers all do nothing, so values of a nested record the owner
// does not keep are read and checked but dropped.
RecordTarget& RecordTarget::child(size_t) {
    static struct Discard : RecordTarget {
    } discard;
    return discard;
}

[[nodiscard]] std::expected<void, std::string> read_record(std::string_view text, const RecordShape& shape,
                                                           RecordTarget& target) {
    // The byte-order mark is refused before parsing, as the header requires.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark before the JSON value");
    try {
        Reader reader(shape, target);
        // On false, the parser's message is used; if the reader got no message, the error is the
        // generic "unreadable JSON". Typed problems are reported only after the whole text parsed.
        if (!sax_parse_json(text, reader))
            return std::unexpected(reader.syntax_error().empty() ? std::string("unreadable JSON")
                                                                 : reader.syntax_error());
        if (reader.result()) return std::unexpected(*reader.result());
        return {};
    } catch (const std::bad_alloc&) {
        return std::unexpected("out of memory");
    }
}

[[nodiscard]] std::expected<void, std::string> read_record(const JsonDoc& doc, const RecordShape& shape,
                                                           RecordTarget& target) {
    Reader reader(shape, target);
    // Replaying a document already read cannot fail on syntax, so only the typed result matters.
    replay_json_doc(doc, reader);
    if (reader.result()) return std::unexpected(*reader.result());
    return {};
}

}  // namespace sk
