// The notes list's search mode, navigation bar and actions on notes: the tag picker, the date sheet and the
// deletion for the selected notes or a swiped card's note. Failures of the stores are collected and named in one
// alert after the action; what succeeded stays done.
#include <algorithm>

#include "EXDebug.h"
#include "Foundation/Device.h"
#include "Foundation/DispatchQueue.h"
#include "MorvUI/VDEdgeSheetPresentation.h"
#include "UI/AlertController.h"
#include "UI/Device.h"
#include "UI/Font.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "UI/ViewTransitions.h"
#include "VDBrowserTexts.h"
#include "VDDatePickerViewController.h"
#include "VDNotesTransferViewController.h"
#include "VDNotesViewController.h"
#include "VDSlidingSplitViewController.h"
#include "VDTagPickerViewController.h"

namespace {

// Seconds the dimming over the grid takes to fade in or out in setEmptySearchOverlayVisible; its
// view is taken off the grid only when the fade out has ended.
constexpr double kOverlayAnimationDuration = 0.34;
// Seconds between a confirmed deletion or date change and the end of selection mode, so that the
// change of the grid is seen before the ticks and the selection bar go.
constexpr double kLeaveSelectionDelay = 0.4;
constexpr double kBarCrossFadeDuration = 0.3;
constexpr double kGridCrossFadeDuration = 0.4;

// Gives nullptr when no image has that name. A template image is drawn in the tint colour, its own
// colours ignored.
ui::ImagePtr templateImage(const std::string& name) {
    auto image = ui::Image::imageNamed(name);
    return image ? image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate) : nullptr;
}

} // namespace

// ---- Search -----------------------------------------------------------------------------------------------------

std::optional<std::string> VDNotesViewController::currentSearchText() const {
    // No value means that no search is on; an empty string means search mode with nothing typed
    // yet. Callers must keep the two apart.
    if (!searchActive_ || !searchBar_) {
        return std::nullopt;
    }
    return searchBar_->textField()->text();
}

void VDNotesViewController::setSearchActive(bool active, bool animated) {
    // Asking for the state already held does nothing. This matters on entering: a second call
    // would save the scroll offset again, after the search had moved the grid.
    if (active == searchActive_ || !isViewLoaded()) {
        return;
    }
    // The flag changes before anything else because currentSearchText and navigationBarModel read
    // it, and the grid and bar updates below must already see the new state.
    searchActive_ = active;
    collectionView_->endSwipeForVisibleCellsAnimated(false);
    // The handlers below are kept by the search bar, which the list itself owns; a strong pointer
    // in them would be a cycle that keeps both alive.
    std::weak_ptr<VDNotesViewController> weak = self();
    if (active) {
        contentOffsetWhenSearchBegan_ = collectionView_->contentOffset();
        // A stand-alone list has no navigation bar to measure, so the field gets the list's width
        // and a height of 44; otherwise the bar's own bounds replace this.
        ui::Rect frame(0, 0, view()->bounds().width(), 44);
        if (auto* navigation = navigationController()) {
            frame = navigation->navigationBar().bounds();
        }
        searchBar_ = ui::View::make<VDSearchBar>(frame);
        searchBar_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
        searchBar_->setCentresField(traitCollection().horizontalSizeClass == ui::UserInterfaceSizeClass::Regular);
        searchBar_->textField()->setKeyboardAppearance(ui::KeyboardAppearance::Dark);
        searchBar_->textField()->addTarget(
            nullptr,
            [weak](ui::Control&, ui::Event*) {
                if (auto list = weak.lock()) {
                    list->searchBarTextDidChange();
                }
            },
            ui::kControlEventEditingChanged);
        // Return only dismisses the keyboard; the search stays.
        searchBar_->textField()->addTarget(
            nullptr, [](ui::Control& field, ui::Event*) { field.resignFirstResponder(); },
            ui::kControlEventEditingDidEndOnExit);
        // Escape sends this same event to the button, so both ways out of the search run this one
        // handler.
        searchBar_->doneButton()->addTarget(
            nullptr,
            [weak](ui::Control&, ui::Event*) {
                if (auto list = weak.lock()) {
                    list->setSearchActive(false, true);
                }
            },
            ui::kControlEventTouchUpInside);
        // The field starts empty, so the grid starts dimmed; searchBarTextDidChange lifts the
        // dimming at the first character.
        setEmptySearchOverlayVisible(true, animated);
        updateNavigationBarItemsAnimated(animated);
        searchBar_->textField()->becomeFirstResponder();
        return;
    }
    // The keyboard is dismissed while the field can still be reached; the next step lets go of the
    // list's pointer to the search bar.
    if (searchBar_) {
        searchBar_->textField()->resignFirstResponder();
    }
    searchBar_ = nullptr;
    // The picture has to be taken before the update below, while the grid still holds the results.
    // With the dimming up there are no results to fade, and the fade of the overlay makes the
    // transition instead.
    if (animated && !emptySearchOverlayVisible_) {
        // Results were showing: they cross-fade into the whole list.
        ui::fadeOutSnapshotOfView(*collectionView_, kGridCrossFadeDuration, true);
    }
    // The whole list comes back before the offset is restored: an offset deep in the list may lie
    // beyond the end of a short list of results.
    updateCollectionViewAnimated(false);
    collectionView_->setContentOffset(contentOffsetWhenSearchBegan_);
    contentOffsetWhenSearchBegan_ = {};
    // When results were showing, the overlay is already hidden and this returns at once; scrolling
    // was switched on again when the first character was typed.
    setEmptySearchOverlayVisible(false, animated);
    updateNavigationBarItemsAnimated(animated);
}

