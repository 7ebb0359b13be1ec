/*
 * Typed readers over one JSON line: each looks its key up through find, returns the value when it
 * has the asked type and range, and otherwise returns the caller's fallback and records through
 * fail a message for the first bad field only. Absent keys are not problems, and a line that is
 * not an object reads as all absent.
 */
#include "tools/app-host/line_fields.hpp"

#include <cmath>

#include <fmt/format.h>

namespace sk::app {

const Json* LineFields::find(const char* key) const {
    if (!line_.is_object()) return nullptr;
    auto it = line_.find(key);
    return it == line_.end() ? nullptr : &*it;
}

void LineFields::fail(const char* key, const std::string& expected) {
    // Later failures leave the first message, so problem() names the earliest bad field read.
    if (!problem_) problem_ = fmt::format("`{}` must be {}", key, expected);
}

int64_t LineFields::integer(const char* key, int64_t fallback, int64_t min, int64_t max) {
    const Json* v = find(key);
    if (!v) return fallback;
    // An unsigned value past the signed range is past every range asked for.
    const bool fits = v->is_number_integer() &&
                      (!v->is_number_unsigned() || v->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX));
    // With min 1, max 100 and a value of 250, the value fits int64 but misses the range, giving
    // "`key` must be an integer from 1 to 100" and the fallback.
    if (fits) {
        const int64_t out = v->get<int64_t>();
        if (out >= min && out <= max) return out;
    }
    fail(key, fmt::format("an integer from {} to {}", min, max));
    return fallback;
}

double LineFields::positive(const char* key, double fallback) {
    const Json* v = find(key);
    if (!v) return fallback;
    if (v->is_number()) {
        const double d = v->get<double>();
        // Zero fails as well as negatives.
        if (std::isfinite(d) && d > 0) return d;
    }
    fail(key, "a number greater than 0");
    return fallback;
}

bool LineFields::flag(const char* key, bool fallback) {
    const Json* v = find(key);
    if (!v) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    fail(key, "true or false");
    return fallback;
}

std::string LineFields::text(const char* key, std::string fallback) {
    const Json* v = find(key);
    if (!v) return fallback;
    if (v->is_string()) return v->get<std::string>();
    fail(key, "a text");
    return fallback;
}

std::optional<std::string> LineFields::text_or_null(const char* key) {
    const Json* v = find(key);
    // Explicit null and absence both give none without recording a problem.
    if (!v || v->is_null()) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    fail(key, "a text or null");
    return std::nullopt;
}

size_t LineFields::one_of(const char* key, std::span<const std::string_view> names, size_t fallback) {
    const Json* v = find(key);
    if (!v) return fallback;
    if (v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        for (size_t i = 0; i < names.size(); ++i)
            if (s == names[i]) return i;
    }
    std::string expected = "one of";
    for (size_t i = 0; i < names.size(); ++i)
        expected += fmt::format("{} \"{}\"", i == 0 ? "" : ",", names[i]);
    fail(key, expected);
    return fallback;
}

}  // namespace sk::app
