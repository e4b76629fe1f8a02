// ProgressView: a thin bar whose left part, in the progress tint (the tint colour by default), shows a fraction
// from 0 to 1 (values outside are clamped) over a track in the track tint. The default style is 2 points high;
// the bar style the same, drawn without rounded ends. Colours not set on a view come from the class-wide
// appearance, which the program sets once at launch. Shared like every view; main queue only.
#pragma once

#include <optional>

#include "UI/View.h"

namespace ui {

enum class ProgressViewStyle { Default = 0, Bar = 1 };

class ProgressView : public View {
public:
    static constexpr double kHeight = 2;

    // Colours every progress view shows unless it has its own.
    struct Appearance {
        std::optional<gfx::Color> progressTintColor, trackTintColor;
        void setProgressTintColor(std::optional<gfx::Color> c) { progressTintColor = std::move(c); }
        void setTrackTintColor(std::optional<gfx::Color> c) { trackTintColor = std::move(c); }
    };
    static Appearance& appearance();

    explicit ProgressView(const Rect& frame = Rect());
    explicit ProgressView(ProgressViewStyle style);

    ProgressViewStyle progressViewStyle() const { return style_; }
    void setProgressViewStyle(ProgressViewStyle s);
    float progress() const { return progress_; }
    void setProgress(float p) { setProgress(p, false); }
    // Animation is not drawn: the bar takes the new length at once.
    void setProgress(float p, bool animated);

    gfx::Color progressTintColor() const;
    void setProgressTintColor(std::optional<gfx::Color> c);
    gfx::Color trackTintColor() const;
    void setTrackTintColor(std::optional<gfx::Color> c);

    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override { return {kNoIntrinsicMetric, kHeight}; }
    void drawRect(const Rect& rect) override;
    void tintColorDidChange() override { setNeedsDisplay(); }

private:
    ProgressViewStyle style_ = ProgressViewStyle::Default;
    float progress_ = 0;
    std::optional<gfx::Color> progressTint_, trackTint_;
};

} // namespace ui