bool VDNotesViewController::closeSidebarIfOpen() {
    auto* split = vd_splitViewController(*this);
    if (!split || !split->sidebarOpened()) {
        return false;
    }
    // At once, not sliding: what the caller shows next (a search field, a popover from the bar) is placed where the
    // list's bar will be.
    split->setSidebarOpened(false, false);
    // Lays the split view out now instead of in the next pass, so that the frames are right as
    // soon as this returns.
    split->view()->layoutIfNeeded();
    return true;
}

// Each call closes one layer, the topmost first: with the sidebar open over a search, the first
// Escape closes the sidebar and the second ends the search. False means that there was nothing to
// close.
bool VDNotesViewController::accessibilityPerformEscape() {
    // The open sidebar stands over the list: Escape closes it before anything of the list.
    if (auto* split = vd_splitViewController(*this); split && split->sidebarOpened()) {
        split->setSidebarOpened(false, true);
        return true;
    }
    if (searchActive_ && searchBar_) {
        // Goes through the Done button's event instead of calling setSearchActive, so that Escape
        // keeps doing whatever Done does.
        searchBar_->doneButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
        return true;
    }
    if (selectionMode_) {
        setSelectionMode(false, true);
        return true;
    }
    return false;
}

bool VDNotesViewController::performDeleteCommand() {
    // The bar's delete item is the judge: it works only while the selected notes may be changed.
    const VDNotesBar bar = navigationBarModel();
    // Asks the same model the bar is built from, so the key cannot delete in a state where the
    // button is disabled. Outside selection mode the items are not even looked at.
    const bool deletable =
        selectionMode_ && std::any_of(bar.leftItems.begin(), bar.leftItems.end(), [](const VDNotesBarItem& item) {
            return item.kind == VDNotesBarItemKind::Delete && item.enabled;
        });
    // Something already presented, such as the confirmation from an earlier press, blocks the key;
    // otherwise a held key would ask for alert upon alert.
    if (!deletable || presentedViewController()) {
        return false;
    }
    deleteSelectedNotesAction();
    return true;
}

// Refused in selection mode and under a presented screen. The check comes before the sidebar is
// closed, so a refused command leaves the sidebar as it was.
bool VDNotesViewController::performFindCommand() {
    if (selectionMode_ || presentedViewController()) {
        return false;
    }
    closeSidebarIfOpen();
    // A search already running keeps its text and results; only the keyboard focus returns to the
    // field.
    if (searchActive_ && searchBar_) {
        searchBar_->textField()->becomeFirstResponder();
    } else {
        setSearchActive(true, true);
    }
    return true;
}

