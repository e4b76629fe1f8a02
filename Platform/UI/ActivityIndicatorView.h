// ActivityIndicatorView: a spinner of twelve spokes that turns while animating. Its style gives size and colour:
// large white (37 points), white and grey (20 points); an explicit colour replaces the style's. Stopped, it hides
// itself when hidesWhenStopped (the default) and starting shows it again. The turning is drawn from the shared
// clock (twelve steps a second), so a render at a given time shows a given step. Shared like every view; main
// queue only.
#pragma once

#include <optional>

#include "UI/View.h"

namespace ui {

enum class ActivityIndicatorViewStyle { WhiteLarge = 0, White = 1, Gray = 2 };

class ActivityIndicatorView : public View {
public:
    explicit ActivityIndicatorView(ActivityIndicatorViewStyle style = ActivityIndicatorViewStyle::White);
    explicit ActivityIndicatorView(const Rect& frame);

    ActivityIndicatorViewStyle activityIndicatorViewStyle() const { return style_; }
    void setActivityIndicatorViewStyle(ActivityIndicatorViewStyle style);
    gfx::Color color() const;
    void setColor(std::optional<gfx::Color> c);
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool h);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }

    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override { return sizeThatFits({}); }
    void drawRect(const Rect& rect) override;

private:
    ActivityIndicatorViewStyle style_;
    std::optional<gfx::Color> color_;
    bool hidesWhenStopped_ = true, animating_ = false;
    // A display request waits for the next step of the spokes.
    bool stepScheduled_ = false;
};

} // namespace ui
