#include "platform/credstore.hpp"

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <memory>
#include <optional>

namespace sk {
namespace {

// The libsecret and GLib functions the store calls, resolved when the keyring is first used: a run
// that never touches it (a status, an update) loads neither libsecret nor GLib, a good part of
// what a short headless command would otherwise spend starting up.
#define SK_SECRET_CALLS(X)                     \
    X(g_error_free)                            \
    X(g_free)                                  \
    X(g_hash_table_lookup)                     \
    X(g_hash_table_unref)                      \
    X(g_list_free_full)                        \
    X(g_object_unref)                          \
    X(g_type_check_instance_is_a)              \
    X(secret_attributes_build)                 \
    X(secret_item_delete_sync)                 \
    X(secret_item_get_schema_name)             \
    X(secret_item_get_type)                    \
    X(secret_password_clearv_sync)             \
    X(secret_password_searchv_sync)            \
    X(secret_password_storev_binary_sync)      \
    X(secret_retrievable_get_attributes)       \
    X(secret_retrievable_get_modified)         \
    X(secret_retrievable_retrieve_secret_sync) \
    X(secret_value_get)                        \
    X(secret_value_new)                        \
    X(secret_value_unref)

struct SecretLib {
#define SK_SECRET_FIELD(name) decltype(&::name) name = nullptr;
    SK_SECRET_CALLS(SK_SECRET_FIELD)
#undef SK_SECRET_FIELD
};

// Loaded once, never unloaded (GLib cannot be). None without libsecret: the store is then
// unreachable, as without a session bus.
const SecretLib* secret_lib() {
    static const std::optional<SecretLib> lib = []() -> std::optional<SecretLib> {
        void* handle = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return std::nullopt;
        SecretLib found;
        bool complete = true;
#define SK_SECRET_RESOLVE(name) \
    complete = complete && (found.name = reinterpret_cast<decltype(found.name)>(::dlsym(handle, #name)));
        SK_SECRET_CALLS(SK_SECRET_RESOLVE)
#undef SK_SECRET_RESOLVE
        if (!complete) return std::nullopt;
        return found;
    }();
    return lib ? &*lib : nullptr;
}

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
    void operator()(GError* e) const { secret_lib()->g_error_free(e); }
};
struct HashFree {
    void operator()(GHashTable* h) const { secret_lib()->g_hash_table_unref(h); }
};
struct ValueFree {
    void operator()(SecretValue* v) const { secret_lib()->secret_value_unref(v); }
};
struct ListFree {
    void operator()(GList* l) const { secret_lib()->g_list_free_full(l, secret_lib()->g_object_unref); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using HashPtr = std::unique_ptr<GHashTable, HashFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueFree>;
using ListPtr = std::unique_ptr<GList, ListFree>;

class CredentialStoreCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "credential store"; }
    std::string message(int code) const override { return "credential store error " + std::to_string(code); }
};

std::error_code store_error(GError* err) {
    return {err ? err->code : -1, credential_store_category()};
}

HashPtr target_attributes(const SecretLib& lib, const std::string& target) {
    return HashPtr(lib.secret_attributes_build(&kSchema, "sk_target", target.c_str(), nullptr));
}

std::string attribute(const SecretLib& lib, SecretRetrievable* item, const char* name) {
    HashPtr attrs(lib.secret_retrievable_get_attributes(item));
    if (!attrs) return {};
    auto* value = static_cast<const char*>(lib.g_hash_table_lookup(attrs.get(), name));
    return value ? value : "";
}

// The item of a search as a SecretItem, when it is one.
SecretItem* as_item(const SecretLib& lib, SecretRetrievable* item) {
    auto* instance = reinterpret_cast<GTypeInstance*>(item);
    return lib.g_type_check_instance_is_a(instance, lib.secret_item_get_type())
               ? reinterpret_cast<SecretItem*>(item)
               : nullptr;
}

bool is_our_schema(const SecretLib& lib, SecretItem* item) {
    std::unique_ptr<gchar, decltype(lib.g_free)> name(lib.secret_item_get_schema_name(item), lib.g_free);
    return name && std::string_view(name.get()) == kSchema.name;
}

// Every item of the target; with `load`, unlocked and with their secrets fetched.
ListPtr find_items(const SecretLib& lib, const std::string& target, bool load) {
    GError* raw = nullptr;
    auto flags = static_cast<SecretSearchFlags>(
        SECRET_SEARCH_ALL | (load ? SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS : 0));
    GList* items = lib.secret_password_searchv_sync(&kSchema, target_attributes(lib, target).get(), flags,
                                                    nullptr, &raw);
    ErrorPtr err(raw);
    return ListPtr(err ? nullptr : items);
}

class SecretServiceStore final : public CredStore {
  public:
    [[nodiscard]] std::optional<StoredCredential> read(std::string_view target_view) override {
        const SecretLib* lib = secret_lib();
        if (!lib) return std::nullopt;
        std::string target(target_view);
        ListPtr items = find_items(*lib, target, true);
        // Several items can carry one target when other clients stored them; the newest wins.
        SecretRetrievable* best = nullptr;
        for (GList* l = items.get(); l; l = l->next) {
            auto* item = static_cast<SecretRetrievable*>(l->data);
            if (!best ||
                lib->secret_retrievable_get_modified(item) > lib->secret_retrievable_get_modified(best))
                best = item;
        }
        if (!best) return std::nullopt;
        GError* raw = nullptr;
        ValuePtr value(lib->secret_retrievable_retrieve_secret_sync(best, nullptr, &raw));
        ErrorPtr err(raw);
        if (err || !value) return std::nullopt;
        gsize length = 0;
        const gchar* bytes = lib->secret_value_get(value.get(), &length);
        return StoredCredential{attribute(*lib, best, "sk_user"),
                                std::string(bytes ? bytes : "", bytes ? length : 0)};
    }

    [[nodiscard]] std::expected<void, std::error_code> write(std::string_view target_view,
                                                             std::string_view user_view,
                                                             std::string_view secret) override {
        const SecretLib* lib = secret_lib();
        if (!lib) return std::unexpected(store_error(nullptr));
        std::string target(target_view), user(user_view);
        ValuePtr value(
            lib->secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        HashPtr attrs(lib->secret_attributes_build(&kSchema, "sk_target", target.c_str(), "sk_user",
                                                   user.c_str(), nullptr));
        GError* raw = nullptr;
        gboolean stored = lib->secret_password_storev_binary_sync(
            &kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT, kItemLabel, value.get(), nullptr, &raw);
        ErrorPtr err(raw);
        if (!stored || err) return std::unexpected(store_error(err.get()));
        // Storing replaced only an item of our schema with the same user; one target keeps one
        // entry, so any other item of the target (another account, or one another program stored
        // under another schema) goes now that the new one is safely stored.
        ListPtr items = find_items(*lib, target, false);
        for (GList* l = items.get(); l; l = l->next) {
            auto* retrievable = static_cast<SecretRetrievable*>(l->data);
            SecretItem* item = as_item(*lib, retrievable);
            if (item && !(is_our_schema(*lib, item) && attribute(*lib, retrievable, "sk_user") == user)) {
                GError* del = nullptr;
                lib->secret_item_delete_sync(item, nullptr, &del);
                if (del) lib->g_error_free(del);
            }
        }
        return {};
    }

    void remove(std::string_view target_view) override {
        const SecretLib* lib = secret_lib();
        if (!lib) return;
        GError* raw = nullptr;
        lib->secret_password_clearv_sync(&kSchema, target_attributes(*lib, std::string(target_view)).get(),
                                         nullptr, &raw);
        if (raw) lib->g_error_free(raw);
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

const std::error_category& credential_store_category() {
    static const CredentialStoreCategory category;
    return category;
}

CredStore& secret_service_store() {
    static SecretServiceStore store;
    return store;
}

[[nodiscard]] std::optional<StoredCredential> MemoryCredStore::read(std::string_view target) {
    auto it = entries.find(target);
    if (it == entries.end()) return std::nullopt;
    return it->second;
}

[[nodiscard]] std::expected<void, std::error_code> MemoryCredStore::write(std::string_view target,
                                                                          std::string_view user_name,
                                                                          std::string_view secret) {
    if (refuse_writes) return std::unexpected(std::error_code(5, credential_store_category()));
    entries[std::string(target)] = StoredCredential{std::string(user_name), std::string(secret)};
    return {};
}

void MemoryCredStore::remove(std::string_view target) {
    auto it = entries.find(target);
    if (it != entries.end()) entries.erase(it);
}

}  // namespace sk
