// The note screen's chrome: the navigation bar's items for each state (kept in place when only their looks
// change), the canvas insets that keep the page clear of the top bar and the bottom panels, and the note details
// following the keyboard.
#include <algorithm>

#include "DeviceAdditions.h"
#include "Foundation/NotificationCenter.h"
#include "Localization.h"
#include "MorvUI/MVBoundsScrollView.h"
#include "MorvUI/MVSmallButton.h"
#include "MorvUI/UIBarButtonItemAdditions.h"
#include "UI/Application.h"
#include "UI/Device.h"
#include "UI/Image.h"
#include "UI/Keyboard.h"
#include "UI/LayoutConstraint.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "UI/Window.h"
#include "VDAnnotationView.h"
#include "VDNoteView.h"
#include "VDNoteViewController.h"
#include "VDScrollView.h"

namespace {

constexpr double kResetSpaceWidth = 16.0;

} // namespace

VDNoteBarState VDNoteViewController::navigationBarState() const {
    VDNoteBarState state;
    state.annotationEditing = annotationView_ && annotationView_->textView()->isFirstResponder();
    state.tablet = ex_isiPad();
    state.mode = presentationMode_;
    auto view = noteView();
    state.selectionMode = view ? view->canvasSelectionMode() : 0;
    state.indicatorVisible = activityIndicatorVisible_;
    if (canvas_) {
        state.canUndo = canvas_->undoManager()->canUndo();
        state.canRedo = canvas_->undoManager()->canRedo();
    }
    state.modifiable = notesController_->canModifyNote(note_);
    // A picture that cannot be shown is never edited, so nothing is saved over it.
    state.pageUnreadable = imageUnreadable_;
    state.stylePickerMode = canvasStylePickerMode_;
    return state;
}

std::shared_ptr<ui::BarButtonItem> VDNoteViewController::makeBarItem(const VDNoteBarItem& model) {
    using K = VDNoteBarItemKind;
    std::weak_ptr<VDNoteViewController> weak = self();
    auto act = [weak](void (VDNoteViewController::*method)()) {
        return [weak, method](ui::BarButtonItem&) {
            if (auto controller = weak.lock()) {
                ((*controller).*method)();
            }
        };
    };
    std::shared_ptr<ui::BarButtonItem> item;
    switch (model.kind) {
    case K::ResignDone:
        item = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Done,
                                                   act(&VDNoteViewController::resignFirstResponderAction));
        break;
    case K::EditionDone:
        item = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Done,
                                                   act(&VDNoteViewController::toggleEditionAction));
        break;
    case K::StylingDone:
        item = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Done,
                                                   act(&VDNoteViewController::deactivateStylingPresentationAction));
        break;
    case K::Share:
        item = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Action, [weak](ui::BarButtonItem& sender) {
            if (auto controller = weak.lock()) {
                controller->shareAction(std::static_pointer_cast<ui::BarButtonItem>(sender.shared_from_this()));
            }
        });
        item->setImageInsets(ui::EdgeInsets{-3, 0, 0, 0});
        break;
    case K::FixedSpace:
        item = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::FixedSpace, nullptr);
        item->setWidth(kResetSpaceWidth);
        break;
    case K::Reset:
        item = std::make_shared<ui::BarButtonItem>(ex_translate(model.title), ui::BarButtonItemStyle::Plain,
                                                   act(&VDNoteViewController::resetTemplateAction));
        break;
    case K::Adjust: {
        auto button = ui::View::make<MVFlatButton>();
        button->setImage(ui::Image::imageNamed(model.image), 0);
        button->setSelected(model.selected);
        button->sizeToFit();
        button->addTarget(
            nullptr,
            [weak](ui::Control&, ui::Event*) {
                if (auto controller = weak.lock()) {
                    controller->toggleStylingSettingsAction();
                }
            },
            ui::kControlEventTouchUpInside);
        item = std::make_shared<ui::BarButtonItem>(button);
        break;
    }
    default: {
        void (VDNoteViewController::*method)() = nullptr;
        switch (model.kind) {
        case K::Undo:
            method = &VDNoteViewController::undoAction;
            break;
        case K::Redo:
            method = &VDNoteViewController::redoAction;
            break;
        case K::ReplacePicture:
            method = &VDNoteViewController::replaceImageAction;
            break;
        case K::ErasePage:
            method = &VDNoteViewController::eraserCanvasAction;
            break;
        case K::Template:
            method = &VDNoteViewController::activateStylingPresentationAction;
            break;
        default:
            method = &VDNoteViewController::toggleEditionAction;
            break;
        }
        // Drawn in the bar's tint, as the artwork is black glyphs on clear.
        auto image = ui::Image::imageNamed(model.image);
        item = std::make_shared<ui::BarButtonItem>(
            image ? image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr,
            ui::BarButtonItemStyle::Plain, act(method));
        break;
    }
    }
    item->setTag(static_cast<long>(model.kind));
    item->setEnabled(model.enabled);
    item->setAccessibilityIdentifier(model.accessibilityIdentifier);
    return item;
}

