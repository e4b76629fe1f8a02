#include "VDRetryBackoff.h"

#include <algorithm>
#include <cmath>

#include "NoteStoreConstants.h"

namespace {

// A key of a store error's user info, or of an error nested in it: stores wrap the service's error under "error"
// or the underlying error, as a user-info dictionary or as an error's dictionary form (with its own "userInfo").
const fnd::Value* findInUserInfo(const fnd::Dictionary& info, const char* key, int depth) {
    if (auto it = info.find(key); it != info.end()) {
        return &it->second;
    }
    if (depth == 0) {
        return nullptr;
    }
    for (const char* nestedKey : {"error", fnd::kUnderlyingErrorKey, "userInfo"}) {
        auto nested = info.find(nestedKey);
        if (nested == info.end()) {
            continue;
        }
        if (const fnd::Dictionary* dictionary = nested->second.getDictionary()) {
            if (const fnd::Value* found = findInUserInfo(*dictionary, key, depth - 1)) {
                return found;
            }
        }
    }
    return nullptr;
}

} // namespace

double VDRetryBackoff::delayAfterFailure(double now, std::optional<double> serviceWait) {
    if (lastTry_ && now - *lastTry_ > kMaxDelay) {
        // The store ran well for longer than any wait: this failure starts a new run.
        failures_ = 0;
    }
    const double base = std::min(kFirstDelay * std::pow(2.0, std::min(failures_, 16)), kMaxDelay);
    ++failures_;
    std::uniform_real_distribution<double> spread(-kJitter, kJitter);
    const double jitter = spread(random_);
    double delay = base * (1.0 + jitter);
    if (serviceWait && std::isfinite(*serviceWait) && *serviceWait > 0) {
        // The service knows when it will answer again: its wait is kept, spread only upwards.
        const double asked = std::min(*serviceWait, kMaxServiceDelay);
        delay = asked * (1.0 + std::abs(jitter));
    }
    lastTry_ = now + delay;
    return delay;
}

std::optional<double> VDRetryBackoff::serviceWaitOfError(const fnd::Error& error) {
    const fnd::Value* value = findInUserInfo(error.userInfo, VDErrorRetryAfterKey, 3);
    if (!value || !value->isNumber() || value->isBool()) {
        return std::nullopt;
    }
    return value->doubleValue();
}

bool VDRetryBackoff::isRevocation(const fnd::Error& error) {
    const fnd::Value* value = findInUserInfo(error.userInfo, VDErrorAccountRevokedKey, 3);
    return value && value->boolValue();
}
