// Entry names, the move from the older name, and the session store's rules that need no backend
// (an in-memory credential store stands in for the keyring).
#include "core/account/session.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

// Sets or clears SK_LAUNCHER_CRED_TARGET for one test.
class TargetOverride {
  public:
    // A null value unsets the variable instead of setting it to empty. That lets the cases tell an
    // absent override apart from an empty one, which is ignored.
    explicit TargetOverride(const char* value) {
        if (value)
            env_.set("SK_LAUNCHER_CRED_TARGET", value);
        else
            env_.unset("SK_LAUNCHER_CRED_TARGET");
    }

  private:
    // env_ holds the variable change for as long as this object lives.
    test::ScopedEnv env_;
};

TEST(CredentialTargets, DeriveFromTheBackendAddressOrTheOverride) {
    struct Case {
        const char* label;
        const char* override_value;
        std::string backend;
        std::string current;
        std::optional<std::string> legacy;
    } cases[] = {
        {"plain", nullptr, "https://api.skelmont.game", "SkelmontLauncher:https://api.skelmont.game",
         "SkelmontPortLauncher:https://api.skelmont.game"},
        {"trailing slashes", nullptr, "https://api.skelmont.game///",
         "SkelmontLauncher:https://api.skelmont.game", "SkelmontPortLauncher:https://api.skelmont.game"},
        {"case kept", nullptr, "https://API.skelmont.game", "SkelmontLauncher:https://API.skelmont.game",
         "SkelmontPortLauncher:https://API.skelmont.game"},
        {"blanks kept", nullptr, " https://a/ ", "SkelmontLauncher: https://a/ ",
         "SkelmontPortLauncher: https://a/ "},
        {"override", "MyTarget", "https://api.skelmont.game", "MyTarget", std::nullopt},
        {"empty override ignored", "", "https://a", "SkelmontLauncher:https://a",
         "SkelmontPortLauncher:https://a"},
        {"override not UTF-8 ignored", "\xff", "https://a", "SkelmontLauncher:https://a",
         "SkelmontPortLauncher:https://a"},
    };
    // Each case also checks the self-update names, which are the current or legacy name with
    // "#selfupdate" appended, or no name when there is no legacy one.
    for (const auto& c : cases) {
        // The override is set inside the loop, so each case's value is in place before any name is
        // derived from it.
        TargetOverride env(c.override_value);
        EXPECT_EQ(credential_target(c.backend), c.current) << c.label;
        EXPECT_EQ(legacy_credential_target(c.backend), c.legacy) << c.label;
        EXPECT_EQ(selfupdate_credential_target(c.backend), c.current + "#selfupdate") << c.label;
        EXPECT_EQ(legacy_selfupdate_credential_target(c.backend),
                  c.legacy ? std::optional<std::string>(*c.legacy + "#selfupdate") : std::nullopt)
            << c.label;
    }
}

TEST(ReadCredentialMigrating, MovesTheOlderEntryOnlyWhenTheCopyIsWritten) {
    MemoryCredStore store;
    store.entries["old"] = {"a@x", "rt-old"};
    // Nothing is returned when there is no older name, or when the older name has no entry in the
    // store.
    EXPECT_EQ(read_credential_migrating(store, "new", std::nullopt), std::nullopt);
    EXPECT_EQ(read_credential_migrating(store, "new", std::string("absent")), std::nullopt);

    // With writes refused, the older credential is still returned but not moved: the old entry
    // stays and no new one is created.
    store.refuse_writes = true;
    EXPECT_EQ(read_credential_migrating(store, "new", std::string("old")),
              (StoredCredential{"a@x", "rt-old"}));
    EXPECT_TRUE(store.entries.contains("old"));
    EXPECT_FALSE(store.entries.contains("new"));

    // Once writes succeed, the credential is copied under the new name and only then is the old
    // entry deleted.
    store.refuse_writes = false;
    EXPECT_EQ(read_credential_migrating(store, "new", std::string("old")),
              (StoredCredential{"a@x", "rt-old"}));
    EXPECT_FALSE(store.entries.contains("old"));
    EXPECT_EQ(store.entries["new"], (StoredCredential{"a@x", "rt-old"}));

    // The current entry wins over an older one.
    store.entries["old"] = {"b@x", "rt-other"};
    EXPECT_EQ(read_credential_migrating(store, "new", std::string("old")),
              (StoredCredential{"a@x", "rt-old"}));
    // Because the current entry already existed, the older entry is neither read nor deleted.
    EXPECT_TRUE(store.entries.contains("old"));
}

TEST(ReadCredential, ReplacesInvalidUtf8AndReportsRefusedWrites) {
    MemoryCredStore store;
    // Both fields hold a byte that is not valid UTF-8. On reading, each bad byte becomes the UTF-8
    // replacement character.
    store.entries["t"] = {"a\xff", "rt-\xc3"};
    EXPECT_EQ(read_credential(store, "t"), (StoredCredential{"a\xEF\xBF\xBD", "rt-\xEF\xBF\xBD"}));
    store.refuse_writes = true;
    // A refused write comes back to the caller as an error string instead of passing silently.
    auto w = write_credential(store, "t", "u", "s");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "o Gerenciador de Credenciais recusou gravar (erro 5)");
}

