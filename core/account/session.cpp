/*
 * Keeps a signed-in session across runs by storing its refresh token in the credential store,
 * under an entry name derived from core.config.backend_url. Both sign-ins post a body through
 * sign_in, parse the answered session and only then call store_session, which writes or deletes
 * the entry, saves the settings and sets core.session. restore_session reads the entry, first
 * moving any legacy entry to the current name, then refreshes the tokens and fetches the account.
 * end_session clears core.session and deletes both the current and the legacy entry names. Every
 * call derives names from the config at the time of the call, so changing backend_url between
 * calls points at a different entry.
 */
#include "core/account/session.hpp"

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "platform/environment.hpp"

namespace sk {
namespace {

// The override only counts when it is a usable name.
[[nodiscard]] std::optional<std::string> target_override() {
    auto v = env_var("SK_LAUNCHER_CRED_TARGET");
    // An unset, empty or invalid-UTF-8 value counts as no override, and the name falls back to the
    // one derived from the backend address.
    if (!v || v->empty() || !is_valid_utf8(*v)) return std::nullopt;
    return v;
}

// Sends a sign-in body and keeps the session it answers.
[[nodiscard]] std::expected<Session, ApiError> sign_in(CoreState& core, std::string_view path,
                                                       const Json& body, bool keep, CredStore& store) {
    // No access token is sent, since a sign-in has none yet.
    auto answer = api_request(core.api, "POST", path, std::nullopt, body);
    if (!answer) return std::unexpected(answer.error());
    auto session = parse_session(*answer, std::nullopt);
    // A parse failure returns here, before store_session, so a failed sign-in leaves the entry,
    // the settings and core.session as they were.
    if (!session) return std::unexpected(session.error());
    store_session(core, *session, keep, store);
    return std::move(*session);
}

}  // namespace

std::string credential_target(std::string_view backend_url) {
    if (auto t = target_override()) return *t;
    // Without an override, a backend given as X/ and one given as X both yield SkelmontLauncher:X,
    // so they share one entry.
    return fmt::format("SkelmontLauncher:{}", trim_trailing_slashes(backend_url));
}

[[nodiscard]] std::optional<std::string> legacy_credential_target(std::string_view backend_url) {
    // With an override set there is no older name, so migration and end_session's second delete
    // are skipped.
    if (target_override()) return std::nullopt;
    return fmt::format("SkelmontPortLauncher:{}", trim_trailing_slashes(backend_url));
}

std::string selfupdate_credential_target(std::string_view backend_url) {
    // Built on credential_target, so an override T gives T#selfupdate.
    return fmt::format("{}#selfupdate", credential_target(backend_url));
}

[[nodiscard]] std::optional<std::string> legacy_selfupdate_credential_target(std::string_view backend_url) {
    auto legacy = legacy_credential_target(backend_url);
    if (!legacy) return std::nullopt;
    return fmt::format("{}#selfupdate", *legacy);
}

[[nodiscard]] std::optional<StoredCredential> read_credential(CredStore& store, std::string_view target) {
    auto found = store.read(target);
    if (!found) return std::nullopt;
    // Both texts pass through lossy_utf8, so callers always get valid UTF-8 even from an entry
    // written by something else.
    return StoredCredential{lossy_utf8(found->user_name), lossy_utf8(found->secret)};
}

[[nodiscard]] std::expected<void, std::string> write_credential(CredStore& store, std::string_view target,
                                                                std::string_view user_name,
                                                                std::string_view secret) {
    // Only the store's numeric error code reaches the message; the caller decides whether to show
    // or ignore it.
    if (auto written = store.write(target, user_name, secret); !written)
        return std::unexpected(
            fmt::format("o Gerenciador de Credenciais recusou gravar (erro {})", written.error().value()));
    return {};
}

void delete_credential(CredStore& store, std::string_view target) {
    // The store's result is not looked at, so deleting a missing entry is not an error.
    store.remove(target);
}

[[nodiscard]] std::optional<StoredCredential> read_credential_migrating(
    CredStore& store, std::string_view target, const std::optional<std::string>& older) {
    // An entry under the current name wins; the older one is not read or touched then.
    if (auto found = read_credential(store, target)) return found;
    if (!older) return std::nullopt;
    auto old_entry = read_credential(store, *older);
    if (!old_entry) return std::nullopt;
    // The older entry is deleted only when the copy was written. If the write fails, the old entry
    // is still returned and stays in place, so the move is tried again on the next read.
    if (write_credential(store, target, old_entry->user_name, old_entry->secret))
        delete_credential(store, *older);
    return old_entry;
}

[[nodiscard]] std::expected<Session, ApiError> login_with_password(CoreState& core, std::string_view email,
                                                                   std::string_view password, bool keep,
                                                                   CredStore& store) {
    Json body{{"client", "launcher"},
              {"device_name", get_device_name()},
              {"email", std::string(trim(email))},
              {"password", std::string(password)}};
    return sign_in(core, "/auth/login", body, keep, store);
}

[[nodiscard]] std::expected<Session, ApiError> exchange_web_code(CoreState& core, const WebLogin& login,
                                                                 std::string_view code, bool keep,
                                                                 CredStore& store) {
    Json body{{"code", std::string(trim(code))},
              {"code_verifier", login.verifier},
              {"device_name", get_device_name()},
              {"state", login.state}};
    return sign_in(core, "/auth/launcher/exchange", body, keep, store);
}

void store_session(CoreState& core, Session session, bool keep, CredStore& store) {
    // The name comes from the config as it is now, so restore_session and end_session find this
    // entry only while backend_url is unchanged.
    const std::string target = credential_target(core.config.backend_url);
    if (keep) {
        (void)write_credential(store, target, session.email, session.tokens.refresh_token);
    } else {
        delete_credential(store, target);
    }
    // The settings are changed and saved before the session is set, and the save's result is
    // ignored, so core.session is always set even when the disk write fails.
    core.config.keep_session = keep;
    // The email is kept only when remember_email is on; otherwise the saved email is cleared.
    core.config.email = core.config.remember_email ? session.email : std::string();
    (void)save_config(core.config, core.config_path);
    core.session = std::move(session);
}

[[nodiscard]] std::expected<std::optional<Session>, ApiError> restore_session(CoreState& core,
                                                                              CredStore& store) {
    const std::string target = credential_target(core.config.backend_url);
    // Any entry under the legacy name is moved to the current name before it is used.
    auto entry = read_credential_migrating(store, target, legacy_credential_target(core.config.backend_url));
    if (!entry) return std::optional<Session>();

    // The stored secret is the refresh token.
    auto tokens = refresh_tokens(core.api, entry->secret);
    if (!tokens) {
        // A network failure keeps the entry so a later start can try again; any other refusal
        // deletes it.
        if (tokens.error().kind == ApiError::Kind::Network) return std::unexpected(tokens.error());
        // The backend refused the token (or its address is refused): it will never work again.
        delete_credential(store, target);
        return std::optional<Session>();
    }
    auto session = fetch_me(core.api, *tokens);
    // A failed account lookup returns the error and leaves the entry as it was.
    if (!session) return std::unexpected(session.error());
    (void)write_credential(store, target, session->email, session->tokens.refresh_token);
    core.session = *session;
    return std::optional<Session>(std::move(*session));
}

void end_session(CoreState& core, CredStore& store) {
    // The session is taken out of core first, so the core counts as signed out even if the logout
    // request below fails.
    std::optional<Session> held = std::exchange(core.session, std::nullopt);
    // The logout request is sent only when a session was held, using its access token, and its
    // answer is dropped.
    if (held) (void)api_request(core.api, "POST", "/auth/logout", held->tokens.access_token, std::nullopt);
    delete_credential(store, credential_target(core.config.backend_url));
    // The legacy name is deleted too, so no older entry is left behind for
    // read_credential_migrating to bring back on the next start.
    if (auto legacy = legacy_credential_target(core.config.backend_url)) delete_credential(store, *legacy);
}

}  // namespace sk
