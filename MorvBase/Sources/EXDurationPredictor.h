// EXDurationPredictor: estimates the time left until an operation completes from the progress values (0 to 1)
// reported to it. The estimate assumes the rate observed between the first report and the latest one holds to
// the end; progress that goes back starts a new estimate. Dates come from the shared clock, so tests move time
// with a manual clock. One thread at a time.
#pragma once

#include <optional>

#include "Foundation/Date.h"

class EXDurationPredictor {
public:
    EXDurationPredictor() = default;

    // Forgets every report.
    void reset();
    // Reports progress p, clamped to [0, 1]; a NaN changes nothing. The first report, and any report lower than
    // the last, starts a new estimate from p; a later report at least as high becomes the latest.
    void setProgress(float p);
    // Seconds left: the time a whole unit of progress takes at the observed rate, less the time spent since the
    // first report; can be negative. 0 (with a verbose log line) until two reports with rising progress exist.
    double timeToCompletion() const;

    std::optional<fnd::Date> initialDate() const { return initialDate_; }
    std::optional<fnd::Date> lastDate() const { return lastDate_; }
    float initialProgress() const { return initialProgress_; }
    float lastProgress() const { return lastProgress_; }

private:
    std::optional<fnd::Date> initialDate_;
    std::optional<fnd::Date> lastDate_;
    float initialProgress_ = 0;
    float lastProgress_ = 0;
};
