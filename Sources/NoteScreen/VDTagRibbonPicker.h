// VDTagRibbonPicker: a one-row strip of a note's tags under the page, each a tinted capsule; a tap on a tag asks
// the delegate whether it may be selected and then tells it. With no tags it shows its placeholder ("add tag"),
// which acts as index 0. This is the plain form of the ribbon: no scrolling animation or capsule artwork yet, but
// the delegate interface the screens that use it rely on.
//
// Ownership: std::shared_ptr (ui::View::make); the delegate is held weakly. Main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Graphics/Color.h"
#include "UI/Button.h"
#include "UI/Label.h"
#include "UI/View.h"

class VDTagRibbonPicker;

class VDTagRibbonPickerDelegate {
public:
    virtual ~VDTagRibbonPickerDelegate() = default;
    virtual std::vector<std::string> tagsForTagRibbonPicker(VDTagRibbonPicker&) = 0;
    virtual std::optional<gfx::Color> tagRibbonPickerBackgroundColorForTagAtIndex(VDTagRibbonPicker&, std::size_t) {
        return std::nullopt;
    }
    virtual bool tagRibbonPickerShouldSelectTagAtIndex(VDTagRibbonPicker&, std::size_t) { return true; }
    virtual void tagRibbonPickerDidSelectTagAtIndex(VDTagRibbonPicker&, std::size_t) {}
};

class VDTagRibbonPicker : public ui::View {
public:
    static constexpr double kHeight = 44.0;

    explicit VDTagRibbonPicker(const ui::Rect& frame = ui::Rect());

    void setTagRibbonPickerDelegate(std::weak_ptr<VDTagRibbonPickerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);
    const ui::EdgeInsets& contentInsets() const { return contentInsets_; }
    void setContentInsets(const ui::EdgeInsets& insets);

    // The tags shown, as the delegate gave them at the last reload.
    const std::vector<std::string>& tags() const { return tags_; }
    // Asks the delegate again for the tags (and their colours).
    void reloadTagsAnimated(bool animated);
    // Asks only for the colours of the tags shown.
    void reloadVisibleTags();
    // The capsules, in order (the placeholder's alone when there are no tags).
    const std::vector<std::shared_ptr<ui::Button>>& tagButtons() const { return buttons_; }
    // A tap on the capsule at `index`: selected when the delegate allows; true when it was.
    bool selectTagAtIndex(std::size_t index);

    ui::Size intrinsicContentSize() const override { return {ui::View::kNoIntrinsicMetric, kHeight}; }
    void layoutSubviews() override;

private:
    void rebuild();

    std::weak_ptr<VDTagRibbonPickerDelegate> delegate_;
    std::string placeholder_;
    ui::EdgeInsets contentInsets_;
    std::vector<std::string> tags_;
    std::vector<std::shared_ptr<ui::Button>> buttons_;
};
