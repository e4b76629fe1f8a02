#include "VDNoteExportDelivery.h"

#include "Foundation/DispatchQueue.h"
#include "Photos/PhotoLibrary.h"
#include "UI/AlertController.h"
#include "UI/DocumentInteractionController.h"
#include "UI/DocumentPickerViewController.h"
#include "UI/MailComposeViewController.h"
#include "VDApplicationCategories.h"
#include "VDSavedFileAlert.h"

namespace fs = std::filesystem;

namespace {

class MailDelegate : public ui::MailComposeViewControllerDelegate {
public:
    explicit MailDelegate(std::function<void(VDMailComposeResult)> done) : done_(std::move(done)) {}
    void mailComposeControllerDidFinishWithResult(ui::MailComposeViewController& controller,
                                                  ui::MailComposeResult result,
                                                  const std::optional<fnd::Error>&) override {
        auto done = std::move(done_);
        done_ = nullptr;
        self_.reset(); // the last reference may be this one: nothing of the delegate is used afterwards
        auto report = [done, result] {
            if (done) {
                done(VDMailComposeResult(int(result)));
            }
        };
        if (controller.presentingViewController()) {
            controller.dismissViewControllerAnimated(true, report);
        } else {
            report();
        }
    }
    std::shared_ptr<MailDelegate> self_;

private:
    std::function<void(VDMailComposeResult)> done_;
};

class OpenInDelegate : public ui::DocumentInteractionControllerDelegate {
public:
    explicit OpenInDelegate(VDNoteExportDelivery::OpenInHandlers handlers) : handlers_(std::move(handlers)) {}
    void documentInteractionControllerWillBeginSendingToApplication(ui::DocumentInteractionController&,
                                                                    const std::string& application) override {
        chosen_ = true;
        if (handlers_.willBeginSending) {
            handlers_.willBeginSending(application);
        }
    }
    void documentInteractionControllerDidDismissOpenInMenu(ui::DocumentInteractionController&) override {
        if (handlers_.didDismissMenu) {
            handlers_.didDismissMenu(chosen_);
        }
        if (!chosen_) {
            release();
        }
    }
    void documentInteractionControllerDidEndSendingToApplication(ui::DocumentInteractionController&,
                                                                 const std::string&) override {
        auto handlers = handlers_;
        release();
        if (handlers.didEndSending) {
            handlers.didEndSending();
        }
    }
    void documentInteractionControllerDidFailSendingToApplication(ui::DocumentInteractionController&,
                                                                  const std::string&,
                                                                  const fnd::Error& error) override {
        auto handlers = handlers_;
        release();
        if (handlers.didFailSending) {
            handlers.didFailSending(error);
        }
    }
    // Keeps the menu's controller and this delegate alive while the menu and the launch run.
    std::shared_ptr<ui::DocumentInteractionController> controller_;
    std::shared_ptr<OpenInDelegate> self_;

private:
    void release() {
        auto keep = self_; // ends with this call
        controller_.reset();
        self_.reset();
    }
    VDNoteExportDelivery::OpenInHandlers handlers_;
    bool chosen_ = false;
};

using ExportDone = std::function<void(const std::optional<fs::path>&, const std::optional<fnd::Error>&)>;

class PickerDelegate : public ui::DocumentPickerDelegate {
public:
    explicit PickerDelegate(ExportDone done) : done_(std::move(done)) {}
    void documentPickerDidPickDocumentAtURL(ui::DocumentPickerViewController&, const fs::path& placed) override {
        finish(placed, std::nullopt);
    }
    void documentPickerWasCancelled(ui::DocumentPickerViewController&) override { finish(std::nullopt, std::nullopt); }
    void documentPickerDidFailWithError(ui::DocumentPickerViewController&, const fnd::Error& error) override {
        finish(std::nullopt, error);
    }
    std::shared_ptr<PickerDelegate> self_;

private:
    void finish(const std::optional<fs::path>& placed, const std::optional<fnd::Error>& error) {
        auto done = std::move(done_);
        done_ = nullptr;
        auto keep = std::move(self_);
        if (done) {
            done(placed, error);
        }
    }
    ExportDone done_;
};

class DesktopDelivery : public VDNoteExportDelivery {
public:
    bool canSendMail() override { return ui::MailComposeViewController::canSendMail(); }

