#include "UI/ImpactFeedbackGenerator.h"

#include "Foundation/Clock.h"

namespace ui {

namespace {
std::vector<ImpactFeedbackGenerator::Impact>& impactRecord() {
    static std::vector<ImpactFeedbackGenerator::Impact> record;
    return record;
}
} // namespace

void ImpactFeedbackGenerator::impactOccurred() {
    // Only the latest impacts are of use to a reader; a long session must not grow the record without end.
    constexpr std::size_t kKept = 1024;
    auto& record = impactRecord();
    if (record.size() >= kKept) {
        record.erase(record.begin());
    }
    record.push_back({style_, fnd::Clock::shared().now()});
}

const std::vector<ImpactFeedbackGenerator::Impact>& ImpactFeedbackGenerator::recordedImpacts() {
    return impactRecord();
}

void ImpactFeedbackGenerator::clearRecordedImpacts() {
    impactRecord().clear();
}

} // namespace ui
