/*
 * Gives the scroll view it sits in a pull-to-refresh. A target on that view's pan recognizer calls
 * scrollViewPanned(), which starts a refresh and sends the value-changed event once the pull is
 * long enough; it lasts until endRefreshing(). Meanwhile the scroll view's top inset is larger by
 * kHeight, and addedInset_ records that amount so that it is added once and taken back once, also
 * when the control moves to another parent.
 */
#include "UI/RefreshControl.h"

#include <algorithm>
#include <cmath>

#include "Graphics/Context.h"
#include "UI/ControlDrawing.h"
#include "UI/ScrollView.h"

namespace ui {

namespace {

constexpr double kSpinnerSize = 20;

gfx::Color defaultTint() {
    return gfx::Color::colorWithWhite(0.5, 1);
}

} // namespace

RefreshControl::RefreshControl() : Control(Rect(0, -kHeight, 320, kHeight)) {
    setOpaque(false);
    spinner_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorViewStyle::Gray);
    addSubview(spinner_);
    setTintColor(defaultTint());
    spinner_->setColor(tintColor());
}

RefreshControl::~RefreshControl() = default;

// Null without a superview or when the superview is not a scroll view; callers check for both at
// once.
ScrollView* RefreshControl::scrollView() const {
    return dynamic_cast<ScrollView*>(superview());
}

// The inset the scroll view would have without this control's share, so that a running refresh
// does not shift the point pulls are measured from.
double RefreshControl::baseTopInset() const {
    const ScrollView* scroll = scrollView();
    return scroll ? scroll->contentInset().top - addedInset_ : 0;
}

void RefreshControl::setAttributedTitle(std::optional<AttributedString> title) {
    title_ = std::move(title);
    setNeedsLayout();
    setNeedsDisplay();
}

void RefreshControl::tintColorDidChange() {
    if (spinner_) {
        spinner_->setColor(tintColor());
    }
    setNeedsDisplay();
}

double RefreshControl::pullProgress() const {
    const ScrollView* scroll = scrollView();
    if (!scroll) {
        return 0;
    }
    // With a base inset of 64 the content rests at offset -64, which is a pull of 0; at offset
    // -100 it has been pulled 36.
    const double pulled = -scroll->contentOffset().y - baseTopInset();
    return std::clamp(pulled / kTriggerDistance, 0.0, 1.0);
}

// Relies on superview() still being the old parent at this point. refreshing_ is left as it is, so
// didMoveToSuperview() can carry a running refresh over to the next scroll view.
void RefreshControl::willMoveToSuperview(View* superview) {
    if (ScrollView* old = scrollView(); old && superview != old) {
        // The target was registered under the address of the View part, so the same cast is used
        // to find it again.
        old->panGestureRecognizer()->removeTarget(static_cast<const View*>(this));
        if (addedInset_ > 0) {
            EdgeInsets inset = old->contentInset();
            inset.top -= addedInset_;
            old->setContentInset(inset);
            addedInset_ = 0;
        }
    }
}

void RefreshControl::didMoveToSuperview() {
    ScrollView* scroll = scrollView();
    if (!scroll) {
        return;
    }
    std::weak_ptr<View> weak = sharedView();
    scroll->panGestureRecognizer()->addTarget(std::shared_ptr<void>(sharedView()), [weak](GestureRecognizer&) {
        if (auto self = weak.lock()) {
            static_cast<RefreshControl&>(*self).scrollViewPanned();
        }
    });
    // Lets content shorter than the scroll view be pulled too.
    scroll->setAlwaysBounceVertical(true);
    // The refresh began without a scroll view or came along from another one: add the inset now,
    // without sending the action.
    if (refreshing_ && addedInset_ == 0) {
        startRefreshing(false);
    }
    place();
}

void RefreshControl::place() {
    if (ScrollView* scroll = scrollView()) {
        // Just above the content's top edge, which rests at the top inset: under the bars at rest, in view once
        // the inset grows while refreshing.
        setFrame(Rect(0, -kHeight, scroll->bounds().width(), kHeight));
    }
}

void RefreshControl::layoutSubviews() {
    const Rect b = bounds();
    // A title moves the spinner up by half of this, 7 points, to make room below it.
    const double titleSpace = title_ ? 14 : 0;
    spinner_->setFrame(Rect(std::round(b.midX() - kSpinnerSize / 2),
                            std::round(b.midY() - kSpinnerSize / 2 - titleSpace / 2), kSpinnerSize, kSpinnerSize));
}

