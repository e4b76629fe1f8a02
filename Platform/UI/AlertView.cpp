/*
 * Puts a list of buttons on screen in a window of its own, either as an alert in the middle or as
 * a sheet at the bottom or beside an anchor. ButtonListView runs the whole course: it makes the
 * window, builds a button per title, and on a tap tells of the click, removes the window and gives
 * the key status back. AlertView and ActionSheet supply the frame, the finishing touches and the
 * delegate calls through overrides. A button is known by its index in titles_ throughout, and a
 * set window_ marks a list as shown.
 */
#include "UI/AlertView.h"

#include <algorithm>
#include <cmath>

#include "Foundation/Device.h"
#include "UI/Application.h"
#include "UI/Font.h"
#include "UI/Label.h"
#include "UI/PopoverBackgroundView.h"
#include "UI/Screen.h"

namespace ui {

namespace {

// Fills the window behind an alert or sheet and tells it of taps there.
class OutsideView : public View {
public:
    OutsideView(const Rect& frame, std::function<void()> tapped) : View(frame), tapped_(std::move(tapped)) {
        setOpaque(false);
        setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    }
    // Nothing happens on touch down: a tap counts when the touch ends, and its position is not
    // looked at.
    void touchesBegan(const TouchSet&, Event*) override {}
    void touchesEnded(const TouchSet&, Event*) override {
        if (tapped_) {
            tapped_();
        }
    }

private:
    std::function<void()> tapped_;
};

} // namespace

// Looks only at the direct subviews of each window, which is where showInOwnWindow puts a list.
// The pointers do not own the views, so they should not be kept beyond the moment.
std::vector<View*> visibleButtonListViews() {
    std::vector<View*> out;
    for (Window* w : Application::sharedApplication().windows()) {
        for (const auto& sub : w->subviews()) {
            if (auto* list = dynamic_cast<ButtonListView*>(sub.get()); list && list->isVisible()) {
                out.push_back(list);
            }
        }
    }
    return out;
}

// Before the first rebuildButtons there is no label; the title is then just stored, and
// rebuildButtons puts it in the label.
void ButtonListView::setTitle(std::optional<std::string> t) {
    title_ = std::move(t);
    if (titleLabel_) {
        titleLabel_->setText(title_);
    }
}

// The new button goes to the end and the older indexes stay valid, so in a sheet it follows the
// cancel button: with cancel at 2 of three titles, the new index is 3.
long ButtonListView::addButtonWithTitle(const std::string& title) {
    titles_.push_back(title);
    if (isVisible()) {
        rebuildButtons();
    }
    return long(titles_.size()) - 1;
}

std::optional<std::string> ButtonListView::buttonTitleAtIndex(long index) const {
    if (index < 0 || index >= long(titles_.size())) {
        return std::nullopt;
    }
    return titles_[std::size_t(index)];
}

// Passes over the cancel button alone, so a sheet's destructive button counts as an other button
// and gives 0. An alert with cancel at 0 and more buttons gives 1; an empty list, or one with just
// cancel, gives kNoButton.
long ButtonListView::firstOtherButtonIndex() const {
    for (long i = 0; i < long(titles_.size()); ++i) {
        if (i != cancelIndex_) {
            return i;
        }
    }
    return kNoButton;
}

// Drops the buttons and makes them anew from titles_, while the title label is made once and
// reused. The width comes from bounds(), so the frame has to be set before this runs.
void ButtonListView::rebuildButtons() {
    for (auto& b : buttons_) {
        b->removeFromSuperview();
    }
    buttons_.clear();
    if (!titleLabel_) {
        titleLabel_ = std::make_shared<Label>();
        titleLabel_->setTextAlignment(TextAlignment::Center);
        addSubview(titleLabel_);
    }
    titleLabel_->setText(title_);
    double width = bounds().width(), y = headerHeight(width);
    titleLabel_->setFrame(Rect(16, 10, std::max(0.0, width - 32), title_ ? 24 : 0));
    for (long i = 0; i < long(titles_.size()); ++i) {
        auto b = Button::buttonWithType(ButtonType::System);
        b->setTitle(titles_[std::size_t(i)], kControlStateNormal);
        b->setAccessibilityLabel(titles_[std::size_t(i)]);
        b->setFrame(Rect(0, y, width, 44));
        // A hidden button is still created and stored, which keeps positions in buttons_ equal to
        // indexes in titles_; it just takes no height, so the next one moves up into its row.
        b->setHidden(!showsButtonAtIndex(i));
        y += b->isHidden() ? 0 : 44;
        // The list owns the button and the button its target, so a strong reference here would be
        // a cycle that keeps the list alive for good.
        std::weak_ptr<View> weak = sharedView();
        b->addTarget(
            nullptr,
            [weak, i](Control&, Event*) {
                if (auto self = weak.lock()) {
                    static_cast<ButtonListView&>(*self).clickButtonAtIndex(i);
                }
            },
            kControlEventTouchUpInside);
        addSubview(b);
        buttons_.push_back(b);
    }
}

// The band fits the label that rebuildButtons places: 10 points above, 24 of text and 10 below
// make 44.
double ButtonListView::headerHeight(double) const {
    return title_ ? 44 : 0;
}

// Frames are sized from this count, so it has to skip the same buttons that rebuildButtons hides.
long ButtonListView::numberOfShownButtons() const {
    long n = 0;
    for (long i = 0; i < long(titles_.size()); ++i) {
        n += showsButtonAtIndex(i) ? 1 : 0;
    }
    return n;
}

// Does nothing when the list is already shown. The anchor of a sheet must be set before the call,
// since the frame is computed here.
void ButtonListView::showInOwnWindow(bool) {
    if (window_) {
        return;
    }
    window_ = View::make<Window>(Screen::mainScreen()->bounds());
    window_->setWindowLevel(kWindowLevelAlert);
    window_->setBackgroundColor(dimsScreen() ? gfx::Color::colorWithWhite(0, 0.4) : gfx::Color::colorWithWhite(0, 0));
    std::weak_ptr<View> weak = sharedView();
    // Added before the list and so beneath it: it gets the touches that miss the list.
    window_->addSubview(std::make_shared<OutsideView>(window_->bounds(), [weak] {
        if (auto self = weak.lock()) {
            static_cast<ButtonListView&>(*self).tappedOutside();
        }
    }));
    Application::sharedApplication().addWindow(window_.get());
    // The alert's window takes the key presses and the window host's touches until it goes.
    if (Window* key = Application::sharedApplication().keyWindow()) {
        previousKeyWindow_ = key->sharedWindow();
    }
    window_->makeKeyWindow();
    // Told before anything is measured, so a button the delegate adds in this call is counted in
    // the frame and gets built below.
    notifyPresent(true);
    // Gives rebuildButtons the width it lays the buttons out in.
    setFrame(frameInWindow(window_->bounds()));
    rebuildButtons();
    setFrame(frameInWindow(window_->bounds()));
    window_->addSubview(sharedView());
    // Comes after the list is in the window and its labels exist: the sheet inserts its background
    // below itself there, and the alert sets the title's font.
    didShowInWindow(*window_);
    notifyPresent(false);
}

void ButtonListView::clickButtonAtIndex(long index) {
    if (!window_) {
        return;
    }
    // Holds the list through the delegate calls, which may drop the last outside reference to it.
    // If the delegate dismisses the list in notifyClicked, the dismissal after it finds no window_
    // and returns.
    auto keep = sharedView();
    notifyClicked(index);
    dismissWithClickedButtonIndex(index, true);
}

// Can be called without a click, in which case the delegate hears of the dismissal only. A list
// that is not shown is left as it is.
void ButtonListView::dismissWithClickedButtonIndex(long index, bool) {
    if (!window_) {
        return;
    }
    auto keep = sharedView();
    notifyDismiss(index, true);
    removeFromSuperview();
    auto& app = Application::sharedApplication();
    // Read before the window is removed. If another window has become key in the meantime, it
    // keeps that status.
    const bool wasKey = app.keyWindow() == window_.get();
    app.removeWindow(window_.get());
    if (auto previous = previousKeyWindow_.lock(); previous && wasKey) {
        // The earlier window may still be alive yet no longer belong to the application; then it
        // is not made key.
        const auto windows = app.windows();
        if (std::find(windows.begin(), windows.end(), previous.get()) != windows.end()) {
            previous->makeKeyWindow();
        }
    }
    previousKeyWindow_.reset();
    // Clears window_ before the last notification, so the delegate can show the list again from
    // there, while the old window lives on until this method returns.
    auto window = std::move(window_);
    window_.reset();
    notifyDismiss(index, false);
}

// ---- Alert view ---------------------------------------------------------------------------------------------

AlertView::AlertView(std::optional<std::string> title, std::optional<std::string> message,
                     const std::shared_ptr<AlertViewDelegate>& delegate, std::optional<std::string> cancelButtonTitle,
                     std::vector<std::string> otherButtonTitles)
    : ButtonListView(std::move(title)), message_(std::move(message)), delegate_(delegate) {
    // Cancel comes first here, so the others start at 1, or at 0 when there is no cancel title.
    if (cancelButtonTitle) {
        cancelIndex_ = 0;
        titles_.push_back(*cancelButtonTitle);
    }
    for (auto& t : otherButtonTitles) {
        titles_.push_back(std::move(t));
    }
}

void AlertView::show() {
    showInOwnWindow(true);
}

namespace {

constexpr double kAlertWidth = 270, kMessageMargin = 16, kMessageFontSize = 13;

} // namespace

// Measures with a throwaway label, because the height is needed before messageLabel_ exists. Font,
// line count and margins must match those set in didShowInWindow, or the text would not fit its
// space. Rounding up keeps the last line whole.
double AlertView::messageHeight(double width) const {
    if (!message_ || message_->empty()) {
        return 0;
    }
    auto measure = View::make<Label>(Rect());
    measure->setFont(Font::systemFontOfSize(kMessageFontSize));
    measure->setNumberOfLines(0);
    measure->setText(message_);
    return std::ceil(measure->sizeThatFits({width - 2 * kMessageMargin, 1e6}).height);
}

// For a message 32 points high: with a title 44 + 32 + 12 = 88, without one 12 + 32 + 12 = 56.
// With no message, just the title's band, or 0.
double AlertView::headerHeight(double width) const {
    const double message = messageHeight(width);
    const double title = ButtonListView::headerHeight(width);
    return message > 0 ? (title > 0 ? title : 12) + message + 12 : title;
}

// Each shown button has a row of its own. A header of 88 and two buttons give 176 points, which in
// a 320 by 480 window puts the corner at (25, 152).
Rect AlertView::frameInWindow(const Rect& b) {
    const double h = headerHeight(kAlertWidth) + 44.0 * double(numberOfShownButtons());
    return Rect(b.x() + (b.width() - kAlertWidth) / 2, b.y() + (b.height() - h) / 2, kAlertWidth, h);
}

void AlertView::didShowInWindow(Window&) {
    // Shown over a dimmed screen, the alert needs a plate of its own for its texts to be read.
    setBackgroundColor(gfx::Color::colorWithWhite(1, 0.97));
    layer()->setCornerRadius(13);
    // Clips the buttons, which span the full width, to the rounded corners.
    layer()->setMasksToBounds(true);
    if (titleLabel_) {
        titleLabel_->setFont(Font::systemFontOfSize(17, FontWeight::Semibold));
    }
    const double height = messageHeight(bounds().width());
    if (height <= 0) {
        return;
    }
    if (!messageLabel_) {
        messageLabel_ = std::make_shared<Label>();
        messageLabel_->setFont(Font::systemFontOfSize(kMessageFontSize));
        messageLabel_->setTextAlignment(TextAlignment::Center);
        messageLabel_->setNumberOfLines(0);
        addSubview(messageLabel_);
    }
    messageLabel_->setText(message_);
    // Under the title's band, or a margin from the top without a title.
    const double top = title() ? ButtonListView::headerHeight(bounds().width()) : 12;
    messageLabel_->setFrame(Rect(kMessageMargin, top, bounds().width() - 2 * kMessageMargin, height));
}

void AlertView::notifyClicked(long index) {
    if (auto d = delegate()) {
        d->clickedButtonAtIndex(*this, index);
    }
}

void AlertView::notifyPresent(bool will) {
    if (auto d = delegate()) {
        will ? d->willPresentAlertView(*this) : d->didPresentAlertView(*this);
    }
}

void AlertView::notifyDismiss(long index, bool will) {
    if (auto d = delegate()) {
        will ? d->willDismissWithButtonIndex(*this, index) : d->didDismissWithButtonIndex(*this, index);
    }
}

// ---- Action sheet -------------------------------------------------------------------------------------------

ActionSheet::ActionSheet(std::optional<std::string> title, const std::shared_ptr<ActionSheetDelegate>& delegate,
                         std::optional<std::string> cancelButtonTitle,
                         std::optional<std::string> destructiveButtonTitle, std::vector<std::string> otherButtonTitles)
    : ButtonListView(std::move(title)), delegate_(delegate) {
    // Destructive first, cancel last: with both and two others the indexes run 0 for destructive,
    // 1 and 2 for the others and 3 for cancel.
    if (destructiveButtonTitle) {
        destructiveIndex_ = 0;
        titles_.push_back(*destructiveButtonTitle);
    }
    for (auto& t : otherButtonTitles) {
        titles_.push_back(std::move(t));
    }
    if (cancelButtonTitle) {
        cancelIndex_ = long(titles_.size());
        titles_.push_back(*cancelButtonTitle);
    }
}

void ActionSheet::showInView(View* view) {
    anchorRect_ = view ? view->convertRectToView(view->bounds(), nullptr) : Rect();
    showInOwnWindow(true);
}

// Without a view, rect is taken to be in window coordinates already.
void ActionSheet::showFromRect(const Rect& rect, View* view, bool animated) {
    anchorRect_ = view ? view->convertRectToView(rect, nullptr) : rect;
    showInOwnWindow(animated);
}

void ActionSheet::showFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated) {
    auto v = item ? item->view() : nullptr;
    anchorRect_ = v ? v->convertRectToView(v->bounds(), nullptr) : Rect();
    showInOwnWindow(animated);
}

