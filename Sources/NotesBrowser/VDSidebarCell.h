// The sidebar's row and table. VDSidebarCell is a swipe row whose content holds, from the leading edge, a 50-point
// button (a store icon or a tag's colour mark, with an optional overlay such as the read-only mark), the row's name
// in a text field that becomes editable for renaming, a small sync dot just after the name, and at the trailing
// edge a white checkmark or a red detail button. It draws its own hairline separators, which depend on its place
// in the section and on whether it or the row below is selected. VDSidebarTableView keeps the one row being
// renamed, commits the rename and passes the cells' button taps to its delegate.
//
// Owned by their table (cells are reused). Main queue only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/ObservationToken.h"
#include "UI/DynamicAnimator.h"
#include "UI/Image.h"
#include "UI/TextField.h"
#include "VDSwipeTableView.h"

class VDSidebarTableView;

// What the sidebar table tells its delegate, beside the swipe buttons.
class VDSidebarTableViewDelegate : public VDSwipeTableViewDelegate {
public:
    virtual void tableViewDidEndEditingText(VDSidebarTableView&, const std::string& /*text*/, const ui::IndexPath&) {}
    virtual void tableViewLeftAccessoryButtonTappedForRowWithIndexPath(VDSidebarTableView&,
                                                                       const std::optional<ui::IndexPath>&) {}
    virtual void tableViewDetailButtonTappedForRowWithIndexPath(VDSidebarTableView&,
                                                                const std::optional<ui::IndexPath>&) {}
};

class VDSidebarCell : public VDSwipeTableViewCell, public ui::TextFieldDelegate {
public:
    explicit VDSidebarCell(ui::TableViewCellStyle style = ui::TableViewCellStyle::Default,
                           std::optional<std::string> reuseIdentifier = std::nullopt);
    ~VDSidebarCell() override;

    // 0 first row, 1 middle row, 2 last row of a section of several.
    std::int64_t cellPosition() const { return cellPosition_; }
    void setCellPosition(std::int64_t position);
    bool separatorHidden() const { return separatorHidden_; }
    void setSeparatorHidden(bool hidden);
    bool hidesSeparatorWhenSelected() const { return hidesSeparatorWhenSelected_; }
    void setHidesSeparatorWhenSelected(bool hides);
    bool showsCheckmark() const { return showsCheckmark_; }
    void setShowsCheckmark(bool shows);
    bool detailButtonVisible() const { return detailButtonVisible_; }
    void setDetailButtonVisible(bool visible);
    bool indicatorVisible() const { return indicatorVisible_; }
    void setIndicatorVisible(bool visible);
    // 0 steady red, 1 pulsing green, 2 steady green.
    std::int64_t indicatorStyle() const { return indicatorStyle_; }
    void setIndicatorStyle(std::int64_t style, bool animated = false);
    bool textEditing() const { return textEditing_; }
    void setTextEditing(bool editing);
    // The content rides on a spring anchored at the middle of the row; a push (magnitude over 300, to the right)
    // makes it jump and swing back to rest. Off by default.
    bool dynamicsEnabled() const { return animator_ != nullptr; }
    void setDynamicsEnabled(bool enabled);
    double springPushMagnitude() const { return springPushMagnitude_; }
    void setSpringPushMagnitude(double magnitude);
    const ui::ImagePtr& swipeLeftButtonOverlayImage() const { return overlayImage_; }
    void setSwipeLeftButtonOverlayImage(ui::ImagePtr image);
    ui::Point swipeLeftButtonOverlayImageOffset() const { return overlayOffset_; }
    void setSwipeLeftButtonOverlayImageOffset(ui::Point offset);

    const std::shared_ptr<ui::Button>& swipeLeftButton() const { return leftButton_; }
    const std::shared_ptr<ui::TextField>& swipeTextField() const { return textField_; }
    const std::shared_ptr<ui::ImageView>& checkmarkView() const { return checkmarkView_; }
    const std::shared_ptr<ui::Button>& detailButton() const { return detailButton_; }
    const ui::ViewRef& indicatorView() const { return indicatorView_; }
    const ui::ViewRef& topSeparatorView() const { return topSeparator_; }
    const ui::ViewRef& bottomSeparatorView() const { return bottomSeparator_; }
    VDSidebarTableView* sidebarTableView() const;

    bool canSwipe() const override { return !textEditing_; }
    void setChecked(bool checked) override;
    void setSelected(bool selected, bool animated = false) override;
    void setHighlighted(bool highlighted, bool animated = false) override;
    void prepareForReuse() override;
    void willMoveToSuperview(ui::View* superview) override;
    void didMoveToSuperview() override;
    void layoutSubviews() override;

    void textFieldDidBeginEditing(ui::TextField&) override;
    bool textFieldShouldReturn(ui::TextField&) override;
    void textFieldDidEndEditing(ui::TextField&) override;

    // Restyles the separators of this row (and of the row above, whose bottom line depends on this one).
    void updateSeparatorStyle();
    void selectionOrHighlightingDidChange();

private:
    void updateIndicatorStyleAnimated(bool animated);
    void ensureObservers();
    void setUpDynamicItems();
    void cleanUpDynamicItems();

    std::shared_ptr<ui::Button> leftButton_, detailButton_;
    std::shared_ptr<ui::ImageView> overlayImageView_, checkmarkView_;
    std::shared_ptr<ui::TextField> textField_;
    ui::ViewRef indicatorView_, topSeparator_, bottomSeparator_;
    ui::ImagePtr overlayImage_;
    ui::Point overlayOffset_;
    std::unique_ptr<fnd::ObservationToken> textObserver_, textChangeObserver_;
    std::unique_ptr<ui::DynamicAnimator> animator_;
    std::shared_ptr<ui::AttachmentBehavior> attachmentBehavior_;
    std::shared_ptr<ui::PushBehavior> pushBehavior_;
    double springPushMagnitude_ = 0;
    std::int64_t cellPosition_ = 0, indicatorStyle_ = -1;
    bool separatorHidden_ = false, hidesSeparatorWhenSelected_ = true, showsCheckmark_ = false;
    bool detailButtonVisible_ = false, indicatorVisible_ = false, textEditing_ = false;
};

class VDSidebarTableView : public VDSwipeTableView {
public:
    using VDSwipeTableView::VDSwipeTableView;

    const std::optional<ui::IndexPath>& indexPathForTextEditingRow() const { return editingRow_; }
    ui::TextField* editingTextField() const { return editingTextField_.lock().get(); }

    // Starts renaming a row (a rename in progress elsewhere is committed first).
    void editTextForRowAtIndexPath(const ui::IndexPath& path);
    // Ends the rename and reports the text as typed.
    void commitTextEditing();
    void editingTextDidChange();
    void scrollToEditedTextIfNotVisible();
    // Both drop a rename in progress without reporting it.
    void notifyLeftAccessoryButtonActionForCell(VDSidebarCell& cell);
    void notifyDetailButtonActionForCell(VDSidebarCell& cell);

private:
    std::shared_ptr<VDSidebarTableViewDelegate> sidebarDelegate() const;

    std::optional<ui::IndexPath> editingRow_;
    std::weak_ptr<ui::TextField> editingTextField_;
};