// The flag records what is wanted, while the overlay view can outlive it by the length of a fade
// out. So the flag decides whether there is anything to do, and the view pointer is checked on its
// own.
void VDNotesViewController::setEmptySearchOverlayVisible(bool visible, bool animated) {
    if (visible == emptySearchOverlayVisible_ || !collectionView_) {
        return;
    }
    emptySearchOverlayVisible_ = visible;
    if (visible) {
        // Setting the offset to its present value without animation halts a scroll still in
        // motion, so that the grid rests where the overlay is about to be laid.
        collectionView_->setContentOffset(collectionView_->contentOffset(), false);
        // An overlay still fading out from an earlier hide may be here; it goes at once so that
        // two never darken the grid together.
        if (emptySearchOverlay_) {
            emptySearchOverlay_->removeFromSuperview();
        }
        // The bounds of a scrolling view start at its scroll offset, so this frame covers the part
        // of the grid that shows, not the top of its content.
        auto overlay = ui::View::make<ui::Control>(collectionView_->bounds());
        overlay->setAccessibilityIdentifier("axEmptySearchOverlay");
        // Starts invisible; the common code at the end brings it to 1, with or without animation.
        overlay->setAlpha(0);
        overlay->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
        overlay->setBackgroundColor(gfx::Color::colorWithWhite(0, 0.4));
        std::weak_ptr<VDNotesViewController> weak = self();
        // A tap on the dimming leaves the search just as the Done button does.
        overlay->addTarget(
            nullptr,
            [weak](ui::Control&, ui::Event*) {
                if (auto list = weak.lock()) {
                    list->setSearchActive(false, true);
                }
            },
            ui::kControlEventTouchUpInside);
        collectionView_->addSubview(overlay);
        emptySearchOverlay_ = overlay;
    }
    // The overlay is a subview of the grid and would move away with the content, so scrolling
    // stays off for as long as the overlay is wanted.
    collectionView_->setScrollEnabled(!visible);
    // The animation blocks hold this copy, since the member may point to another overlay, or to
    // none, by the time they run.
    auto overlay = emptySearchOverlay_;
    if (!overlay) {
        return;
    }
    const double alpha = visible ? 1 : 0;
    if (animated) {
        std::weak_ptr<VDNotesViewController> weak = self();
        ui::View::animateWithDuration(
            kOverlayAnimationDuration, [overlay, alpha] { overlay->setAlpha(alpha); },
            [weak, overlay, visible](bool) {
                auto list = weak.lock();
                // Removes the overlay only if this hide is still the latest word. Say overlay A
                // fades out and the search is started again within the 0.34 seconds: B replaces A
                // and the flag is true, so the end of A's fade leaves B alone. Should B be hidden
                // too by then, the flag is false again, and the pointer comparison is what
                // protects B's own fade.
                if (!visible && list && !list->emptySearchOverlayVisible_ && list->emptySearchOverlay_ == overlay) {
                    overlay->removeFromSuperview();
                    list->emptySearchOverlay_ = nullptr;
                }
            });
    } else {
        overlay->setAlpha(alpha);
        if (!visible) {
            overlay->removeFromSuperview();
            emptySearchOverlay_ = nullptr;
        }
    }
}

void VDNotesViewController::searchBarTextDidChange() {
    if (!searchBar_) {
        return;
    }
    // Read before the grid update, and decides both where the grid is scrolled to and whether it
    // is dimmed.
    const bool empty = searchBar_->textField()->text().empty();
    // While the overlay covers the grid, keep it above the cells the update brings.
    updateCollectionViewAnimated(false);
    if (!empty) {
        // The results (or "No notes found") start at the top, wherever the list had been scrolled to: they are fewer
        // than the notes, and would otherwise lie above the part of the grid that shows.
        const ui::EdgeInsets inset = collectionView_->contentInset();
        // The resting position at the top is the negative inset, not zero: with a top inset of 52
        // the offset is -52, which puts the first row 52 points down, clear of the bar.
        collectionView_->setContentOffset({-inset.left, -inset.top});
    }
    // Called for each edit, but acts only when the text turns from empty to filled or back;
    // between those the call returns at once.
    setEmptySearchOverlayVisible(empty, false);
    // When the overlay was already up, the call above changed nothing. The cells brought by the
    // update may lie over it, and its first fade may still be running, so it is made fully visible
    // and moved to the front here.
    if (empty && emptySearchOverlay_) {
        emptySearchOverlay_->setAlpha(1);
        collectionView_->bringSubviewToFront(emptySearchOverlay_.get());
    }
}

