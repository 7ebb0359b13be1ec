/*
 * Parses JSON text into a JsonDoc and hands one back as SAX events. parse_json_doc drives
 * sax_parse_json with a DocBuilder, which keeps one Frame per open container, places each value
 * into its parent and records the JSON pointer of any object that repeats a key. replay_json_doc
 * walks the finished value depth first, rebuilding each pointer as it goes so that an object's
 * recorded repeats can be found and given again.
 */
#include "core/base/json_doc.hpp"

#include "core/base/json_plain.hpp"

#include <new>
#include <optional>
#include <vector>

namespace sk {
namespace {

// Escapes one byte at a time, so a "~" it writes is never escaped again: "a/b~c" becomes
// "a~1b~0c".
std::string escape_pointer_token(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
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

    // Only reached inside an object, so the stack is not empty here. A key seen three times still
    // adds one entry, since the set holds each (pointer, key) pair once. f.key is what place() and
    // child_token() use for the value that follows.
    bool key(string_t& k) override {
        Frame& f = stack_.back();
        if (f.keys_seen.contains(k)) doc_.duplicates.emplace(pointer_of(stack_.size() - 1), k);
        f.keys_seen.insert(k);
        f.key = k;
        return true;
    }

    // Keeps the reader's message for parse_json_doc; returning false ends the reading.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error_ = ex.what();
        return false;
    }

    const std::string& error() const { return error_; }

  private:
    // Each open container keeps only its own step from its parent, so memory grows with the
    // text, not with the square of its depth; the full pointer is put together only for an
    // object that turns out to repeat a key.
    struct Frame {
        // Points into the parent's storage (or doc_.value). For an array element it stays valid
        // because nothing more is pushed to that array until this frame is closed.
        Json* value;
        std::string token;  // "/" and the escaped key or index within the parent; empty at the top
        std::string key;
        std::set<std::string> keys_seen;
        std::optional<std::string> pointer;
    };

    // Joins the tokens of the frames from the top down to `index` and keeps the result for later
    // repeats in the same object. Tokens "", "/a", "/2" give "/a/2"; the top object gives the
    // empty pointer.
    const std::string& pointer_of(size_t index) {
        Frame& f = stack_[index];
        if (!f.pointer) {
            std::string p;
            for (size_t i = 0; i <= index; ++i) p += stack_[i].token;
            f.pointer = std::move(p);
        }
        return *f.pointer;
    }

    // Must be taken before place(): for an array the new element's index is the size before it is
    // pushed, e.g. "/3" for the fourth element.
    std::string child_token() const {
        if (stack_.empty()) return "";
        const Frame& f = stack_.back();
        if (f.value->is_object()) return "/" + escape_pointer_token(f.key);
        return "/" + std::to_string(f.value->size());
    }

    // In an object, operator[] on the current key overwrites the value already under a repeated
    // key, so the last one is kept, at the key's place in byte order.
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

    // Counts the frames already open, so at most kMaxJsonDepth containers nest.
    bool open(Json empty) {
        if (stack_.size() >= kMaxJsonDepth) {
            error_ = "nested too deep";
            return false;
        }
        std::string token = child_token();
        Json* slot = place(std::move(empty));
        stack_.push_back(Frame{slot, std::move(token), {}, {}, std::nullopt});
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

// Walks `v` (at `pointer` in `doc`) as SAX events.
void replay_value(const JsonDoc& doc, const Json& v, std::string& pointer, nlohmann::json_sax<Json>& sax) {
    switch (v.type()) {
        case Json::value_t::object: {
            sax.start_object(v.size());
            auto member = [&](const std::string& key, const Json& value) {
                std::string k = key;
                sax.key(k);
                // `pointer` is grown by the member's token before recursing and cut back after, so
                // on entry to each call it names `v`.
                size_t len = pointer.size();
                pointer += "/" + escape_pointer_token(key);
                replay_value(doc, value, pointer, sax);
                pointer.resize(len);
            };
            // items() yields members in std::map's byte order. The repeats recorded for this
            // object follow, found from their first pair by a lower_bound on an empty key.
            for (const auto& [key, value] : v.items()) member(key, value);
            // A repeat recorded inside an object that a repeated key later replaced is not here.
            for (auto it = doc.duplicates.lower_bound({pointer, std::string()});
                 it != doc.duplicates.end() && it->first == pointer; ++it)
                if (auto kept = v.find(it->second); kept != v.end()) member(it->second, *kept);
            sax.end_object();
            return;
        }
        case Json::value_t::array: {
            sax.start_array(v.size());
            for (size_t i = 0; i < v.size(); ++i) {
                size_t len = pointer.size();
                pointer += "/" + std::to_string(i);
                replay_value(doc, v[i], pointer, sax);
                pointer.resize(len);
            }
            sax.end_array();
            return;
        }
        // Copied because the SAX string event takes a non-const reference.
        case Json::value_t::string: {
            std::string s = v.get<std::string>();
            sax.string(s);
            return;
        }
        case Json::value_t::boolean:
            sax.boolean(v.get<bool>());
            return;
        case Json::value_t::number_unsigned:
            sax.number_unsigned(v.get<uint64_t>());
            return;
        case Json::value_t::number_integer:
            sax.number_integer(v.get<int64_t>());
            return;
        case Json::value_t::number_float:
            sax.number_float(v.get<double>(), "");
            return;
        default:
            sax.null();
            return;
    }
}

}  // namespace

void replay_json_doc(const JsonDoc& doc, nlohmann::json_sax<Json>& sax) {
    std::string pointer;
    replay_value(doc, doc.value, pointer, sax);
}

// The empty string sorts before every key, so lower_bound lands on the first pair for `pointer` if
// there is one: with {("/a","x")}, "/a" finds it and "/ab" does not.
bool JsonDoc::has_duplicate(std::string_view pointer) const {
    auto it = duplicates.lower_bound({std::string(pointer), std::string()});
    return it != duplicates.end() && it->first == pointer;
}

bool JsonDoc::has_duplicate(std::string_view pointer, std::string_view key) const {
    return duplicates.contains({std::string(pointer), std::string(key)});
}

[[nodiscard]] std::expected<JsonDoc, std::string> parse_json_doc(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark before the JSON value");
    try {
        JsonDoc doc;
        DocBuilder builder(doc);
        bool ok = sax_parse_json(text, builder);
        // A false result with no message recorded by the builder gets a generic one.
        if (!ok)
            return std::unexpected(builder.error().empty() ? std::string("unreadable JSON")
                                                           : builder.error());
        return doc;
    } catch (const std::bad_alloc&) {
        // Building the value, the key sets and the pointers allocates; running out becomes an
        // error here instead of an exception.
        return std::unexpected("out of memory");
    }
}

}  // namespace sk
