// VDCanvasStylePicker: the strip the note screen shows while the user chooses how a note's ink is displayed. From
// top to bottom: a hairline, a container that can show the selected style's settings panel, a hairline and a
// horizontally scrolling strip of style cells (thumbnail and name). A tap on a cell selects its style and tells the
// delegate; the owner opens and closes the settings, and while they are open the strip shrinks to the cells' name
// bands. The picker knows styles only through VDCanvasStyle; it never changes one itself.
//
// The heights are kept as values: the strip is 100 points high closed and 37 open, the container 0 closed and the
// panel's height open. The owner sizes the picker by preferredHeight (laid out again inside the opening animation,
// so that the owner's layout follows). Panels are installed as children of the view controller that owns the
// picker (found through the responder chain). Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "UI/CollectionView.h"
#include "UI/CollectionViewLayout.h"
#include "UI/Image.h"
#include "UI/Label.h"
#include "UI/VisualEffectView.h"
#include "VDCanvasStyle.h"
#include "VDCanvasStyleViewController.h"

class VDCanvasStylePicker;

class VDCanvasStylePickerDelegate {
public:
    virtual ~VDCanvasStylePickerDelegate() = default;
    virtual void canvasStylePickerDidSelectCanvasStyle(VDCanvasStylePicker&, const VDCanvasStyleRef&) {}
};

// A flow layout whose items neither fade in nor out when the list changes.
class VDCanvasStylePickerLayout : public ui::CollectionViewFlowLayout {
public:
    ui::CollectionViewLayoutAttributesRef
    initialLayoutAttributesForAppearingItemAtIndexPath(const ui::IndexPath& p) override;
    ui::CollectionViewLayoutAttributesRef
    finalLayoutAttributesForDisappearingItemAtIndexPath(const ui::IndexPath& p) override;
};

// A style's cell: its thumbnail anchored at the top, a 17-point name band along the bottom and a tinted frame while
// selected or highlighted. Without a thumbnail the name shows on grey.
class VDCanvasStyleCell : public ui::CollectionViewCell {
public:
    static double cellWidthToFitCellHeight(double height);
    static double minimizedHeight();

    explicit VDCanvasStyleCell(const ui::Rect& frame = ui::Rect());
    const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ui::ImageView>& selectedView() const { return selectedView_; }
    void setThumbnail(ui::ImagePtr image);

    void prepareForReuse() override;
    void layoutSubviews() override;
    void setSelected(bool selected) override;
    void setHighlighted(bool highlighted) override;

private:
    void updateSelectionLook();
    std::shared_ptr<ui::ImageView> imageView_, selectedView_;
    std::shared_ptr<ui::Label> titleLabel_;
};

