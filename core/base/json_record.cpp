/*
 * Reads the fields of a record that may come either as an object, with fields by name, or as an
 * array, with fields by position. record_fields turns it into one pointer per declared name, null
 * where the field is absent. It asks the JsonDoc whether a name was repeated in the object. The
 * field_ helpers then turn each pointer into a value, a default, or an error message naming the
 * field.
 */
#include "core/base/json_record.hpp"

#include <fmt/format.h>

namespace sk {

[[nodiscard]] std::expected<std::vector<const Json*>, std::string> record_fields(
    const JsonDoc& doc, const std::string& pointer, const Json& value,
    std::span<const std::string_view> names, size_t min_array, std::string_view what) {
    // The pointers point into `value`, so they last only as long as it does.
    std::vector<const Json*> out(names.size(), nullptr);
    if (value.is_object()) {
        for (size_t i = 0; i < names.size(); ++i) {
            // Applies only to the object form, and `pointer` must name `value` within `doc` for
            // the lookup to match.
            if (doc.has_duplicate(pointer, names[i]))
                return std::unexpected(fmt::format("duplicate field `{}`", names[i]));
            auto it = value.find(std::string(names[i]));
            if (it != value.end()) out[i] = &*it;
        }
        return out;
    }
    // With names {a, b, c} and min_array 2: [1, 2] fills a and b and leaves c null, while [1]
    // gives "invalid length 1, expected <what> with 2 to 3 elements".
    if (value.is_array()) {
        if (value.size() < min_array || value.size() > names.size())
            return std::unexpected(fmt::format("invalid length {}, expected {} with {} to {} elements",
                                               value.size(), what, min_array, names.size()));
        for (size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
        return out;
    }
    return std::unexpected(fmt::format("invalid type: {}, expected {}", value.type_name(), what));
}

namespace {

std::string missing(std::string_view name) {
    return fmt::format("missing field `{}`", name);
}
std::string wrong(const Json& v, std::string_view name, std::string_view expected) {
    return fmt::format("invalid type for `{}`: {}, expected {}", name, v.type_name(), expected);
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> field_text(const Json* f, std::string_view name) {
    if (!f) return std::unexpected(missing(name));
    // `f` is non-null here, so the empty default is never returned; an absent field is an error.
    return field_text_or(f, name, "");
}

[[nodiscard]] std::expected<std::string, std::string> field_text_or(const Json* f, std::string_view name,
                                                                    std::string_view dflt) {
    if (!f) return std::string(dflt);
    if (!f->is_string()) return std::unexpected(wrong(*f, name, "a string"));
    return f->get<std::string>();
}

[[nodiscard]] std::expected<std::optional<std::string>, std::string> field_opt_text(const Json* f,
                                                                                    std::string_view name) {
    // Absent and null both give an empty optional; only the _opt readers accept null.
    if (!f || f->is_null()) return std::optional<std::string>();
    if (!f->is_string()) return std::unexpected(wrong(*f, name, "a string or null"));
    return f->get<std::string>();
}

[[nodiscard]] std::expected<uint64_t, std::string> field_u64(const Json* f, std::string_view name) {
    if (!f) return std::unexpected(missing(name));
    return field_u64_or(f, name, 0);
}

[[nodiscard]] std::expected<uint64_t, std::string> field_u64_or(const Json* f, std::string_view name,
                                                                uint64_t dflt) {
    if (!f) return dflt;
    // Only unsigned numbers pass: a negative integer, or a whole float such as 3.0, is refused.
    if (!f->is_number_unsigned()) return std::unexpected(wrong(*f, name, "an integer of 0 or more"));
    return f->get<uint64_t>();
}

[[nodiscard]] std::expected<std::optional<uint64_t>, std::string> field_opt_u64(const Json* f,
                                                                                std::string_view name) {
    if (!f || f->is_null()) return std::optional<uint64_t>();
    if (!f->is_number_unsigned()) return std::unexpected(wrong(*f, name, "an integer of 0 or more, or null"));
    return f->get<uint64_t>();
}

}  // namespace sk
