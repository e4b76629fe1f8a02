/*
 * Carries the chosen file from the activity callback to the folder chooser: hop to the main queue,
 * check the file, clear what the presenter shows, then present. The outcome of the save comes back
 * through activityDidFinish.
 */
#include "VDSaveToFolderActivity.h"

#include "Localization.h"
#include "VDNoteExportDelivery.h"

namespace fs = std::filesystem;

VDSaveToFolderActivity::VDSaveToFolderActivity(std::string failureTitle)
    : MVFileRepresentationActivity(nullptr), failureTitle_(std::move(failureTitle)) {}

std::optional<std::string> VDSaveToFolderActivity::activityTitle() const {
    return ex_translate("export_activity_button_document");
}

ui::ImagePtr VDSaveToFolderActivity::activityImage() const {
    return kitImage("MVDocumentPickerActivity");
}

void VDSaveToFolderActivity::performActivityWithActivityItem(const std::any&,
                                                             const std::optional<fs::path>& itemFileURL) {
    // The strong reference keeps the activity alive until the queued block has run.
    auto self = std::static_pointer_cast<VDSaveToFolderActivity>(sharedActivity());
    fnd::DispatchQueue::main()->async([self, itemFileURL] { self->saveFileAtURL(itemFileURL); });
}

void VDSaveToFolderActivity::saveFileAtURL(const std::optional<fs::path>& url) {
    if (!checkFileOrAlert(url)) {
        return;
    }
    auto presenter = presentingViewController_.lock();
    if (!presenter) {
        activityDidFinish(false);
        return;
    }
    auto self = std::static_pointer_cast<VDSaveToFolderActivity>(sharedActivity());
    // Reading the optional relies on the file check above having passed; the copy outlives the
    // reference parameter, which the delayed step below could not count on.
    const fs::path file = *url;
    auto present = [self, file] {
        // Looked up again because the controller is held weakly and may go away while the
        // dismissal runs.
        auto presenter = self->presentingViewController_.lock();
        if (!presenter) {
            self->activityDidFinish(false);
            return;
        }
        vd_saveFileToFolder(*presenter, file, self->failureTitle_,
                            [self](bool saved) { self->activityDidFinish(saved); });
    };
    // The share sheet that offered this entry goes first: the chooser and its alert must outlive it.
    if (presenter->presentedViewController()) {
        // Passed as the completion, so the chooser waits for the dismissal to end.
        presenter->dismissViewControllerAnimated(true, present);
    } else {
        present();
    }
}
