// The edit lock's token rules.
#include <gtest/gtest.h>

#include "collector/server/EditLock.h"
#include "common/Protocol.h"

namespace {

TEST(EditLockTest, TokensFollowTheHolder) {
    EditLock lock;
    uint32_t token = 99;
    EXPECT_FALSE(lock.CheckToken(0)) << "no token before the lock was ever taken";
    EXPECT_EQ(lock.Release(2, 0), proto::RC_LOCK_HELD);

    ASSERT_EQ(lock.Acquire(2, token), proto::RC_OK);
    EXPECT_EQ(token, 1u);
    uint32_t again = 0;
    EXPECT_EQ(lock.Acquire(2, again), proto::RC_OK);
    EXPECT_EQ(again, 1u) << "the holder gets the same token";
    uint32_t other = 5;
    EXPECT_EQ(lock.Acquire(3, other), proto::RC_LOCK_HELD);
    EXPECT_EQ(other, 0u);

    EXPECT_EQ(lock.Release(3, 1), proto::RC_NO_RIGHT);
    EXPECT_EQ(lock.Release(2, 7), proto::RC_BAD_HANDLE);
    EXPECT_TRUE(lock.CheckToken(1));

    // The end of the holder's session frees the lock; its token stays
    // current until someone takes the lock again.
    lock.ReleaseUser(3);
    EXPECT_EQ(lock.Owner(), 2u);
    lock.ReleaseUser(2);
    EXPECT_EQ(lock.Owner(), 0u);
    EXPECT_TRUE(lock.CheckToken(1));
    ASSERT_EQ(lock.Acquire(3, token), proto::RC_OK);
    EXPECT_EQ(token, 2u);
    EXPECT_FALSE(lock.CheckToken(1));
    EXPECT_EQ(lock.Release(3, 1), proto::RC_BAD_HANDLE);
    EXPECT_EQ(lock.Release(3, 2), proto::RC_OK);
    EXPECT_EQ(lock.Release(3, 2), proto::RC_LOCK_HELD);
}

}  // namespace
