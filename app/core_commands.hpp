#pragma once
// The commands that wait for the core lock. They run on the core queue, one after the other, never
// on the main thread.
#include "app/app_state.hpp"
#include "app/settings_update.hpp"
#include "platform/credstore.hpp"

namespace sk::app {

// Restores a session: the self-update's hand-over entry first (deleted before use), then the
// remembered session when keep_session is on. Never rejects.
[[nodiscard]] CommandResult boot_command(App& app, CredStore& store = secret_service_store());
[[nodiscard]] CommandResult status_command(App& app);
[[nodiscard]] CommandResult content_command(App& app);
[[nodiscard]] CommandResult logout_command(App& app, CredStore& store = secret_service_store());
// A partial update of the settings: each key counts only with the right JSON type, then the whole
// settings are saved.
[[nodiscard]] CommandResult save_settings_command(App& app, const Json& settings,
                                                  CredStore& store = secret_service_store());
// The stored UI scale, widened to 64 bits.
double read_ui_scale(App& app);

}  // namespace sk::app
