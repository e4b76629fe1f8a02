// What the note screen writes to the note's store besides the ink (annotation; tags through the tag picker), what
// it observes of the note and the stores (changes, deletion, access permission, tag colours) and the hand-off
// activity of a note that lives on a service.
#include <algorithm>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/Locale.h"
#include "Foundation/NotificationCenter.h"
#include "Localization.h"
#include "NoteStoreConstants.h"
#include "UI/Font.h"
#include "UI/NavigationController.h"
#include "VDAnnotationView.h"
#include "VDNoteView.h"
#include "VDNoteViewController.h"
#include "VDTagPickerViewController.h"

namespace {

// Collects the names a change notification lists under "properties" in its user info. A missing
// entry, or one that is not an array, gives an empty set, and array elements that are not strings
// are passed over. The observers below test the result with count(), so a notification without
// usable names matches none of their field checks.
std::set<std::string> changedProperties(const fnd::Notification& n) {
    std::set<std::string> properties;
    if (const auto found = n.userInfo.find("properties"); found != n.userInfo.end()) {
        if (const auto* keys = found->second.getArray()) {
            for (const auto& value : *keys) {
                if (const auto* key = value.getString()) {
                    properties.insert(*key);
                }
            }
        }
    }
    return properties;
}

// Falls back to 0 when the notification has no "source" or holds something other than an integer
// there. noteDidChange fetches a new image only for the value 1, so such a notification never
// starts a download.
std::int64_t changeSource(const fnd::Notification& n) {
    if (const auto found = n.userInfo.find("source"); found != n.userInfo.end()) {
        if (const auto* number = found->second.getInteger()) {
            return *number;
        }
    }
    return 0;
}

} // namespace

// ---- Observation -------------------------------------------------------------------------------------------------

void VDNoteViewController::beginObservingNote() {
    std::weak_ptr<VDNoteViewController> weak = self();
    const void* note = note_.get();
    registeredObservers_["noteChange"] = notesController_->notificationCenter()->addObserver(
        VDNoteDidChangeNotification, note, nullptr, [weak](const fnd::Notification& n) {
            if (auto controller = weak.lock()) {
                controller->noteDidChange(changedProperties(n), changeSource(n));
            }
        });
    // The note's deletion arrives as a change of its "deleted" field; it closes the screen.
    registeredObservers_["deleted"] = notesController_->notificationCenter()->addObserver(
        VDNoteDidChangeNotification, note, nullptr, [weak](const fnd::Notification& n) {
            auto controller = weak.lock();
            // The name in the list only says that the field changed, so its present value is read
            // as well: a change that sets "deleted" back to false leaves the screen open.
            if (!controller || !changedProperties(n).count("deleted") || !controller->note_->deleted()) {
                return;
            }
            // Closing is posted to the main queue instead of being done inside the notification's
            // delivery. The controller is looked up again there, because it may have gone before
            // the block runs.
            fnd::DispatchQueue::main()->async([weak] {
                if (auto controller = weak.lock()) {
                    controller->moveToRootViewControllerAnimated(true);
                }
            });
        });
}

void VDNoteViewController::endObservingNote() {
    registeredObservers_.erase("noteChange");
    registeredObservers_.erase("deleted");
}

