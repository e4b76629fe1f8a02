#include "VDNoteShareSession.h"

#include <mutex>

#include "Foundation/DispatchQueue.h"
#include "Localization.h"
#include "MATrackingManager.h"
#include "MorvUI/MVActivityHUD.h"
#include "MorvUI/MVDocumentPickerActivity.h"
#include "UI/AlertController.h"
#include "UI/Presentation.h"
#include "VDSavedFileAlert.h"
#include "VDUserActivityRestore.h"

namespace {

std::mutex recorderMutex;
VDNoteShareSession::EventRecorder installedRecorder;

} // namespace

void VDNoteShareSession::setEventRecorder(EventRecorder recorder) {
    std::lock_guard lock(recorderMutex);
    installedRecorder = std::move(recorder);
}

void VDNoteShareSession::record(const std::string& event, const std::optional<std::string>& argument) const {
    EventRecorder recorder;
    {
        std::lock_guard lock(recorderMutex);
        recorder = installedRecorder;
    }
    if (recorder) {
        recorder(event, argument);
    } else {
        MATrackingManager::sharedTrackingManager().recordEvent(event, argument);
    }
}

void VDNoteShareSession::recordExport(const std::string& destination) const {
    record("Exported Note Template", style_ ? style_->name() : std::nullopt);
    record("Export Note", destination);
}

VDNoteShareSession::VDNoteShareSession(VDCanvasRef canvas, VDCanvasStyleRef style, VDTemplateRef renderTemplate)
    : canvas_(std::move(canvas)), style_(std::move(style)), template_(std::move(renderTemplate)) {}

void VDNoteShareSession::buildSheet(const std::shared_ptr<ui::BarButtonItem>& sender) {
    auto self = shared_from_this();
    provider_ = std::make_shared<VDNoteTemplateActivityItemProvider>(canvas_, template_);
    provider_->setDelegate(self);

    openIn_ = std::make_shared<MVOpenInActivity>(provider_);
    openIn_->setSenderBarButtonItem(sender);
    openIn_->setDelegate(self);
    imageActivity_ = std::make_shared<VDNoteActivity>(kVDNoteImageActivityType, canvas_, template_);
    pdfActivity_ = std::make_shared<VDNoteActivity>(kVDNotePDFActivityType, canvas_, template_);

    std::weak_ptr<VDNoteShareSession> weak = self;
    auto actionCompletion = [weak](bool completed, const std::string& action,
                                   const std::optional<std::string>& application) {
        auto session = weak.lock();
        if (!session || !completed) {
            return;
        }
        session->record("Exported Note Template", session->style_ ? session->style_->name() : std::nullopt);
        if (action == "mail") {
            session->record("Export Note", std::string("Mail"));
        } else if (action == "cameraRoll") {
            session->record("Export Note", std::string("CameraRoll"));
        } else if (action == "openIn") {
            session->record("Export Note", application);
        }
    };
    imageActivity_->setActionCompletionHandler(actionCompletion);
    pdfActivity_->setActionCompletionHandler(actionCompletion);

    // Systems before version 10 had no export of their own in the share sheet: the document picker's export
    // activity stands in there, straight to the picker. The program presents itself as version 10 or later.
    std::vector<ui::ActivityRef> activities;
    if (!vd_iOS10OrGreater()) {
        auto picker = std::make_shared<MVDocumentPickerActivity>(ui::DocumentPickerMode::ExportToService, provider_);
        picker->setPresentingViewController(presenter_.lock());
        picker->setShowsMenu(false);
        activities.push_back(picker);
    }
    activities.insert(activities.end(), {openIn_, imageActivity_, pdfActivity_});
    sheet_ = ui::ViewController::make<VDActivityViewController>(
        std::vector<std::any>{std::shared_ptr<ui::ActivityItemSource>(provider_)}, activities);
    sheet_->setExcludedActivityTypes({ui::kActivityTypeAssignToContact, ui::kActivityTypeCopyToPasteboard});
    std::weak_ptr<VDActivityViewController> weakSheet = sheet_;
    sheet_->setCompletionWithItemsHandler([weak, weakSheet](const std::optional<std::string>& type, bool completed,
                                                            const std::vector<std::any>&,
                                                            const std::optional<fnd::Error>&) {
        auto session = weak.lock();
        if (session && completed && type && *type != kMVOpenInActivityType && *type != kVDNotePDFActivityType &&
            *type != kVDNoteImageActivityType) {
            session->recordExport(MATrackingManager::argumentValueForActivityType(*type));
        }
        auto sheet = weakSheet.lock();
        if (sheet && completed && type) {
            // A picture saved for the user is named, with its folder, once the sheet has gone.
            for (const auto& activity : sheet->availableActivities()) {
                if (activity->activityType() == *type) {
                    if (const auto saved = activity->savedFile()) {
                        // Said once the sheet has begun to close (below), over the note.
                        const std::filesystem::path file = *saved;
                        fnd::DispatchQueue::main()->async([file] { vd_presentSavedFileAlert(file); });
                    }
                }
            }
        }
        if (sheet) {
            sheet->setCompletionWithItemsHandler(nullptr);
            // The sheet has done its work (or the user cancelled an export screen): it goes, with whatever it
            // shows, so that the note screen is usable again.
            if (auto* presenter = sheet->presentingViewController(); presenter && !sheet->isBeingDismissed()) {
                presenter->dismissViewControllerAnimated(true);
            }
        }
    });
}

void VDNoteShareSession::presentFrom(ui::ViewController& presenter, const std::shared_ptr<ui::BarButtonItem>& sender) {
    presenter_ = presenter.sharedController();
    if (!sheet_) {
        buildSheet(sender);
    }
    sheet_->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
    if (auto* popover = sheet_->popoverPresentationController()) {
        popover->setBarButtonItem(sender);
        popover->setPermittedArrowDirections(ui::kPopoverArrowDirectionUp);
    }
    presenter.presentViewController(sheet_, true);
}

void VDNoteShareSession::noteTemplateActivityItemProviderDidBegin(VDNoteTemplateActivityItemProvider&) {
    MVActivityHUD::showWithStatus(ex_translate("noteview_templateexporthud_preparingimage_title"),
                                  MVActivityHUDMaskTypeDimmed);
}

void VDNoteShareSession::noteTemplateActivityItemProviderDidEnd(VDNoteTemplateActivityItemProvider&) {
    MVActivityHUD::sharedDismiss();
}

void VDNoteShareSession::noteTemplateActivityItemProviderDidFail(VDNoteTemplateActivityItemProvider&,
                                                                 const fnd::Error& error) {
    auto presenter = presenter_.lock();
    if (!presenter) {
        return;
    }
    auto alert =
        ui::AlertController::alertControllerWithTitle(ex_translate("export_activity_failed_alert_title"),
                                                      error.localizedDescription(), ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::actionWithTitle("OK", ui::AlertActionStyle::Cancel, nullptr));
    // The alert goes over whatever is front-most on the note screen (the sheet, when it is still up).
    ui::ViewController* front = presenter.get();
    while (front->presentedViewController()) {
        front = front->presentedViewController();
    }
    front->presentViewController(alert, true);
}

void VDNoteShareSession::openInActivityWillBeginSendingToApplication(MVOpenInActivity&,
                                                                     const std::string& application) {
    recordExport(application);
}
