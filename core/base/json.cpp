#include "core/base/json.hpp"

#include <charconv>
#include <cmath>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace sk {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The input handed to the library's reader: the bytes of the text, except that a NUL outside a
// string comes as a value no token starts with. The reader reads each byte once, in order (an
// unget reuses the byte it holds), so following the quotes here tells where a string runs for every
// byte it reads before it stops at an error.
class WholeText {
  public:
    using char_type = char;
    using int_type = std::char_traits<char>::int_type;

    explicit WholeText(std::string_view text) : text_(text) {}

    int_type get_character() {
        if (pos_ == text_.size()) return std::char_traits<char>::eof();
        const auto c = static_cast<unsigned char>(text_[pos_++]);
        if (in_string_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                in_string_ = false;
        } else if (c == '"') {
            in_string_ = true;
        } else if (c == 0) {
            // Out of the range of a byte: it matches no case of the reader's, which refuses it as
            // "invalid literal" and shows it as <U+0000> (the byte it keeps is the value's low one).
            return kStrayNul;
        }
        return c;
    }

  private:
    static constexpr int_type kStrayNul = 0x100;

    std::string_view text_;
    size_t pos_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
};

template <class J>
using GeneralParser = nlohmann::detail::parser<J, WholeText>;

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
        J result;
        GeneralParser<J>(WholeText(text), cb).parse(true, result);
        return result;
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

[[nodiscard]] bool sax_parse_general(std::string_view text, nlohmann::json_sax<Json>& sax) {
    return GeneralParser<Json>(WholeText(text)).sax_parse(&sax, true);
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
