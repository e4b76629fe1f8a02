#include "VDNoteActivity.h"

#include "Localization.h"
#include "VDNavigationController.h"
#include "VDNoteActivityViewController.h"
#include "VDNoteTemplateActivityItemProvider.h"

VDNoteActivity::VDNoteActivity(std::string activityType, VDCanvasRef canvas, VDTemplateRef renderTemplate)
    : type_(std::move(activityType)), canvas_(std::move(canvas)), template_(std::move(renderTemplate)) {}

std::shared_ptr<VDNoteActivity> VDNoteActivity::init() {
    throw fnd::Exception(fnd::kInternalInconsistencyException, "Invalid initializer");
}

std::optional<std::string> VDNoteActivity::activityTitle() const {
    if (type_ == kVDNotePDFActivityType) {
        return ex_translate("export_activitytitle_pdfdoc");
    }
    if (type_ == kVDNoteImageActivityType) {
        return ex_translate("export_activitytitle_customimage");
    }
    return std::nullopt;
}

ui::ImagePtr VDNoteActivity::activityImage() const {
    if (type_ == kVDNotePDFActivityType) {
        return ui::Image::imageNamed("pdfActivity");
    }
    if (type_ == kVDNoteImageActivityType) {
        return ui::Image::imageNamed("imageActivity");
    }
    return nullptr;
}

std::shared_ptr<ui::ViewController> VDNoteActivity::activityViewController() {
    if (container_) {
        return container_;
    }
    auto self = std::static_pointer_cast<VDNoteActivity>(sharedActivity());
    std::shared_ptr<VDNoteActivityViewController> screen;
    if (type_ == kVDNotePDFActivityType) {
        screen = ui::ViewController::make<VDNoteActivityPDFViewController>(self);
    } else if (type_ == kVDNoteImageActivityType) {
        screen = ui::ViewController::make<VDNoteActivityImageViewController>(self);
    } else {
        return nullptr;
    }
    screen->setTitle(activityTitle());
    screen->setActionCompletionHandler(actionCompletionHandler_);
    container_ = std::make_shared<VDGenericNavigationController>(screen);
    container_->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    return container_;
}
