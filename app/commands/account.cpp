// The account's commands: the session restored at start, the password sign-in and the sign-out,
// the settings, and the browser sign-in with the thread that waits for its code. A newer browser
// sign-in sets the older one's cancel flag, and a cancelled sign-in never reports.
#include <memory>
#include <utility>

#include "app/commands/bodies.hpp"
#include "app/commands/command_args.hpp"
#include "app/commands/settings_update.hpp"
#include "app/state/events.hpp"
#include "core/account/session.hpp"
#include "core/account/weblogin.hpp"
#include "core/base/text.hpp"
#include "platform/credstore.hpp"

namespace sk::app {
namespace {

Json exchange_payload(CoreState& core, const WebLogin& login, const std::string& code) {
    auto session = exchange_web_code(core, login, code, core.config.keep_session);
    if (session) return Json{{"ok", true}, {"session", session_to_json(core)}};
    return Json{
        {"code", session.error().report_code()}, {"error", api_error_text(session.error())}, {"ok", false}};
}

// Waits for the code (the browser's callback or a typed one), exchanges it under the core lock and
// reports once, unless the sign-in was cancelled meanwhile.
void wait_for_web_code(App& app, WebLogin& login, const std::atomic<bool>& cancel) {
    auto code = wait_web_login(login, app.options.times.web_login_limit, cancel);
    if (cancel.load()) return;
    Json payload;
    if (!code) {
        payload = Json{{"code", "web_login"}, {"error", code.error()}, {"ok", false}};
    } else {
        std::lock_guard lock(app.core_mu);
        payload = exchange_payload(app.core, login, *code);
    }
    if (payload["ok"] == true) {
        app.shell.unminimize();
        app.shell.focus();
    }
    emit_json(app.shell, kEvWebLogin, payload);
}

}  // namespace

[[nodiscard]] CommandResult boot(const AppPtr& app, const Json&) {
    CredStore& store = secret_service_store();
    std::lock_guard lock(app->core_mu);
    CoreState& core = app->core;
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

[[nodiscard]] CommandResult login(const AppPtr& app, const Json& args) {
    std::lock_guard lock(app->core_mu);
    auto session = login_with_password(app->core, text_arg(args, "email"), text_arg(args, "password"),
                                       flag_arg(args, "keep"));
    if (!session) return std::unexpected(api_error_text(session.error()));
    return session_to_json(app->core);
}

[[nodiscard]] CommandResult logout(const AppPtr& app, const Json&) {
    CredStore& store = secret_service_store();
    std::lock_guard lock(app->core_mu);
    end_session(app->core, store);
    return nullptr;
}

[[nodiscard]] CommandResult save_settings(const AppPtr& app, const Json& args) {
    CredStore& store = secret_service_store();
    std::lock_guard lock(app->core_mu);
    Config& config = app->core.config;
    if (apply_settings(config, args.at("settings"))) {
        // The remembered session goes with the setting; the self-update's hand-over entry stays.
        delete_credential(store, credential_target(config.backend_url));
        if (auto legacy = legacy_credential_target(config.backend_url)) delete_credential(store, *legacy);
    }
    if (auto saved = save_config(config, app->core.config_path); !saved)
        return std::unexpected(saved.error());
    return config_to_json(config);
}

[[nodiscard]] CommandResult web_login_start(const AppPtr& app, const Json&) {
    std::string site_url;
    {
        std::lock_guard lock(app->core_mu);
        site_url = app->core.config.site_url;
    }
    auto started = start_web_login(site_url);
    if (!started) return std::unexpected(started.error());
    auto login = std::make_shared<WebLogin>(std::move(*started));
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(app->pending_login_mu);
        if (app->pending_login_cancel) app->pending_login_cancel->store(true);
        app->pending_login_cancel = cancel;
    }
    {
        std::lock_guard lock(app->pending_login_code_mu);
        app->pending_login_code = login->code_slot;
    }
    if (auto opened =
            open_in_browser(login->url, [&](const std::string& uri) { return app->shell.open_uri(uri); });
        !opened)
        return std::unexpected(opened.error());

    Json reply{{"pair_code", login->pair_code}, {"url", login->url}};
    auto waiting = start_detached([app, login, cancel] { wait_for_web_code(*app, *login, *cancel); });
    if (!waiting) {
        // Nobody will wait for this sign-in: take it back out of App so a typed code is not sent
        // into a slot nobody reads, and let the page know it did not start.
        {
            std::lock_guard lock(app->pending_login_mu);
            if (app->pending_login_cancel == cancel) app->pending_login_cancel.reset();
        }
        {
            std::lock_guard lock(app->pending_login_code_mu);
            if (app->pending_login_code == login->code_slot) app->pending_login_code.reset();
        }
        cancel->store(true);
        return std::unexpected(start_failure(waiting.error()));
    }
    return reply;
}

[[nodiscard]] CommandResult web_login_code(const AppPtr& app, const Json& args) {
    std::string_view trimmed = trim(text_arg(args, "code"));
    if (!is_valid_signin_code(trimmed))
        return std::unexpected("Codigo invalido: copie o codigo inteiro mostrado no site.");
    std::lock_guard lock(app->pending_login_code_mu);
    if (!app->pending_login_code) return std::unexpected("Clique em \"Entrar pelo site\" primeiro.");
    std::lock_guard slot_lock(app->pending_login_code->mu);
    app->pending_login_code->code = std::string(trimmed);
    return nullptr;
}

[[nodiscard]] CommandResult web_login_cancel(const AppPtr& app, const Json&) {
    {
        std::lock_guard lock(app->pending_login_mu);
        if (auto flag = std::exchange(app->pending_login_cancel, nullptr)) flag->store(true);
    }
    {
        std::lock_guard lock(app->pending_login_code_mu);
        app->pending_login_code.reset();
    }
    return nullptr;
}

}  // namespace sk::app
