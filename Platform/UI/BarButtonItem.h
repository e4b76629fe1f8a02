// BarButtonItem: an item of a navigation bar or toolbar: a title, an image, a system item (drawn as its icon, or
// as its word for done, cancel, edit, save, undo and redo; the fixed and flexible spaces) or a custom view, with a
// style (done: a heavier title), a width, an enabled flag, a tint and an action sent when it is tapped. The bar that
// shows an item makes the view that displays it (a system button, or the custom view) and the item knows that view
// without owning it. Items are shared objects; main queue only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "UI/AttributedString.h"
#include "UI/Button.h"
#include "UI/Image.h"

namespace ui {

class BarButtonItem;

enum class BarButtonItemStyle { Plain = 0, Bordered = 1, Done = 2 };
enum class BarButtonSystemItem {
    Done = 0,
    Cancel = 1,
    Edit = 2,
    Save = 3,
    Add = 4,
    FlexibleSpace = 5,
    FixedSpace = 6,
    Compose = 7,
    Reply = 8,
    Action = 9,
    Organize = 10,
    Bookmarks = 11,
    Search = 12,
    Refresh = 13,
    Stop = 14,
    Camera = 15,
    Trash = 16,
    Play = 17,
    Pause = 18,
    Rewind = 19,
    FastForward = 20,
    Undo = 21,
    Redo = 22,
};

// The action of an item: called with the item that was tapped.
using BarButtonItemAction = std::function<void(BarButtonItem& sender)>;

class BarButtonItem : public fnd::Object {
public:
    BarButtonItem() = default;
    BarButtonItem(std::optional<std::string> title, BarButtonItemStyle style, BarButtonItemAction action = nullptr);
    BarButtonItem(ImagePtr image, BarButtonItemStyle style, BarButtonItemAction action = nullptr);
    BarButtonItem(BarButtonSystemItem systemItem, BarButtonItemAction action = nullptr);
    explicit BarButtonItem(ViewRef customView);

    template <typename T = BarButtonItem, typename... Args> static std::shared_ptr<T> make(Args&&... args) {
        return std::make_shared<T>(std::forward<Args>(args)...);
    }

    const std::optional<std::string>& title() const { return title_; }
    virtual void setTitle(std::optional<std::string> title);
    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr image);
    BarButtonItemStyle style() const { return style_; }
    void setStyle(BarButtonItemStyle s);
    std::optional<BarButtonSystemItem> systemItem() const { return systemItem_; }
    bool isSpace() const {
        return systemItem_ == BarButtonSystemItem::FlexibleSpace || systemItem_ == BarButtonSystemItem::FixedSpace;
    }
    // The width of a fixed space (or of the item; 0: its natural width).
    double width() const { return width_; }
    void setWidth(double w) { width_ = w; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);
    const std::optional<gfx::Color>& tintColor() const { return tintColor_; }
    void setTintColor(std::optional<gfx::Color> c);
    long tag() const { return tag_; }
    void setTag(long t) { tag_ = t; }
    const EdgeInsets& imageInsets() const { return imageInsets_; }
    void setImageInsets(const EdgeInsets& i) { imageInsets_ = i; }

    const ViewRef& customView() const { return customView_; }
    void setCustomView(ViewRef v) { customView_ = std::move(v); }

    // The action and the object it is meant for (held weakly; an action whose target has gone is not sent).
    const BarButtonItemAction& action() const { return action_; }
    void setAction(BarButtonItemAction a) { action_ = std::move(a); }
    void setTarget(const std::shared_ptr<void>& target) {
        target_ = target;
        hasTarget_ = target != nullptr;
    }
    // Sends the action as a tap does.
    void sendAction();

    // Per-state title text attributes for the views that show the title.
    std::optional<TextAttributes> titleTextAttributesForState(std::uint32_t state) const;
    void setTitleTextAttributes(std::optional<TextAttributes> attributes, std::uint32_t state);
    // How far the title is moved from its place in the item's button (horizontal, vertical; points), without
    // changing the button's size.
    const Offset& titlePositionAdjustment() const { return titlePositionAdjustment_; }
    void setTitlePositionAdjustment(const Offset& offset);

    // Accessibility, passed to the displaying view.
    const std::string& accessibilityLabel() const { return accessibilityLabel_; }
    virtual void setAccessibilityLabel(std::string s) { accessibilityLabel_ = std::move(s); }
    const std::string& accessibilityHint() const { return accessibilityHint_; }
    virtual void setAccessibilityHint(std::string s) { accessibilityHint_ = std::move(s); }
    // Given to the button the bar shows for the item, so that tests find it.
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string s) { accessibilityIdentifier_ = std::move(s); }

    // The view that displays the item in a bar: the custom view or a button the bar made; null while the item is
    // in no bar.
    ViewRef view() const { return view_.lock(); }
    // Used by bars: the view to show the item with (made on first call for items without a custom view).
    ViewRef makeViewForBar();

private:
    void updateButton();

    std::optional<std::string> title_;
    ImagePtr image_;
    BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
    std::optional<BarButtonSystemItem> systemItem_;
    double width_ = 0;
    bool enabled_ = true;
    std::optional<gfx::Color> tintColor_;
    long tag_ = 0;
    EdgeInsets imageInsets_;
    ViewRef customView_;
    std::shared_ptr<Button> button_;
    std::weak_ptr<View> view_;
    BarButtonItemAction action_;
    std::weak_ptr<void> target_;
    bool hasTarget_ = false;
    std::map<std::uint32_t, TextAttributes> titleAttributes_;
    Offset titlePositionAdjustment_;
    std::string accessibilityLabel_, accessibilityHint_, accessibilityIdentifier_;
};
using BarButtonItemRef = std::shared_ptr<BarButtonItem>;

} // namespace ui
