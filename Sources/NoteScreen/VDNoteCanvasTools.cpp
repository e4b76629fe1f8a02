#include "VDNoteCanvasTools.h"

#include "Foundation/DispatchQueue.h"
#include "Foundation/UserDefaults.h"
#include "MorvUI/MVSmallButton.h"
#include "UI/Animation.h"
#include "UI/Button.h"
#include "UI/Slider.h"
#include "VDCanvas.h"
#include "VDCanvasView.h"
#include "VDNoteView.h"
#include "VDNoteViewMetrics.h"

VDNoteCanvasTools::VDNoteCanvasTools(std::shared_ptr<VDNoteView> noteView, fnd::UserDefaults* defaults)
    : noteView_(std::move(noteView)), defaults_(defaults ? defaults : &fnd::UserDefaults::standard()) {}

void VDNoteCanvasTools::attachToNoteViewControls() {
    std::weak_ptr<VDNoteCanvasTools> weak = shared_from_this();
    auto target = std::static_pointer_cast<void>(shared_from_this());
    auto attach = [&](const std::shared_ptr<ui::Button>& button, void (VDNoteCanvasTools::*action)(ui::Button&)) {
        button->addTarget(
            target,
            [weak, action](ui::Control& sender, ui::Event*) {
                if (auto self = weak.lock()) {
                    ((*self).*action)(static_cast<ui::Button&>(sender));
                }
            },
            ui::kControlEventTouchUpInside);
    };
    auto& view = *noteView_;
    for (const auto& tool : {view.canvasToolPanButton(), view.canvasToolSelectionButton(), view.canvasToolPenButton(),
                             view.canvasToolEraserButton()}) {
        attach(tool, &VDNoteCanvasTools::canvasEditingAnyToolButtonAction);
    }
    for (const auto& option : view.eraserOptionButtons()) {
        attach(option, &VDNoteCanvasTools::canvasEditingAnyEraserOptionButtonAction);
    }
    for (const auto& option : view.penOptionButtons()) {
        attach(option, &VDNoteCanvasTools::canvasEditingAnyPenOptionButtonAction);
    }
    for (const auto& action : {view.canvasSelectionActionDeleteButton(), view.canvasSelectionActionStrokeWidthButton(),
                               view.canvasSelectionActionCommitButton()}) {
        attach(action, &VDNoteCanvasTools::canvasEditingAnySelectionActionButtonAction);
    }
    auto& slider = *view.canvasStrokeWidthSlider();
    slider.setMinimumValue(-1);
    slider.setMaximumValue(1);
    slider.addTarget(
        target,
        [weak](ui::Control& sender, ui::Event*) {
            if (auto self = weak.lock()) {
                self->canvasEditingStrokeWidthSliderAction(static_cast<ui::Slider&>(sender).value());
            }
        },
        ui::kControlEventValueChanged);
}

void VDNoteCanvasTools::waitForCanvas() {
    if (waitForCanvas_) {
        waitForCanvas_();
    } else if (canvasView_ && canvasView_->canvas()) {
        canvasView_->canvas()->waitUntilAllCanvasOperationsAreFinished();
    }
}

void VDNoteCanvasTools::canvasEditingAnyToolButtonAction(ui::Button& sender) {
    waitForCanvas();
    auto& view = *noteView_;
    const bool wasSelected = sender.isSelected();
    const std::int64_t previousMode = canvasView_ ? canvasView_->mode() : VDCanvasViewModePan;

    const std::vector<std::pair<ui::Button*, std::int64_t>> tools{
        {view.canvasToolSelectionButton().get(), VDCanvasViewModeLasso},
        {view.canvasToolPanButton().get(), VDCanvasViewModePan},
        {view.canvasToolEraserButton().get(), VDCanvasViewModeEraser},
        {view.canvasToolPenButton().get(), VDCanvasViewModePen}};
    std::int64_t mode = previousMode;
    for (const auto& [button, buttonMode] : tools) {
        const bool isSender = button == &sender;
        button->setSelected(isSender);
        if (isSender) {
            mode = buttonMode;
        }
    }
    if (canvasView_) {
        canvasView_->setMode(mode);
    }
    updateCanvasTouchCaptureSizeAnimated(false);

    // A second tap on the chosen pen or eraser opens or closes its sizes.
    if (mode == VDCanvasViewModeEraser && wasSelected) {
        view.setCanvasEraserOptionsVisible(!view.canvasEraserOptionsVisible(), true);
        view.setCanvasPenOptionsVisible(false, true);
    } else {
        view.setCanvasEraserOptionsVisible(false, true);
        if (mode == VDCanvasViewModePen && wasSelected) {
            view.setCanvasPenOptionsVisible(!view.canvasPenOptionsVisible(), true);
        } else {
            view.setCanvasPenOptionsVisible(false, true);
        }
    }
    if (mode != previousMode) {
        feedback_.impactOccurred();
    }
}

void VDNoteCanvasTools::foldPanelLater(bool pen) {
    std::weak_ptr<VDNoteView> weakView = noteView_;
    fnd::DispatchQueue::main()->after(kOptionPanelFoldDelay, [weakView, pen] {
        if (auto view = weakView.lock()) {
            if (pen) {
                view->setCanvasPenOptionsVisible(false, true);
            } else {
                view->setCanvasEraserOptionsVisible(false, true);
            }
        }
    });
}

