// VideoPreviewLayer: the layer that shows a capture session's live picture (the platform's video preview layer),
// filled with aspect (the picture covers the bounds and is cropped), turned by its connection's video orientation.
// It converts between the camera's point-of-interest space ((0, 0) top left and (1, 1) bottom right of the
// unrotated sensor picture) and its own coordinates. Main queue only, like every layer.
#pragma once

#include <memory>

#include "Capture/CaptureSession.h"
#include "UI/Layer.h"

namespace capture {

inline constexpr const char* kLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";

class VideoPreviewLayer final : public ui::Layer {
public:
    // A layer of the session (null: a layer without a session, which stays so).
    static std::shared_ptr<VideoPreviewLayer> layerWithSession(const CaptureSessionRef& session);

    CaptureSessionRef session() const { return session_.lock(); }
    const char* videoGravity() const { return kLayerVideoGravityResizeAspectFill; }
    const std::shared_ptr<CaptureConnection>& connection() const { return connection_; }

    gfx::Point captureDevicePointOfInterestForPoint(gfx::Point layerPoint) const;
    gfx::Point pointForCaptureDevicePointOfInterest(gfx::Point pointOfInterest) const;

private:
    // The picture's size as shown (after the orientation's turn) and its placement in the bounds.
    struct Placement {
        double scale = 1, originX = 0, originY = 0, width = 0, height = 0;
        bool turned = false;
        int orientation = 1;
    };
    Placement placement() const;

    std::weak_ptr<CaptureSession> session_;
    std::shared_ptr<CaptureConnection> connection_ = std::make_shared<CaptureConnection>();
};

} // namespace capture
