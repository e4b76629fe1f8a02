// VDNoteActivity: one of the share sheet's two export entries of a note, the PDF page
// ("com.morvane.note-pdf-activity") or the image ("com.morvane.note-image-activity"). It hands nothing to the
// sheet: choosing it presents its settings screen (VDNoteActivityPDFViewController or
// VDNoteActivityImageViewController in a generic navigation container, as a form sheet), made once and kept, on
// which the user picks the output settings and a delivery. The screen reports each finished delivery through the
// action completion handler and ends the activity with activityDidFinish.
//
// Ownership: shared; the activity owns its screen's container. Main queue only.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/Activity.h"
#include "UI/NavigationController.h"
#include "VDCanvas.h"
#include "VDTemplate.h"

class VDNoteActivity : public ui::Activity {
public:
    // Completed flag, action identifier ("mail", "openIn", "cameraRoll"), receiving application (openIn only).
    using ActionCompletionHandler =
        std::function<void(bool completed, const std::string& action, const std::optional<std::string>& application)>;

    VDNoteActivity(std::string activityType, VDCanvasRef canvas, VDTemplateRef renderTemplate);
    // An activity must know its type, canvas and template: this form raises "Invalid initializer".
    [[noreturn]] static std::shared_ptr<VDNoteActivity> init();

    const VDCanvasRef& canvas() const { return canvas_; }
    const VDTemplateRef& renderTemplate() const { return template_; }
    const ActionCompletionHandler& actionCompletionHandler() const { return actionCompletionHandler_; }
    void setActionCompletionHandler(ActionCompletionHandler handler) { actionCompletionHandler_ = std::move(handler); }
    // The container made so far, if any.
    const std::shared_ptr<ui::NavigationController>& memActivityViewController() const { return container_; }

    std::string activityType() const override { return type_; }
    // The localised title and the asset image of the two types; nothing for any other.
    std::optional<std::string> activityTitle() const override;
    ui::ImagePtr activityImage() const override;
    bool canPerformWithActivityItems(const std::vector<std::any>&) const override { return true; }
    // The settings screen's container, made on first demand and the same afterwards; null for an unknown type.
    std::shared_ptr<ui::ViewController> activityViewController() override;

private:
    std::string type_;
    VDCanvasRef canvas_;
    VDTemplateRef template_;
    ActionCompletionHandler actionCompletionHandler_;
    std::shared_ptr<ui::NavigationController> container_;
};
