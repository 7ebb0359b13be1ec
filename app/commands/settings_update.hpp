#pragma once
// The page's partial update of the settings (`save_settings`): each key counts only with the right
// JSON type, numbers are brought into their ranges, and anything else in the object is ignored.
#include "core/account/config.hpp"
#include "core/base/json.hpp"

namespace sk::app {

// Applies the `settings` keys to `config`; answers whether keep_session went from true to false
// (the caller then forgets the remembered session).
bool apply_settings(Config& config, const Json& settings);

}  // namespace sk::app