void VDNoteViewController::installBarItems(const std::vector<VDNoteBarItem>& items, bool left, bool animated) {
    auto& navigationItem = this->navigationItem();
    auto& installed = left ? installedLeft_ : installedRight_;
    std::vector<VDNoteBarItemKind> wanted;
    for (const auto& item : items) {
        wanted.push_back(item.kind);
    }
    const auto& current = left ? navigationItem.leftBarButtonItems() : navigationItem.rightBarButtonItems();
    if (!vd_noteBarItemsNeedReload(installed, wanted) && current.size() == items.size()) {
        // The same actions in the same places: the installed items take the new looks.
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto fresh = makeBarItem(items[i]);
            const auto& item = current[i];
            item->setTitle(fresh->title());
            if (!item->customView()) {
                item->setImage(fresh->image());
            } else if (auto button = std::dynamic_pointer_cast<ui::Button>(item->customView())) {
                button->setSelected(items[i].selected);
            }
            item->setEnabled(fresh->isEnabled());
            item->setImageInsets(fresh->imageInsets());
            item->setAccessibilityIdentifier(fresh->accessibilityIdentifier());
            item->setAccessibilityLabel(fresh->accessibilityLabel());
        }
        return;
    }
    std::vector<std::shared_ptr<ui::BarButtonItem>> made;
    for (const auto& item : items) {
        made.push_back(makeBarItem(item));
    }
    installed = wanted;
    ++navigationBarReloadCount_;
    if (left) {
        navigationItem.setLeftBarButtonItems(made, animated);
    } else {
        navigationItem.setRightBarButtonItems(made, animated);
    }
}

void VDNoteViewController::updateNavigationBarAnimated(bool animated) {
    if (!isViewLoaded()) {
        return;
    }
    const auto bar = vd_noteBarForState(navigationBarState());
    navigationItem().setHidesBackButton(bar.backButtonHidden, animated);
    installBarItems(bar.left, true, animated);
    installBarItems(bar.right, false, animated);
    pictureItem_.reset();
    std::shared_ptr<ui::BarButtonItem> undoItem, redoItem;
    for (const auto& item : navigationItem().leftBarButtonItems()) {
        switch (static_cast<VDNoteBarItemKind>(item->tag())) {
        case VDNoteBarItemKind::ReplacePicture:
            pictureItem_ = item;
            break;
        case VDNoteBarItemKind::Undo:
            undoItem = item;
            break;
        case VDNoteBarItemKind::Redo:
            redoItem = item;
            break;
        default:
            break;
        }
    }
    // A running replace-picture road keeps its popovers pointing at the item now in the bar.
    if (pictureItem_ && imagePreparationSource_) {
        imagePreparationSource_->setBarButtonItem(pictureItem_);
    }
    // A long press on undo or redo runs the whole history at once.
    std::weak_ptr<VDNoteViewController> weak = self();
    for (const auto& [item, undo] : {std::pair{undoItem, true}, std::pair{redoItem, false}}) {
        if (!item) {
            continue;
        }
        auto press = std::make_shared<ui::LongPressGestureRecognizer>([weak, undo](ui::GestureRecognizer& r) {
            auto controller = weak.lock();
            if (controller && r.state() == ui::GestureRecognizerState::Began) {
                controller->canvasUndoAll(undo, !undo);
            }
        });
        ex_addGestureRecognizer(*item, press, "longPress");
    }
    applyBarColours();
}

void VDNoteViewController::applyBarColours() {
    // The screen's own colours follow the appearance the shell installs on the navigation controller; the
    // editing modes use the bar's edition look through the split container's status bar.
    if (auto* navigation = navigationController()) {
        navigation->setNeedsStatusBarAppearanceUpdate();
    }
}

void VDNoteViewController::resignFirstResponderAction() {
    if (annotationView_) {
        annotationView_->textView()->resignFirstResponder();
    }
}

// ---- Canvas insets -----------------------------------------------------------------------------------------------

ui::EdgeInsets VDNoteViewController::canvasInsets(bool estimated, int transition) const {
    auto view = noteView();
    VDNoteInsetsInput input;
    input.estimated = estimated;
    input.transition = transition;
    input.fullscreen = canvasInFullscreen_;
    if (!view) {
        return vd_noteCanvasInsets(input);
    }
    // The top layout guide: the bottom of the navigation bar while it shows.
    if (auto* navigation = navigationController(); navigation && !navigation->isNavigationBarHidden()) {
        input.topLayoutGuide = navigation->navigationBar().frame().maxY();
    }
    input.viewHeight = view->bounds().size.height;
    if (annotationView_) {
        input.annotationHeight = annotationView_->bounds().size.height;
        if (annotationView_->superview()) {
            input.noteDetailsTop = annotationView_->convertPointToView({0, 0}, view.get()).y;
        }
    }
    input.noteDetailsVisible = view->noteDetailsVisible() && annotationView_ && annotationView_->superview();
    if (const auto& picker = view->canvasStylePicker()) {
        input.stylePickerVisible = view->canvasStylePickerVisible() && picker->superview();
        if (picker->superview()) {
            input.stylePickerTop = picker->convertPointToView({0, 0}, view.get()).y;
        }
    }
    return vd_noteCanvasInsets(input);
}