// ---- Navigation bar ---------------------------------------------------------------------------------------------

VDNotesBar VDNotesViewController::navigationBarModel() const {
    // The state is gathered afresh on each call and vd_notesBar alone decides what it means, so
    // the model cannot lag behind the selection or the filters.
    VDNotesBarState state;
    state.searchActive = searchActive_;
    state.multiSelectionActive = selectionMode_;
    state.selectedNoteCount = selectedNotes_.size();
    state.storeCount = notesController_->noteStores().size();
    state.canModifySelectedNotes = notesController_->canModifyNotes(selectedNotes_);
    state.canMoveSelectedNotes = notesController_->canMoveOrCopyNotes(selectedNotes_);
    state.canAddNote = notesController_->canAddNote();
    state.storeFiltered = filteredStore_ != nullptr;
    // No tag filter and an empty set of tags both count as 0.
    state.filteredTagCount = filteredTags_ ? filteredTags_->size() : 0;
    return vd_notesBar(state);
}

void VDNotesViewController::applyNavigationBarModel(bool animated) {
    // Changes made before the view is loaded are not lost: the model is computed from the list's
    // state whenever this next runs.
    if (!isViewLoaded()) {
        return;
    }
    const VDNotesBar bar = navigationBarModel();
    std::weak_ptr<VDNotesViewController> weak = self();
    // Wraps a plain function into an item's action. A function pointer cannot carry captures, so
    // an action reaches the list only through the weak pointer locked here, and a tap after the
    // list has gone does nothing.
    auto act = [weak](void (*f)(VDNotesViewController&, ui::BarButtonItem&)) {
        return [weak, f](ui::BarButtonItem& item) {
            if (auto list = weak.lock()) {
                f(*list, item);
            }
        };
    };
    // Turns one entry of the model into a bar item. Every kind except Add and Done dereferences
    // imageName, so a model entry of those kinds must carry one.
    auto makeItem = [&](const VDNotesBarItem& model) -> ui::BarButtonItemRef {
        ui::BarButtonItemRef item;
        switch (model.kind) {
        case VDNotesBarItemKind::SidebarToggle:
            item = ui::BarButtonItem::make(templateImage(*model.imageName), ui::BarButtonItemStyle::Plain,
                                           act([](VDNotesViewController& l, ui::BarButtonItem&) {
                                               if (l.sidebarToggle_) {
                                                   l.sidebarToggle_();
                                               }
                                           }));
            // Items are made anew on each pass, so the member is renewed with them; a pointer kept
            // from before no longer stands for the item in the bar.
            sidebarToggleItem_ = item;
            break;
        case VDNotesBarItemKind::Add:
            item = ui::BarButtonItem::make(
                ui::BarButtonSystemItem::Add, act([](VDNotesViewController& l, ui::BarButtonItem& sender) {
                    // The sender itself is handed on so that the sheet's popover can point at the
                    // button. shared_from_this needs an item owned by a shared pointer, which is
                    // how make returns it.
                    l.addNoteAction(std::static_pointer_cast<ui::BarButtonItem>(sender.shared_from_this()));
                }));
            break;
        case VDNotesBarItemKind::Search:
            item = ui::BarButtonItem::make(
                templateImage(*model.imageName), ui::BarButtonItemStyle::Plain,
                act([](VDNotesViewController& l, ui::BarButtonItem&) { l.setSearchActive(true, true); }));
            break;
        case VDNotesBarItemKind::Tags:
            item = ui::BarButtonItem::make(
                templateImage(*model.imageName), ui::BarButtonItemStyle::Plain,
                act([](VDNotesViewController& l, ui::BarButtonItem&) { l.editTagsForSelectedNotesAction(); }));
            break;
        case VDNotesBarItemKind::Move:
            item = ui::BarButtonItem::make(templateImage(*model.imageName), ui::BarButtonItemStyle::Plain,
                                           act([](VDNotesViewController& l, ui::BarButtonItem&) {
                                               l.presentViewControllerToMoveNotes(l.selectedNotes_);
                                           }));
            break;
        case VDNotesBarItemKind::Delete:
            item = ui::BarButtonItem::make(
                templateImage(*model.imageName), ui::BarButtonItemStyle::Plain,
                act([](VDNotesViewController& l, ui::BarButtonItem&) { l.deleteSelectedNotesAction(); }));
            break;
        case VDNotesBarItemKind::Archive:
            item = ui::BarButtonItem::make(
                templateImage(*model.imageName), ui::BarButtonItemStyle::Plain,
                act([](VDNotesViewController& l, ui::BarButtonItem&) { l.archiveSelectedNotesAction(); }));
            break;
        case VDNotesBarItemKind::Date:
            item =
                ui::BarButtonItem::make(templateImage(*model.imageName), ui::BarButtonItemStyle::Plain,
                                        act([](VDNotesViewController& l, ui::BarButtonItem& sender) {
                                            // Here too the sender is passed along: it becomes the
                                            // anchor of the popover on the tablet.
                                            l.pickDateForSelectedNotesAction(
                                                std::static_pointer_cast<ui::BarButtonItem>(sender.shared_from_this()));
                                        }));
            break;
        case VDNotesBarItemKind::Done:
            item = ui::BarButtonItem::make(
                ui::BarButtonSystemItem::Done,
                act([](VDNotesViewController& l, ui::BarButtonItem&) { l.setSelectionMode(false, true); }));
            break;
        }
        item->setEnabled(model.enabled);
        if (model.accessibilityIdentifier) {
            item->setAccessibilityIdentifier(*model.accessibilityIdentifier);
        }
        return item;
    };
    std::vector<ui::BarButtonItemRef> left, right;
    for (const auto& model : bar.leftItems) {
        left.push_back(makeItem(model));
    }
    for (const auto& model : bar.rightItems) {
        right.push_back(makeItem(model));
    }
    auto& item = navigationItem();
    // Three outcomes: the title is set, cleared, or, for any other value, left as it stands.
    if (bar.titleChange == VDNotesBar::SetTitle) {
        if (auto* navigation = navigationController()) {
            ui::TextAttributes attributes;
            attributes.foregroundColor = gfx::Color::colorWithWhite(VDNotesBarTitleWhite, 1);
            attributes.font = ui::Font::fontWithName(VDNotesBarTitleFontName, VDNotesBarTitleFontSize);
            navigation->navigationBar().setTitleTextAttributes(attributes);
        }
        setTitle(std::string(VDNotesBarTitle));
    } else if (bar.titleChange == VDNotesBar::ClearTitle) {
        setTitle(std::nullopt);
    }
    ui::ViewRef titleView = bar.showsSearchBar ? ui::ViewRef(searchBar_) : nullptr;
    // Fades in only when the search bar is not yet the title view. Without the comparison each
    // later animated update during a search would make it blink.
    if (animated && titleView && item.titleView() != titleView) {
        titleView->setAlpha(0);
        ui::View::animateWithDuration(0.3, [titleView] { titleView->setAlpha(1); });
    } else if (animated && !titleView && item.titleView()) {
        // The leaving search bar cross-fades into the rebuilt bar: a picture of the old bar fades out over it.
        if (auto* navigation = navigationController()) {
            // Has to come before the title view and items are replaced below, since the picture
            // must show the old bar.
            ui::fadeOutSnapshotOfView(navigation->navigationBar(), kBarCrossFadeDuration);
        }
    }
    item.setTitleView(titleView);
    item.setLeftBarButtonItems(left, animated);
    item.setRightBarButtonItems(right, animated);
}