void RefreshControl::scrollViewPanned() {
    ScrollView* scroll = scrollView();
    if (!scroll) {
        return;
    }
    const auto state = scroll->panGestureRecognizer()->state();
    if (state == GestureRecognizerState::Began) {
        // One refresh per pull: if it ends while the finger is still down past the trigger
        // distance, it does not start again until a new pan begins.
        triggeredThisPull_ = false;
    }
    place();
    setNeedsDisplay();
    if (!refreshing_ && !triggeredThisPull_ && state == GestureRecognizerState::Changed && pullProgress() >= 1) {
        triggeredThisPull_ = true;
        startRefreshing(true);
    }
}

void RefreshControl::beginRefreshing() {
    if (!refreshing_) {
        startRefreshing(false);
    }
}

// Only a user's pull passes true; a refresh begun in code sends no event.
void RefreshControl::startRefreshing(bool sendAction) {
    refreshing_ = true;
    spinner_->startAnimating();
    setNeedsDisplay();
    if (ScrollView* scroll = scrollView(); scroll && addedInset_ == 0) {
        // The content comes to rest below the spinner.
        EdgeInsets inset = scroll->contentInset();
        inset.top += kHeight;
        // Recorded before the inset is set, so whatever setContentInset() sets off already gets
        // the right baseTopInset().
        addedInset_ = kHeight;
        scroll->setContentInset(inset);
    }
    if (sendAction) {
        // A handler may take the control out of its parent; this reference keeps it alive until
        // the sending is done.
        auto keep = sharedView();
        sendActionsForControlEvents(kControlEventValueChanged);
    }
}

void RefreshControl::endRefreshing() {
    if (!refreshing_) {
        return;
    }
    refreshing_ = false;
    spinner_->stopAnimating();
    setNeedsDisplay();
    ScrollView* scroll = scrollView();
    if (!scroll || addedInset_ == 0) {
        return;
    }
    EdgeInsets inset = scroll->contentInset();
    inset.top -= addedInset_;
    addedInset_ = 0;
    scroll->setContentInset(inset);
    // The content slides back up to the top unless the user has scrolled away from it.
    const Point offset = scroll->contentOffset();
    // With the inset back at 64, an offset of -124 slides to -64, while 300 stays. During a drag
    // the finger keeps control of the offset.
    if (offset.y < -inset.top && !scroll->isDragging()) {
        scroll->setContentOffset({offset.x, -inset.top}, true);
    }
}

void RefreshControl::drawRect(const Rect&) {
    gfx::Context* context = gfx::currentContext();
    if (!context) {
        return;
    }
    cairo_t* cr = context->cairo();
    const Rect b = bounds();
    if (title_) {
        TextLayout layout(*title_, b.width(), 1);
        const Size s = layout.size();
        layout.drawAtPoint(*context, {std::round(b.midX() - s.width / 2), spinner_->frame().maxY() + 6});
    }
    // The spinner draws itself while refreshing, so the pull spokes would lie on top of it.
    if (refreshing_) {
        return;
    }
    // While pulling, the spokes appear one by one, clockwise from the top.
    const int spokes = int(std::floor(pullProgress() * 12 + 1e-9));
    const Rect s = spinner_->frame();
    const double radius = s.width() / 2;
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, std::max(1.5, radius * 0.2));
    detail::setSource(cr, tintColor());
    // Spokes are 30 degrees apart: 0 points up and 3 points right, as y grows downwards. Half a
    // pull draws 6 of the 12; the 1e-9 above keeps a product just under a whole number from losing
    // a spoke.
    for (int i = 0; i < spokes; ++i) {
        const double angle = -M_PI / 2 + i * M_PI / 6;
        cairo_new_path(cr);
        cairo_move_to(cr, s.midX() + std::cos(angle) * radius * 0.5, s.midY() + std::sin(angle) * radius * 0.5);
        cairo_line_to(cr, s.midX() + std::cos(angle) * radius * 0.9, s.midY() + std::sin(angle) * radius * 0.9);
        cairo_stroke(cr);
    }
}

} // namespace ui