void VDNoteCanvasTools::canvasEditingAnyEraserOptionButtonAction(ui::Button& sender) {
    const std::int64_t size = &sender == noteView_->canvasToolEraserOptionThickButton().get() ? 1 : 0;
    if (size != defaults_->integerForKey(kVDCanvasEraserSizeKey)) {
        feedback_.impactOccurred();
    }
    defaults_->setInteger(kVDCanvasEraserSizeKey, size);
    updateCanvasTouchCaptureSizeAnimated(true);
    foldPanelLater(false);
}

void VDNoteCanvasTools::canvasEditingAnyPenOptionButtonAction(ui::Button& sender) {
    std::int64_t size = 0;
    if (&sender == noteView_->canvasToolPenOptionThickButton().get()) {
        size = 1;
    } else if (&sender == noteView_->canvasToolPenOptionVariableStrokeButton().get()) {
        size = 2;
    }
    if (size != defaults_->integerForKey(kVDCanvasPenSizeKey)) {
        feedback_.impactOccurred();
    }
    defaults_->setInteger(kVDCanvasPenSizeKey, size);
    updateCanvasTouchCaptureSizeAnimated(true);
    foldPanelLater(true);
}

void VDNoteCanvasTools::canvasEditingAnySelectionActionButtonAction(ui::Button& sender) {
    auto& view = *noteView_;
    if (&sender == view.canvasSelectionActionDeleteButton().get()) {
        if (canvasView_) {
            canvasView_->deleteCurrentSelection();
        }
    } else if (&sender == view.canvasSelectionActionStrokeWidthButton().get()) {
        view.canvasStrokeWidthSlider()->setValue(0.0f);
        if (canvasOverlayView_) {
            canvasOverlayView_->setHidden(false);
        }
        std::weak_ptr<VDNoteView> weakView = noteView_;
        fnd::DispatchQueue::main()->async([weakView] {
            if (auto strong = weakView.lock()) {
                strong->setCanvasSelectionMode(2, true);
            }
        });
    } else if (&sender == view.canvasSelectionActionCommitButton().get()) {
        if (canvasView_ && canvasView_->hasSelection()) {
            feedback_.impactOccurred();
            canvasView_->commitSelectionEditing();
        } else {
            view.setCanvasSelectionMode(0, true);
        }
    }
}

void VDNoteCanvasTools::canvasEditingStrokeWidthSliderAction(float value) {
    if (canvasView_ && canvasView_->canvas()) {
        canvasView_->canvas()->setForegroundThickness(value);
    }
}

void VDNoteCanvasTools::canvasOverlayTapAction() {
    if (canvasOverlayView_) {
        canvasOverlayView_->setHidden(true);
    }
    noteView_->setCanvasSelectionMode(1, true);
}

void VDNoteCanvasTools::canvasViewHasSelectionChanged(bool hasSelection) {
    if (hasSelection) {
        if (noteView_->canvasSelectionMode() == 0) {
            feedback_.impactOccurred();
            noteView_->setCanvasSelectionMode(1, true);
        }
        return;
    }
    if (canvasOverlayView_) {
        canvasOverlayView_->setHidden(true);
    }
    noteView_->setCanvasSelectionMode(0, true);
}

void VDNoteCanvasTools::updateCanvasTouchCaptureSizeAnimated(bool animated) {
    if (!canvasView_) {
        return;
    }
    const std::int64_t mode = canvasView_->mode();
    std::int64_t stored = 0;
    if (mode == VDCanvasViewModeEraser) {
        stored = defaults_->integerForKey(kVDCanvasEraserSizeKey);
    } else if (mode == VDCanvasViewModePen) {
        stored = defaults_->integerForKey(kVDCanvasPenSizeKey);
    }
    const VDCanvasToolSettings settings = VDCanvasToolSettingsFor(mode, stored);
    if (settings.relativeToZoom) {
        canvasView_->setRelativeEditingToolSize(*settings.relativeToZoom);
    }
    if (settings.editingToolSize) {
        canvasView_->setEditingToolSize(*settings.editingToolSize);
    }
    if (settings.drawingStyle) {
        canvasView_->setDrawingStyle(*settings.drawingStyle);
    }
    if (mode == VDCanvasViewModeEraser) {
        auto options = noteView_->eraserOptionButtons();
        markOptionButtons({options.begin(), options.end()}, stored, animated);
    } else if (mode == VDCanvasViewModePen) {
        auto options = noteView_->penOptionButtons();
        markOptionButtons({options.begin(), options.end()}, stored, animated);
    }
}

void VDNoteCanvasTools::markOptionButtons(const std::vector<std::shared_ptr<ui::Button>>& options, std::int64_t chosen,
                                          bool animated) {
    for (std::size_t i = 0; i < options.size(); ++i) {
        const bool match = static_cast<std::int64_t>(i) == chosen;
        auto& button = *options[i];
        button.setSelected(match);
        auto& layer = *button.layer();
        const double width = match ? kChosenOptionBorderWidth : kOtherOptionBorderWidth;
        if (animated) {
            auto animation = ui::BasicAnimation::animationWithKeyPath("borderWidth");
            animation->setFromValue(ui::LayerValue(layer.borderWidth()));
            animation->setToValue(ui::LayerValue(width));
            animation->setDuration(kBorderWidthAnimationDuration);
            animation->setTimingFunction(ui::TimingFunction::easeInEaseOut());
            layer.addAnimation(animation, kBorderWidthAnimationKey);
        }
        layer.setBorderWidth(width);
    }
}