// ---- Selection and note actions ---------------------------------------------------------------------------------

std::function<void(const std::vector<VDNoteEditFailure>&)> VDNotesViewController::failuresReporterAfterSheet() {
    // The alert comes once the sheet that met the failures has gone.
    std::weak_ptr<VDNotesViewController> weak = self();
    // The sheets keep this callback and may call it after the list has gone, hence the weak
    // pointer, checked again when the delay ends. The failures are copied into the delayed block;
    // an empty list is dropped by reportEditFailures.
    return [weak](const std::vector<VDNoteEditFailure>& failures) {
        fnd::DispatchQueue::main()->after(0.5, [weak, failures] {
            if (auto list = weak.lock()) {
                list->reportEditFailures(failures);
            }
        });
    };
}

void VDNotesViewController::toggleSelectionOfNote(const VDNotePtr& note) {
    if (!note) {
        return;
    }
    // Keeps the order of selection: with A, B and C ticked, unticking B and ticking it again gives
    // A, C, B. Unticking the last note does not leave selection mode here.
    const auto found = std::find(selectedNotes_.begin(), selectedNotes_.end(), note);
    if (found == selectedNotes_.end()) {
        selectedNotes_.push_back(note);
    } else {
        selectedNotes_.erase(found);
    }
    // The selected count and the enabled state of the bar's items depend on the selection, and the
    // visible cells show the ticks, so both follow each change.
    updateNavigationBarItemsAnimated(false);
    reloadVisibleCells();
}

