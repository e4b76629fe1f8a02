// VideoPreviewLayer: the layer that shows a capture session's live picture (the platform's video preview layer).
// It shows the session's latest frame, placed by its video gravity (aspect fill by default: the picture covers
// the bounds and is cropped; aspect: the whole picture, centred; resize: stretched over the bounds) and turned by
// its connection's video orientation. It converts between the camera's point-of-interest space ((0, 0) top left
// and (1, 1) bottom right of the unrotated sensor picture) and its own coordinates.
//
// Frames: each frame the camera delivers is converted once into the layer's contents (an upright sRGB image of
// the unturned frame, in the renderer's own pixel layout), on a queue of the layer's own; when frames come faster
// than they convert, only the newest is converted. The same queue also draws the frame as shown (turned, placed and
// scaled) for the size, pixel scale, orientation and gravity the layer last drew with, so that a render copies
// those pixels; a drawing with other values turns and scales the contents itself once and asks the queue for them
// from the next frame on. The contents change on the main queue. A stopped or interrupted session leaves its last
// frame shown; a layer made after frames came starts with the latest one. Before the first frame (and without a
// session) the layer shows only its background. Main queue only, like every layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Capture/CaptureSession.h"
#include "UI/Layer.h"

namespace capture {

inline constexpr const char* kLayerVideoGravityResize = "AVLayerVideoGravityResize";
inline constexpr const char* kLayerVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";
inline constexpr const char* kLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";

class VideoPreviewLayer final : public ui::Layer {
public:
    // A layer of the session (null: a layer without a session, which stays so).
    static std::shared_ptr<VideoPreviewLayer> layerWithSession(const CaptureSessionRef& session);
    ~VideoPreviewLayer() override;

    CaptureSessionRef session() const { return session_.lock(); }
    const std::string& videoGravity() const { return gravity_; }
    // One of the three gravities above; anything else is ignored.
    void setVideoGravity(const std::string& gravity);
    const std::shared_ptr<CaptureConnection>& connection() const { return connection_; }
    // How many frames have become the layer's contents.
    std::uint64_t framesShown() const { return framesShown_.load(); }

    gfx::Point captureDevicePointOfInterestForPoint(gfx::Point layerPoint) const;
    gfx::Point pointForCaptureDevicePointOfInterest(gfx::Point pointOfInterest) const;

    void drawInContext(gfx::Context& context) override;
    // A copy that draws as this layer does (gravity, orientation, contents) but follows no session.
    ui::LayerRef cloneProperties() const override;

    // How a frame is shown: the bounds, the device pixels per point, the orientation and the gravity. The frame
    // queue draws each new frame as shown for the last key the layer drew with, so that renders copy its pixels.
    struct ShownKey {
        double width = 0, height = 0, pixelScale = 0;
        int orientation = 0;
        std::string gravity;
        bool operator==(const ShownKey&) const = default;
    };

private:
    struct FrameFeed;
    // The picture's size as shown (after the orientation's turn) and its placement in the bounds.
    struct Placement {
        double originX = 0, originY = 0, width = 0, height = 0;
        bool turned = false;
        int orientation = 1;
    };
    Placement placement() const;
    static Placement placementFor(gfx::Size picture, const gfx::Rect& bounds, int orientation,
                                  const std::string& gravity);
    // The map from the unturned picture's pixels to layer coordinates, the same as the point-of-interest map.
    static gfx::AffineTransform pictureMap(const Placement& placement, gfx::Size picture);
    // Draws the unturned picture into a y-down context whose user space is the key's bounds (origin at 0, 0).
    static void drawPicture(gfx::Context& context, const gfx::Image& picture, const ShownKey& key);
    // The unturned picture's size in pixels: the contents', else the camera's active format, else a square.
    gfx::Size pictureSize() const;

    std::weak_ptr<CaptureSession> session_;
    std::shared_ptr<CaptureConnection> connection_ = std::make_shared<CaptureConnection>();
    std::string gravity_ = kLayerVideoGravityResizeAspectFill;
    std::shared_ptr<FrameFeed> feed_;
    // The contents drawn as shown for shownKey_ (null when none was made for the current contents).
    gfx::ImageHandle shown_;
    ShownKey shownKey_;
    std::uint64_t observerToken_ = 0;
    std::atomic<std::uint64_t> framesShown_{0};
};

} // namespace capture
