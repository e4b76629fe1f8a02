/*
 * Keeps the bars in step with the items they show. A setter on a navigation item ends in
 * changed(), which reaches the bar through the handler that refresh() puts on the top item;
 * refresh() then lays the bar out at once and, when the height no longer fits, asks the superview
 * for a layout too. Both bars lay out the same way: place the shadow, put each item's view in
 * position, then let keepOnly() remove views left from the previous pass, which itemViews_
 * remembers. The setters for a bar's look first ask appearanceShouldSet() and change nothing when
 * it refuses.
 */
#include "UI/NavigationBar.h"

#include <algorithm>

#include "Graphics/Context.h"
#include "UI/Screen.h"
#include "UI/SystemIcons.h"
#include "UI/Window.h"

namespace ui {

namespace {

// The height of one device pixel of the screen the view is shown on.
double barOnePixel(const View& view) {
    // A view outside a window, or in one without a screen, uses the main screen's scale. Scale 2
    // gives 0.5 points; a scale of zero or less gives 1 instead of a division by zero.
    const Window* window = view.window();
    const double scale = window && window->screen() ? window->screen()->scale() : Screen::mainScreen()->scale();
    return scale > 0 ? 1 / scale : 1;
}

const gfx::Color kHairlineColor = gfx::Color::colorWithWhite(0, 0.3);
constexpr double kItemFontSize = 17;

} // namespace

// ---- Navigation item ----------------------------------------------------------------------------------------

void NavigationItem::setTitle(std::optional<std::string> t) {
    // The change is reported even when the new text equals the old. It reaches a bar only while
    // this item has a handler, which means while it is on top.
    title_ = std::move(t);
    changed();
}

void NavigationItem::setPrompt(std::optional<std::string> p) {
    prompt_ = std::move(p);
    changed();
}

void NavigationItem::setTitleView(ViewRef v) {
    titleView_ = std::move(v);
    changed();
}

void NavigationItem::setLeftBarButtonItem(BarButtonItemRef item, bool) {
    // A null item just empties the side, so no null gets into the list from here. The animated
    // flag has no effect.
    left_.clear();
    if (item) {
        left_.push_back(std::move(item));
    }
    changed();
}

void NavigationItem::setLeftBarButtonItems(std::vector<BarButtonItemRef> items, bool) {
    // The list is stored as given, and placeItems() dereferences each entry, so it must hold no
    // nulls.
    left_ = std::move(items);
    changed();
}

void NavigationItem::setRightBarButtonItem(BarButtonItemRef item, bool) {
    right_.clear();
    if (item) {
        right_.push_back(std::move(item));
    }
    changed();
}

void NavigationItem::setRightBarButtonItems(std::vector<BarButtonItemRef> items, bool) {
    right_ = std::move(items);
    changed();
}

void NavigationItem::setHidesBackButton(bool h, bool) {
    hidesBackButton_ = h;
    changed();
}

// ---- Bar ----------------------------------------------------------------------------------------------------

Bar::Bar(const Rect& frame) : View(frame) {
    setBackgroundColor(gfx::Color::colorWithWhite(0.97, 1));
    shadowView_ = View::make<ImageView>();
    // The hairline lies outside the bar, over the content next to it, and must not take touches
    // meant for that content.
    shadowView_->setUserInteractionEnabled(false);
    shadowView_->setBackgroundColor(kHairlineColor);
    addSubview(shadowView_);
}

void Bar::layoutShadow(bool below) {
    // A shadow image of its own height replaces the hairline; an empty one leaves the edge bare.
    auto* view = static_cast<ImageView*>(shadowView_.get());
    // Without an image on a screen of scale 2 this is 0.5, so the line sits at y = 44 under a
    // 44-point bar, or at y = -0.5 over a toolbar.
    const double h = shadowImage_ ? shadowImage_->size().height : barOnePixel(*this);
    if (view->image() != shadowImage_) {
        view->setImage(shadowImage_);
    }
    // The hairline colour is cleared under a shadow image, or it would show through the image's
    // transparent parts.
    view->setBackgroundColor(shadowImage_ ? std::nullopt : std::optional<gfx::Color>(kHairlineColor));
    view->setHidden(h <= 0);
    view->setFrame(Rect(0, below ? bounds().height() : -h, bounds().width(), h));
}

void Bar::keepOnly(std::vector<ViewRef>& views, std::vector<ViewRef> shown) {
    for (auto& v : views) {
        // A view that has meanwhile moved to another parent is left there. With {a, b} shown
        // before and {b, c} now, a is taken out and b is not touched; the caller has already added
        // c.
        if (v->superview() == this && std::find(shown.begin(), shown.end(), v) == shown.end()) {
            v->removeFromSuperview();
        }
    }
    views = std::move(shown);
}

void Bar::drawRect(const Rect& rect) {
    View::drawRect(rect);
    // The image for any position wins, then the first one found in the order of the loop. A null
    // stored for a position counts as none, so the search goes on. Only images for the default
    // metrics are looked up.
    ImagePtr image = backgroundImageForBarPosition(BarPosition::Any, BarMetrics::Default);
    for (auto position : {BarPosition::TopAttached, BarPosition::Top, BarPosition::Bottom}) {
        if (!image) {
            image = backgroundImageForBarPosition(position, BarMetrics::Default);
        }
    }
    if (gfx::Context* context = gfx::currentContext(); context && image) {
        image->drawInRect(*context, bounds(), tintColor());
    }
}

void Bar::setBarTintColor(std::optional<gfx::Color> c) {
    if (!appearanceShouldSet("barTintColor")) {
        return;
    }
    barTintColor_ = c;
    // Clearing the tint brings back the colour of the current style, which is why the style is
    // kept even while a tint hides it.
    setBackgroundColor(
        c ? *c
          : (barStyle_ == BarStyle::Black ? gfx::Color::colorWithWhite(0.1, 1) : gfx::Color::colorWithWhite(0.97, 1)));
}

void Bar::setBarStyle(BarStyle s) {
    if (!appearanceShouldSet("barStyle")) {
        return;
    }
    barStyle_ = s;
    // An explicit tint outranks the style; the new style then shows only once the tint is cleared.
    if (!barTintColor_) {
        setBackgroundColor(s == BarStyle::Black ? gfx::Color::colorWithWhite(0.1, 1)
                                                : gfx::Color::colorWithWhite(0.97, 1));
    }
}

void Bar::setTranslucent(bool t) {
    if (appearanceShouldSet("translucent")) {
        translucent_ = t;
    }
}

ImagePtr Bar::backgroundImageForBarPosition(BarPosition position, BarMetrics metrics) const {
    // Looks up exactly this pair without falling back to another position; drawRect() does the
    // falling back. Using find() keeps the lookup from adding an entry.
    auto it = backgrounds_.find({int(position), int(metrics)});
    return it == backgrounds_.end() ? nullptr : it->second;
}

void Bar::setBackgroundImage(ImagePtr image, BarPosition position, BarMetrics metrics) {
    if (!appearanceShouldSet("backgroundImage")) {
        return;
    }
    backgrounds_[{int(position), int(metrics)}] = std::move(image);
    setNeedsDisplay();
}

void Bar::setShadowImage(ImagePtr image) {
    if (appearanceShouldSet("shadowImage")) {
        shadowImage_ = std::move(image);
        setNeedsLayout();
    }
}

void Bar::didMoveToWindow() {
    // Runs on each move into a window; leaving one also calls this method, with no window, and
    // applies nothing.
    if (window()) {
        Appearance::apply(*this);
    }
}

// Going left from x = 312 with widths 40 and 30, the first view takes 272 to 312 and the second
// 234 to 264. The result is 226, because the gap after the last item is already taken off, so the
// caller can use it directly as the edge of the free room.
double Bar::placeItems(const std::vector<BarButtonItemRef>& items, double x, bool rightToLeft, double top) {
    const double gap = 8;
    for (const auto& item : items) {
        ViewRef v = item->makeViewForBar();
        // An item without a view still moves x on by its own width, which is how it leaves a
        // space.
        double w = v ? v->frame().width() : item->width();
        if (v) {
            if (v->superview() != this) {
                addSubview(v);
            }
            // The band is the part of the bar below a prompt. In a 74-point bar with top = 30 it
            // is 44 high, so a view 30 high lands at y = 37, and a taller one is cut to 44.
            const double band = std::max(0.0, bounds().height() - top);
            double h = std::min(v->frame().height(), band);
            double y = top + (band - h) / 2;
            v->setFrame(Rect(rightToLeft ? x - w : x, y, w, h));
        }
        x = rightToLeft ? x - w - gap : x + w + gap;
    }
    return x;
}

// ---- Navigation bar -----------------------------------------------------------------------------------------

NavigationBar::NavigationBar(const Rect& frame) : Bar(frame) {
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setFont(Font::boldSystemFontOfSize(17));
    addSubview(titleLabel_);
    promptLabel_ = std::make_shared<Label>();
    promptLabel_->setTextAlignment(TextAlignment::Center);
    promptLabel_->setFont(Font::systemFontOfSize(13));
    promptLabel_->setHidden(true);
    addSubview(promptLabel_);
    backButton_ = Button::buttonWithType(ButtonType::System);
    backButton_->setHidden(true);
    // The chevron, then the title 6 points after it.
    backButton_->setImage(systemIconImage(SystemIcon::BackChevron), kControlStateNormal);
    backButton_->titleLabel()->setFont(Font::systemFontOfSize(kItemFontSize));
    // The two insets cancel out, so the title moves without getting narrower; the content inset
    // below widens the button by the same 6 points to hold the moved title.
    backButton_->setTitleEdgeInsets(EdgeInsets{0, 6, 0, -6});
    backButton_->setContentEdgeInsets(EdgeInsets{0, 0, 0, 6});
    backButton_->addTarget(
        nullptr,
        [this](Control&, Event*) {
            // With a handler set the bar leaves its own stack alone, and the handler has to bring
            // the items up to date. Without one the bar pops by itself.
            if (onBack_) {
                onBack_();
            } else {
                popNavigationItemAnimated(true);
            }
        },
        kControlEventTouchUpInside);
    addSubview(backButton_);
}

void NavigationBar::setItems(std::vector<NavigationItemRef> items, bool) {
    // Items that leave the bar must stop calling it, so the handlers go before the list is
    // replaced; refresh() puts one on the new top item.
    for (auto& item : items_) {
        item->setChangeHandler(nullptr);
    }
    items_ = std::move(items);
    refresh();
}

void NavigationBar::pushNavigationItem(NavigationItemRef item, bool) {
    // Only the top item reports its changes. A new title for the item underneath therefore reaches
    // the back button at the next layout, not at once.
    if (!items_.empty()) {
        items_.back()->setChangeHandler(nullptr);
    }
    items_.push_back(std::move(item));
    refresh();
}

NavigationItemRef NavigationBar::popNavigationItemAnimated(bool) {
    if (items_.empty()) {
        return nullptr;
    }
    // This copy keeps the item alive after pop_back() so that it can be returned. The last item
    // can be popped too, which leaves the bar with an empty title.
    auto item = items_.back();
    item->setChangeHandler(nullptr);
    items_.pop_back();
    refresh();
    return item;
}

void NavigationBar::setTitleTextAttributes(std::optional<TextAttributes> a) {
    if (!appearanceShouldSet("titleTextAttributes")) {
        return;
    }
    titleTextAttributes_ = std::move(a);
    refresh();
}

Size NavigationBar::sizeThatFits(Size size) const {
    auto top = topItem();
    // An empty prompt counts as none. The test must match the one in layoutSubviews(), or the
    // height and the layout would disagree: 44 points without a prompt, 74 with one.
    const bool prompt = top && top->prompt() && !top->prompt()->empty();
    return {size.width, kHeight + (prompt ? kPromptHeight : 0)};
}

void NavigationBar::refresh() {
    if (auto top = topItem()) {
        // The item can outlive the bar (a screen kept after its navigation controller went): its changes then
        // reach nothing.
        top->setChangeHandler([weak = weak_from_this(), this] {
            // Holding self keeps the bar alive until the refresh is done; the raw pointer is used
            // only after the lock has succeeded.
            if (auto self = weak.lock()) {
                refresh();
            }
        });
    }
    // A prompt shown or gone changes the bar's height: whoever lays the bar out does so again.
    if (superview() && sizeThatFits(bounds().size).height != bounds().height()) {
        superview()->setNeedsLayout();
    }
    setNeedsLayout();
    // Laying out at once means the labels and the back button are up to date when the setter that
    // led here returns.
    layoutIfNeeded();
}

void NavigationBar::layoutSubviews() {
    layoutShadow(true);
    // The views shown stay where they are (taking a view out and back in would call for another layout); those
    // no longer shown leave at the end.
    std::vector<ViewRef> shown;
    auto top = topItem();
    auto back = backItem();
    double left = 8, right = bounds().width() - 8;
    // The prompt's line above; the items and the title in the 44 points below it.
    const bool prompt = top && top->prompt() && !top->prompt()->empty();
    // Measured from the bottom edge, so it follows the bar's real height. Right after a prompt is
    // set the bar may still be 44 high: this is then 0 and the prompt gets no height until the
    // superview makes the bar 74 high.
    const double itemsTop = prompt ? std::max(0.0, bounds().height() - kHeight) : 0;
    promptLabel_->setHidden(!prompt);
    if (prompt) {
        // The prompt takes only its colour from the title attributes, and is black when they give
        // none.
        const gfx::Color colour = titleTextAttributes_ && titleTextAttributes_->foregroundColor
                                      ? *titleTextAttributes_->foregroundColor
                                      : gfx::Color::colorWithWhite(0, 1);
        promptLabel_->setTextColor(colour);
        promptLabel_->setText(*top->prompt());
        promptLabel_->setFrame(Rect(8, 0, std::max(0.0, bounds().width() - 16), std::min(kPromptHeight, itemsTop)));
    }
    // Needs a second item to go back to. The top item's own left items take the button's place
    // unless it asks for both.
    bool showBack = top && back && !top->hidesBackButton() &&
                    (top->leftBarButtonItems().empty() || top->leftItemsSupplementBackButton());
    backButton_->setHidden(!showBack);
    if (showBack) {
        // The back item's title comes first, then the title of the screen underneath, then "Back".
        std::string title = back->backBarButtonItem() && back->backBarButtonItem()->title()
                                ? *back->backBarButtonItem()->title()
                                : back->title().value_or("Back");
        backButton_->setTitle(title, kControlStateNormal);
        Size fit = backButton_->sizeThatFits(Size{bounds().width() / 3, kHeight});
        backButton_->setFrame(Rect(left, itemsTop, fit.width, kHeight));
        left += fit.width + 8;
    }
    if (top) {
        std::vector<BarButtonItemRef> leftItems = top->leftBarButtonItems();
        // From here left and right are the inner edges of the room that the items leave; the title
        // is fitted between them.
        left = placeItems(leftItems, left, false, itemsTop);
        right = placeItems(top->rightBarButtonItems(), right, true, itemsTop);
        for (auto* list : {&top->leftBarButtonItems(), &top->rightBarButtonItems()}) {
            for (auto& item : *list) {
                if (auto v = item->view()) {
                    shown.push_back(v);
                }
            }
        }
    }
    // The title (or title view) centred in the bar, within the room the items leave.
    double half = std::max(0.0, std::min(bounds().width() / 2 - left, right - bounds().width() / 2));
    // The narrower side sets both halves, so the title stays centred. In a 320-point bar with left
    // = 100 and right = 264 the sides offer 60 and 104, so the title runs from 100 to 220. Items
    // that reach past the middle leave it no width.
    Rect titleRect(bounds().width() / 2 - half, itemsTop, 2 * half, kHeight);
    if (top && top->titleView()) {
        titleLabel_->setHidden(true);
        auto tv = top->titleView();
        if (tv->superview() != this) {
            addSubview(tv);
        }
        Size s = tv->frame().size;
        // A title view keeps its own size around the middle of the bar; the room worked out above
        // limits only the label.
        tv->setFrame(Rect(bounds().width() / 2 - s.width / 2, itemsTop + (kHeight - s.height) / 2, s.width, s.height));
        shown.push_back(tv);
    } else {
        titleLabel_->setHidden(false);
        std::string title = top ? top->title().value_or("") : "";
        if (titleTextAttributes_) {
            titleLabel_->setAttributedText(AttributedString(title, *titleTextAttributes_));
        } else {
            titleLabel_->setText(title);
        }
        titleLabel_->setFrame(titleRect);
    }
    // Only the views of items and the title view are tracked here. The bar's own labels and back
    // button stay subviews and are hidden instead.
    keepOnly(itemViews_, std::move(shown));
}

// ---- Toolbar ------------------------------------------------------------------------------------------------

Toolbar::Toolbar(const Rect& frame) : Bar(frame) {}

void Toolbar::setItems(std::vector<BarButtonItemRef> items, bool) {
    items_ = std::move(items);
    setNeedsLayout();
    layoutIfNeeded();
}

void Toolbar::layoutSubviews() {
    layoutShadow(false);
    std::vector<ViewRef> shown;
    // Natural widths first; flexible spaces share what is left.
    const double margin = 16, gap = 8;
    double used = 2 * margin;
    int flexible = 0;
    std::vector<ViewRef> views;
    for (auto& item : items_) {
        ViewRef v = item->makeViewForBar();
        // Null views are stored too, so that the indexes match items_ in the second pass.
        views.push_back(v);
        if (item->systemItem() == BarButtonSystemItem::FlexibleSpace) {
            ++flexible;
            continue;
        }
        used += (v ? v->frame().width() : item->width());
    }
    // Flexible spaces count as items here, so there is a gap on both sides of them.
    if (items_.size() > 1) {
        used += gap * double(items_.size() - 1);
    }
    // In a 320-point bar with widths 40 and 60 around one flexible space, 32 + 100 + 16 = 148 is
    // used and the space gets 172. The last item then ends at 304, right at the margin. When the
    // items need more than the bar has, the share is 0 and the row runs past the right edge.
    double share = flexible > 0 ? std::max(0.0, bounds().width() - used) / flexible : 0;
    double x = margin;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        auto& item = items_[i];
        ViewRef v = views[i];
        double w = item->systemItem() == BarButtonSystemItem::FlexibleSpace ? share
                   : v                                                      ? v->frame().width()
                                                                            : item->width();
        if (v) {
            if (v->superview() != this) {
                addSubview(v);
            }
            double h = std::min(v->frame().height(), bounds().height());
            v->setFrame(Rect(x, (bounds().height() - h) / 2, w, h));
            shown.push_back(v);
        }
        x += w + gap;
    }
    keepOnly(itemViews_, std::move(shown));
}

} // namespace ui