void VDNotesViewController::editTagsForSelectedNotesAction() {
    presentViewControllerToEditTagsOfNotes(selectedNotes_);
}

void VDNotesViewController::presentViewControllerToEditTagsOfNotes(const std::vector<VDNotePtr>& notes) {
    auto picker = std::make_shared<VDTagPickerViewController>(notes, notesController_);
    // Handed on only when one was installed; otherwise the picker keeps the function it has by
    // itself.
    if (setTags_) {
        picker->setSetTagsFunction(setTags_);
    }
    std::weak_ptr<VDNotesViewController> weak = self();
    picker->setFailureReporter(failuresReporterAfterSheet());
    // A picker closed without being done leaves selection mode and the ticked notes as they were,
    // so the user can choose another action.
    picker->setCompletionBlock([weak](bool done) {
        if (auto list = weak.lock(); list && done) {
            list->setSelectionMode(false, false);
        }
    });
    auto navigation = std::make_shared<ui::NavigationController>(picker);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    // Presented from the navigation controller when there is one, so that the sheet belongs to the
    // whole container and not just to the list inside it.
    ui::ViewController* presenter = navigationController() ? static_cast<ui::ViewController*>(navigationController())
                                                           : static_cast<ui::ViewController*>(this);
    presenter->presentViewController(navigation, true, nullptr);
}

void VDNotesViewController::presentViewControllerToMoveNotes(const std::vector<VDNotePtr>& notes) {
    auto sheet = std::make_shared<VDNotesTransferViewController>(notes, notesController_);
    sheet->setMoveRecorder(moveRecorder_);
    std::weak_ptr<VDNotesViewController> weak = self();
    // A move can succeed for some notes and fail for others; the failures come through this
    // reporter, apart from the completion below.
    sheet->setFailureReporter(failuresReporterAfterSheet());
    sheet->setCompletionBlock([weak](bool done) {
        if (auto list = weak.lock(); list && done) {
            list->setSelectionMode(false, false);
        }
    });
    auto navigation = std::make_shared<ui::NavigationController>(sheet);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    ui::ViewController* presenter = navigationController() ? static_cast<ui::ViewController*>(navigationController())
                                                           : static_cast<ui::ViewController*>(this);
    presenter->presentViewController(navigation, true, nullptr);
}

void VDNotesViewController::deleteSelectedNotesAction() {
    presentDeleteConfirmationForNotes(selectedNotes_);
}

