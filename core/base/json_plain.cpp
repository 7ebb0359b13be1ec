#include "core/base/json_plain.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sk {
namespace {

constexpr size_t kUnknownSize = static_cast<size_t>(-1);  // what the general parser reports

// Bytes that end a plain run inside a string: the quote, the backslash, control characters and
// everything above 0x7F (whose UTF-8 the general parser checks).
constexpr std::array<bool, 256> kStringStops = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
    return t;
}();

enum class Outcome { done, not_plain, stopped };

// One pass over the text. Without a `sax` it only answers whether the text is plain and valid;
// with one it hands over every event (the text is then known to be plain).
class PlainReader {
  public:
    PlainReader(std::string_view text, nlohmann::json_sax<Json>* sax, size_t longest_string = 0)
        : text_(text), sax_(sax) {
        buffer_.reserve(longest_string);
    }

    // The longest string met so far, in bytes of text (at least its length once unescaped).
    size_t longest_string() const { return longest_; }

    Outcome run() {
        skip_space();
        for (;;) {
            // A value is due.
            if (pos_ >= text_.size()) return Outcome::not_plain;
            const char c = text_[pos_];
            if (c == '{' || c == '[') {
                const bool object = c == '{';
                ++pos_;
                if (sax_ && !(object ? sax_->start_object(kUnknownSize) : sax_->start_array(kUnknownSize)))
                    return Outcome::stopped;
                skip_space();
                if (pos_ < text_.size() && text_[pos_] == (object ? '}' : ']')) {
                    ++pos_;
                    if (sax_ && !(object ? sax_->end_object() : sax_->end_array())) return Outcome::stopped;
                } else {
                    open_.push_back(object);
                    if (!object) continue;
                    if (auto o = key(); o != Outcome::done) return o;
                    continue;
                }
            } else if (auto o = scalar(); o != Outcome::done) {
                return o;
            }
            // A value ended: what follows it.
            for (;;) {
                skip_space();
                if (open_.empty()) return pos_ == text_.size() ? Outcome::done : Outcome::not_plain;
                if (pos_ >= text_.size()) return Outcome::not_plain;
                const bool object = open_.back();
                const char n = text_[pos_++];
                if (n == ',') {
                    skip_space();
                    if (object)
                        if (auto o = key(); o != Outcome::done) return o;
                    break;
                }
                if (n != (object ? '}' : ']')) return Outcome::not_plain;
                open_.pop_back();
                if (sax_ && !(object ? sax_->end_object() : sax_->end_array())) return Outcome::stopped;
            }
        }
    }

  private:
    void skip_space() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
            ++pos_;
        }
    }

    // A key, its colon and the white space before the value.
    Outcome key() {
        if (pos_ >= text_.size() || text_[pos_] != '"') return Outcome::not_plain;
        if (!string()) return Outcome::not_plain;
        if (sax_ && !sax_->key(buffer_)) return Outcome::stopped;
        skip_space();
        if (pos_ >= text_.size() || text_[pos_] != ':') return Outcome::not_plain;
        ++pos_;
        skip_space();
        return Outcome::done;
    }

    Outcome scalar() {
        const char c = text_[pos_];
        if (c == '"') {
            if (!string()) return Outcome::not_plain;
            return !sax_ || sax_->string(buffer_) ? Outcome::done : Outcome::stopped;
        }
        if (c >= '0' && c <= '9') return number();
        for (std::string_view word : {"true", "false", "null"}) {
            if (!text_.substr(pos_).starts_with(word)) continue;
            pos_ += word.size();
            if (!sax_) return Outcome::done;
            bool go = word == "null" ? sax_->null() : sax_->boolean(word == "true");
            return go ? Outcome::done : Outcome::stopped;
        }
        return Outcome::not_plain;
    }

    // An integer of 0 or more with at most 19 digits (always inside 64 bits); a fraction, an
    // exponent or a longer number is left to the general parser.
    Outcome number() {
        const size_t start = pos_;
        uint64_t value = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
            value = value * 10 + static_cast<uint64_t>(text_[pos_++] - '0');
        const size_t digits = pos_ - start;
        if (digits > 19 || (digits > 1 && text_[start] == '0')) return Outcome::not_plain;
        if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E'))
            return Outcome::not_plain;
        return !sax_ || sax_->number_unsigned(value) ? Outcome::done : Outcome::stopped;
    }

    // The string at the quote under `pos_`, unescaped into `buffer_` when events are handed over.
    bool string() {
        const size_t start = ++pos_;
        if (sax_) buffer_.clear();
        for (;;) {
            const size_t run = pos_;
            while (pos_ < text_.size() && !kStringStops[static_cast<unsigned char>(text_[pos_])]) ++pos_;
            if (sax_) buffer_.append(text_.data() + run, pos_ - run);
            if (pos_ >= text_.size()) return false;
            const char c = text_[pos_++];
            if (c == '"') {
                longest_ = std::max(longest_, pos_ - start);
                return true;
            }
            if (c != '\\' || pos_ >= text_.size()) return false;
            char out = 0;
            switch (text_[pos_++]) {
                case '"':
                    out = '"';
                    break;
                case '\\':
                    out = '\\';
                    break;
                case '/':
                    out = '/';
                    break;
                case 'b':
                    out = '\b';
                    break;
                case 'f':
                    out = '\f';
                    break;
                case 'n':
                    out = '\n';
                    break;
                case 'r':
                    out = '\r';
                    break;
                case 't':
                    out = '\t';
                    break;
                default:
                    return false;  // \u and anything else: the general parser's
            }
            if (sax_) buffer_.push_back(out);
        }
    }

    std::string_view text_;
    nlohmann::json_sax<Json>* sax_;
    size_t pos_ = 0;
    std::vector<bool> open_;  // the open containers, innermost last: true for an object
    std::string buffer_;
    size_t longest_ = 0;
};

}  // namespace

[[nodiscard]] bool sax_parse_json(std::string_view text, nlohmann::json_sax<Json>& sax) {
    // The first pass hands nothing over, so a text found not plain half-way is read again from
    // the start by the general parser with the handler untouched. It also measures the longest
    // string, so the second pass unescapes into one buffer made large enough once.
    PlainReader check(text, nullptr);
    if (check.run() == Outcome::done)
        return PlainReader(text, &sax, check.longest_string()).run() == Outcome::done;
    return sax_parse_general(text, sax);
}

}  // namespace sk
