#include "platform/credstore.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace sk {
namespace {

// The item's label, the text a keyring manager shows for it.
constexpr const char* kItemLabel = "Skelmont Launcher: sessao lembrada (refresh token)";

// Look-ups ignore the schema name: any item carrying these attributes is ours, whoever stored it.
const SecretSchema kSchema = {
    "org.skelmont.Launcher.Session",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"sk_target", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"sk_user", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct HashFree {
    void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};
struct ValueFree {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using HashPtr = std::unique_ptr<GHashTable, HashFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueFree>;
using ListPtr = std::unique_ptr<GList, ListFree>;

int error_code(GError* err) {
    return err ? err->code : -1;
}

HashPtr target_attributes(const std::string& target) {
    return HashPtr(secret_attributes_build(&kSchema, "sk_target", target.c_str(), nullptr));
}

std::string attribute(SecretRetrievable* item, const char* name) {
    HashPtr attrs(secret_retrievable_get_attributes(item));
    if (!attrs) return {};
    auto* value = static_cast<const char*>(g_hash_table_lookup(attrs.get(), name));
    return value ? value : "";
}

bool is_our_schema(SecretItem* item) {
    std::unique_ptr<gchar, decltype(&g_free)> name(secret_item_get_schema_name(item), &g_free);
    return name && std::string_view(name.get()) == kSchema.name;
}

// Every item of the target; with `load`, unlocked and with their secrets fetched.
ListPtr find_items(const std::string& target, bool load) {
    GError* raw = nullptr;
    auto flags = static_cast<SecretSearchFlags>(
        SECRET_SEARCH_ALL | (load ? SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS : 0));
    GList* items =
        secret_password_searchv_sync(&kSchema, target_attributes(target).get(), flags, nullptr, &raw);
    ErrorPtr err(raw);
    return ListPtr(err ? nullptr : items);
}

class SecretServiceStore final : public CredStore {
  public:
    [[nodiscard]] std::optional<StoredCredential> read(std::string_view target_view) override {
        std::string target(target_view);
        ListPtr items = find_items(target, true);
        // Several items can carry one target when other clients stored them; the newest wins.
        SecretRetrievable* best = nullptr;
        for (GList* l = items.get(); l; l = l->next) {
            auto* item = static_cast<SecretRetrievable*>(l->data);
            if (!best || secret_retrievable_get_modified(item) > secret_retrievable_get_modified(best))
                best = item;
        }
        if (!best) return std::nullopt;
        GError* raw = nullptr;
        ValuePtr value(secret_retrievable_retrieve_secret_sync(best, nullptr, &raw));
        ErrorPtr err(raw);
        if (err || !value) return std::nullopt;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return StoredCredential{attribute(best, "sk_user"),
                                std::string(bytes ? bytes : "", bytes ? length : 0)};
    }

    [[nodiscard]] std::expected<void, int> write(std::string_view target_view, std::string_view user_view,
                                                 std::string_view secret) override {
        std::string target(target_view), user(user_view);
        ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        HashPtr attrs(
            secret_attributes_build(&kSchema, "sk_target", target.c_str(), "sk_user", user.c_str(), nullptr));
        GError* raw = nullptr;
        gboolean stored = secret_password_storev_binary_sync(&kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                             kItemLabel, value.get(), nullptr, &raw);
        ErrorPtr err(raw);
        if (!stored || err) return std::unexpected(error_code(err.get()));
        // Storing replaced only an item of our schema with the same user; one target keeps one
        // entry, so any other item of the target (another account, or one another program stored
        // under another schema) goes now that the new one is safely stored.
        ListPtr items = find_items(target, false);
        for (GList* l = items.get(); l; l = l->next) {
            auto* item = static_cast<SecretRetrievable*>(l->data);
            if (SECRET_IS_ITEM(item) &&
                !(is_our_schema(SECRET_ITEM(item)) && attribute(item, "sk_user") == user)) {
                GError* del = nullptr;
                secret_item_delete_sync(SECRET_ITEM(item), nullptr, &del);
                if (del) g_error_free(del);
            }
        }
        return {};
    }

    void remove(std::string_view target_view) override {
        GError* raw = nullptr;
        secret_password_clearv_sync(&kSchema, target_attributes(std::string(target_view)).get(), nullptr,
                                    &raw);
        if (raw) g_error_free(raw);
    }
};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// libsecret builds its item proxies through GIO's async initable, which keeps a few bytes per
// proxy that nothing can free; without this the leak checker would fail every sanitizer build of
// a process that reads the keyring. GLib is built without frame pointers, so the checker's fast
// stacks end inside GLib: the rule names the library. Nothing of ours allocates through GLib
// except these calls. The one place that defines the checker's default list.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n";
}
#endif

CredStore& secret_service_store() {
    static SecretServiceStore store;
    return store;
}

[[nodiscard]] std::optional<StoredCredential> MemoryCredStore::read(std::string_view target) {
    auto it = entries.find(target);
    if (it == entries.end()) return std::nullopt;
    return it->second;
}

[[nodiscard]] std::expected<void, int> MemoryCredStore::write(std::string_view target,
                                                              std::string_view user_name,
                                                              std::string_view secret) {
    if (refuse_writes) return std::unexpected(5);
    entries[std::string(target)] = StoredCredential{std::string(user_name), std::string(secret)};
    return {};
}

void MemoryCredStore::remove(std::string_view target) {
    auto it = entries.find(target);
    if (it != entries.end()) entries.erase(it);
}

}  // namespace sk
