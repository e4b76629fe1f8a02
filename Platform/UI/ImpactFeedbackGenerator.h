// ImpactFeedbackGenerator: the small tap a device gives when a control snaps into place. There is no haptic
// engine here, so the generator keeps a record of every impact it fired (its style and the shared clock's time),
// which a caller or a test reads back; the record is shared by all generators of the process. prepare() only
// notes that the generator was readied. Main queue only.
#pragma once

#include <vector>

namespace ui {

enum class ImpactFeedbackStyle { Light = 0, Medium = 1, Heavy = 2 };

class ImpactFeedbackGenerator {
public:
    struct Impact {
        ImpactFeedbackStyle style;
        double time; // fnd::Clock::shared().now() when it fired
    };

    explicit ImpactFeedbackGenerator(ImpactFeedbackStyle style = ImpactFeedbackStyle::Light) : style_(style) {}

    ImpactFeedbackStyle style() const { return style_; }
    // Readies the engine for an impact soon; counted, nothing more.
    void prepare() { ++prepareCount_; }
    int prepareCount() const { return prepareCount_; }
    // Fires one impact and records it.
    void impactOccurred();

    // The impacts fired by any generator since the last clear (the latest 1024 of them), oldest first.
    static const std::vector<Impact>& recordedImpacts();
    static void clearRecordedImpacts();

private:
    ImpactFeedbackStyle style_;
    int prepareCount_ = 0;
};

} // namespace ui
