// The Secret Service store against the private keyring that tests/run-ctest starts.
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/credstore.hpp"

namespace sk {
namespace {

// The fixture skips the test when no session bus address is set. Otherwise it makes a target from
// the process id and the test's name, so parallel runs and separate tests never share keyring
// items. GTEST_SKIP returns from SetUp before target_ is set, so TearDown then removes nothing.
class SecretServiceStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the test keyring: run tests/run-ctest";
        target_ = "SkelmontUnitTest:" + std::to_string(::getpid()) + ":" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        if (!target_.empty()) store_.remove(target_);
    }

    // How many items in the keyring carry the target, whoever stored them.
    int count_items() {
        // DONT_MATCH_NAME lets the search match on the sk_target attribute alone, whatever schema
        // name stored the item. SECRET_SEARCH_ALL returns every match rather than the first, so
        // duplicates show up in the count. Each returned item is released with g_object_unref.
        static const SecretSchema any = {
            "org.skelmont.test.Any",
            SECRET_SCHEMA_DONT_MATCH_NAME,
            {{"sk_target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
        GError* err = nullptr;
        GList* items = secret_password_search_sync(&any, SECRET_SEARCH_ALL, nullptr, &err, "sk_target",
                                                   target_.c_str(), nullptr);
        EXPECT_EQ(err, nullptr);
        int n = static_cast<int>(g_list_length(items));
        g_list_free_full(items, g_object_unref);
        return n;
    }

    // Every test works through the same store object returned by secret_service_store().
    CredStore& store_ = secret_service_store();
    std::string target_;
};

// Nothing is stored before the first write. A second write for the same user must not add an item,
// and a write for another user must drop the older one. Removing an absent target raises nothing.
TEST_F(SecretServiceStoreTest, WritesReadsAndDeletesOneEntryPerTarget) {
    EXPECT_EQ(store_.read(target_), std::nullopt);
    ASSERT_TRUE(store_.write(target_, "a@skelmont.test", "rt-first"));
    EXPECT_EQ(store_.read(target_), (StoredCredential{"a@skelmont.test", "rt-first"}));

    // Same user: replaced in place. Another user: the older item goes too.
    ASSERT_TRUE(store_.write(target_, "a@skelmont.test", "rt-second"));
    EXPECT_EQ(count_items(), 1);
    ASSERT_TRUE(store_.write(target_, "b@skelmont.test", "rt-third"));
    EXPECT_EQ(count_items(), 1);
    EXPECT_EQ(store_.read(target_), (StoredCredential{"b@skelmont.test", "rt-third"}));

    store_.remove(target_);
    EXPECT_EQ(store_.read(target_), std::nullopt);
    EXPECT_EQ(count_items(), 0);
    store_.remove(target_);  // absent: silent
}

TEST_F(SecretServiceStoreTest, KeepsTheSecretBytesAsTheyAre) {
    // Six bytes including two high bytes, then a NUL, then "end": ten bytes that must round-trip
    // unchanged, with an empty user name kept as empty.
    const std::string bytes = std::string("rt-\xff\xfe-", 6) + std::string(1, '\0') + "end";
    ASSERT_TRUE(store_.write(target_, "", bytes));
    auto got = store_.read(target_);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->secret, bytes);
    EXPECT_EQ(got->user_name, "");
}

TEST_F(SecretServiceStoreTest, FindsAnItemStoredByAnotherClientWithTheSameAttributes) {
    // Another schema name with the same attribute names: reading must still find the item and take
    // the user from its sk_user attribute. remove must delete it too, leaving zero items.
    static const SecretSchema other = {"org.example.SomeOtherTool",
                                       SECRET_SCHEMA_NONE,
                                       {{"sk_target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"sk_user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    GError* err = nullptr;
    ASSERT_TRUE(secret_password_store_sync(&other, SECRET_COLLECTION_DEFAULT, "other", "rt-foreign", nullptr,
                                           &err, "sk_target", target_.c_str(), "sk_user", "c@skelmont.test",
                                           nullptr));
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(store_.read(target_), (StoredCredential{"c@skelmont.test", "rt-foreign"}));
    store_.remove(target_);
    EXPECT_EQ(count_items(), 0);
}

TEST_F(SecretServiceStoreTest, AWriteReplacesAnItemAnotherProgramStoredForTheTarget) {
    struct Case {
        const char* label;
        const char* foreign_user;
    } cases[] = {{"same user", "a@skelmont.test"}, {"another user", "z@skelmont.test"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Stored the way a user would from a shell: no schema of ours.
        const std::string cmd = std::string("secret-tool store --label=foreign sk_target '") + target_ +
                                "' sk_user '" + c.foreign_user + "'";
        // secret-tool reads the secret from standard input, so it is written to the pipe. pclose
        // gives 0 only when the tool exits successfully.
        FILE* tool = ::popen(cmd.c_str(), "w");
        ASSERT_NE(tool, nullptr);
        std::fputs("rt-foreign", tool);
        ASSERT_EQ(::pclose(tool), 0) << cmd;
        ASSERT_EQ(count_items(), 1);

        // The store's write must replace the outside item whether its user matched ours or not,
        // leaving exactly one item.
        ASSERT_TRUE(store_.write(target_, "a@skelmont.test", "rt-ours"));
        EXPECT_EQ(count_items(), 1);
        EXPECT_EQ(store_.read(target_), (StoredCredential{"a@skelmont.test", "rt-ours"}));
        store_.remove(target_);
    }
}

}  // namespace
}  // namespace sk
