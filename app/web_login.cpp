// The browser sign-in commands and their worker. At most one sign-in is current: a newer start
// sets the older one's cancel flag, and a cancelled sign-in never reports.
#include "app/web_login.hpp"

#include <memory>
#include <utility>

#include "app/commands.hpp"
#include "app/events.hpp"
#include "core/account/session.hpp"
#include "core/account/weblogin.hpp"
#include "core/base/text.hpp"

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
void run_worker(App& app, WebLogin& login, const std::atomic<bool>& cancel) {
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

[[nodiscard]] CommandResult web_login_start_command(const AppPtr& app) {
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
    auto worker = start_detached([app, login, cancel] { run_worker(*app, *login, *cancel); });
    if (!worker) {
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
        return std::unexpected(start_failure(worker.error()));
    }
    return reply;
}

[[nodiscard]] CommandResult web_login_code_command(App& app, const std::string& code) {
    std::string_view trimmed = trim(code);
    if (!is_valid_signin_code(trimmed))
        return std::unexpected("Codigo invalido: copie o codigo inteiro mostrado no site.");
    std::lock_guard lock(app.pending_login_code_mu);
    if (!app.pending_login_code) return std::unexpected("Clique em \"Entrar pelo site\" primeiro.");
    std::lock_guard slot_lock(app.pending_login_code->mu);
    app.pending_login_code->code = std::string(trimmed);
    return nullptr;
}

[[nodiscard]] CommandResult web_login_cancel_command(App& app) {
    {
        std::lock_guard lock(app.pending_login_mu);
        if (auto flag = std::exchange(app.pending_login_cancel, nullptr)) flag->store(true);
    }
    {
        std::lock_guard lock(app.pending_login_code_mu);
        app.pending_login_code.reset();
    }
    return nullptr;
}

}  // namespace sk::app