void VDNotesViewController::presentDeleteConfirmationForNotes(const std::vector<VDNotePtr>& notes) {
    // Zero or one note takes the texts without a number; from two on the count is put into both
    // title and message, so three notes give "3".
    const bool single = notes.size() < 2;
    const std::string count = std::to_string(notes.size());
    auto alert = ui::AlertController::alertControllerWithTitle(
        single ? vd_browserText("notelist_delete_single_note_title")
               : vd_browserFormat("notelist_delete_multiple_note_title", {count}),
        single ? vd_browserText("notelist_delete_single_note")
               : vd_browserFormat("notelist_delete_multiple_note", {count}),
        ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::actionWithTitle(vd_browserText("Cancel"), ui::AlertActionStyle::Cancel, nullptr));
    std::weak_ptr<VDNotesViewController> weak = self();
    // The handler holds its own copy of the notes: what is deleted is what the alert counted, even
    // if the selection changes while it is open.
    alert->addAction(ui::AlertAction::actionWithTitle(
        vd_browserText("notelist_delete_confirmation_title"), ui::AlertActionStyle::Destructive,
        [weak, notes](ui::AlertAction&) {
            auto list = weak.lock();
            if (!list) {
                return;
            }
            // Runs to its end over all the stores and returns the failures together, so one
            // failing store gives an entry in the alert and does not hide the others.
            const auto failures =
                vd_removeNotesByStore(notes, list->removeNotes_ ? list->removeNotes_ : vd_storeRemoveNotes());
            list->reportEditFailures(failures);
            // Selection mode ends even when some removals failed. A deletion from a card's swipe
            // button outside selection mode has nothing to leave and skips this.
            if (list->selectionMode_) {
                fnd::DispatchQueue::main()->after(kLeaveSelectionDelay, [weak] {
                    if (auto l = weak.lock()) {
                        l->setSelectionMode(false, true);
                    }
                });
            }
        }));
    presentViewController(alert, true, nullptr);
}

std::shared_ptr<ui::NavigationController>
VDNotesViewController::sheetContainer(const std::shared_ptr<ui::ViewController>& sheet) {
    auto navigation = std::make_shared<ui::NavigationController>(sheet);
    // Read once, here, so a sheet must have its preferred size before it is put into the
    // container; a later change of it is not followed by this code.
    const ui::Size content = sheet->preferredContentSize();
    navigation->setPreferredContentSize({content.width, content.height + ui::NavigationBar::kHeight});
    return navigation;
}

void VDNotesViewController::archiveSelectedNotesAction() {
    // Does nothing with an empty selection or while no road is installed; selection mode is left
    // to the road's owner, as nothing here ends it.
    if (!selectedNotes_.empty() && archiveNotesRoad_) {
        archiveNotesRoad_(selectedNotes_);
    }
}

void VDNotesViewController::pickDateForSelectedNotesAction(const std::shared_ptr<ui::BarButtonItem>& item) {
    auto sheet = std::make_shared<VDDatePickerViewController>(selectedNotes_);
    if (setCreationDate_) {
        sheet->setSetCreationDateFunction(setCreationDate_);
    }
    std::weak_ptr<VDNotesViewController> weak = self();
    sheet->setFailureReporter(failuresReporterAfterSheet());
    // The chosen date is ignored because the sheet has already applied it; only whether it
    // finished counts.
    sheet->setCompletionHandler([weak](bool done, std::optional<fnd::Date>) {
        auto list = weak.lock();
        if (!list || !done) {
            return;
        }
        // A new date can put a note into another month section, so the grid is rearranged with
        // animation first, and the selection ends after the delay.
        list->updateCollectionViewAnimated(true);
        fnd::DispatchQueue::main()->after(kLeaveSelectionDelay, [weak] {
            if (auto l = weak.lock()) {
                l->setSelectionMode(false, true);
            }
        });
    });
    // The tablet shows the sheet in a popover at the bar item, other devices from the bottom edge.
    // The sheet is told which before its container is made and measured.
    const bool tablet = (fnd::Device::current().userInterfaceIdiom == fnd::UserInterfaceIdiom::Pad);
    sheet->setShownInPopover(tablet);
    auto navigation = sheetContainer(sheet);
    if (tablet) {
        navigation->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
        if (auto* popover = navigation->popoverPresentationController()) {
            popover->setBarButtonItem(item);
            popover->setPermittedArrowDirections(ui::kPopoverArrowDirectionUp);
        }
        presentViewController(navigation, true, nullptr);
        return;
    }
    // The item is not used on this road: the sheet comes from the edge of the screen, not from the
    // button.
    auto transitions = std::make_shared<VDEdgeSheetTransitioningDelegate>();
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::Custom);
    navigation->setTransitioningDelegate(transitions);
    // The list keeps the transitioning delegate while the sheet is shown.
    sheetTransitioningDelegate_ = transitions;
    ui::ViewController* presenter = navigationController() ? static_cast<ui::ViewController*>(navigationController())
                                                           : static_cast<ui::ViewController*>(this);
    presenter->presentViewController(navigation, true, nullptr);
}

