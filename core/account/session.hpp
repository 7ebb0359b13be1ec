#pragma once
// Signing in and out, and the remembered session: the refresh token kept in the user's credential
// store under a name derived from the backend address, turned back into a session at the next
// start.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/account/core_state.hpp"
#include "core/account/weblogin.hpp"
#include "core/net/account.hpp"
#include "core/net/api.hpp"
#include "platform/credstore.hpp"

namespace sk {

// Entry names. All derive from the backend address (trailing "/" removed, nothing else changed);
// SK_LAUNCHER_CRED_TARGET, when set, replaces the whole name and there is no older form.
std::string credential_target(std::string_view backend_url);
[[nodiscard]] std::optional<std::string> legacy_credential_target(std::string_view backend_url);
// The one-time entry that carries a session across a self-update.
std::string selfupdate_credential_target(std::string_view backend_url);
[[nodiscard]] std::optional<std::string> legacy_selfupdate_credential_target(std::string_view backend_url);

// None when there is no entry or the store cannot be read; the texts are made valid UTF-8.
[[nodiscard]] std::optional<StoredCredential> read_credential(CredStore& store, std::string_view target);
[[nodiscard]] std::expected<void, std::string> write_credential(CredStore& store, std::string_view target,
                                                                std::string_view user_name,
                                                                std::string_view secret);
void delete_credential(CredStore& store, std::string_view target);
// Reads `target`; when it is empty, moves an entry found under `older` to it (the older entry is
// deleted only once the copy is written).
[[nodiscard]] std::optional<StoredCredential> read_credential_migrating(
    CredStore& store, std::string_view target, const std::optional<std::string>& older);

// Both sign-ins end in store_session and answer the stored session. A failure leaves the core,
// the settings and every entry as they were.
[[nodiscard]] std::expected<Session, ApiError> login_with_password(CoreState& core, std::string_view email,
                                                                   std::string_view password, bool keep,
                                                                   CredStore& store = secret_service_store());
[[nodiscard]] std::expected<Session, ApiError> exchange_web_code(CoreState& core, const WebLogin& login,
                                                                 std::string_view code, bool keep,
                                                                 CredStore& store = secret_service_store());

// Remembers the session (keep) or forgets the remembered one, saves the settings and makes the
// session current. Store and save failures are ignored.
void store_session(CoreState& core, Session session, bool keep, CredStore& store = secret_service_store());

// The remembered session, refreshed and looked up again; none when nothing is remembered or the
// backend refused the token (the entry is then deleted). A failure to reach the backend is an
// error and keeps the entry for a later attempt.
[[nodiscard]] std::expected<std::optional<Session>, ApiError> restore_session(
    CoreState& core, CredStore& store = secret_service_store());

// Signs out: tells the backend when a session was held (its answer is ignored) and deletes the
// remembered entries. Never fails.
void end_session(CoreState& core, CredStore& store = secret_service_store());

}  // namespace sk
