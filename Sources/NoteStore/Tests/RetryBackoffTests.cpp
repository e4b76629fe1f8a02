#include <gtest/gtest.h>

#include <cmath>

#include "NoteStoreConstants.h"
#include "VDRetryBackoff.h"

namespace {

TEST(RetryBackoffTest, WaitsDoubleFromTwoSecondsUpToFiveMinutesWithinTwentyPercent) {
    const double bases[] = {2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300, 300};
    // Several seeds, so that the spread is seen on both sides of each base.
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        VDRetryBackoff backoff(seed);
        double now = 0;
        for (double base : bases) {
            const double delay = backoff.delayAfterFailure(now);
            EXPECT_GE(delay, base * 0.8) << "base " << base;
            EXPECT_LE(delay, base * 1.2) << "base " << base;
            now += delay; // the next try fails as soon as it runs
        }
    }
    // Jitter: two devices that failed together do not come back together.
    VDRetryBackoff one(1), two(2);
    EXPECT_NE(one.delayAfterFailure(0), two.delayAfterFailure(0));
}

TEST(RetryBackoffTest, TheServicesWaitIsKeptAndOnlyLengthened) {
    struct Case {
        std::optional<double> asked;
        double shortest;
        double longest;
    } cases[] = {
        {1.0, 1.0, 1.2},               // shorter than the back-off's: the service knows best
        {30.0, 30.0, 36.0},            // longer
        {1e9, 86400.0, 86400.0 * 1.2}, // an absurd ask is bounded
        {0.0, 1.6, 2.4},               // no real wait: the back-off's
        {-5.0, 1.6, 2.4},              //
        {std::nan(""), 1.6, 2.4},      //
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked.value_or(-1));
        VDRetryBackoff backoff(7);
        const double delay = backoff.delayAfterFailure(0, c.asked);
        EXPECT_GE(delay, c.shortest);
        EXPECT_LE(delay, c.longest);
    }
    // A service wait still counts as a failure in the run: the next one without a wait is the second base.
    VDRetryBackoff backoff(3);
    const double first = backoff.delayAfterFailure(0, 1.0);
    const double second = backoff.delayAfterFailure(first);
    EXPECT_GE(second, 3.2);
    EXPECT_LE(second, 4.8);
}

TEST(RetryBackoffTest, ProgressOrALongQuietRunStartsOverAtTheFirstWait) {
    VDRetryBackoff backoff(5);
    double now = 0;
    for (int i = 0; i < 6; ++i) {
        now += backoff.delayAfterFailure(now);
    }
    EXPECT_EQ(backoff.failures(), 6);
    backoff.reset();
    EXPECT_LE(backoff.delayAfterFailure(now), 2.4);

    // Failures far apart, each after the store ran well for longer than the longest wait, each wait about 2 s.
    VDRetryBackoff quiet(9);
    now = 0;
    for (int i = 0; i < 4; ++i) {
        now += quiet.delayAfterFailure(now) + VDRetryBackoff::kMaxDelay + 1;
    }
    EXPECT_EQ(quiet.failures(), 1);
    // A failure soon after the last try continues the run.
    VDRetryBackoff close(9);
    now = close.delayAfterFailure(0);
    EXPECT_GE(close.delayAfterFailure(now + 10), 3.2);
}

TEST(RetryBackoffTest, TheWaitAndTheRevocationAreFoundInTheErrorOrTheOneItWraps) {
    const fnd::Dictionary wait{{VDErrorRetryAfterKey, fnd::Value(12.5)}};
    const fnd::Dictionary revoked{{VDErrorAccountRevokedKey, fnd::Value(true)}};
    struct Case {
        const char* name;
        fnd::Dictionary userInfo;
        std::optional<double> wait;
        bool revoked;
    } cases[] = {
        {"none", {}, std::nullopt, false},
        {"top level", {{VDErrorRetryAfterKey, fnd::Value(std::int64_t{3})}}, 3.0, false},
        {"under error", {{"error", fnd::Value(wait)}}, 12.5, false},
        {"underlying error's user info",
         {{fnd::kUnderlyingErrorKey,
           fnd::Value(fnd::Dictionary{{"domain", fnd::Value("x")}, {"userInfo", fnd::Value(revoked)}})}},
         std::nullopt,
         true},
        {"revocation said false", {{VDErrorAccountRevokedKey, fnd::Value(false)}}, std::nullopt, false},
        {"wait that is no number", {{VDErrorRetryAfterKey, fnd::Value("soon")}}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fnd::Error error(VDErrorDomain, VDErrorCodeServiceUnavailable, c.userInfo);
        EXPECT_EQ(VDRetryBackoff::serviceWaitOfError(error), c.wait);
        EXPECT_EQ(VDRetryBackoff::isRevocation(error), c.revoked);
    }
}

} // namespace