namespace {

void applyInsets(const std::shared_ptr<VDCanvasView>& canvasView, const std::shared_ptr<VDActivityView>& indicator,
                 const ui::EdgeInsets& insets) {
    if (canvasView) {
        canvasView->setContentInset(insets);
        canvasView->scrollView()->setScrollIndicatorInsets(insets);
    }
    if (indicator) {
        indicator->setContentInset(insets);
        indicator->setScrollIndicatorInsets(insets);
    }
}

} // namespace

void VDNoteViewController::updateContentInsetsBasedOnLayout() {
    applyInsets(canvasView_, activityIndicatorView_, canvasInsets(false, VDNoteInsetTransitionNone));
}

void VDNoteViewController::updateContentInsetsForTransitioningTo(int transition) {
    applyInsets(canvasView_, activityIndicatorView_, canvasInsets(transition != VDNoteInsetTransitionNone, transition));
}

void VDNoteViewController::endIgnoringAdjustingInsetsOnLayoutChange() {
    if (ignoreAdjustingInsetsOnLayoutChangeCounter_ == 0) {
        return;
    }
    if (--ignoreAdjustingInsetsOnLayoutChangeCounter_ == 0) {
        updateContentInsetsBasedOnLayout();
    }
}

void VDNoteViewController::updateLayoutForTraitCollection(const ui::TraitCollection& traits) {
    if (annotationView_) {
        annotationView_->textView()->setMinimumNumberOfLines(1);
        annotationView_->textView()->setMaximumNumberOfLines(
            traits.horizontalSizeClass == ui::UserInterfaceSizeClass::Regular ? 10 : 5);
    }
}

// ---- Keyboard ----------------------------------------------------------------------------------------------------

void VDNoteViewController::beginObservingKeyboardNotifications() {
    if (registeredObservers_.count("keyboardWillAppear")) {
        return;
    }
    std::weak_ptr<VDNoteViewController> weak = self();
    auto& center = fnd::NotificationCenter::defaultCenter();
    for (const auto& [key, name, showing] :
         {std::tuple{"keyboardWillAppear", ui::kKeyboardWillShowNotification, true},
          std::tuple{"keyboardWillDisappear", ui::kKeyboardWillHideNotification, false}}) {
        const bool show = showing;
        registeredObservers_[key] =
            center.addObserver(name, nullptr, nullptr, [weak, show](const fnd::Notification& n) {
                if (auto controller = weak.lock()) {
                    controller->keyboardWillChange(n, show);
                }
            });
    }
}

void VDNoteViewController::endObservingKeyboardNotifications() {
    registeredObservers_.erase("keyboardWillAppear");
    registeredObservers_.erase("keyboardWillDisappear");
}

void VDNoteViewController::keyboardWillChange(const fnd::Notification& notification, bool showing) {
    if (showing && presentedViewController()) {
        return;
    }
    auto view = noteView();
    if (!view) {
        return;
    }
    double overlap = 0.0;
    if (showing) {
        const auto found = notification.userInfo.find(ui::kKeyboardFrameEndUserInfoKey);
        if (found != notification.userInfo.end() && view->window()) {
            const auto keyboard = ui::KeyboardSimulator::rectFromValue(found->second);
            const auto viewInWindow = view->convertRectToView(view->bounds(), nullptr);
            overlap = vd_keyboardOverlap(viewInWindow, keyboard);
        }
    }
    double duration = ui::KeyboardSimulator::kDuration;
    if (const auto found = notification.userInfo.find(ui::kKeyboardAnimationDurationUserInfoKey);
        found != notification.userInfo.end()) {
        if (const auto* seconds = found->second.getReal()) {
            duration = *seconds;
        }
    }
    std::uint32_t curve = 0;
    if (const auto found = notification.userInfo.find(ui::kKeyboardAnimationCurveUserInfoKey);
        found != notification.userInfo.end()) {
        if (const auto* number = found->second.getInteger()) {
            curve = std::uint32_t(*number);
        }
    }
    std::weak_ptr<VDCanvasView> canvasView = canvasView_;
    if (canvasView_) {
        canvasView_->beginUsingDisplayLink();
    }
    beginIgnoringAdjustingInsetsOnLayoutChange();
    std::weak_ptr<VDNoteViewController> weak = self();
    ui::View::animateWithDuration(
        duration, 0.0, curve << 16,
        [weak, overlap] {
            auto controller = weak.lock();
            if (!controller) {
                return;
            }
            auto view = controller->noteView();
            if (auto constraint = view->noteDetailsViewBottomConstraint()) {
                controller->keyboardHeight_ = overlap;
                constraint->setConstant(-overlap);
                view->layoutIfNeeded();
                controller->updateContentInsetsBasedOnLayout();
            }
        },
        [weak, canvasView](bool) {
            if (auto view = canvasView.lock()) {
                view->endUsingDisplayLink();
            }
            if (auto controller = weak.lock()) {
                controller->endIgnoringAdjustingInsetsOnLayoutChange();
            }
        });
}
