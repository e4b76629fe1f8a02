// Navigation items and bars. A navigation item carries what a bar shows for one controller: title or title view,
// left and right items, a back item and prompt. A navigation bar shows a stack of items (the top one's title in
// the middle, its items at the sides, a back button for the item below); a toolbar shows a row of items with
// fixed and flexible spaces. Both bars are 44 points high, have a bar tint (background), a tint for their items,
// title attributes, background and shadow images, and take appearance values. Items are shared objects; bars are
// views. A hairline one pixel thick edges each bar on the side that faces the content (under a navigation bar,
// over a toolbar) unless a shadow image takes its place; the back button shows a chevron before its title. Main
// queue only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/Appearance.h"
#include "UI/BarButtonItem.h"
#include "UI/Label.h"

namespace ui {

enum class BarStyle { Default = 0, Black = 1 };
enum class BarPosition { Any = 0, Bottom = 1, Top = 2, TopAttached = 3 };
enum class BarMetrics { Default = 0, Compact = 1 };

class NavigationItem : public fnd::Object {
public:
    NavigationItem() = default;
    explicit NavigationItem(std::optional<std::string> title) : title_(std::move(title)) {}

    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> t);
    const ViewRef& titleView() const { return titleView_; }
    void setTitleView(ViewRef v);
    const std::optional<std::string>& prompt() const { return prompt_; }
    // A line of text that the bar shows above the title, making itself taller (an empty text shows none).
    void setPrompt(std::optional<std::string> p);

    BarButtonItemRef leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front(); }
    void setLeftBarButtonItem(BarButtonItemRef item, bool animated = false);
    const std::vector<BarButtonItemRef>& leftBarButtonItems() const { return left_; }
    void setLeftBarButtonItems(std::vector<BarButtonItemRef> items, bool animated = false);
    BarButtonItemRef rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
    void setRightBarButtonItem(BarButtonItemRef item, bool animated = false);
    // The first item is the outermost (rightmost).
    const std::vector<BarButtonItemRef>& rightBarButtonItems() const { return right_; }
    void setRightBarButtonItems(std::vector<BarButtonItemRef> items, bool animated = false);
    // The item that the bar shows to go back to this item's controller (null: a back button titled like it).
    const BarButtonItemRef& backBarButtonItem() const { return back_; }
    void setBackBarButtonItem(BarButtonItemRef item) { back_ = std::move(item); }
    bool hidesBackButton() const { return hidesBackButton_; }
    void setHidesBackButton(bool h, bool animated = false);
    bool leftItemsSupplementBackButton() const { return supplementBack_; }
    void setLeftItemsSupplementBackButton(bool s) { supplementBack_ = s; }

    // Called when anything shown changed (the bar showing the item relays itself out).
    void setChangeHandler(std::function<void()> h) { onChange_ = std::move(h); }

private:
    void changed() {
        if (onChange_) {
            onChange_();
        }
    }
    std::optional<std::string> title_, prompt_;
    ViewRef titleView_;
    std::vector<BarButtonItemRef> left_, right_;
    BarButtonItemRef back_;
    bool hidesBackButton_ = false, supplementBack_ = false;
    std::function<void()> onChange_;
};
using NavigationItemRef = std::shared_ptr<NavigationItem>;

// What the bars share: tint of the bar, style, translucency, background and shadow images.
class Bar : public View, public AppearanceTarget {
public:
    static constexpr double kHeight = 44;
    explicit Bar(const Rect& frame);

    const std::optional<gfx::Color>& barTintColor() const { return barTintColor_; }
    void setBarTintColor(std::optional<gfx::Color> c);
    BarStyle barStyle() const { return barStyle_; }
    void setBarStyle(BarStyle s);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool t);
    ImagePtr backgroundImageForBarPosition(BarPosition position, BarMetrics metrics) const;
    void setBackgroundImage(ImagePtr image, BarPosition position, BarMetrics metrics);
    const ImagePtr& shadowImage() const { return shadowImage_; }
    void setShadowImage(ImagePtr image);

    Size sizeThatFits(Size size) const override { return {size.width, kHeight}; }
    void didMoveToWindow() override;
    void drawRect(const Rect& rect) override;

    // The hairline (or shadow image) along the edge that faces the content, outside the bar's bounds.
    const ViewRef& shadowView() const { return shadowView_; }

    // Lays the item views out: returns the x after the last item, placing them from `x` to the right (or to the
    // left when `rightToLeft`), 8 points apart.
    double placeItems(const std::vector<BarButtonItemRef>& items, double x, bool rightToLeft, double top = 0);

protected:
    // Places the hairline just below the bar (`below`) or just above it.
    void layoutShadow(bool below);
    // Takes the views of `views` that are not in `shown` out of the bar; `views` becomes `shown`.
    void keepOnly(std::vector<ViewRef>& views, std::vector<ViewRef> shown);

private:
    ViewRef shadowView_;
    std::optional<gfx::Color> barTintColor_;
    BarStyle barStyle_ = BarStyle::Default;
    bool translucent_ = true;
    std::map<std::pair<int, int>, ImagePtr> backgrounds_;
    ImagePtr shadowImage_;
};

class NavigationBar : public Bar {
public:
    // The room a prompt takes above the items.
    static constexpr double kPromptHeight = 30;
    explicit NavigationBar(const Rect& frame = Rect(0, 0, 320, kHeight));

    // kHeight, plus kPromptHeight while the top item has a prompt.
    Size sizeThatFits(Size size) const override;

    const std::vector<NavigationItemRef>& items() const { return items_; }
    void setItems(std::vector<NavigationItemRef> items, bool animated = false);
    void pushNavigationItem(NavigationItemRef item, bool animated = false);
    NavigationItemRef popNavigationItemAnimated(bool animated = false);
    NavigationItemRef topItem() const { return items_.empty() ? nullptr : items_.back(); }
    NavigationItemRef backItem() const { return items_.size() < 2 ? nullptr : items_[items_.size() - 2]; }

    const std::optional<TextAttributes>& titleTextAttributes() const { return titleTextAttributes_; }
    void setTitleTextAttributes(std::optional<TextAttributes> a);
    bool prefersLargeTitles() const { return false; }

    // The views shown for the top item.
    const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<Label>& promptLabel() const { return promptLabel_; }
    const std::shared_ptr<Button>& backButton() const { return backButton_; }
    // Called when the back button is tapped (the navigation controller pops).
    void setBackHandler(std::function<void()> h) { onBack_ = std::move(h); }

    void layoutSubviews() override;

private:
    void refresh();

    std::vector<NavigationItemRef> items_;
    std::optional<TextAttributes> titleTextAttributes_;
    std::shared_ptr<Label> titleLabel_, promptLabel_;
    std::shared_ptr<Button> backButton_;
    std::vector<ViewRef> itemViews_;
    std::function<void()> onBack_;
};

class Toolbar : public Bar {
public:
    explicit Toolbar(const Rect& frame = Rect(0, 0, 320, kHeight));

    const std::vector<BarButtonItemRef>& items() const { return items_; }
    void setItems(std::vector<BarButtonItemRef> items, bool animated = false);
    void layoutSubviews() override;

private:
    std::vector<BarButtonItemRef> items_;
    std::vector<ViewRef> itemViews_;
};

} // namespace ui
