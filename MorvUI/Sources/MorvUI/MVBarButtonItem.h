// MVBarButtonItem: a bar item with a text title whose look the kit draws itself. Its custom view, a
// ZVBarButtonCustomView, holds a system button for the title and, behind it, a background view that in the bordered
// style is a thin rounded frame in the tint colour fitted around the title. The item keeps its title and
// accessibility texts in step with the button. Items and views are shared objects; main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "UI/BarButtonItem.h"
#include "UI/Button.h"
#include "UI/View.h"

class ZVBarButtonCustomView : public ui::View {
public:
    explicit ZVBarButtonCustomView(long style);

    long style() const { return style_; }
    const ui::ViewRef& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<ui::Button>& button() const { return button_; }
    // How far the frame reaches above (top) and below (bottom) the title; left and right are not used.
    const ui::EdgeInsets& backgroundInsets() const { return backgroundInsets_; }
    void setBackgroundInsets(const ui::EdgeInsets& insets) { backgroundInsets_ = insets; }

    // The button's fitting width, at least 38 points; always 44 points high.
    ui::Size sizeThatFits(ui::Size size) const override;
    void tintColorDidChange() override;
    void layoutSubviews() override;

private:
    long style_;
    ui::ViewRef backgroundView_;
    std::shared_ptr<ui::Button> button_;
    ui::EdgeInsets backgroundInsets_;
};

class MVBarButtonItem : public ui::BarButtonItem {
public:
    // The button sends `action` (with this item) on touch-up-inside.
    MVBarButtonItem(std::optional<std::string> title, long style, ui::BarButtonItemAction action = nullptr);
    // The item needs a title and style: made any other way it raises "Invalid initializer".
    MVBarButtonItem();

    const ui::EdgeInsets& titleEdgeInsets() const { return titleEdgeInsets_; }
    void setTitleEdgeInsets(const ui::EdgeInsets& insets);
    const ui::EdgeInsets& borderInsets() const { return borderInsets_; }
    void setBorderInsets(const ui::EdgeInsets& insets);
    const std::shared_ptr<ZVBarButtonCustomView>& contentView() const { return contentView_; }

    void setTitle(std::optional<std::string> title) override;
    void setAccessibilityLabel(std::string label) override;
    void setAccessibilityHint(std::string hint) override;

private:
    void refit();

    std::shared_ptr<ZVBarButtonCustomView> contentView_;
    ui::EdgeInsets titleEdgeInsets_, borderInsets_;
    bool titleSet_ = false;
};
