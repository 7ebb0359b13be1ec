// A file's owner as a message names it: the account's name where the system knows the uid, else
// the number.
#include <gtest/gtest.h>

#include "platform/account_name.hpp"

namespace sk {
namespace {

TEST(AccountName, TheSystemsNameElseTheNumber) {
    EXPECT_EQ(account_name(0), "root");
    EXPECT_EQ(account_name(65534), "nobody");
    EXPECT_EQ(account_name(3999999), "3999999");
}

}  // namespace
}  // namespace sk
