// The note screen's share action: the share sheet for the note rendered through the selected canvas style.
#include "VDNoteShareSession.h"
#include "VDNoteViewController.h"

void VDNoteViewController::shareAction(const std::shared_ptr<ui::BarButtonItem>& sender) {
    const VDTemplateRef renderTemplate = selectedCanvasStyleTemplate();
    if (!canvas_ || !renderTemplate) {
        return;
    }
    shareSession_ = std::make_shared<VDNoteShareSession>(canvas_, selectedCanvasStyle(), renderTemplate);
    shareSession_->presentFrom(*this, sender);
}