class SessionStore : public ::testing::Test {
  protected:
    // Each test gets a fresh CoreState whose config file is dir_/config.json, so a save can be
    // read back with load_config.
    void SetUp() override {
        Config config = default_config();
        config.backend_url = "http://127.0.0.1:1/";  // nothing listens there
        core_.emplace(new_core_state(config, dir_, dir_ / "config.json"));
    }

    Session demo() {
        Session s;
        s.email = "demo@skelmont.test";
        s.display_name = "Demo";
        s.tokens = Tokens{"at", "rt-new", 900, "sid"};
        s.account_id = 7;
        return s;
    }

    // Declared first so that the override variable is cleared before any other member is built or
    // any name is derived.
    TargetOverride no_override_{nullptr};
    test::TempDir tmp_;
    std::filesystem::path dir_ = tmp_.path();
    std::optional<CoreState> core_;
    MemoryCredStore store_;
    // Derived from backend_url with its trailing slash dropped, following the rule the target
    // cases above check.
    const std::string current_ = "SkelmontLauncher:http://127.0.0.1:1";
    const std::string legacy_ = "SkelmontPortLauncher:http://127.0.0.1:1";
};

TEST_F(SessionStore, KeepWritesTheEntryAndWithoutKeepDeletesOnlyTheCurrentOne) {
    store_.entries[legacy_] = {"old@x", "rt-legacy"};
    // keep=true writes the email and the refresh token under the current name, sets keep_session,
    // and installs the session in core_.
    store_session(*core_, demo(), true, store_);
    EXPECT_EQ(store_.entries[current_], (StoredCredential{"demo@skelmont.test", "rt-new"}));
    EXPECT_TRUE(core_->config.keep_session);
    ASSERT_TRUE(core_->session);
    EXPECT_EQ(core_->session->account_id, 7u);

    // keep=false deletes only the current name's entry; the legacy entry survives. The config file
    // on disk also records keep_session as false.
    store_session(*core_, demo(), false, store_);
    EXPECT_FALSE(store_.entries.contains(current_));
    EXPECT_TRUE(store_.entries.contains(legacy_));
    EXPECT_FALSE(core_->config.keep_session);
    EXPECT_EQ(load_config(core_->config_path).keep_session, false);
}

TEST_F(SessionStore, ForgetsTheEmailWhenNotAskedToRememberItAndStillSaves) {
    core_->config.remember_email = false;
    core_->config.email = "someone@x";
    // With remember_email off, the stored email is cleared both in memory and in the saved file,
    // even though keep is false.
    store_session(*core_, demo(), false, store_);
    EXPECT_EQ(core_->config.email, "");
    Config saved = load_config(core_->config_path);
    EXPECT_EQ(saved.email, "");
    EXPECT_FALSE(saved.remember_email);
}

TEST_F(SessionStore, AWriteFailureDoesNotStopTheSignIn) {
    // With the store refusing writes, sign-in still completes: the session is set and keep_session
    // stays true.
    store_.refuse_writes = true;
    store_session(*core_, demo(), true, store_);
    EXPECT_TRUE(core_->session);
    EXPECT_TRUE(core_->config.keep_session);
}

// With nobody signed in, both this backend's current and legacy entries are removed. The port-2
// entry belongs to another address and is kept, which leaves a size of one.
TEST_F(SessionStore, EndSessionWithNobodySignedInDeletesBothEntries) {
    store_.entries[current_] = {"a", "b"};
    store_.entries[legacy_] = {"a", "c"};
    store_.entries["SkelmontLauncher:http://127.0.0.1:2"] = {"a", "d"};
    end_session(*core_, store_);
    EXPECT_FALSE(core_->session);
    EXPECT_EQ(store_.entries.size(), 1u);
}

TEST_F(SessionStore, RestoreKeepsTheEntryWhenTheBackendCannotBeReached) {
    store_.entries[legacy_] = {"demo@skelmont.test", "rt-legacy"};
    // The legacy entry is moved to the current name first, then the refresh against the
    // unreachable port fails with a network error.
    auto r = restore_session(*core_, store_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ApiError::Kind::Network);
    // Moved to the current name before the refresh, and kept for a later attempt.
    EXPECT_EQ(store_.entries[current_], (StoredCredential{"demo@skelmont.test", "rt-legacy"}));
    EXPECT_FALSE(store_.entries.contains(legacy_));
    EXPECT_FALSE(core_->session);
}

TEST_F(SessionStore, RestoreWithARefusedBackendAddressDeletesTheEntry) {
    Config config = core_->config;
    // A private-network address over plain http is refused before any request is made.
    config.backend_url = "http://192.168.1.1";
    CoreState core = new_core_state(config, dir_, dir_ / "config.json");
    store_.entries["SkelmontLauncher:http://192.168.1.1"] = {"a", "rt"};
    // The result holds an empty optional rather than an error: restore succeeds with no session,
    // deletes the matching entry, and writes no config file.
    auto r = restore_session(core, store_);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
    EXPECT_TRUE(store_.entries.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "config.json"));  // nothing saved
}

}  // namespace
}  // namespace sk
