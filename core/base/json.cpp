#include "core/base/json.hpp"

#include <charconv>
#include <cmath>
#include <new>
#include <set>
#include <vector>

namespace sk {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct DuplicateKey {
    std::string key;
};
struct TooDeep {};

template <class J>
[[nodiscard]] std::expected<J, std::string> parse_impl(std::string_view text, JsonReadRules rules) {
    if (text.starts_with(kBom)) {
        if (!rules.allow_bom) return std::unexpected("byte-order mark before the JSON value");
        text.remove_prefix(kBom.size());
    }
    try {
        // One set of keys per open object when duplicates are refused; a key seen twice in the
        // same object throws.
        std::vector<std::set<std::string>> open;
        typename J::parser_callback_t cb = [&open, rules](int depth, nlohmann::detail::parse_event_t ev,
                                                          J& parsed) {
            using E = nlohmann::detail::parse_event_t;
            // `depth` counts the containers already open around this one.
            if ((ev == E::object_start || ev == E::array_start) && depth >= static_cast<int>(kMaxJsonDepth))
                throw TooDeep{};
            if (!rules.refuse_duplicates) return true;
            if (ev == E::object_start) {
                open.emplace_back();
            } else if (ev == E::object_end) {
                if (!open.empty()) open.pop_back();
            } else if (ev == E::key) {
                const auto& key = parsed.template get_ref<const std::string&>();
                if (!open.empty() && !open.back().insert(key).second) throw DuplicateKey{key};
            }
            return true;
        };
        return J::parse(text.begin(), text.end(), cb);
    } catch (const DuplicateKey& d) {
        return std::unexpected("duplicate key \"" + d.key + "\"");
    } catch (const TooDeep&) {
        return std::unexpected("nested too deep");
    } catch (const std::bad_alloc&) {
        return std::unexpected("out of memory");
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

[[nodiscard]] std::expected<Json, std::string> parse_json(std::string_view text, JsonReadRules rules) {
    return parse_impl<Json>(text, rules);
}

[[nodiscard]] std::expected<OrderedJson, std::string> parse_json_ordered(std::string_view text,
                                                                         JsonReadRules rules) {
    return parse_impl<OrderedJson>(text, rules);
}

std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_compact(const OrderedJson& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_pretty(const OrderedJson& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

OrderedJson float_json(float value) {
    if (!std::isfinite(value)) return nullptr;
    // The shortest float text, read back as a double, prints as that same text: the double's
    // shortest form can be no longer, and a shorter one would also name the same float.
    // Read back with from_chars, not strtod: under a locale whose decimal mark is a comma (the
    // desktop takes the user's) strtod would stop at the "." and save 1.5 as 1.0.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    double out = 0;
    std::from_chars(buf, res.ptr, out);
    return out;
}

}  // namespace sk