void ActionSheet::showFromToolbar(View* toolbar) {
    showInView(toolbar);
}

bool ActionSheet::isPopover() {
    return fnd::Device::current().userInterfaceIdiom == fnd::UserInterfaceIdiom::Pad;
}

bool ActionSheet::showsButtonAtIndex(long index) const {
    // A tablet's popover is cancelled by a tap outside it: it has no cancel button.
    return !(isPopover() && index == cancelButtonIndex());
}

// Takes the same path as a tap on a cancel button, with the click told before the dismissal. On a
// phone a tap outside leaves the sheet open.
void ActionSheet::tappedOutside() {
    if (isPopover()) {
        clickButtonAtIndex(cancelButtonIndex());
    }
}

// Also sets arrow_, which didShowInWindow reads later. On a phone, a title and three buttons make
// 176 points; in a 320 by 480 window the sheet is 304 wide and starts at y = 480 - 176 - 8 = 296.
Rect ActionSheet::frameInWindow(const Rect& b) {
    const double h = (title() ? 44 : 0) + 44.0 * double(numberOfShownButtons());
    if (!isPopover()) {
        return Rect(b.x() + 8, b.y() + b.height() - h - 8, b.width() - 16, h);
    }
    // Below the anchor when there is room, else above it, else in its middle without an arrow.
    using P = PopoverPresentationController;
    // Limiting the width to the space between the margins also keeps the lower bound of the clamp
    // for x from exceeding the upper one, which std::clamp requires.
    const double w = std::min(304.0, b.width() - 2 * P::kMargin);
    const Rect& a = anchorRect_;
    const double x = std::clamp(a.midX() - w / 2, b.minX() + P::kMargin, b.maxX() - P::kMargin - w);
    if (a.maxY() + P::kArrowHeight + h <= b.maxY() - P::kMargin) {
        arrow_ = kPopoverArrowDirectionUp;
        return Rect(x, a.maxY() + P::kArrowHeight, w, h);
    }
    if (a.minY() - P::kArrowHeight - h >= b.minY() + P::kMargin) {
        arrow_ = kPopoverArrowDirectionDown;
        return Rect(x, a.minY() - P::kArrowHeight - h, w, h);
    }
    arrow_ = kPopoverArrowDirectionUnknown;
    return Rect(x, std::clamp(a.midY() - h / 2, b.minY() + P::kMargin, b.maxY() - P::kMargin - h), w, h);
}

