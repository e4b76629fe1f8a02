// The note screen's replace-picture road: the create-note sheet (sources only, no store choice, no empty notes)
// from the picture item, then the import helper on the chosen source. The page the user prepares replaces the
// canvas; since the canvas is then new, ink editing saves it when it ends even without further strokes. The
// helper's own thumbnail is not used: the saved canvas makes its own.
#include "EXDebug.h"
#include "Foundation/Device.h"
#include "Localization.h"
#include "MorvUI/VDEdgeSheetPresentation.h"
#include "UI/NavigationController.h"
#include "UI/Presentation.h"
#include "VDNoteCreationViewController.h"
#include "VDNoteViewController.h"

void VDNoteViewController::presentReplacePictureSheet(const std::shared_ptr<ui::BarButtonItem>& item) {
    auto sheet = ui::ViewController::make<VDNoteCreationViewController>(
        fnd::Dictionary{{kVDNoteCreationSelectionHiddenKey, fnd::Value(true)},
                        {kVDNoteCreationEmptyNoteSelectionHiddenKey, fnd::Value(true)}},
        notesController_);
    sheet->setTitle(ex_translate("noteview_replaceimagesheet_title"));
    std::weak_ptr<VDNoteViewController> weak = self();
    std::weak_ptr<ui::BarButtonItem> weakItem = item;
    // Called once the sheet has gone.
    sheet->setCompletionBlock([weak, weakItem](bool done, VDImageSourceType source, const VDNoteStorePtr&) {
        auto controller = weak.lock();
        if (controller) {
            controller->sheetTransitioningDelegate_.reset();
        }
        if (controller && done) {
            controller->presentImageImporterToReplaceCanvasImageWithSource(source, weakItem.lock());
        }
    });
    auto container = std::make_shared<ui::NavigationController>(sheet);
    if (fnd::Device::current().userInterfaceIdiom == fnd::UserInterfaceIdiom::Pad) {
        container->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
        if (auto* popover = container->popoverPresentationController()) {
            popover->setBarButtonItem(item);
            popover->setPermittedArrowDirections(ui::kPopoverArrowDirectionUp);
        }
        presentViewController(container, true, nullptr);
        return;
    }
    auto transitions = std::make_shared<VDEdgeSheetTransitioningDelegate>();
    container->setModalPresentationStyle(ui::ModalPresentationStyle::Custom);
    container->setTransitioningDelegate(transitions);
    sheetTransitioningDelegate_ = transitions;
    ui::ViewController* presenter =
        navigationController() ? static_cast<ui::ViewController*>(navigationController()) : this;
    presenter->presentViewController(container, true, nullptr);
}

void VDNoteViewController::presentImageImporterToReplaceCanvasImageWithSource(
    VDImageSourceType source, const std::shared_ptr<ui::BarButtonItem>& item) {
    ui::ViewController* parent =
        navigationController() ? static_cast<ui::ViewController*>(navigationController()) : this;
    auto helper = VDImageImportHelper::create();
    helper->setPermittedArrowDirections(ui::kPopoverArrowDirectionUp);
    imagePreparationSource_ = helper;
    std::weak_ptr<VDNoteViewController> weak = self();
    // The page arrives on the main queue, where the canvas is replaced; the road goes on once the new canvas has
    // reported (prepared or not), with nothing made.
    VDImageProcessingHandler processing = [weak](const gfx::ImageHandle&, const fnd::Data& imageData, const fnd::Data&,
                                                 VDImageProcessingFinish finish) {
        auto controller = weak.lock();
        if (!controller) {
            finish({}, std::nullopt);
            return;
        }
        controller->replaceCanvasWithImageData(imageData, [finish](bool) { finish({}, std::nullopt); });
    };
    VDImageImportCompletion completion = [weak](bool, const gfx::ImageHandle&, const std::optional<fnd::Data>&,
                                                const std::optional<fnd::Data>&, const VDImageImportResult&,
                                                const std::optional<fnd::Error>& error) {
        auto controller = weak.lock();
        if (error) {
            // A picked file that is no picture, or a source this program has no screen for: the canvas stays.
            EXLogError("The note's picture was not replaced: %s", error->description().c_str());
            if (controller) {
                controller->presentAlert(error->localizedDescription(), std::string());
            }
        }
        if (controller) {
            controller->imagePreparationSource_.reset();
        }
    };
    helper->presentPickerFomBarButtonItem(item, parent->sharedController(), source, std::move(processing),
                                          std::move(completion));
}
