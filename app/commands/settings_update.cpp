/*
 * Merges a partial JSON settings object into a Config key by key. Fields whose key is absent or
 * mistyped stay untouched. The only result is whether the remembered session should be forgotten.
 */
#include "app/commands/settings_update.hpp"

#include <algorithm>
#include <cstdint>

namespace sk::app {
namespace {

constexpr uint64_t kMaxLimitKbps = 10'000'000;
constexpr uint64_t kMaxParallel = 8;

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

bool apply_settings(Config& config, const Json& settings) {
    if (const Json* v = member(settings, "language"); v && v->is_string()) {
        if (auto found = find_ignore_case(SUPPORTED_LANGUAGES, v->get_ref<const std::string&>()))
            config.language = *found;
    }
    // language_chosen can only be raised here; a false value never clears it.
    if (const Json* v = member(settings, "language_chosen"); v && v->is_boolean() && v->get<bool>())
        config.language_chosen = true;
    // Negative or fractional numbers are not unsigned and are ignored. For example, 20000000 is
    // stored as 10000000.
    if (const Json* v = member(settings, "download_limit_kbps"); v && v->is_number_unsigned())
        config.download_limit_kbps = static_cast<uint32_t>(std::min(v->get<uint64_t>(), kMaxLimitKbps));
    if (const Json* v = member(settings, "download_parallel"); v && v->is_number_unsigned()) {
        uint64_t n = v->get<uint64_t>();
        // For example, 0 becomes 1 and 20 becomes 8.
        config.download_parallel = static_cast<uint32_t>(n == 0 ? 1 : std::min(n, kMaxParallel));
    }
    if (const Json* v = member(settings, "dx11_mode"); v && v->is_boolean())
        config.dx11_mode = v->get<bool>();
    if (const Json* v = member(settings, "ui_scale"); v && v->is_number()) {
        // Any number, integer or not, is clamped to 0.5 through 2.0, so 3 becomes 2.0.
        double scale = std::min(std::max(v->get<double>(), 0.5), 2.0);
        config.ui_scale = static_cast<float>(scale);
    }
    bool forget = false;
    if (const Json* v = member(settings, "keep_session"); v && v->is_boolean()) {
        // forget becomes true only on a change from true to false; false to false, or any change
        // to true, leaves it false.
        forget = !v->get<bool>() && config.keep_session;
        config.keep_session = v->get<bool>();
    }
    return forget;
}

}  // namespace sk::app