void ActionSheet::didShowInWindow(Window& window) {
    if (!isPopover()) {
        return;
    }
    layer()->setCornerRadius(PopoverPresentationController::kCornerRadius);
    setClipsToBounds(true);
    // The arrow lies outside the sheet's frame and the sheet clips its content, so the background
    // is a sibling below it, not a subview. It goes away with the window, and each showing makes a
    // new one.
    auto background = std::make_shared<detail::PopoverBackgroundView>();
    window.insertSubviewBelowSubview(background, this);
    background->configure(frame(), arrow_, detail::popoverArrowTip(frame(), arrow_, anchorRect_),
                          gfx::Color::colorWithWhite(1, 1));
}

void ActionSheet::notifyClicked(long index) {
    if (auto d = delegate()) {
        d->clickedButtonAtIndex(*this, index);
    }
}

void ActionSheet::notifyPresent(bool will) {
    if (auto d = delegate()) {
        will ? d->willPresentActionSheet(*this) : d->didPresentActionSheet(*this);
    }
}

// The will call comes while the sheet is still in its window, the did call after window_ is
// cleared.
void ActionSheet::notifyDismiss(long index, bool will) {
    if (auto d = delegate()) {
        will ? d->willDismissWithButtonIndex(*this, index) : d->didDismissWithButtonIndex(*this, index);
    }
}

} // namespace ui