    void sendMail(ui::ViewController& presenter, const fnd::Data& data, const std::string& mimeType,
                  const std::string& filename, std::function<void(VDMailComposeResult)> done) override {
        auto composer = std::make_shared<ui::MailComposeViewController>();
        auto delegate = std::make_shared<MailDelegate>(std::move(done));
        delegate->self_ = delegate;
        composer->setMailComposeDelegate(delegate);
        composer->addAttachmentData(data, mimeType, filename);
        presenter.presentViewController(composer, true);
    }

    bool presentOpenInMenu(const fs::path& file, const std::optional<std::string>& uti, const ui::Rect& rect,
                           const ui::ViewRef& view, OpenInHandlers handlers) override {
        auto controller = ui::DocumentInteractionController::interactionControllerWithURL(file);
        controller->setUTI(uti);
        auto delegate = std::make_shared<OpenInDelegate>(std::move(handlers));
        controller->setDelegate(delegate);
        if (!controller->presentOpenInMenuFromRect(rect, view.get(), true)) {
            return false;
        }
        delegate->controller_ = controller;
        delegate->self_ = delegate;
        return true;
    }

    VDExportFileReady exportToDocuments(ui::ViewController& presenter, const fs::path& file, bool filePending,
                                        ExportDone done) override {
        auto picker = std::make_shared<ui::DocumentPickerViewController>(file, ui::DocumentPickerMode::ExportToService);
        auto delegate = std::make_shared<PickerDelegate>(std::move(done));
        delegate->self_ = delegate;
        picker->setDelegate(delegate);
        picker->setExportFilePending(filePending);
        presenter.presentViewController(picker, true);
        std::weak_ptr<ui::DocumentPickerViewController> weak = picker;
        return [weak](const std::optional<fnd::Error>& failure) {
            if (auto picker = weak.lock()) {
                if (failure) {
                    picker->exportFileDidFail(*failure);
                } else {
                    picker->exportFileDidBecomeReady();
                }
            }
        };
    }

    void requestPhotoLibraryAccess(ui::ViewController& presenter, std::function<void(bool)> done) override {
        vd_requestAccessWithPresentingViewController(presenter, std::move(done));
    }

    void saveImageToPhotoLibrary(
        const fs::path& file,
        std::function<void(const std::optional<fs::path>&, const std::optional<fnd::Error>&)> done) override {
        fnd::Error error;
        if (const auto saved = photos::PhotoLibrary::saveFileToLibrary(file, &error)) {
            done(*saved, std::nullopt);
        } else {
            done(std::nullopt, error);
        }
    }
};

} // namespace

VDExportFileReady vd_saveFileToFolder(ui::ViewController& presenter, const fs::path& file,
                                      const std::string& failureTitle, std::function<void(bool saved)> done,
                                      bool filePending) {
    std::weak_ptr<ui::ViewController> weak = presenter.sharedController();
    return VDNoteExportDelivery::shared()->exportToDocuments(
        presenter, file, filePending,
        [weak, failureTitle, done = std::move(done)](const std::optional<fs::path>& placed,
                                                     const std::optional<fnd::Error>& error) {
            if (error) {
                if (auto shown = weak.lock()) {
                    auto alert = ui::AlertController::alertControllerWithTitle(
                        failureTitle, error->localizedDescription(), ui::AlertControllerStyle::Alert);
                    alert->addAction(ui::AlertAction::actionWithTitle("OK", ui::AlertActionStyle::Cancel, nullptr));
                    shown->presentViewController(alert, true);
                }
            }
            if (done) {
                done(placed && !error);
            }
            // Once the sheets that did the work have begun to close (their owners close them as `done` hears of
            // the save), the confirmation goes over what stays.
            if (placed && !error) {
                const fs::path file = *placed;
                fnd::DispatchQueue::main()->async([file] { vd_presentSavedFileAlert(file); });
            }
        });
}

std::shared_ptr<VDNoteExportDelivery> vd_makeDesktopNoteExportDelivery() {
    return std::make_shared<DesktopDelivery>();
}
