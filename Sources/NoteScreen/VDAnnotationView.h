// VDAnnotationView: the strip under the tag ribbon in which a note's annotation is read and typed. A translucent
// blurred background with a hairline one device pixel high just above its top edge holds a VDFitTextView, which
// grows with its text between the line limits its owner sets; the strip is the text view's height plus one point
// above and below. While the note details panel springs in, a 44-point blurred extension below the bottom edge
// hides what the spring's overshoot would uncover.
//
// Ownership: std::shared_ptr (ui::View::make). Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "UI/View.h"
#include "UI/VisualEffectView.h"
#include "VDFitTextView.h"

class VDAnnotationView : public ui::View {
public:
    // Height of the blurred extension below the bottom edge.
    static constexpr double kBottomEdgeHeight = 44;

    explicit VDAnnotationView(const ui::Rect& frame = ui::Rect());

    const std::shared_ptr<VDFitTextView>& textView() const { return textView_; }
    const std::shared_ptr<ui::VisualEffectView>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<ui::VisualEffectView>& bottomEdgeView() const { return bottomEdgeView_; }
    const ui::ViewRef& separatorView() const { return separatorView_; }

    // Laid over both blur views.
    const std::optional<gfx::Color>& barTintColor() const { return barTintColor_; }
    void setBarTintColor(const std::optional<gfx::Color>& color);
    bool bottomEdgeViewVisible() const { return bottomEdgeViewVisible_; }
    void setBottomEdgeViewVisible(bool visible);

    // Called from a layout that finds the strip at a new size (its text grew or shrank a line, or it was first
    // placed): the layout that resized it does not lay out the screen's own view, whose owner learns it here.
    void setSizeChangeHandler(std::function<void()> handler) { sizeChangeHandler_ = std::move(handler); }

    void didMoveToSuperview() override;
    void layoutSubviews() override;

private:
    // Pins the text view inside the strip, one point from its top and bottom: once, when the strip is first placed
    // in a superview or laid out.
    void installTextViewConstraints();

    std::shared_ptr<VDFitTextView> textView_;
    std::shared_ptr<ui::VisualEffectView> backgroundView_, bottomEdgeView_;
    ui::ViewRef separatorView_;
    std::optional<gfx::Color> barTintColor_;
    std::function<void()> sizeChangeHandler_;
    std::optional<ui::Size> laidOutSize_;
    bool bottomEdgeViewVisible_ = false, textViewConstrained_ = false;
};