// Registers what matters only while the screen is showing. Two centres are involved: tag colours,
// text size and selection commits come through the default centre, while access permissions and
// note changes come through the notes controller's own. Each observer is stored under a fixed key,
// so a second call replaces the earlier entries instead of adding to them. A new key must also go
// into the list in endObservingWhenViewDisappears.
void VDNoteViewController::beginObservingWhenViewAppears() {
    std::weak_ptr<VDNoteViewController> weak = self();
    auto& center = fnd::NotificationCenter::defaultCenter();
    const auto& storeCenter = notesController_->notificationCenter();
    registeredObservers_["tagColorDidChangeExternally"] = center.addObserver(
        VDNotesControllerTagColorDidChangeExternallyNotification, nullptr, nullptr, [weak](const fnd::Notification&) {
            if (auto controller = weak.lock()) {
                controller->tagRibbonPicker_->reloadVisibleTags();
            }
        });
    registeredObservers_["contentSizeCategory"] = center.addObserver(
        ui::kContentSizeCategoryDidChangeNotification, nullptr, nullptr, [weak](const fnd::Notification&) {
            // Attributed text carries its font with it, so a new text size shows only once the
            // string is built again with fresh attributes. The view's own font, typing attributes
            // and placeholder are then renewed by updateAnnotationTextViewStyle.
            if (auto controller = weak.lock()) {
                controller->annotationView_->textView()->setAttributedText(
                    controller->annotationAttributedStringForText(controller->note_->annotation()));
                controller->updateAnnotationTextViewStyle();
            }
        });
    registeredObservers_["noteStoreAccessPermissions"] = storeCenter->addObserver(
        VDNoteStoreAccessPermissionsChangedNotification, nullptr, nullptr, [weak](const fnd::Notification&) {
            if (auto controller = weak.lock()) {
                controller->updateUIForNoteAccessPermissionLevel();
            }
        });
    registeredObservers_["canvasSelectionCommit"] = center.addObserver(
        VDCanvasViewDidCommitSelectionNotification, nullptr, nullptr, [weak](const fnd::Notification&) {
            if (auto controller = weak.lock()) {
                controller->generateImpactFeedback();
            }
        });
    // The note's tags and annotation (fields of the note, reported by the store's change notification).
    registeredObservers_["noteTags"] =
        storeCenter->addObserver(VDNoteDidChangeNotification, note_.get(), nullptr, [weak](const fnd::Notification& n) {
            auto controller = weak.lock();
            if (controller && changedProperties(n).count("tags")) {
                controller->tagRibbonPicker_->reloadAnimated(true);
            }
        });
    registeredObservers_["noteAnnotation"] =
        storeCenter->addObserver(VDNoteDidChangeNotification, note_.get(), nullptr, [weak](const fnd::Notification& n) {
            auto controller = weak.lock();
            if (!controller || !changedProperties(n).count("annotation")) {
                return;
            }
            // A change that came from the text view itself leaves the text (and the cursor) alone. So does the
            // store putting the note back after refusing the text: the text stays in the view, to be stored again at
            // the next end of editing.
            if (controller->pendingAnnotation_) {
                return;
            }
            const auto annotation = controller->note_->annotation();
            const auto& textView = controller->annotationView_->textView();
            const std::string shown = textView->text();
            // No annotation and an empty one count as the same text here: with nothing stored and
            // an empty view, "" equals "" and the view is not touched. Text is set only on a real
            // difference, such as an annotation changed elsewhere.
            if (annotation.value_or("") != shown) {
                textView->setAttributedText(controller->annotationAttributedStringForText(annotation));
            }
        });
    if (auto view = noteView()) {
        registeredObservers_["canvasToolsDisplayMode"] =
            view->canvasSelectionModeObservable().observe({}, [weak](const fnd::Change<unsigned>&) {
                if (auto controller = weak.lock()) {
                    controller->updateNavigationBarAnimated(true);
                }
            });
    }
}

void VDNoteViewController::endObservingWhenViewDisappears() {
    // These keys must match the ones used in beginObservingWhenViewAppears. Erasing a key that was
    // never registered, such as "canvasToolsDisplayMode" when there was no note view, does
    // nothing.
    for (const char* key : {"tagColorDidChangeExternally", "contentSizeCategory", "noteStoreAccessPermissions",
                            "canvasSelectionCommit", "noteTags", "noteAnnotation", "canvasToolsDisplayMode"}) {
        registeredObservers_.erase(key);
    }
}

// Handles two independent changes. A new "imageTimestamp" leads to a fetch and a canvas
// replacement, but only from source 1 and only while the page has not been found unreadable. A
// change of "created" re-evaluates the hand-off activity whatever the source. One notification can
// trigger both.
void VDNoteViewController::noteDidChange(const std::set<std::string>& properties, std::int64_t source) {
    if (source == 1 && properties.count("imageTimestamp") && !imageUnreadable_) {
        auto store = note_->store();
        if (store) {
            std::weak_ptr<VDNoteViewController> weak = self();
            // The answer may come after the screen has closed, hence the weak controller. The
            // editing state is examined in the callback and not before the request, so strokes
            // drawn while the data was on its way are counted too.
            store->retrieveImageDataForNote(
                note_, [weak](const std::optional<fnd::Data>& data, const std::optional<fnd::Error>& error) {
                    auto controller = weak.lock();
                    if (!controller) {
                        return;
                    }
                    if (!data) {
                        // Nothing arrived: the page shown stays.
                        EXLogWarning("The service's newer image could not be read: %s",
                                     error ? error->localizedDescription().c_str() : "no data");
                        return;
                    }
                    // Strokes made since ink editing began are not thrown away: the canvas stays, leaving the
                    // mode saves it and the store's merge decides between the two pages.
                    if (controller->presentationMode_ == VDNotePresentationModeEditImage && controller->canvas_ &&
                        controller->canvas_->changeCounter() != controller->changeCounterAtModeStart_) {
                        EXLogVerbose("A newer image arrived while the page was being edited; the edited page stays");
                        return;
                    }
                    // Passing false for forceSave makes canvasPreparationFinished take the new
                    // canvas's own change counter as the saved state, where a picture chosen by
                    // the user gets -1. Nobody waits for the result, so there is no completion.
                    controller->replaceCanvas(data, false, nullptr);
                });
        }
    }
    if (properties.count("created")) {
        initializeOrDestroyUserActivity();
    }
}

