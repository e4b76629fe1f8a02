// VDNoteShareSession: one share action of the note screen. It builds the share sheet for the note rendered
// through the selected canvas style: the note's item (VDNoteTemplateActivityItemProvider), the open-in activity
// and the image and PDF export activities, without the contact and pasteboard entries. While the item renders the
// shared progress display shows (dimmed, "Preparing image"); an item that cannot be made ends the share with an
// alert naming the cause. Each export is counted once in the analytics: "Exported Note Template" (the style's name)
// and "Export Note" (where the note went); a cancelled share or a document-picker export records no "Export Note".
//
// Ownership: shared; the note screen keeps the session of its last share action, the sheet holds the session's
// pieces while shown. Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "MorvUI/MVOpenInActivity.h"
#include "UI/BarButtonItem.h"
#include "UI/ViewController.h"
#include "VDActivityViewController.h"
#include "VDCanvas.h"
#include "VDCanvasStyle.h"
#include "VDNoteActivity.h"
#include "VDNoteTemplateActivityItemProvider.h"

class VDNoteShareSession : public VDNoteTemplateActivityItemProviderDelegate,
                           public MVOpenInActivityDelegate,
                           public std::enable_shared_from_this<VDNoteShareSession> {
public:
    // Where the analytics events go: the tracking manager unless a test installs a recorder (nullptr restores it).
    using EventRecorder = std::function<void(const std::string& event, const std::optional<std::string>& argument)>;
    static void setEventRecorder(EventRecorder recorder);

    VDNoteShareSession(VDCanvasRef canvas, VDCanvasStyleRef style, VDTemplateRef renderTemplate);

    // Makes the sheet (once) and presents it from `presenter` as a popover on `sender`.
    void presentFrom(ui::ViewController& presenter, const std::shared_ptr<ui::BarButtonItem>& sender);

    const std::shared_ptr<VDNoteTemplateActivityItemProvider>& provider() const { return provider_; }
    const std::shared_ptr<VDActivityViewController>& shareSheet() const { return sheet_; }
    const std::shared_ptr<MVOpenInActivity>& openInActivity() const { return openIn_; }
    const std::shared_ptr<VDNoteActivity>& imageActivity() const { return imageActivity_; }
    const std::shared_ptr<VDNoteActivity>& pdfActivity() const { return pdfActivity_; }

    void noteTemplateActivityItemProviderDidBegin(VDNoteTemplateActivityItemProvider&) override;
    void noteTemplateActivityItemProviderDidEnd(VDNoteTemplateActivityItemProvider&) override;
    void noteTemplateActivityItemProviderDidFail(VDNoteTemplateActivityItemProvider&, const fnd::Error& error) override;
    void openInActivityWillBeginSendingToApplication(MVOpenInActivity&, const std::string& application) override;

private:
    void record(const std::string& event, const std::optional<std::string>& argument) const;
    void recordExport(const std::string& destination) const;
    void buildSheet(const std::shared_ptr<ui::BarButtonItem>& sender);

    VDCanvasRef canvas_;
    VDCanvasStyleRef style_;
    VDTemplateRef template_;
    std::shared_ptr<VDNoteTemplateActivityItemProvider> provider_;
    std::shared_ptr<MVOpenInActivity> openIn_;
    std::shared_ptr<VDNoteActivity> imageActivity_, pdfActivity_;
    std::shared_ptr<VDActivityViewController> sheet_;
    std::weak_ptr<ui::ViewController> presenter_;
};
