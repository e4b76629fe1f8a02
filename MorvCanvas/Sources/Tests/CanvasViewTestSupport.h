// A canvas view on a prepared page in a tablet-sized window, driven by the interface test driver (which installs
// a manual clock). Shared by the canvas view tests.
#pragma once

#include <memory>

#include "CanvasTestSupport.h"
#include "Foundation/Bundle.h"
#include "Foundation/MainLoop.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDCanvasView.h"
#include "VDRetinaView.h"
#include "VDScrollView.h"

namespace canvastest {

struct CanvasViewScene {
    std::shared_ptr<ui::Window> window;
    std::unique_ptr<ui::TestDriver> driver;
    VDCanvasRef canvas;
    std::shared_ptr<VDCanvasView> view;

    // The view fills a 768 x 1024 window (the tablet's screen at scale 2) unless another frame is given.
    explicit CanvasViewScene(const Page& page, ui::Rect frame = ui::Rect(0, 0, 768, 1024)) {
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
        window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
        window->makeKeyAndVisible();
        driver = std::make_unique<ui::TestDriver>(window);
        canvas = preparedCanvas(page);
        view = ui::View::make<VDCanvasView>(frame);
        window->addSubview(view);
        view->setCanvas(canvas);
        window->layoutIfNeeded();
    }
    ~CanvasViewScene() {
        if (view) {
            view->removeFromSuperview();
        }
        view.reset();
        if (canvas) {
            canvas->waitUntilAllCanvasOperationsAreFinished();
        }
        fnd::MainLoop::drain();
    }
    VDScrollView& scroll() const { return *view->scrollView(); }
    VDRetinaView& retina() const { return *view->retinaView(); }
};

} // namespace canvastest
