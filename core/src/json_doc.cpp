/*
 * Parses JSON text through the library's SAX interface into a JsonDoc, building the value itself
 * and noting every key that appears more than once in the same object. DocBuilder keeps a stack of
 * open objects and arrays. Each frame points at the value being built and holds its JSON Pointer
 * path, so placing a value and knowing its location happen in one pass. A leading byte-order mark
 * is refused, and has_duplicate answers queries by pointer, or by pointer and key.
 */
#include "json_doc.hpp"

#include <vector>

namespace sk {
namespace {

// Escapes a key as a JSON Pointer token: ~ becomes ~0 and / becomes ~1, so a/b gives a~1b.
std::string escape_pointer_token(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// Builds the value like the library's own DOM parser (a repeated key keeps its last value) and
// records every repeated key with the pointer of its object.
class DocBuilder : public nlohmann::json_sax<Json> {
public:
    explicit DocBuilder(JsonDoc& doc) : doc_(doc) {}

    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t&) override { return put(v); }
    bool string(string_t& v) override { return put(v); }
    bool binary(binary_t& v) override { return put(Json::binary(v)); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        Frame& f = stack_.back();
        // The repeat is recorded under the pointer of the object that holds it; further repeats of
        // the same key add nothing new to the set.
        if (f.keys_seen.contains(k)) doc_.duplicates.emplace(f.pointer, k);
        f.keys_seen.insert(k);
        f.key = k;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error_ = ex.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    // A frame's value pointer stays valid because values are only added to the innermost open
    // container, and no container that holds an open one is changed until that one closes.
    struct Frame {
        Json* value;
        std::string pointer;
        std::string key;
        std::set<std::string> keys_seen;
    };

    // The pointer for the next value: in an object it uses the current key, in an array the index
    // the value will take, which is the current size. The root's pointer is empty.
    std::string child_pointer() const {
        if (stack_.empty()) return "";
        const Frame& f = stack_.back();
        if (f.value->is_object()) return f.pointer + "/" + escape_pointer_token(f.key);
        return f.pointer + "/" + std::to_string(f.value->size());
    }

    // A repeated key assigns into the same slot, so the last value wins.
    Json* place(Json v) {
        if (stack_.empty()) {
            doc_.value = std::move(v);
            return &doc_.value;
        }
        Frame& f = stack_.back();
        if (f.value->is_object()) {
            Json& slot = (*f.value)[f.key];
            slot = std::move(v);
            return &slot;
        }
        f.value->push_back(std::move(v));
        return &f.value->back();
    }

    bool put(Json v) {
        place(std::move(v));
        return true;
    }

    // The pointer is taken before place, because pushing into an array raises its size.
    bool open(Json empty) {
        std::string ptr = child_pointer();
        Json* slot = place(std::move(empty));
        stack_.push_back(Frame{slot, std::move(ptr), {}, {}});
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    JsonDoc& doc_;
    std::vector<Frame> stack_;
    std::string error_;
};

}  // namespace

bool JsonDoc::has_duplicate(std::string_view pointer) const {
    // Pairs sort by pointer first and the empty key sorts lowest, so lower_bound lands on the
    // first pair for this pointer if one exists.
    auto it = duplicates.lower_bound({std::string(pointer), std::string()});
    return it != duplicates.end() && it->first == pointer;
}

bool JsonDoc::has_duplicate(std::string_view pointer, std::string_view key) const {
    return duplicates.contains({std::string(pointer), std::string(key)});
}

std::expected<JsonDoc, std::string> parse_json_doc(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark before the JSON value");
    JsonDoc doc;
    DocBuilder builder(doc);
    // Strict mode requires the whole text to be one value with nothing after it. A failure reports
    // the library's message when there is one.
    bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    if (!ok) return std::unexpected(builder.error().empty() ? std::string("unreadable JSON") : builder.error());
    return doc;
}

}  // namespace sk
