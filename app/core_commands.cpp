/*
 * Runs the commands that read or change the shared core state. Each one holds app.core_mu for its
 * whole run, so they never interleave. Each answers with a JSON value or an error text. Credential
 * entries are read and deleted through the CredStore passed in, under target names derived from
 * the backend URL.
 */
#include "app/core_commands.hpp"

#include "core/account/session.hpp"
#include "core/install/running_game.hpp"
#include "core/install/status.hpp"

namespace sk::app {

[[nodiscard]] CommandResult boot_command(App& app, CredStore& store) {
    std::lock_guard lock(app.core_mu);
    CoreState& core = app.core;
    const std::string& backend = core.config.backend_url;
    std::string handover = selfupdate_credential_target(backend);
    if (auto entry =
            read_credential_migrating(store, handover, legacy_selfupdate_credential_target(backend))) {
        // One use only: the entry goes before its token is tried, whatever happens next.
        delete_credential(store, handover);
        // A failed refresh or profile fetch leaves core.session empty, so the remembered session
        // below is still tried.
        if (auto tokens = refresh_tokens(core.api, entry->secret)) {
            if (auto session = fetch_me(core.api, *tokens)) core.session = std::move(*session);
        }
    }
    // The restore's result is dropped, so boot answers with config and session whatever happens.
    if (!core.session && core.config.keep_session) (void)restore_session(core, store);
    return Json{{"config", config_to_json(core.config)}, {"session", session_to_json(core)}};
}

[[nodiscard]] CommandResult status_command(App& app) {
    std::lock_guard lock(app.core_mu);
    auto report = compute_status(app.core);
    if (!report) return std::unexpected(report.error());
    // A status error has already returned, so game_running is JSON null only when no pid comes
    // back.
    std::optional<uint32_t> pid = running_game_pid(app.core.data_dir);
    return Json{{"game_running", pid ? Json(*pid) : Json(nullptr)},
                {"status", status_report_to_json(*report)}};
}

[[nodiscard]] CommandResult content_command(App& app) {
    std::lock_guard lock(app.core_mu);
    // The response body is returned as is, and an API failure becomes its error text.
    auto doc = api_request(app.core.api, "GET", "/launcher/content", std::nullopt, std::nullopt);
    if (!doc) return std::unexpected(api_error_text(doc.error()));
    return std::move(doc->value);
}

[[nodiscard]] CommandResult logout_command(App& app, CredStore& store) {
    std::lock_guard lock(app.core_mu);
    end_session(app.core, store);
    return nullptr;
}

[[nodiscard]] CommandResult save_settings_command(App& app, const Json& settings, CredStore& store) {
    std::lock_guard lock(app.core_mu);
    Config& config = app.core.config;
    if (apply_settings(config, settings)) {
        // The remembered session goes with the setting; the self-update's hand-over entry stays.
        delete_credential(store, credential_target(config.backend_url));
        if (auto legacy = legacy_credential_target(config.backend_url)) delete_credential(store, *legacy);
    }
    // Saving happens even when apply_settings returns false. If saving fails, the error is
    // returned while the in-memory config keeps the applied changes.
    if (auto saved = save_config(config, app.core.config_path); !saved) return std::unexpected(saved.error());
    return config_to_json(config);
}

double read_ui_scale(App& app) {
    std::lock_guard lock(app.core_mu);
    return static_cast<double>(app.core.config.ui_scale);
}

}  // namespace sk::app
