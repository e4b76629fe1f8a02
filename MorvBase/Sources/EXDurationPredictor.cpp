#include "EXDurationPredictor.h"

#include <algorithm>
#include <cmath>

#include "DateAdditions.h"
#include "EXDebug.h"

namespace {

std::string dateText(const std::optional<fnd::Date>& date) {
    return date ? ex_ISORepresentation(*date) : std::string("(null)");
}

} // namespace

void EXDurationPredictor::reset() {
    initialDate_.reset();
    lastDate_.reset();
    initialProgress_ = 0;
    lastProgress_ = 0;
}

void EXDurationPredictor::setProgress(float p) {
    if (std::isnan(p)) {
        return;
    }
    p = std::clamp(p, 0.0f, 1.0f);
    const fnd::Date now = fnd::Date::now();
    if (initialDate_ && p >= lastProgress_) {
        lastProgress_ = p;
        lastDate_ = now;
        return;
    }
    initialDate_ = now;
    lastDate_.reset();
    initialProgress_ = p;
    lastProgress_ = p;
}

double EXDurationPredictor::timeToCompletion() const {
    if (!initialDate_ || !lastDate_ || !(lastProgress_ > initialProgress_)) {
        EXLogVerbose("missing date or bad progress %s %s %f %f", dateText(initialDate_).c_str(),
                     dateText(lastDate_).c_str(), static_cast<double>(initialProgress_),
                     static_cast<double>(lastProgress_));
        return 0;
    }
    const double elapsed = lastDate_->timeIntervalSince(*initialDate_);
    const double progressed = static_cast<double>(lastProgress_) - static_cast<double>(initialProgress_);
    if (progressed <= 0) {
        EXLogVerbose("neg or zero il");
        return 0;
    }
    return elapsed / progressed - fnd::Date::now().timeIntervalSince(*initialDate_);
}