void VDNotesViewController::runSwipeButtonAction(std::uint64_t type, const VDNotePtr& note) {
    if (!note) {
        return;
    }
    // Each button wraps its one note into a list and takes the same road as the selection bar, so
    // confirmation, failure alert and completion are shared. Types not listed here do nothing.
    switch (type) {
    case VDNoteCellSwipeButtonTypeDelete:
        presentDeleteConfirmationForNotes({note});
        break;
    case VDNoteCellSwipeButtonTypeStore:
        presentViewControllerToMoveNotes({note});
        break;
    case VDNoteCellSwipeButtonTypeTags:
        presentViewControllerToEditTagsOfNotes({note});
        break;
    default:
        break;
    }
}

void VDNotesViewController::reportEditFailures(const std::vector<VDNoteEditFailure>& failures) {
    // Lets callers pass on whatever they collected without checking it first.
    if (failures.empty()) {
        return;
    }
    const std::string message = vd_editFailuresMessage(failures);
    auto alert = ui::AlertController::alertControllerWithTitle(vd_browserText("notelist_editfailed_alert_title"),
                                                               message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::actionWithTitle(vd_browserText("OK"), ui::AlertActionStyle::Cancel, nullptr));
    // An alert needs a view in a window to appear over; without one the message goes to the log,
    // so that a failure still leaves a trace. It is passed as an argument to "%s", so a percent
    // sign in a store's error is not read as a format.
    if (isViewLoaded() && view()->window()) {
        presentViewController(alert, true, nullptr);
    } else {
        EXLogWarning("%s", message.c_str());
    }
}

// ---- Taps on the list beside the sidebar -------------------------------------------------------------------------

void VDNotesViewController::installViewTapRecognizer() {
    std::weak_ptr<VDNotesViewController> weak = self();
    viewTapRecognizer_ = std::make_shared<ui::TapGestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (auto list = weak.lock()) {
            list->viewTap();
        }
    });
    // The touches still reach the cells and controls below, so this recognizer does not take
    // ordinary taps away from the grid.
    viewTapRecognizer_->setCancelsTouchesInView(false);
    // With the list as delegate, the list is asked before a tap is recognized and can refuse it.
    viewTapRecognizer_->setDelegate(std::static_pointer_cast<ui::GestureRecognizerDelegate>(self()));
    view()->addGestureRecognizer(viewTapRecognizer_);
}

bool VDNotesViewController::viewTapShouldBegin(ui::GestureRecognizer& recognizer) {
    auto* split = vd_splitViewController(*this);
    if (!split) {
        return false;
    }
    // With the sidebar open a tap anywhere on the list counts; with it closed only the strip at
    // the left edge does: x = 23 begins, x = 24 does not.
    return split->sidebarOpened() || recognizer.locationInView(view().get()).x < 24;
}

void VDNotesViewController::viewTap() {
    auto* split = vd_splitViewController(*this);
    // Where the split view does not slide there is nothing to close or to hint at, so the tap is
    // dropped.
    if (!split || !split->slideEnabled()) {
        return;
    }
    // Closes with the slide, unlike closeSidebarIfOpen, since nothing waits to be placed on the
    // list afterwards.
    if (split->sidebarOpened()) {
        split->setSidebarOpened(false, true);
    } else {
        split->wobble();
    }
}