class VDCanvasStylePicker : public ui::View,
                            public ui::CollectionViewDataSource,
                            public ui::CollectionViewDelegateFlowLayout {
public:
    static constexpr double kSpringDuration = 0.45, kSpringDamping = 1.0;

    // A new picker; the strip's data source and delegate are the picker itself.
    static std::shared_ptr<VDCanvasStylePicker> picker(const ui::Rect& frame);
    explicit VDCanvasStylePicker(const ui::Rect& frame);

    VDCanvasStylePickerDelegate* delegate() const { return delegate_; }
    void setDelegate(VDCanvasStylePickerDelegate* delegate) { delegate_ = delegate; }

    const std::vector<VDCanvasStyleRef>& canvasStyles() const { return canvasStyles_; }
    // A different list clears the selection and reloads the strip; the same list does nothing.
    void setCanvasStyles(std::vector<VDCanvasStyleRef> styles);
    const VDCanvasStyleRef& selectedCanvasStyle() const { return selectedCanvasStyle_; }
    // Changes neither the strip nor the panel.
    void setSelectedCanvasStyle(VDCanvasStyleRef style) { selectedCanvasStyle_ = std::move(style); }
    // Selects the style, its panel and its cell (the delegate is not told); the selected style again only scrolls
    // its cell into view. A style outside canvasStyles is selected with its panel, but no cell, and a warning.
    void selectCanvasStyle(const VDCanvasStyleRef& style, bool animated, unsigned scrollPosition);

    bool settingsVisible() const { return settingsVisible_; }
    void setSettingsVisible(bool visible) { setSettingsVisible(visible, false, nullptr, nullptr); }
    // Opens or closes the settings; the state changes at once. Animated, the work starts on the main operation
    // queue after the current work and runs a 0.45 s spring (damping 1) with the alongside block inside it. The
    // completion gets whether the change ran to its end; asking for the current state runs only the completion.
    void setSettingsVisible(bool visible, bool animated, std::function<void()> alongside,
                            std::function<void(bool)> completion);

    bool bottomEdgeViewVisible() const { return bottomEdgeViewVisible_; }
    void setBottomEdgeViewVisible(bool visible);
    const std::optional<gfx::Color>& barTintColor() const { return barTintColor_; }
    void setBarTintColor(std::optional<gfx::Color> color);

    static std::uint64_t canvasSizeClassForSize(ui::Size size);
    // The height the picker wants: the hairlines, the container and the strip.
    double preferredHeight() const;
    // The preferred height, for owners that place the picker with constraints.
    ui::Size intrinsicContentSize() const override { return {kNoIntrinsicMetric, preferredHeight()}; }
    double stripHeight() const { return stripHeight_; }
    double containerHeight() const { return containerHeight_; }

    const std::shared_ptr<ui::CollectionView>& collectionView() const { return collectionView_; }
    const ui::ViewRef& settingsContainerView() const { return settingsContainerView_; }
    const ui::ViewRef& settingsSeparatorView() const { return settingsSeparatorView_; }
    const ui::ViewRef& borderSeparatorView() const { return borderSeparatorView_; }
    const std::shared_ptr<ui::VisualEffectView>& bottomEdgeView() const { return bottomEdgeView_; }
    const std::shared_ptr<VDCanvasStyleViewController>& settingsContentViewController() const {
        return settingsContentViewController_;
    }
    const std::shared_ptr<VDCanvasStyleViewController>& settingsContentViewControllerInViewHierarchy() const {
        return installedPanel_;
    }

    void setBounds(const ui::Rect& bounds) override;
    void setFrame(const ui::Rect& frame) override;
    void layoutSubviews() override;

    std::size_t collectionViewNumberOfItemsInSection(ui::CollectionView&, std::size_t) override;
    ui::CollectionViewCellRef collectionViewCellForItemAtIndexPath(ui::CollectionView&, const ui::IndexPath&) override;
    void collectionViewDidSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath&) override;
    std::optional<ui::Size> collectionViewLayoutSizeForItemAtIndexPath(ui::CollectionView&, ui::CollectionViewLayout&,
                                                                       const ui::IndexPath&) override;
    std::optional<ui::EdgeInsets>
    collectionViewLayoutInsetForSectionAtIndex(ui::CollectionView&, ui::CollectionViewLayout&, std::size_t) override;

private:
    void setSettingsContentViewController(std::shared_ptr<VDCanvasStyleViewController> panel);
    void replaceSettingsChildViewController(const std::shared_ptr<VDCanvasStyleViewController>& panel, bool visible);
    void updateContainerHeightForSettingsVisible(bool visible);
    void placeSubviews();
    void boundsDidChange();
    std::optional<std::size_t> indexOfStyle(const VDCanvasStyle* style) const;

    VDCanvasStylePickerDelegate* delegate_ = nullptr;
    std::vector<VDCanvasStyleRef> canvasStyles_;
    VDCanvasStyleRef selectedCanvasStyle_;
    std::optional<gfx::Color> barTintColor_;
    bool settingsVisible_ = false, bottomEdgeViewVisible_ = false;
    std::shared_ptr<ui::VisualEffectView> backgroundView_, bottomEdgeView_;
    std::shared_ptr<VDCanvasStylePickerLayout> layout_;
    std::shared_ptr<ui::CollectionView> collectionView_;
    ui::ViewRef borderSeparatorView_, settingsSeparatorView_, settingsContainerView_;
    std::shared_ptr<VDCanvasStyleViewController> settingsContentViewController_, installedPanel_;
    ui::Size installedPanelSize_;
    double stripHeight_ = 100, containerHeight_ = 0;
    ui::Rect lastViewBounds_;
};
