// MVBoundsScrollView: a scroll view with one content view that always fills its bounds less its content insets, so
// that the insets move the content without making it scroll.
// VDActivityView: a bounds scroll view showing a spinner with an optional text beside it, the pair centred in the
// content view; shown over a screen's content while it works. Its owner starts the spinner. Main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "UI/ActivityIndicatorView.h"
#include "UI/Label.h"
#include "UI/ScrollView.h"

class MVBoundsScrollView : public ui::ScrollView {
public:
    explicit MVBoundsScrollView(const ui::Rect& frame = ui::Rect());

    const ui::ViewRef& contentView() const { return contentView_; }
    // A different view replaces the old one (which leaves its superview) and is sized and added.
    void setContentView(ui::ViewRef view);
    void setFrame(const ui::Rect& frame) override;
    void setContentInset(const ui::EdgeInsets& insets);
    // Content size and content view frame: the bounds less the insets, never negative.
    void adjustContentSize();

private:
    ui::ViewRef contentView_;
};

class VDActivityView : public MVBoundsScrollView {
public:
    explicit VDActivityView(ui::ActivityIndicatorViewStyle style);
    // Only the style initialiser makes an activity view: this one raises "Invalid initializer".
    explicit VDActivityView(const ui::Rect& frame);

    const std::shared_ptr<ui::ActivityIndicatorView>& indicatorView() const { return indicatorView_; }
    const std::shared_ptr<ui::Label>& textLabel() const { return textLabel_; }
    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text);

    void layoutSubviews() override;
    // Centres the spinner, and the text beside it when there is one.
    void updateContentViewLayout();

private:
    std::shared_ptr<ui::ActivityIndicatorView> indicatorView_;
    std::shared_ptr<ui::Label> textLabel_;
    std::optional<std::string> text_;
};
