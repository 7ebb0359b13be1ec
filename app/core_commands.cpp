#include "app/core_commands.hpp"

#include <algorithm>

#include "core/account/session.hpp"
#include "core/install/running_game.hpp"
#include "core/install/status.hpp"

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

[[nodiscard]] CommandResult boot_command(App& app, CredStore& store) {
    std::lock_guard lock(app.core_mu);
    CoreState& core = app.core;
    const std::string& backend = core.config.backend_url;
    std::string handover = selfupdate_credential_target(backend);
    if (auto entry =
            read_credential_migrating(store, handover, legacy_selfupdate_credential_target(backend))) {
        // One use only: the entry goes before its token is tried, whatever happens next.
        delete_credential(store, handover);
        if (auto tokens = refresh_tokens(core.api, entry->secret)) {
            if (auto session = fetch_me(core.api, *tokens)) core.session = std::move(*session);
        }
    }
    if (!core.session && core.config.keep_session) (void)restore_session(core, store);
    return Json{{"config", config_to_json(core.config)}, {"session", session_to_json(core)}};
}

[[nodiscard]] CommandResult status_command(App& app) {
    std::lock_guard lock(app.core_mu);
    auto report = compute_status(app.core);
    if (!report) return std::unexpected(report.error());
    std::optional<uint32_t> pid = running_game_pid(app.core.data_dir);
    return Json{{"game_running", pid ? Json(*pid) : Json(nullptr)},
                {"status", status_report_to_json(*report)}};
}

[[nodiscard]] CommandResult content_command(App& app) {
    std::lock_guard lock(app.core_mu);
    auto doc = api_request(app.core.api, "GET", "/launcher/content", std::nullopt, std::nullopt);
    if (!doc) return std::unexpected(api_error_text(doc.error()));
    return std::move(doc->value);
}

[[nodiscard]] CommandResult logout_command(App& app, CredStore& store) {
    std::lock_guard lock(app.core_mu);
    end_session(app.core, store);
    return nullptr;
}

bool apply_settings(Config& config, const Json& settings) {
    if (const Json* v = member(settings, "language"); v && v->is_string()) {
        if (auto found = find_ignore_case(SUPPORTED_LANGUAGES, v->get_ref<const std::string&>()))
            config.language = *found;
    }
    if (const Json* v = member(settings, "language_chosen"); v && v->is_boolean() && v->get<bool>())
        config.language_chosen = true;
    if (const Json* v = member(settings, "download_limit_kbps"); v && v->is_number_unsigned())
        config.download_limit_kbps = static_cast<uint32_t>(std::min(v->get<uint64_t>(), kMaxLimitKbps));
    if (const Json* v = member(settings, "download_parallel"); v && v->is_number_unsigned()) {
        uint64_t n = v->get<uint64_t>();
        config.download_parallel = static_cast<uint32_t>(n == 0 ? 1 : std::min(n, kMaxParallel));
    }
    if (const Json* v = member(settings, "dx11_mode"); v && v->is_boolean())
        config.dx11_mode = v->get<bool>();
    if (const Json* v = member(settings, "ui_scale"); v && v->is_number()) {
        double scale = std::min(std::max(v->get<double>(), 0.5), 2.0);
        config.ui_scale = static_cast<float>(scale);
    }
    bool forget = false;
    if (const Json* v = member(settings, "keep_session"); v && v->is_boolean()) {
        forget = !v->get<bool>() && config.keep_session;
        config.keep_session = v->get<bool>();
    }
    return forget;
}

[[nodiscard]] CommandResult save_settings_command(App& app, const Json& settings, CredStore& store) {
    std::lock_guard lock(app.core_mu);
    Config& config = app.core.config;
    if (apply_settings(config, settings)) {
        // The remembered session goes with the setting; the self-update's hand-over entry stays.
        delete_credential(store, credential_target(config.backend_url));
        if (auto legacy = legacy_credential_target(config.backend_url)) delete_credential(store, *legacy);
    }
    if (auto saved = save_config(config, app.core.config_path); !saved) return std::unexpected(saved.error());
    return config_to_json(config);
}

double read_ui_scale(App& app) {
    std::lock_guard lock(app.core_mu);
    return static_cast<double>(app.core.config.ui_scale);
}

}  // namespace sk::app
