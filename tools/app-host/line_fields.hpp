#pragma once
// The fields of one stdin line of sk-app-host, each read with its type checked. An absent field
// takes its default; a field of another type, or out of its range, is the line's problem: the
// reader hands back the default and remembers the first such problem, so a handler reads every
// field it needs and then asks once whether the line was good. Nothing here throws.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/json.hpp"

namespace sk::app {

class LineFields {
  public:
    explicit LineFields(const Json& line) : line_(line) {}

    // An integer (never a fraction) from `min` to `max`.
    int64_t integer(const char* key, int64_t fallback, int64_t min, int64_t max);
    // A finite number greater than zero.
    double positive(const char* key, double fallback);
    bool flag(const char* key, bool fallback);
    std::string text(const char* key, std::string fallback);
    // A text or null (absent counts as null).
    std::optional<std::string> text_or_null(const char* key);
    // The index in `names` of a text that is one of them.
    size_t one_of(const char* key, std::span<const std::string_view> names, size_t fallback);

    // The first field that was not as asked, described; none when every field read was.
    const std::optional<std::string>& problem() const { return problem_; }

  private:
    // The field's value, or null when absent.
    const Json* find(const char* key) const;
    void fail(const char* key, const std::string& expected);

    const Json& line_;
    std::optional<std::string> problem_;
};

}  // namespace sk::app
