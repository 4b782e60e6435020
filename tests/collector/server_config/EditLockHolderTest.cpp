// The edit check: only the user holding the lock edits, and only with the
// current token.
#include <gtest/gtest.h>

#include "collector/server/EditLock.h"

namespace {

TEST(EditLockHolderTest, OnlyTheHolderWithTheCurrentTokenMayEdit) {
    EditLock lock;
    EXPECT_FALSE(lock.CheckHolder(0, 0)) << "nothing held, no token handed out";
    EXPECT_FALSE(lock.CheckHolder(2, 0));

    uint32_t token = 0;
    ASSERT_EQ(lock.Acquire(2, token), 0);
    EXPECT_TRUE(lock.CheckHolder(2, token));
    EXPECT_FALSE(lock.CheckHolder(3, token)) << "another user with the holder's token";
    EXPECT_FALSE(lock.CheckHolder(2, token + 1));
    EXPECT_FALSE(lock.CheckHolder(0, token));

    // Released: the token stays current for CheckToken, but nobody edits with it.
    ASSERT_EQ(lock.Release(2, token), 0);
    EXPECT_TRUE(lock.CheckToken(token));
    EXPECT_FALSE(lock.CheckHolder(2, token));

    // The end of the holder's session ends its right to edit as well.
    uint32_t next = 0;
    ASSERT_EQ(lock.Acquire(3, next), 0);
    EXPECT_EQ(next, token + 1);
    EXPECT_TRUE(lock.CheckHolder(3, next));
    lock.ReleaseUser(3);
    EXPECT_FALSE(lock.CheckHolder(3, next));
}

}  // namespace