// Anything presented over the screen has to go first, so the pop runs as the dismissal's
// completion; with nothing presented it runs at once. The closure holds only a weak navigation
// controller and not this screen, so it still works if the screen is released during the
// dismissal. Without a navigation controller a presented screen is still dismissed, and the pop
// does nothing.
void VDNoteViewController::moveToRootViewControllerAnimated(bool animated) {
    auto* navigation = navigationController();
    std::weak_ptr<ui::ViewController> weakNavigation;
    if (navigation) {
        weakNavigation = std::static_pointer_cast<ui::ViewController>(navigation->shared_from_this());
    }
    auto pop = [weakNavigation, animated] {
        if (auto navigation = std::static_pointer_cast<ui::NavigationController>(weakNavigation.lock())) {
            navigation->popToRootViewControllerAnimated(animated);
        }
    };
    if (presentedViewController()) {
        dismissViewControllerAnimated(animated, pop);
    } else {
        pop();
    }
}

// ---- Hand-off ----------------------------------------------------------------------------------------------------

void VDNoteViewController::initializeOrDestroyUserActivity() {
    if (!viewActive_) {
        return;
    }
    auto store = note_->store();
    if (note_->created() && store && store->type() != "local") {
        // An activity already in place is kept, so repeated calls do not make a second one.
        if (!userActivity()) {
            noteActivity_ = std::make_shared<sys::UserActivity>(kVDSelectedNoteActivityType);
            noteActivity_->setTitle(ex_translate("Note"));
            noteActivity_->setDelegate(std::static_pointer_cast<sys::UserActivityDelegate>(self()));
            setUserActivity(noteActivity_);
        }
    } else {
        // The delegate is detached before the activity is let go, so an activity still held
        // elsewhere no longer calls back into this screen.
        if (noteActivity_) {
            noteActivity_->setDelegate({});
        }
        setUserActivity(nullptr);
        noteActivity_.reset();
    }
}

// Writes the identifiers of the note within its store into the activity. They are read at the time
// of the call, and a note without a store gives an empty "storeType".
void VDNoteViewController::updateUserActivityState(sys::UserActivity& activity) {
    auto store = note_->store();
    activity.addUserInfoEntries(
        {{"storeId", fnd::Value(note_->storeId())}, {"storeType", fnd::Value(store ? store->type() : std::string())}});
}

// Once the note has been continued elsewhere, this screen closes the same way as for a deleted
// note. The work is posted to the main queue, so the pop does not run inside the delegate's call.
void VDNoteViewController::userActivityWasContinued(sys::UserActivity&) {
    std::weak_ptr<VDNoteViewController> weak = self();
    fnd::DispatchQueue::main()->async([weak] {
        if (auto controller = weak.lock()) {
            controller->moveToRootViewControllerAnimated(true);
        }
    });
}

// ---- Access permission -------------------------------------------------------------------------------------------

void VDNoteViewController::updateUIForNoteAccessPermissionLevel() {
    updateNavigationBarAnimated(false);
    const bool modifiable = notesController_->canModifyNote(note_);
    annotationView_->textView()->setEditable(modifiable);
    if (!modifiable) {
        annotationView_->textView()->resignFirstResponder();
        if (presentationMode_ == VDNotePresentationModeEditImage) {
            setPresentationMode(VDNotePresentationModeView, false);
        }
    }
}

// ---- Annotation --------------------------------------------------------------------------------------------------

ui::TextAttributes VDNoteViewController::annotationTextAttributes() const {
    ui::TextAttributes attributes;
    attributes.font = ui::Font::preferredFontForTextStyle(ui::FontTextStyle::Footnote);
    auto paragraph = ui::ParagraphStyle::defaultParagraphStyle();
    paragraph.headIndent = 8.0;
    paragraph.firstLineHeadIndent = 8.0;
    attributes.paragraphStyle = paragraph;
    return attributes;
}

ui::AttributedString
VDNoteViewController::annotationAttributedStringForText(const std::optional<std::string>& text) const {
    return ui::AttributedString(text.value_or(""), annotationTextAttributes());
}

