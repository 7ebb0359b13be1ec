#pragma once
// Typed records read from a parsed JSON document: a record is an object (fields by name, other
// keys ignored, a field repeated in that object refused) or an array of its fields in declared
// order. Keys inside values a record ignores may repeat freely.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json_doc.hpp"

namespace sk {

// The record's fields in declared order, each null when absent. `pointer` is the record's JSON
// pointer in `doc` ("" for the top). An array must hold `min_array` to `names.size()` elements.
[[nodiscard]] std::expected<std::vector<const Json*>, std::string> record_fields(
    const JsonDoc& doc, const std::string& pointer, const Json& value,
    std::span<const std::string_view> names, size_t min_array, std::string_view what);

// Field readers; `f` is null when the field is absent. Errors name the field.
[[nodiscard]] std::expected<std::string, std::string> field_text(const Json* f, std::string_view name);
[[nodiscard]] std::expected<std::string, std::string> field_text_or(const Json* f, std::string_view name,
                                                                    std::string_view dflt);
[[nodiscard]] std::expected<std::optional<std::string>, std::string> field_opt_text(const Json* f,
                                                                                    std::string_view name);
[[nodiscard]] std::expected<uint64_t, std::string> field_u64(const Json* f, std::string_view name);
[[nodiscard]] std::expected<uint64_t, std::string> field_u64_or(const Json* f, std::string_view name,
                                                                uint64_t dflt);
[[nodiscard]] std::expected<std::optional<uint64_t>, std::string> field_opt_u64(const Json* f,
                                                                                std::string_view name);

// Stores a record's field readers' answers in their places, in order. The first answer that is an
// error is the record's error; the readers after it still run, which changes nothing since they
// only look at the document.
class FieldReads {
  public:
    template <class T>
    FieldReads& into(T& place, std::expected<T, std::string> answer) {
        if (!answer) {
            if (!error_) error_ = std::move(answer.error());
        } else {
            place = std::move(*answer);
        }
        return *this;
    }

    [[nodiscard]] std::expected<void, std::string> result() const {
        if (error_) return std::unexpected(*error_);
        return {};
    }

  private:
    std::optional<std::string> error_;
};

}  // namespace sk
