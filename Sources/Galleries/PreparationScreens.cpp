#include "PreparationScreens.h"

#include <optional>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "MorvUI/MVActivityHUD.h"
#include "ScreenSupport.h"
#include "VDAppearance.h"
#include "VDImageImport.h"
#include "VDImagePreparationViewController.h"

namespace preparationscreens {

namespace {

struct PreparationKept {
    ui::WindowRef window;
    std::shared_ptr<VDImagePreparationNavigationController> navigation;
};

using screensupport::settle;

gfx::ImageHandle samplePicture() {
    std::optional<fnd::Error> error;
    auto bitmap = VDDecodePictureForRoad(VINDEL_SAMPLE_PICTURE, &error);
    return bitmap ? gfx::Image::withCGImage(bitmap) : nullptr;
}

} // namespace

std::shared_ptr<void> preparationScreen(ui::WindowRef* window, State state) {
    auto kept = std::make_shared<PreparationKept>();
    auto screen = std::make_shared<VDImagePreparationViewController>();
    std::shared_ptr<VDImagePreparationContext> context;
    if (state != State::Loading) {
        context = VDImagePreparationContext::contextWithSourceImage(samplePicture());
        if (!context) {
            return nullptr;
        }
        screen->setContext(context);
        screen->setShouldSetDetectedPageFrameWhenLoadingContext(state != State::EdgeSnapped);
    }
    // The program's themes, as its launch sets them.
    VDAppearance::sharedAppearance().initizalizeDefaults();
    kept->navigation = std::make_shared<VDImagePreparationNavigationController>(screen);
    kept->window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
    kept->window->setRootViewController(kept->navigation);
    kept->window->makeKeyAndVisible();
    *window = kept->window;
    settle(kept->window, 0.2);
    if (state == State::Loading) {
        // The screen as it shows until the context is prepared.
        screen->setActivityIndicatorVisible(true);
        return kept;
    }
    fnd::MainLoop::runUntil([&] { return context->prepared() && !screen->activityIndicatorVisible(); }, 60);
    settle(kept->window, 0.5);
    auto view = screen->preparationView();
    switch (state) {
    case State::CropMenu:
        screen->setCropOptionsVisible(true, false);
        break;
    case State::CornerLoupe: {
        // The top-right corner pressed: handle taken, loupe shown, the binarised layer faded out.
        const gfx::Point corner = context->pointAtIndex(2);
        view->updateIndexOfFrameHandleForOverlayPoint(view->overlayPointFromImagePoint(corner));
        view->setBinarizationHidden(true, false);
        view->updateLoupeLayerWithImagePoint(corner, false);
        break;
    }
    case State::EdgeSnapped: {
        // From the whole picture, the top edge (middle handle 2) dragged down onto the detected page's top line.
        const VDCropFrame reference = context->cropFrame();
        if (view->pageFrameDetected()) {
            const auto points = view->pageDetection().cropFrame().points;
            const double pageTop = (points[2].y + points[3].y) / 2;
            const double frameTop = (reference.points[2].y + reference.points[3].y) / 2;
            const gfx::Point middle{(reference.points[2].x + reference.points[3].x) / 2, frameTop};
            view->updateIndexOfFrameHandleForOverlayPoint(view->overlayPointFromImagePoint(middle));
            view->updatePageFrameWithDelta({0, pageTop - frameTop}, 2, reference, view->zoomScale(), true);
        }
        break;
    }
    case State::Turned:
        screen->turnImageRightAction();
        break;
    case State::HUD: {
        // The processing never finishes here, so the HUD stays; the gallery draws one window, so the shared HUD is
        // moved from its overlay window onto this one.
        screen->setProcessingHandler(
            [](const gfx::ImageHandle&, const fnd::Data&, const fnd::Data&, VDImageProcessingFinish) {});
        screen->doneAction();
        auto hud = MVActivityHUD::sharedView();
        hud->showWithStatus(hud->status(), kept->window, hud->maskType(), hud->indeterminateProgress(), std::nullopt,
                            nullptr);
        break;
    }
    default:
        break;
    }
    // The preview is drawn on the Core Image view's own queue: it is asked for once more and given time to land.
    view->updateDisplayOfProcessedView();
    fnd::MainLoop::runUntil([] { return false; }, 1.0);
    settle(kept->window, 1.0);
    return kept;
}

} // namespace preparationscreens