// Typing attributes are set beside the font so that newly typed text gets the same indents as text
// set from the note. The placeholder uses a copy of the attributes, so its grey (white 2/3, about
// 0.67) does not carry over to the typed text.
void VDNoteViewController::updateAnnotationTextViewStyle() {
    if (!annotationView_) {
        return;
    }
    const auto attributes = annotationTextAttributes();
    annotationView_->textView()->setFont(attributes.font);
    annotationView_->textView()->setTypingAttributes(attributes);
    auto placeholderAttributes = attributes;
    placeholderAttributes.foregroundColor = gfx::Color::colorWithWhite(2.0 / 3.0, 1.0);
    annotationView_->textView()->setAttributedPlaceholder(
        ui::AttributedString(ex_translate("noteview_annotation_placeholder"), placeholderAttributes));
}

void VDNoteViewController::textViewDidBeginEditing(ui::TextView& textView) {
    // The view is compared by address, so another text view reporting to this delegate changes
    // nothing here.
    if (!annotationView_ || &textView != annotationView_->textView().get()) {
        return;
    }
    updateNavigationBarAnimated(true);
}

void VDNoteViewController::textViewDidEndEditing(ui::TextView& textView) {
    if (!annotationView_ || &textView != annotationView_->textView().get()) {
        return;
    }
    // The text is parked in pendingAnnotation_ first, as storeAnnotation takes it from there. An
    // emptied view gives an engaged optional holding "", which is stored like any other text; only
    // nullopt means that nothing is waiting.
    pendingAnnotation_ = textView.text();
    storeAnnotation();
    updateNavigationBarAnimated(true);
}

// Returns whether the annotation was being edited, so a caller can tell if there was anything to
// end. It stores nothing itself: the text is taken up in textViewDidEndEditing.
bool VDNoteViewController::endAnnotationEditing() {
    if (!annotationView_ || !annotationView_->textView()->isFirstResponder()) {
        return false;
    }
    annotationView_->textView()->resignFirstResponder();
    return true;
}

// Does nothing unless text is waiting, so it can be called at any time as a retry. The pending
// text is cleared only after the store has accepted it. While it is set, the "noteAnnotation"
// observer leaves the text view alone, and that covers change notifications posted during
// setAnnotation.
void VDNoteViewController::storeAnnotation() {
    if (!pendingAnnotation_) {
        return;
    }
    auto store = note_->store();
    fnd::Error error;
    if (store && store->setAnnotation(*pendingAnnotation_, note_, &error)) {
        pendingAnnotation_.reset();
        return;
    }
    // The text stays in the view and is stored again at the next end of editing (or when the screen goes).
    const std::string description = store ? error.localizedDescription() : std::string("the note has no store");
    EXLogError("Error setting annotation to note, error: %s", description.c_str());
    presentAlert(ex_translate("noteview_annotationfailedalert_title"),
                 ex_substitutingObjects(ex_translate("noteview_annotationfailedalert_msg"), {description}));
}

// ---- Tags --------------------------------------------------------------------------------------------------------

std::vector<std::string> VDNoteViewController::tagsForTagRibbonPicker(VDTagRibbonPicker&) {
    std::vector<std::string> tags;
    if (const auto noteTags = note_->tags()) {
        tags.assign(noteTags->begin(), noteTags->end());
    }
    std::sort(tags.begin(), tags.end(), [](const std::string& a, const std::string& b) {
        return fnd::localizedCaseInsensitiveCompare(a, b) < 0;
    });
    return tags;
}

std::optional<gfx::Color> VDNoteViewController::tagRibbonPickerBackgroundColorForTagAtIndex(VDTagRibbonPicker& ribbon,
                                                                                            std::size_t index) {
    // The index refers to the ribbon's own sorted list and not to the note's tags. It is checked
    // against that list's size: with three tags, index 3 gives no colour.
    if (index >= ribbon.tags().size()) {
        return std::nullopt;
    }
    return notesController_->colorForTag(ribbon.tags()[index]);
}

bool VDNoteViewController::tagRibbonPickerShouldSelectTagAtIndex(VDTagRibbonPicker&, std::size_t) {
    return notesController_->canModifyNote(note_);
}

// The index is ignored, because any tag opens the picker for the note as a whole. Permission is
// asked again here, independently of the answer given in tagRibbonPickerShouldSelectTagAtIndex.
void VDNoteViewController::tagRibbonPickerDidSelectTagAtIndex(VDTagRibbonPicker&, std::size_t) {
    if (!notesController_->canModifyNote(note_)) {
        return;
    }
    // Annotation editing is ended before the picker is presented over the screen.
    annotationView_->textView()->resignFirstResponder();
    auto picker = ui::ViewController::make<VDTagPickerViewController>(std::vector<VDNotePtr>{note_}, notesController_);
    auto navigation = std::make_shared<ui::NavigationController>(picker);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    if (auto* container = navigationController()) {
        container->presentViewController(navigation, true);
    } else {
        presentViewController(navigation, true);
    }
}
