// VDColorPickerController: a small popup that offers a fixed list of colours as round swatches in a grid of at most
// six columns, inside an arrow popup (VDPopupView) that points at the control that opened it. A tap on a swatch
// picks it and the popup fades out a tenth of a second later; a tap outside closes it without a pick. The
// completion handler runs once, when the popup goes away, with the colour at the selected index (none when there
// is no selection), the index and whether the user picked. Presented modally with a 0.33 s cross-fade of its own
// (VDColorPickerTransitioningDelegate, VDColorPickerAnimator). One presentation per controller. Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "UI/CollectionView.h"
#include "UI/GestureRecognizer.h"
#include "UI/Presentation.h"
#include "UI/ViewController.h"
#include "VDPopupView.h"

// One swatch of the grid: a round colour and a white ring shown while selected or highlighted.
class VDColorPickerCell : public ui::CollectionViewCell {
public:
    explicit VDColorPickerCell(const ui::Rect& frame = ui::Rect());
    const std::optional<gfx::Color>& color() const { return color_; }
    void setColor(std::optional<gfx::Color> color);
    const ui::ViewRef& swatchView() const { return swatchView_; }
    const ui::ViewRef& selectionView() const { return selectionView_; }

    void prepareForReuse() override;
    void layoutSubviews() override;
    void setSelected(bool selected) override;
    void setHighlighted(bool highlighted) override;

private:
    void updateStyle();
    std::optional<gfx::Color> color_;
    ui::ViewRef swatchView_, selectionView_;
};

// The cross-fade: presenting fades the picker's full-size view in, dismissing fades it out, both in 0.33 s.
class VDColorPickerAnimator : public ui::ViewControllerAnimatedTransitioning {
public:
    static constexpr double kDuration = 0.33;
    explicit VDColorPickerAnimator(bool presenting) : presenting_(presenting) {}
    bool presenting() const { return presenting_; }
    double transitionDuration(ui::TransitionContext*) override { return kDuration; }
    void animateTransition(ui::TransitionContext& context) override;

private:
    bool presenting_;
};

class VDColorPickerTransitioningDelegate : public ui::ViewControllerTransitioningDelegate {
public:
    ui::AnimatedTransitioningRef animationControllerForPresentedController(ui::ViewController*, ui::ViewController*,
                                                                           ui::ViewController*) override;
    ui::AnimatedTransitioningRef animationControllerForDismissedController(ui::ViewController*) override;
};

class VDColorPickerController : public ui::ViewController,
                                public ui::CollectionViewDataSource,
                                public ui::CollectionViewDelegate,
                                public ui::GestureRecognizerDelegate {
public:
    static constexpr std::int64_t kNoSelection = std::numeric_limits<std::int64_t>::max();
    static constexpr double kPickDismissDelay = 0.1;
    using CompletionHandler = std::function<void(std::optional<gfx::Color> color, std::int64_t index, bool didPick)>;

    VDColorPickerController();
    ~VDColorPickerController() override;

    const std::vector<gfx::Color>& colors() const { return colors_; }
    // Reloads the grid and clears the selection when the view is loaded.
    void setColors(std::vector<gfx::Color> colors);
    std::int64_t selectedColorIndex() const { return selectedColorIndex_; }
    // An index outside the colours selects nothing.
    void setSelectedColorIndex(std::int64_t index);
    void setTargetRect(const ui::Rect& rect, const ui::ViewRef& view);
    const ui::Rect& targetRect() const { return targetRect_; }
    const ui::EdgeInsets& popupLayoutMargins() const { return popupLayoutMargins_; }
    void setPopupLayoutMargins(const ui::EdgeInsets& margins);
    void setCompletionHandler(CompletionHandler handler) { completionHandler_ = std::move(handler); }
    bool didPickColor() const { return didPickColor_; }

    const std::shared_ptr<VDPopupView>& popupView() const { return popupView_; }
    const std::shared_ptr<ui::CollectionView>& collectionView() const { return collectionView_; }

    // REQUIRES: colours are set (else an internal-inconsistency exception "self.colors == ((void *)0)").
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override;

    std::size_t collectionViewNumberOfItemsInSection(ui::CollectionView&, std::size_t) override;
    ui::CollectionViewCellRef collectionViewCellForItemAtIndexPath(ui::CollectionView&, const ui::IndexPath&) override;
    void collectionViewDidSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath&) override;
    bool gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) override;

private:
    void updateSelectionAnimated(bool animated);
    std::shared_ptr<VDColorPickerController> self();

    bool didPickColor_ = false;
    bool colorsSet_ = false;
    std::vector<gfx::Color> colors_;
    std::int64_t selectedColorIndex_ = kNoSelection;
    CompletionHandler completionHandler_;
    std::weak_ptr<ui::View> targetView_;
    std::shared_ptr<VDPopupView> popupView_;
    std::shared_ptr<ui::CollectionView> collectionView_;
    std::shared_ptr<ui::TapGestureRecognizer> outsideTap_;
    ui::EdgeInsets popupLayoutMargins_{20, 20, 20, 20};
    ui::Rect targetRect_;
    // The platform refers to a transitioning delegate weakly; the controller keeps its own alive.
    std::shared_ptr<VDColorPickerTransitioningDelegate> transitioningDelegate_;
};
