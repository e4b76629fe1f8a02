/*
 * Builds a search field, a Cancel button and a scope bar inside one view and turns their events
 * into calls on a weakly held delegate and on the owning search controller, if there is one. Field
 * events arrive through FieldDelegate, control events through textChanged, cancelTapped and
 * scopeChanged; in those three the delegate hears first and the controller second. Style, tint,
 * Cancel and scope settings are stored first, and layoutSubviews and drawRect then work from the
 * stored values. The controller is a raw pointer that the controller itself sets and clears, so it
 * is tested before use.
 */
#include "UI/SearchBar.h"

#include <algorithm>
#include <cmath>

#include "Graphics/Context.h"
#include "UI/ControlDrawing.h"
#include "UI/Screen.h"
#include "UI/SearchController.h"
#include "UI/Window.h"

namespace ui {

namespace {

constexpr double kFieldCornerRadius = 6;

gfx::Color defaultBandColor() {
    return gfx::Color::colorWithRed(201 / 255.0, 201 / 255.0, 206 / 255.0, 1);
}

// The magnifier at the start of the search field: a ring with a short handle towards the lower right, drawn with
// paths so that it is sharp at any scale.
class MagnifierView : public View {
public:
    MagnifierView() : View(Rect(0, 0, 28, SearchBar::kFieldHeight)) {
        setOpaque(false);
        setUserInteractionEnabled(false);
    }
    void drawRect(const Rect&) override {
        gfx::Context* context = gfx::currentContext();
        if (!context) {
            return;
        }
        cairo_t* cr = context->cairo();
        const Rect b = bounds();
        const double radius = 4.75;
        // With the 28-point bounds the centre falls at (12.75, 12.5), slightly above the middle.
        const Point c{b.minX() + 8 + radius, b.midY() - 1.5};
        // Without a fresh path, cairo_arc would join the ring to an existing current point with a
        // line.
        cairo_new_path(cr);
        cairo_arc(cr, c.x, c.y, radius, 0, 2 * M_PI);
        cairo_set_line_width(cr, 1.5);
        detail::setSource(cr, gfx::Color::colorWithRed(0.56, 0.56, 0.58, 1));
        cairo_stroke(cr);
        // The ring's point at 45 degrees lies radius / sqrt(2), about 3.36, right of and below the
        // centre, so the handle runs from 3.86 to 7.36 on both axes. cairo_stroke has emptied the
        // path, so the ring is not stroked again, while the colour set above still holds.
        const double d = radius / std::sqrt(2.0);
        cairo_move_to(cr, c.x + d + 0.5, c.y + d + 0.5);
        cairo_line_to(cr, c.x + d + 4, c.y + d + 4);
        cairo_set_line_width(cr, 1.75);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_stroke(cr);
    }
};

} // namespace

// Turns the field's delegate questions into the search bar's.
class SearchBar::FieldDelegate : public TextFieldDelegate {
public:
    explicit FieldDelegate(SearchBar* bar) : bar_(bar) {}
    bool textFieldShouldBeginEditing(TextField&) override {
        if (!bar_) {
            return true;
        }
        // The delegate can refuse before the controller is told, so a refused edit starts no
        // search.
        if (auto d = bar_->lockedDelegate(); d && !d->searchBarShouldBeginEditing(*bar_)) {
            return false;
        }
        // The controller puts the bar where it searches before the field takes the keyboard there.
        if (bar_->controller_) {
            bar_->controller_->searchBarWillBeginEditing();
        }
        return true;
    }
    void textFieldDidBeginEditing(TextField&) override {
        if (auto d = bar_ ? bar_->lockedDelegate() : nullptr) {
            d->searchBarTextDidBeginEditing(*bar_);
        }
    }
    bool textFieldShouldEndEditing(TextField&) override {
        // No bar or no delegate counts as consent; only a live delegate can refuse here.
        auto d = bar_ ? bar_->lockedDelegate() : nullptr;
        return !d || d->searchBarShouldEndEditing(*bar_);
    }
    void textFieldDidEndEditing(TextField&) override {
        if (auto d = bar_ ? bar_->lockedDelegate() : nullptr) {
            d->searchBarTextDidEndEditing(*bar_);
        }
    }
    bool textFieldShouldChangeCharactersInRangeReplacementString(TextField&, Range range,
                                                                 const std::string& replacement) override {
        auto d = bar_ ? bar_->lockedDelegate() : nullptr;
        return !d || d->searchBarShouldChangeTextInRangeReplacementText(*bar_, range, replacement);
    }
    bool textFieldShouldReturn(TextField&) override {
        if (auto d = bar_ ? bar_->lockedDelegate() : nullptr) {
            d->searchBarSearchButtonClicked(*bar_);
        }
        return true;
    }
    // Not owned. The bar's destructor sets it to null, after which the methods above answer true
    // or do nothing.
    SearchBar* bar_;
};

SearchBar::SearchBar(const Rect& frame) : View(frame) {
    setOpaque(false);
    // The width starts at 0 and is given by layoutSubviews; the top is (44 - 28) / 2 = 8.
    field_ = View::make<TextField>(Rect(kMargin, (kHeight - kFieldHeight) / 2, 0, kFieldHeight));
    field_->setFont(Font::systemFontOfSize(14));
    field_->setPlaceholder("Search");
    field_->setReturnKeyType(ReturnKeyType::Search);
    field_->setClearButtonMode(TextFieldViewMode::WhileEditing);
    field_->setLeftView(std::make_shared<MagnifierView>());
    field_->setLeftViewMode(TextFieldViewMode::Always);
    field_->layer()->setCornerRadius(kFieldCornerRadius);
    field_->setAccessibilityLabel("Search");
    fieldDelegate_ = std::make_shared<FieldDelegate>(this);
    field_->setDelegate(fieldDelegate_);
    // The parts' actions have the field delegate, which lives as long as the bar, as their target: a part kept
    // after the bar has gone calls nothing of it.
    field_->addTarget(
        fieldDelegate_, [this](Control&, Event*) { textChanged(); }, kControlEventEditingChanged);
    addSubview(field_);

    cancelButton_ = Button::buttonWithType(ButtonType::System);
    cancelButton_->setTitle("Cancel", kControlStateNormal);
    cancelButton_->titleLabel()->setFont(Font::systemFontOfSize(17));
    cancelButton_->setAccessibilityLabel("Cancel");
    cancelButton_->setHidden(true);
    cancelButton_->addTarget(
        fieldDelegate_, [this](Control&, Event*) { cancelTapped(); }, kControlEventTouchUpInside);
    addSubview(cancelButton_);

    scopeBar_ = std::make_shared<SegmentedControl>(Rect());
    scopeBar_->setHidden(true);
    scopeBar_->addTarget(
        fieldDelegate_, [this](Control&, Event*) { scopeChanged(); }, kControlEventValueChanged);
    addSubview(scopeBar_);
    applyStyle();
}

// Others can keep the field through searchTextField(), so the field delegate must forget the bar
// before it goes.
SearchBar::~SearchBar() {
    fieldDelegate_->bar_ = nullptr;
}

// The controller acts on this only while its search is active; otherwise searchTextDidChange
// returns at once.
void SearchBar::setText(const std::string& text) {
    field_->setText(text);
    if (controller_) {
        controller_->searchTextDidChange();
    }
}

void SearchBar::setSearchBarStyle(SearchBarStyle style) {
    style_ = style;
    applyStyle();
}

void SearchBar::setBarTintColor(std::optional<gfx::Color> c) {
    barTintColor_ = std::move(c);
    setNeedsDisplay();
}

// Only Minimal is told apart, here and in drawRect, so Prominent looks the same as Default.
void SearchBar::applyStyle() {
    // On a band the field is white; without one it is a translucent grey over whatever is behind the bar.
    field_->setBackgroundColor(style_ == SearchBarStyle::Minimal ? gfx::Color::colorWithRed(0.56, 0.56, 0.58, 0.12)
                                                                 : gfx::Color::colorWithWhite(1, 1));
    setNeedsDisplay();
}

void SearchBar::setShowsCancelButton(bool shows, bool animated) {
    if (shows == showsCancelButton_) {
        return;
    }
    // Stored before any layout, because layoutSubviews reads it to place the button and size the
    // field.
    showsCancelButton_ = shows;
    cancelButton_->setHidden(!shows);
    // layoutIfNeeded runs inside the block so that the new frames are set within the animation;
    // setNeedsLayout alone would leave them to a later pass outside it.
    if (animated && window()) {
        View::animateWithDuration(0.25, [this] {
            setNeedsLayout();
            layoutIfNeeded();
        });
    } else {
        setNeedsLayout();
    }
}

// The height grows from 44 to 88 only if there are titles too, as sizeThatFits checks both.
void SearchBar::setShowsScopeBar(bool shows) {
    showsScopeBar_ = shows;
    setNeedsLayout();
    invalidateIntrinsicContentSize();
}

void SearchBar::setScopeButtonTitles(std::vector<std::string> titles) {
    scopeTitles_ = std::move(titles);
    scopeBar_->removeAllSegments();
    for (std::size_t i = 0; i < scopeTitles_.size(); ++i) {
        scopeBar_->insertSegmentWithTitle(scopeTitles_[i], i, false);
    }
    // Keeps the selection in range: index 2 with two new titles becomes 1, and with no titles it
    // becomes 0. Casting the size to long keeps 0 - 1 from wrapping, and the inner max keeps the
    // upper bound from falling below the lower one, which std::clamp requires.
    selectedScope_ = std::clamp<long>(selectedScope_, 0, std::max<long>(0, long(scopeTitles_.size()) - 1));
    if (!scopeTitles_.empty()) {
        scopeBar_->setSelectedSegmentIndex(selectedScope_);
    }
    setNeedsLayout();
}

void SearchBar::setSelectedScopeButtonIndex(long index) {
    // Stored even when no segment matches yet, so an index set before the titles is picked up,
    // clamped, by setScopeButtonTitles.
    selectedScope_ = index;
    if (index >= 0 && index < long(scopeTitles_.size())) {
        scopeBar_->setSelectedSegmentIndex(index);
    }
}

void SearchBar::cancelTapped() {
    // Holds the bar for the whole call, as the delegate may drop the last other reference to it.
    // controller_ is read after the delegate returns, because a controller destroyed meanwhile has
    // set it to null.
    auto keep = sharedView();
    if (auto d = lockedDelegate()) {
        d->searchBarCancelButtonClicked(*this);
    }
    if (controller_) {
        controller_->searchBarCancelButtonClicked();
    }
}

void SearchBar::scopeChanged() {
    // Copied first so that selectedScopeButtonIndex() already gives the new value inside the
    // delegate's callback.
    selectedScope_ = scopeBar_->selectedSegmentIndex();
    auto keep = sharedView();
    if (auto d = lockedDelegate()) {
        d->searchBarSelectedScopeButtonIndexDidChange(*this, selectedScope_);
    }
    // A new scope takes the same path to the updater as new text.
    if (controller_) {
        controller_->searchTextDidChange();
    }
}

// If the delegate alters the text in its callback, the controller then works with what the field
// holds afterwards.
void SearchBar::textChanged() {
    auto keep = sharedView();
    if (auto d = lockedDelegate()) {
        d->searchBarTextDidChange(*this, text());
    }
    if (controller_) {
        controller_->searchTextDidChange();
    }
}

Size SearchBar::sizeThatFits(Size size) const {
    // A width of zero or less means none was given, so the current one is used.
    const double width = size.width > 0 ? size.width : bounds().width();
    const bool scope = showsScopeBar_ && !scopeTitles_.empty();
    return {width, kHeight + (scope ? kScopeBarHeight : 0)};
}

void SearchBar::layoutSubviews() {
    const Rect b = bounds();
    double right = b.maxX() - kMargin;
    cancelButton_->setHidden(!showsCancelButton_);
    if (showsCancelButton_) {
        const Size s = cancelButton_->sizeThatFits({});
        // For a bar 320 wide whose button asks for 51.3, the button gets 52 + 4 = 56 and stands at
        // x = 256. right then drops from 312 to 248, and the field spans 8 to 248, one margin
        // short of the button.
        const double width = std::ceil(s.width) + 4;
        cancelButton_->setFrame(Rect(right - width, b.minY(), width, kHeight));
        right -= width + kMargin;
    }
    field_->setFrame(Rect(b.minX() + kMargin, b.minY() + (kHeight - kFieldHeight) / 2,
                          std::max(0.0, right - b.minX() - kMargin), kFieldHeight));
    const bool scope = showsScopeBar_ && !scopeTitles_.empty();
    scopeBar_->setHidden(!scope);
    if (scope) {
        // Centred in the strip below the field's row, then raised by 4 points. The width stops at
        // 0 on a bar narrower than its two margins.
        scopeBar_->setFrame(Rect(b.minX() + kMargin,
                                 b.minY() + kHeight + (kScopeBarHeight - SegmentedControl::kHeight) / 2 - 4,
                                 std::max(0.0, b.width() - 2 * kMargin), SegmentedControl::kHeight));
    }
}

void SearchBar::drawRect(const Rect&) {
    if (style_ == SearchBarStyle::Minimal) {
        return;
    }
    gfx::Context* context = gfx::currentContext();
    if (!context) {
        return;
    }
    cairo_t* cr = context->cairo();
    const Rect b = bounds();
    cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
    detail::setSource(cr, barTintColor_ ? *barTintColor_ : defaultBandColor());
    cairo_fill(cr);
    // A hairline (one pixel at the screen's scale) closes the band at its bottom.
    const Window* w = window();
    const double scale = w && w->screen() ? w->screen()->scale() : Screen::mainScreen()->scale();
    // At scale 2 a pixel is 0.5 points, so on a 44-point bar the line fills 43.5 to 44. A scale of
    // 0 gives one point instead of a division by zero.
    const double pixel = scale > 0 ? 1 / scale : 1;
    cairo_rectangle(cr, b.x(), b.maxY() - pixel, b.width(), pixel);
    detail::setSource(cr, gfx::Color::colorWithWhite(0, 0.15));
    cairo_fill(cr);
}

} // namespace ui
