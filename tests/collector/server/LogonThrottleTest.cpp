// The logon throttle on its own, with a clock of the test's making.
#include <gtest/gtest.h>

#include "collector/server/LogonThrottle.h"

namespace {

using Clock = LogonThrottle::Clock;
using std::chrono::milliseconds;
using std::chrono::minutes;

constexpr uint32_t kGuesser = 0x0300007F;  // 127.0.0.3 in network order
constexpr uint32_t kOther = 0x0200007F;

TEST(LogonThrottleTest, DelayGrowsWithFailuresInARowUpToFourSeconds) {
    const uint32_t expected[] = {0, 250, 500, 1000, 2000, 4000, 4000, 4000};
    for (uint32_t failures = 0; failures < 8; ++failures)
        EXPECT_EQ(LogonThrottle::DelayAfter(failures), expected[failures]) << failures;
    EXPECT_EQ(LogonThrottle::DelayAfter(UINT32_MAX), 4000u);
}

TEST(LogonThrottleTest, OnlyTheFailingAddressWaitsAndOnlyUntilItsDelayHasPassed) {
    LogonThrottle throttle;
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ(throttle.WaitMs(kGuesser, t0), 0u);
    throttle.RecordFailure(kGuesser, t0);
    throttle.RecordFailure(kGuesser, t0 + milliseconds(250));
    EXPECT_EQ(throttle.WaitMs(kGuesser, t0 + milliseconds(250)), 500u);
    EXPECT_EQ(throttle.WaitMs(kGuesser, t0 + milliseconds(700)), 50u);
    EXPECT_EQ(throttle.WaitMs(kGuesser, t0 + milliseconds(750)), 0u);
    EXPECT_EQ(throttle.WaitMs(kOther, t0 + milliseconds(250)), 0u);
}

TEST(LogonThrottleTest, AddressIsForgottenAfterAQuarterOfAnHourWithoutFailure) {
    LogonThrottle throttle;
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < 6; ++i) throttle.RecordFailure(kGuesser, t0);
    EXPECT_EQ(throttle.WaitMs(kGuesser, t0), 4000u);
    // A failure after a long quiet time starts again from the first delay.
    const Clock::time_point later = t0 + minutes(16);
    throttle.RecordFailure(kGuesser, later);
    EXPECT_EQ(throttle.WaitMs(kGuesser, later), 250u);
    // A success does not clear the count: the next failure is the second.
    throttle.RecordFailure(kGuesser, later + milliseconds(300));
    EXPECT_EQ(throttle.WaitMs(kGuesser, later + milliseconds(300)), 500u);
}

TEST(LogonThrottleTest, KeepsABoundedNumberOfAddressesDroppingTheQuietestFirst) {
    LogonThrottle throttle;
    const Clock::time_point t0 = Clock::now();
    throttle.RecordFailure(kGuesser, t0);
    throttle.RecordFailure(kGuesser, t0 + milliseconds(1));
    for (uint32_t i = 0; i < 4200; ++i) throttle.RecordFailure(0x0A000000u + i, t0 + milliseconds(2 + i));
    EXPECT_LE(throttle.Size(), 4096u);
    // The newest addresses are still slowed; the oldest has made room.
    EXPECT_GT(throttle.WaitMs(0x0A000000u + 4199, t0 + milliseconds(4201)), 0u);
    EXPECT_EQ(throttle.WaitMs(kGuesser, t0 + milliseconds(2)), 0u);
}

}  // namespace
