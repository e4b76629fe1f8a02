// SelectionFeedbackGenerator: the selection haptic, a light tick when a choice changes (a value snaps, a picker
// row passes). This system has no actuator, so the generator records each prepare() and selectionChanged() for
// whoever wants to know how many ticks were given (tests, the screens). Main queue only.
#pragma once

#include <cstdint>

namespace ui {

class SelectionFeedbackGenerator {
public:
    // Readies the generator for a tick soon (the platform wakes its actuator); counted only.
    void prepare() { ++prepareCount_; }
    // One tick.
    void selectionChanged() { ++selectionChangedCount_; }

    std::uint64_t prepareCount() const { return prepareCount_; }
    std::uint64_t selectionChangedCount() const { return selectionChangedCount_; }

private:
    std::uint64_t prepareCount_ = 0;
    std::uint64_t selectionChangedCount_ = 0;
};

} // namespace ui
