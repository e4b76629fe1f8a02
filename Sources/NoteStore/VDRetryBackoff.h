// VDRetryBackoff: how long a store waits before it tries its service again after a failure. The first wait is about
// 2 s; each failure that follows doubles it, up to 5 minutes. Each wait is its base plus or minus 20 %, drawn at
// random, so that devices that failed together (a service outage) do not all come back in the same second. When
// the service said how long to wait, that wait is kept instead (never shorter; the jitter only adds to it, up to
// 20 %). Progress (a push or a pull that went through) starts the next failure over at 2 s; so does a failure that
// comes long after the last try, once the store has run well for longer than the longest wait.
//
// A value; not safe to use from several threads at once (the sync engine guards it with its own lock).
#pragma once

#include <cstdint>
#include <optional>
#include <random>

#include "Foundation/Error.h"

class VDRetryBackoff {
public:
    static constexpr double kFirstDelay = 2.0;
    static constexpr double kMaxDelay = 300.0;
    static constexpr double kJitter = 0.2;
    // The longest wait a service may ask for that is honoured as given; longer asks are taken as this.
    static constexpr double kMaxServiceDelay = 24 * 3600.0;

    explicit VDRetryBackoff(std::uint32_t seed = std::random_device{}()) : random_(seed) {}

    // Records a failure at `now` (seconds of the shared clock) and returns the seconds to wait before the next try.
    double delayAfterFailure(double now, std::optional<double> serviceWait = std::nullopt);
    // The store made progress: the next failure waits the first delay again.
    void reset() { failures_ = 0; }
    // Failures since the last progress.
    int failures() const { return failures_; }

    // The wait the service asked for in a store error (VDErrorRetryAfterKey), looked for in the error and in the
    // errors nested under its user info's "error" and underlying error; nullopt when it named none.
    static std::optional<double> serviceWaitOfError(const fnd::Error& error);
    // Whether the service said the account's access is revoked for good (VDErrorAccountRevokedKey), looked for the
    // same way.
    static bool isRevocation(const fnd::Error& error);

private:
    int failures_ = 0;
    // When the last wait handed out ends; a failure long after it starts a new run of failures.
    std::optional<double> lastTry_;
    std::mt19937 random_;
};
