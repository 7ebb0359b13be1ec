#pragma once
// The user's credential store: small secrets kept by the desktop session, one entry per target
// name. The launcher keeps its remembered session here and never in a plain file.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace sk {

struct StoredCredential {
    std::string user_name;
    std::string secret;  // the stored bytes as they are (not necessarily UTF-8)

    bool operator==(const StoredCredential&) const = default;
};

// The category of the store's own error codes (a Secret Service error's number; -1 when the
// service cannot be reached), which the player sees as a number.
[[nodiscard]] const std::error_category& credential_store_category();

class CredStore {
  public:
    virtual ~CredStore() = default;
    // None when there is no entry or the store cannot be reached.
    [[nodiscard]] virtual std::optional<StoredCredential> read(std::string_view target) = 0;
    // Replaces any entry of the target. The error is the store's own, in credential_store_category.
    [[nodiscard]] virtual std::expected<void, std::error_code> write(std::string_view target,
                                                                     std::string_view user_name,
                                                                     std::string_view secret) = 0;
    // Deleting an absent entry, or failing to reach the store, is silent.
    virtual void remove(std::string_view target) = 0;
};

// The desktop's Secret Service (gnome-keyring, KWallet, ...) through libsecret: one item per
// target in the default collection, found by its attributes alone so that an item stored by
// another Secret Service client with the same attributes is found too. No session bus or no
// service: reads answer none and writes fail.
CredStore& secret_service_store();

// Entries kept in memory, for tests of the code above the store.
class MemoryCredStore : public CredStore {
  public:
    [[nodiscard]] std::optional<StoredCredential> read(std::string_view target) override;
    [[nodiscard]] std::expected<void, std::error_code> write(std::string_view target,
                                                             std::string_view user_name,
                                                             std::string_view secret) override;
    void remove(std::string_view target) override;

    std::map<std::string, StoredCredential, std::less<>> entries;
    bool refuse_writes = false;  // every write fails, as a store that cannot be reached
};

}  // namespace sk
