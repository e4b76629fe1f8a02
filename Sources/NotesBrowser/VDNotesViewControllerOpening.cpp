// The notes list's roads to a note screen: opening a tapped note once its image data has arrived, making an empty
// note and opening it for drawing, and bringing the list to rest before an outside request is routed.
#include <fstream>

#include "EXDebug.h"
#include "Foundation/Bundle.h"
#include "Foundation/Date.h"
#include "Foundation/Device.h"
#include "Localization.h"
#include "MorvUI/VDEdgeSheetPresentation.h"
#include "UI/AlertController.h"
#include "UI/NavigationController.h"
#include "VDLocalNoteStore.h"
#include "VDNoteCreationViewController.h"
#include "VDNotesViewController.h"
#include "VDSlidingSplitViewController.h"

namespace {

// One maker serves every list in the program. It is built on the first call, so installing a maker
// early cannot meet an unbuilt object, and until one is set it tests as empty.
VDNoteScreenMaker& screenMaker() {
    static VDNoteScreenMaker maker;
    return maker;
}

// The analytics argument of a note's store: the service name of its class ("Local" for the local store).
std::string serviceNameOfStore(const VDNoteStorePtr& store) {
    // A note can come without a store, and its event then carries an empty name.
    if (!store) {
        return {};
    }
    // serviceName is itself tested before the call, so a registered class that lacks one also
    // drops to the fallback below, which gives the raw type for any store but the local one.
    if (const auto storeClass = VDNoteStore::classForStoreType(store->type()); storeClass && storeClass->serviceName) {
        return storeClass->serviceName();
    }
    // Classes are registered by the shell at launch; without the registry the local store still says its name.
    return store->type() == "local" ? VDLocalNoteStore::serviceName() : store->type();
}

// Reads the whole file into memory. A name missing from the bundle and a file that cannot be
// opened both give nullopt, while an empty file gives empty data, so a caller testing the optional
// does not notice it.
std::optional<fnd::Data> bundleResourceData(const std::string& name, const std::string& extension) {
    const auto path = fnd::Bundle::main()->pathForResource(name, extension);
    if (!path) {
        return std::nullopt;
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return fnd::Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Takes effect for all lists at once. Setting an empty maker turns opening off: openNote then ends
// with false and openNewEmptyNoteForNoteStore returns without creating a note.
void VDNotesViewController::setNoteScreenMaker(VDNoteScreenMaker maker) {
    screenMaker() = std::move(maker);
}

const VDNoteScreenMaker& VDNotesViewController::noteScreenMaker() {
    return screenMaker();
}

// Marks the tapped cell, asks the store for the image and pushes the screen from the store's
// reply. The completion gets true only after the push step and false on each refusal; if the list
// is destroyed before the reply, it is not called at all.
void VDNotesViewController::openNote(const VDNotePtr& note, OpenNoteCompletion completion) {
    if (!note) {
        if (completion) {
            completion(false, std::nullopt);
        }
        return;
    }
    // Whoever follows the opens is told first; without a note screen in this program the open ends there.
    if (openNoteRoad_) {
        openNoteRoad_(note);
    }
    if (!screenMaker()) {
        if (completion) {
            completion(false, std::nullopt);
        }
        return;
    }
    // Runs before the repeat-tap test, so selection mode ends even when the open is then refused.
    if (selectionMode_) {
        setSelectionMode(false, false);
    }
    // A second tap while the data loads, or any tap once a screen is pushed, is ignored.
    if (openedNote_ || noteForPresentation_ == note) {
        if (completion) {
            completion(false, std::nullopt);
        }
        return;
    }
    // Tapping note B while A loads overwrites A here. When A's data arrives it no longer matches,
    // so A finishes with false and B's open goes on.
    noteForPresentation_ = note;
    const auto path = indexPathForNote(note);
    if (collectionView_) {
        for (const auto& cell : collectionView_->visibleCells()) {
            if (auto* noteCell = dynamic_cast<VDNotesCollectionCell*>(cell.get())) {
                // Every visible cell is written, not just the tapped one, which clears the spinner
                // and selection left by an earlier tap. A note that has no index path marks no
                // cell.
                const bool tapped = path && collectionView_->indexPathForCell(noteCell) == *path;
                noteCell->setShowsActivityIndicator(tapped);
                noteCell->setSelected(tapped);
            }
        }
    }
    auto store = note->store();
    if (!store) {
        // Without this reset a later tap on the same note would be taken for a repeat and ignored.
        noteForPresentation_ = nullptr;
        if (completion) {
            completion(false, std::nullopt);
        }
        return;
    }
    // The reply may come after the list is gone. A weak reference neither keeps the list alive for
    // the load nor lets the callback touch a destroyed one.
    std::weak_ptr<VDNotesViewController> weak = self();
    store->retrieveImageDataForNote(note, [weak, note, completion](const std::optional<fnd::Data>& data,
                                                                   const std::optional<fnd::Error>& error) {
        auto list = weak.lock();
        if (!list) {
            return;
        }
        // The open ends here: spinner off and the note forgotten unless it was opened.
        auto finish = [weak, note, completion](bool opened, const std::optional<fnd::Error>& error) {
            // Locked afresh because the alert's button can run this long after the callback has
            // returned. The completion is called even if the list has gone by then.
            auto list = weak.lock();
            if (list && !opened) {
                if (const auto path = list->indexPathForNote(note); path && list->collectionView_) {
                    if (auto cell = std::dynamic_pointer_cast<VDNotesCollectionCell>(
                            list->collectionView_->cellForItemAtIndexPath(*path))) {
                        cell->setShowsActivityIndicator(false);
                    }
                }
                list->reloadVisibleCells();
                // Another note may have been tapped meanwhile, and its pending open must not be
                // wiped by this one ending.
                if (list->noteForPresentation_ == note) {
                    list->noteForPresentation_ = nullptr;
                }
            }
            if (completion) {
                completion(opened, error);
            }
        };
        auto* split = vd_splitViewController(*list);
        // A sidebar that is open or only partly drawn out cancels the open, so no screen is pushed
        // while it shows.
        if (split && (split->sidebarOpened() || split->openingValue() > 0.0)) {
            finish(false, std::nullopt);
            return;
        }
        // Nothing is pushed beneath a presented sheet or alert. As this test and the sidebar test
        // come before the data test, a failed read ends here without an alert and without passing
        // on its error.
        if (list->presentedViewController()) {
            finish(false, std::nullopt);
            return;
        }
        if (!data) {
            EXLogError("The note's image could not be read: %s",
                       error ? error->localizedDescription().c_str() : "no data");
            auto alert = ui::AlertController::alertControllerWithTitle(ex_translate("notelist_failedopenalert_title"),
                                                                       ex_translate("notelist_failedopenalert_msg"),
                                                                       ui::AlertControllerStyle::Alert);
            // The open finishes only when OK is tapped. Until then noteForPresentation_ still
            // holds the note, so further taps on it are ignored, and the completion receives the
            // store's error at that point.
            alert->addAction(
                ui::AlertAction::actionWithTitle(ex_translate("OK"), ui::AlertActionStyle::Cancel,
                                                 [finish, error](ui::AlertAction&) { finish(false, error); }));
            list->presentViewController(alert, true);
            return;
        }
        // Tapping A, then B, then A again leaves two requests for A. Both match
        // noteForPresentation_, so openedNote_ is what stops the second reply from pushing a
        // second screen.
        if (list->noteForPresentation_ != note || list->openedNote_) {
            finish(false, std::nullopt);
            return;
        }
        // Set before the push, so from here on openNote refuses every note while the flag stays
        // true.
        list->openedNote_ = true;
        if (list->eventRecorder_) {
            list->eventRecorder_("Open Note", serviceNameOfStore(note->store()));
        }
        if (list->collectionView_) {
            list->collectionView_->endSwipeForVisibleCellsAnimated(false);
        }
        auto screen = screenMaker()(note, *data, VDNoteSourceHintOpened);
        if (auto* navigation = list->navigationController(); navigation && screen) {
            navigation->pushViewController(screen, true);
        }
        finish(true, std::nullopt);
    });
}

// Source 7 picks the landscape page and any other value the portrait one. A null store or an empty
// maker ends the call silently, before anything is created.
void VDNotesViewController::openNewEmptyNoteForNoteStore(const VDNoteStorePtr& store, std::int64_t source) {
    if (!store || !screenMaker()) {
        return;
    }
    const auto page = bundleResourceData(source == 7 ? "emptyNoteLandscape" : "emptyNotePortrait", "png");
    const auto thumbnail = bundleResourceData("emptyNoteThumbnail", "jpg");
    // Capturing this directly is enough here, as the lambda is called only while this method runs
    // and is not stored.
    auto alert = [this](const std::string& message) {
        auto controller = ui::AlertController::alertControllerWithTitle(
            ex_translate("notelist_createfailedalert_title"), message, ui::AlertControllerStyle::Alert);
        controller->addAction(
            ui::AlertAction::actionWithTitle(ex_translate("OK"), ui::AlertActionStyle::Cancel, nullptr));
        presentViewController(controller, true);
    };
    // Both pictures are checked before the store is asked, so a missing resource leaves no note
    // behind.
    if (!page || !thumbnail) {
        EXLogError("The empty page pictures are missing from the program's resources");
        alert(ex_translate("notelist_createfailedalert_resources_msg"));
        return;
    }
    // Raised before the store is called so that it already holds during the creation. Only the
    // failure branch lowers it here; after a success it is still raised when this method returns.
    pushingNewEmptyNote_ = true;
    fnd::Error error;
    auto note = store->createNoteWithImageData(*page, *thumbnail, std::nullopt, std::nullopt, fnd::Date::now(), &error);
    if (!note) {
        // The store made nothing: there is no note to draw on, and the list goes on updating.
        pushingNewEmptyNote_ = false;
        EXLogError("The store could not create an empty note: %s", error.localizedDescription().c_str());
        alert(error.localizedDescription());
        return;
    }
    // Makes openNote treat a tap on the new note as a repeat and ignore it.
    noteForPresentation_ = note;
    if (eventRecorder_) {
        eventRecorder_("Create Note", serviceNameOfStore(store));
    }
    // The page bytes are already at hand, so the screen gets them directly, without the store
    // request that openNote has to wait for.
    auto screen = screenMaker()(note, *page, VDNoteSourceHintCreatedEmpty);
    if (auto* navigation = navigationController(); navigation && screen) {
        navigation->pushViewController(screen, true);
    }
}

// Presents the creation sheet and acts on its choice in the completion block. The item anchors the
// popover on a tablet and is not used on other devices.
void VDNotesViewController::addNoteAction(const std::shared_ptr<ui::BarButtonItem>& item) {
    // The sheet points at the bar's add button, which the open sidebar pushes out of the window (Control-N).
    closeSidebarIfOpen();
    if (collectionView_) {
        collectionView_->endSwipeForVisibleCellsAnimated(true);
    }
    // True for no store or one, false from two upwards. notesController_ must be set by now, as it
    // is used untested.
    const bool oneStore = notesController_->noteStores().size() < 2;
    auto sheet = ui::ViewController::make<VDNoteCreationViewController>(
        fnd::Dictionary{{"selectionHidden", fnd::Value(oneStore)}}, notesController_);
    sheet->setSelectedStore(filteredStore_);
    // The sheet keeps this block, so a strong reference would let the sheet hold the list alive.
    std::weak_ptr<VDNotesViewController> weak = self();
    // Called once the sheet has gone.
    sheet->setCompletionBlock([weak](bool done, VDImageSourceType source, const VDNoteStorePtr& store) {
        auto list = weak.lock();
        if (!list || !done) {
            return;
        }
        // Empty pages are made by the list itself, and other sources go to the installed road
        // together with the chosen store. With no road installed the choice is only logged.
        if (source == VDImageSourceTypeEmptyPortrait || source == VDImageSourceTypeEmptyLandscape) {
            list->openNewEmptyNoteForNoteStore(store, source);
        } else if (list->pictureSourceRoad_) {
            list->pictureSourceRoad_(source, store);
        } else {
            EXLogWarning("No road for picture source %lld is installed", static_cast<long long>(source));
        }
    });
    auto navigation = sheetContainer(sheet);
    const bool tablet = fnd::Device::current().userInterfaceIdiom == fnd::UserInterfaceIdiom::Pad;
    if (tablet) {
        navigation->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
        if (auto* popover = navigation->popoverPresentationController()) {
            popover->setBarButtonItem(item);
            popover->setPermittedArrowDirections(ui::kPopoverArrowDirectionUp);
        }
    } else {
        auto transitions = std::make_shared<VDEdgeSheetTransitioningDelegate>();
        navigation->setModalPresentationStyle(ui::ModalPresentationStyle::Custom);
        navigation->setTransitioningDelegate(transitions);
        // Holds the delegate beyond this call, so it is still there when the sheet is dismissed;
        // the next sheet replaces it.
        sheetTransitioningDelegate_ = transitions;
    }
    // popAndDismissPresentedViewControllers looks for the sheet on this same presenter, so the two
    // choices must stay alike.
    ui::ViewController* presenter = navigationController() ? static_cast<ui::ViewController*>(navigationController())
                                                           : static_cast<ui::ViewController*>(this);
    presenter->presentViewController(navigation, true, nullptr);
}

// Takes down the presented sheet, then the pushed screens, the sidebar and the search, all without
// animation. The result is true in every case, even when there was nothing to undo.
bool VDNotesViewController::popAndDismissPresentedViewControllers() {
    auto* navigation = navigationController();
    // Only what the list (or its navigation controller) presents is dismissed; sheets of the containers above it
    // (the welcome sheet) are theirs.
    ui::ViewController* presenter = navigation ? static_cast<ui::ViewController*>(navigation) : this;
    if (auto* presented = presenter->presentedViewController();
        presented &&
        (presented->presentingViewController() == presenter || presented->presentingViewController() == this)) {
        presenter->dismissViewControllerAnimated(false);
    }
    if (navigation) {
        for (const auto& controller : navigation->viewControllers()) {
            // Must precede the pop, which takes these screens off the stack being walked.
            if (auto* screen = dynamic_cast<VDNoteScreen*>(controller.get())) {
                screen->setForceIsMovingFromParentViewController(true);
            }
        }
        navigation->popToRootViewControllerAnimated(false);
    }
    if (auto* split = vd_splitViewController(*this)) {
        split->setSidebarOpened(false, false);
    }
    if (searchActive_) {
        setSearchActive(false, false);
    }
    return true;
}
