#pragma once
// A JSON reading handler that writes down every event it is handed, for comparing two readers.
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/json.hpp"

namespace sk::test {

// Writes down every event, and stops (answers false) at the event numbered `stop_at`.
struct JsonEventRecorder : nlohmann::json_sax<Json> {
    std::vector<std::string> events;
    size_t stop_at = SIZE_MAX;

    bool note(std::string e) {
        events.push_back(std::move(e));
        return events.size() != stop_at;
    }
    bool null() override { return note("null"); }
    bool boolean(bool v) override { return note(v ? "true" : "false"); }
    bool number_integer(number_integer_t v) override { return note("int " + std::to_string(v)); }
    bool number_unsigned(number_unsigned_t v) override { return note("uint " + std::to_string(v)); }
    bool number_float(number_float_t, const string_t& s) override { return note("float " + s); }
    bool string(string_t& v) override { return note("string " + v); }
    bool binary(binary_t&) override { return note("binary"); }
    bool start_object(std::size_t n) override { return note("{ " + std::to_string(n)); }
    bool end_object() override { return note("}"); }
    bool start_array(std::size_t n) override { return note("[ " + std::to_string(n)); }
    bool end_array() override { return note("]"); }
    bool key(string_t& k) override { return note("key " + k); }
    bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception& ex) override {
        return note("error " + std::to_string(at) + " " + ex.what());
    }
};

}  // namespace sk::test
