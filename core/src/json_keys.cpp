/*
 * Parses JSON while noting where keys repeat, and provides helpers that read record fields from
 * either an object or a positional array, with uniform error messages. The parse uses the
 * library's parse callback, which fires for every key and value but gives no location, so the code
 * keeps its own stack of frames to build each repeated key's path. record_fields consults those
 * paths, so a repeated field is refused only where it is actually read. The field_* helpers take
 * the pointers it returns and treat a null pointer as an absent field.
 */
#include "json_keys.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace sk {
namespace {

// One open object or array during the parse; token gives the path element for whatever is
// currently being read inside it.
struct Frame {
    bool array = false;
    size_t index = 0;      // arrays: the element being read
    std::string key;       // objects: the key being read
    std::set<std::string> keys;

    std::string token() const { return array ? std::to_string(index) : key; }
};

}  // namespace

std::expected<JsonWithRepeats, std::string> parse_json_noting_repeats(std::string_view text, JsonReadRules rules) {
    if (rules.refuse_duplicates) {
        // This case goes to parse_json, and the list of repeats stays empty.
        auto plain = parse_json(text, rules);
        if (!plain) return std::unexpected(plain.error());
        return JsonWithRepeats{std::move(*plain), {}};
    }
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.starts_with(kBom)) {
        if (!rules.allow_bom) return std::unexpected("byte-order mark before the JSON value");
        // An allowed mark is stripped before the parser sees it.
        text.remove_prefix(kBom.size());
    }
    std::vector<Frame> open;
    std::vector<JsonKeyPath> repeated;
    // An array's index moves on after each finished element, whether that element is a scalar or a
    // nested container.
    auto element_done = [&open] {
        if (!open.empty() && open.back().array) ++open.back().index;
    };
    Json::parser_callback_t cb = [&](int, nlohmann::detail::parse_event_t ev, Json& parsed) {
        using E = nlohmann::detail::parse_event_t;
        switch (ev) {
            case E::object_start: open.push_back(Frame{}); break;
            case E::array_start: open.push_back(Frame{.array = true}); break;
            case E::object_end:
            case E::array_end:
                // Closing a container counts as finishing one element of its parent, so in [[1],2]
                // the 2 is read at index 1.
                if (!open.empty()) open.pop_back();
                element_done();
                break;
            case E::key: {
                auto& top = open.back();
                top.key = parsed.get<std::string>();
                // The path names every open frame down to the repeated key; for example,
                // {"a":[{"x":1,"x":2}]} records a, 0, x.
                if (!top.keys.insert(top.key).second) {
                    JsonKeyPath path;
                    for (auto& f : open) path.push_back(f.token());
                    repeated.push_back(std::move(path));
                }
                break;
            }
            case E::value: element_done(); break;
        }
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), cb);
        return JsonWithRepeats{std::move(value), std::move(repeated)};
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// A linear search; paths are compared element by element.
bool has_repeat(const std::vector<JsonKeyPath>& repeated, const JsonKeyPath& path) {
    return std::find(repeated.begin(), repeated.end(), path) != repeated.end();
}

// An object is read by name, and a name recorded as repeated at the path at is refused. An array
// is read by position and must have between min_array and names.size() elements; slots past its
// length stay null. For example, names a, b, c with min_array 2 and [1,2] give pointers to 1 and 2
// and a null third.
std::expected<std::vector<const Json*>, std::string> record_fields(const Json& value,
                                                                   std::span<const std::string_view> names,
                                                                   size_t min_array, const JsonKeyPath& at,
                                                                   const std::vector<JsonKeyPath>& repeated,
                                                                   std::string_view what) {
    std::vector<const Json*> out(names.size(), nullptr);
    if (value.is_object()) {
        for (size_t i = 0; i < names.size(); ++i) {
            JsonKeyPath key_path = at;
            key_path.emplace_back(names[i]);
            if (has_repeat(repeated, key_path)) return std::unexpected(fmt::format("duplicate field `{}`", names[i]));
            auto it = value.find(std::string(names[i]));
            if (it != value.end()) out[i] = &*it;
        }
        return out;
    }
    if (value.is_array()) {
        if (value.size() < min_array || value.size() > names.size())
            return std::unexpected(fmt::format("invalid length {}, expected {} with {} to {} elements", value.size(),
                                               what, min_array, names.size()));
        for (size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
        return out;
    }
    // Any other JSON type is refused.
    return std::unexpected(fmt::format("invalid type: {}, expected {}", value.type_name(), what));
}

namespace {

std::string missing(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string wrong(const Json& v, std::string_view name, std::string_view expected) {
    return fmt::format("invalid type for `{}`: {}, expected {}", name, v.type_name(), expected);
}

}  // namespace

// A required string: a null pointer means the field is missing; otherwise it behaves like the
// defaulting form.
std::expected<std::string, std::string> field_text(const Json* f, std::string_view name) {
    if (!f) return std::unexpected(missing(name));
    return field_text_or(f, name, "");
}

std::expected<std::string, std::string> field_text_or(const Json* f, std::string_view name, std::string_view dflt) {
    if (!f) return std::string(dflt);
    if (!f->is_string()) return std::unexpected(wrong(*f, name, "a string"));
    return f->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> field_opt_text(const Json* f, std::string_view name) {
    // A JSON null reads as absent, the same as a missing field.
    if (!f || f->is_null()) return std::optional<std::string>();
    if (!f->is_string()) return std::unexpected(wrong(*f, name, "a string or null"));
    return f->get<std::string>();
}

std::expected<uint64_t, std::string> field_u64(const Json* f, std::string_view name) {
    // A required integer; a null pointer means the field is missing.
    if (!f) return std::unexpected(missing(name));
    return field_u64_or(f, name, 0);
}

std::expected<uint64_t, std::string> field_u64_or(const Json* f, std::string_view name, uint64_t dflt) {
    if (!f) return dflt;
    // Only numbers the parser stored as unsigned pass, so -1 and 1.0 are both refused.
    if (!f->is_number_unsigned()) return std::unexpected(wrong(*f, name, "an integer of 0 or more"));
    return f->get<uint64_t>();
}

std::expected<std::optional<uint64_t>, std::string> field_opt_u64(const Json* f, std::string_view name) {
    if (!f || f->is_null()) return std::optional<uint64_t>();
    if (!f->is_number_unsigned()) return std::unexpected(wrong(*f, name, "an integer of 0 or more, or null"));
    return f->get<uint64_t>();
}

}  // namespace sk
