// The note screen's template editing: choosing the canvas style the ink is shown through, opening, closing and
// resetting its settings, and the pixel view (the ink through a pixels template at scale 1.0, switched by a magic
// tap). The chosen style's class name is kept in the user defaults, so the next note screen opens on it.
#include "EXDebug.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "UI/CollectionView.h"
#include "VDNoteView.h"
#include "VDNoteViewController.h"

namespace {

constexpr const char* kSelectedCanvasStyleKey = "selectedCanvasStyle";
constexpr const char* kCanvasStyleTemplateObservation = "canvasStyleTemplate";
constexpr const char* kPixelModeToastTitle = "Pixel Mode Enabled";

} // namespace

VDTemplateRef VDNoteViewController::selectedCanvasStyleTemplate() const {
    return selectedCanvasStyle_ ? selectedCanvasStyle_->canvasTemplate() : nullptr;
}

VDCanvasStyleRef VDNoteViewController::rememberedCanvasStyle() const {
    // The stored name is only ever compared with the styles' own class names; it never names anything to load.
    const auto name = fnd::UserDefaults::standard().stringForKey(kSelectedCanvasStyleKey);
    if (name) {
        for (const auto& style : canvasStyles_) {
            if (style->className() == *name) {
                return style;
            }
        }
    }
    return canvasStyles_.empty() ? nullptr : canvasStyles_.front();
}

void VDNoteViewController::activateStylingPresentationAction() {
    if (imageUnreadable_) {
        return;
    }
    setCanvasStylePickerMode(0, false);
    setPresentationMode(VDNotePresentationModeEditTemplate, true);
    selectCanvasStyle(selectedCanvasStyle_ ? selectedCanvasStyle_ : rememberedCanvasStyle(), false,
                      ui::kCollectionViewScrollPositionNone);
}

void VDNoteViewController::deactivateStylingPresentationAction() {
    setPresentationMode(VDNotePresentationModeView, true);
}

void VDNoteViewController::selectCanvasStyle(const VDCanvasStyleRef& style, bool animated, unsigned scrollPosition) {
    setSelectedCanvasStyle(style);
    if (auto view = noteView(); view && view->canvasStylePicker()) {
        view->canvasStylePicker()->selectCanvasStyle(style, animated, scrollPosition);
    }
}

void VDNoteViewController::setSelectedCanvasStyle(const VDCanvasStyleRef& style) {
    if (style == selectedCanvasStyle_) {
        return;
    }
    if (selectedCanvasStyle_) {
        selectedCanvasStyle_->setRequestRedrawBlock(nullptr);
    }
    registeredObservers_.erase(kCanvasStyleTemplateObservation);
    selectedCanvasStyle_ = style;
    std::weak_ptr<VDNoteViewController> weak = self();
    if (style) {
        // A style that makes a new template (rather than changing the values of its current one) is shown
        // through the new one at once.
        registeredObservers_[kCanvasStyleTemplateObservation] =
            style->observeKeyPath("template", {}, [weak](const fnd::Dictionary&) {
                auto controller = weak.lock();
                if (controller && controller->presentationMode_ == VDNotePresentationModeEditTemplate) {
                    controller->setCanvasDisplayTemplate(controller->selectedCanvasStyleTemplate());
                }
            });
    }
    setCanvasDisplayTemplate(selectedCanvasStyleTemplate());
    if (!style) {
        return;
    }
    fnd::UserDefaults::standard().setObject(kSelectedCanvasStyleKey, fnd::Value(style->className()));
    // A settings change alters the template's values in place: the page is drawn again through them.
    style->setRequestRedrawBlock([weak] {
        if (auto controller = weak.lock(); controller && controller->canvasView_) {
            controller->canvasView_->setNeedsDisplay();
        }
    });
}

void VDNoteViewController::canvasStylePickerDidSelectCanvasStyle(VDCanvasStylePicker&, const VDCanvasStyleRef& style) {
    // A tap on the style already chosen opens its settings, or closes them when they are open.
    if (style && style == selectedCanvasStyle_) {
        setCanvasStylePickerMode(canvasStylePickerMode_ == 0 ? 1 : 0, true);
    }
    setSelectedCanvasStyle(style);
}

void VDNoteViewController::toggleStylingSettingsAction() {
    setCanvasStylePickerMode(canvasStylePickerMode_ == 0 ? 1 : 0, true);
}

void VDNoteViewController::resetTemplateAction() {
    if (selectedCanvasStyle_) {
        selectedCanvasStyle_->resetDefaults();
    }
}

void VDNoteViewController::setCanvasStylePickerMode(std::int64_t mode, bool animated) {
    if (mode == canvasStylePickerMode_) {
        return;
    }
    canvasStylePickerMode_ = mode;
    // Outside template editing the value waits: entering the mode shows the settings as it says.
    auto view = noteView();
    if (presentationMode_ != VDNotePresentationModeEditTemplate || !view || !view->canvasStylePicker()) {
        return;
    }
    std::weak_ptr<VDNoteViewController> weak = self();
    std::weak_ptr<VDCanvasView> weakCanvasView = canvasView_;
    if (animated) {
        if (canvasView_) {
            canvasView_->beginUsingDisplayLink();
        }
        beginIgnoringAdjustingInsetsOnLayoutChange();
    }
    updateNavigationBarAnimated(animated);
    view->canvasStylePicker()->setSettingsVisible(
        mode == 1, animated,
        [weak] {
            if (auto controller = weak.lock()) {
                controller->updateContentInsetsBasedOnLayout();
            }
        },
        [weak, weakCanvasView, animated](bool) {
            if (!animated) {
                return;
            }
            if (auto canvasView = weakCanvasView.lock()) {
                canvasView->endUsingDisplayLink();
            }
            if (auto controller = weak.lock()) {
                controller->endIgnoringAdjustingInsetsOnLayoutChange();
            }
        });
    if (!animated) {
        updateContentInsetsBasedOnLayout();
    }
}

// ---- Pixel view ----------------------------------------------------------------------------------------------

void VDNoteViewController::canvasViewDidPerformMagicTap(VDCanvasView&) {
    if (presentationMode_ != VDNotePresentationModeEditTemplate) {
        return;
    }
    setCanvasPixelsVisible(!canvasPixelsVisible_, true);
    if (!canvasPixelsVisible_) {
        setCanvasDisplayTemplate(selectedCanvasStyleTemplate());
    }
}

void VDNoteViewController::setCanvasPixelsVisible(bool visible, bool animated) {
    if (visible == canvasPixelsVisible_) {
        return;
    }
    canvasPixelsVisible_ = visible;
    auto view = noteView();
    if (visible) {
        if (canvasView_) {
            canvasView_->setDisplayTemplate(pixelTemplate_);
        }
        if (view) {
            view->toastView()->setTitle(kPixelModeToastTitle, ui::kControlStateNormal);
            view->setToastVisible(true, animated);
        }
    } else if (view) {
        view->setToastVisible(false, animated);
    }
}

void VDNoteViewController::setCanvasDisplayTemplate(const VDTemplateRef& displayTemplate) {
    if (canvasView_) {
        canvasView_->setDisplayTemplate(displayTemplate);
    }
    if (!displayTemplate || displayTemplate != pixelTemplate_) {
        setCanvasPixelsVisible(false, true);
    }
}
