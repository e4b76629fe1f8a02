// Screens of the camera library's own screen and of the application's camera screen for vindel-screens, on a phone
// (375 x 667) unless named otherwise, with a still camera frame made from the sample photograph (the page upright in
// the portrait preview). Each maker fills *window and returns what must stay alive until the screen is drawn.
#pragma once

#include <memory>

#include "UI/Window.h"

namespace camerascreens {

// The picture viewer over the sample screen, on the newest of two pictures.
std::shared_ptr<void> cameraViewerScreen(ui::WindowRef* window);
// Page detection on: the outline over the page found in the live frames.
std::shared_ptr<void> cameraLiveDetectionScreen(ui::WindowRef* window);
// The same on a tablet (768 x 1024).
std::shared_ptr<void> cameraTabletLiveScreen(ui::WindowRef* window);
// The application's camera screen with page detection on: its controls in the bar under the preview.
std::shared_ptr<void> cameraApplicationLiveScreen(ui::WindowRef* window);
// A shot on the application's camera screen: the preparation screen over it, its bars in the camera theme.
std::shared_ptr<void> cameraApplicationPreparationScreen(ui::WindowRef* window);
// A sharpest-frame shot's countdown, held at its second step (the orange ring).
std::shared_ptr<void> cameraCountdownScreen(ui::WindowRef* window);
// The options sheet dropped in over the live screen.
std::shared_ptr<void> cameraOptionsSheetScreen(ui::WindowRef* window);
// Access refused, the screen shown inside the window: the inner view over the black cover.
std::shared_ptr<void> cameraRefusedAccessScreen(ui::WindowRef* window);
// Access refused, the screen presented: the alert.
std::shared_ptr<void> cameraRefusedAccessAlertScreen(ui::WindowRef* window);

} // namespace camerascreens
