// MVExpandableSegmentedControl: a segmented control that is normally closed, showing a glyph and only the
// selected segment's title inside a thin framed background. A tap opens it: the other segments slide out of the
// selected one, side by side, each with a one-point separator at its left edge; a tap on a segment (or the
// glyph, which stands for the first) selects it, closes the control and sends value-changed and then
// touch-up-inside. Code that sets the selection sends nothing. MVExpandableSegment is one segment: a view that
// draws a centred title and, optionally, its separator. Shared like every view; main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/Control.h"
#include "UI/Font.h"
#include "UI/GestureRecognizer.h"
#include "UI/Image.h"

class MVExpandableSegment : public ui::View {
public:
    explicit MVExpandableSegment(const ui::Rect& frame = ui::Rect());

    bool drawSeparator() const { return drawSeparator_; }
    void setDrawSeparator(bool d);
    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title);
    const ui::FontRef& titleFont() const { return titleFont_; }
    void setTitleFont(ui::FontRef font);
    const gfx::Color& titleColor() const { return titleColor_; }
    void setTitleColor(const gfx::Color& color);
    const gfx::Color& separatorColor() const { return separatorColor_; }
    void setSeparatorColor(const gfx::Color& color);

    // The title's width in the title font plus 30, by the height offered.
    ui::Size sizeThatFits(ui::Size size) const override;
    void drawRect(const ui::Rect& rect) override;
    std::vector<DrawnText> drawnTexts() const override;

private:
    bool drawSeparator_ = false;
    std::optional<std::string> title_;
    ui::FontRef titleFont_;
    gfx::Color titleColor_, separatorColor_;
};

using MVExpandableSegmentRef = std::shared_ptr<MVExpandableSegment>;
// Titles and images are shared arrays: setting the same array object again changes nothing, as callers rely on.
using MVTitleArray = std::shared_ptr<const std::vector<std::string>>;
using MVImageArray = std::shared_ptr<const std::vector<ui::ImagePtr>>;

class MVExpandableSegmentedControl : public ui::Control {
public:
    explicit MVExpandableSegmentedControl(const ui::Rect& frame = ui::Rect());

    bool expanded() const { return expanded_; }
    void setExpanded(bool e) { expanded_ = e; }
    const MVTitleArray& segmentTitles() const { return segmentTitles_; }
    void setSegmentTitles(MVTitleArray titles);
    std::size_t selectedIndex() const { return selectedIndex_; }
    // Stores the index only: no action, and the control shows it at its next layout pass.
    void setSelectedIndex(std::size_t index) { selectedIndex_ = index; }
    const ui::ImagePtr& image() const { return image_; }
    void setImage(ui::ImagePtr image);
    const MVImageArray& images() const { return images_; }
    void setImages(MVImageArray images);
    const ui::FontRef& segmentTitleFont() const { return segmentTitleFont_; }
    void setSegmentTitleFont(ui::FontRef font);
    const gfx::Color& segmentSeparatorColor() const { return segmentSeparatorColor_; }
    void setSegmentSeparatorColor(const gfx::Color& color);
    const ui::ViewRef& backgroundView() const { return backgroundView_; }
    const std::vector<MVExpandableSegmentRef>& segments() const { return segments_; }
    const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
    const gfx::Color& segmentTitleColor() const { return segmentTitleColor_; }
    void setSegmentTitleColor(const gfx::Color& color);
    const ui::EdgeInsets& imageInsets() const { return imageInsets_; }
    void setImageInsets(const ui::EdgeInsets& insets);
    const ui::EdgeInsets& contentInsets() const { return contentInsets_; }
    void setContentInsets(const ui::EdgeInsets& insets);

    // The title at the selected index, or none when the index is past the titles.
    std::optional<std::string> selectedSegmentTitle() const;

    void expandAnimated(bool animated);
    void selectItemWithIndex(std::size_t index, bool animated);
    void closeAnimated(bool animated);

    // While closed the control is one accessibility element (a button whose value is the selected title) framed
    // by the background view in window coordinates; while open the segments are reached one by one.
    bool isAccessibilityElementNow() const { return !expanded_; }
    ui::Rect accessibilityFrame() const;

    void layoutSubviews() override;
    void tintColorDidChange() override;
    bool pointInside(ui::Point point, ui::Event* event) const override;

private:
    void commonInit();
    void singleTapAction(ui::GestureRecognizer& recognizer);
    void updateAccessibility();
    bool hasSelectedSegment() const { return selectedIndex_ < segments_.size(); }

    bool expanded_ = false;
    MVTitleArray segmentTitles_;
    std::size_t selectedIndex_ = 0;
    ui::ImagePtr image_;
    MVImageArray images_;
    ui::FontRef segmentTitleFont_;
    gfx::Color segmentSeparatorColor_;
    ui::ViewRef backgroundView_;
    std::vector<MVExpandableSegmentRef> segments_;
    std::shared_ptr<ui::ImageView> imageView_;
    gfx::Color segmentTitleColor_;
    ui::EdgeInsets imageInsets_, contentInsets_;
    std::shared_ptr<ui::TapGestureRecognizer> tap_;
};
