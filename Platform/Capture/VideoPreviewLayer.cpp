#include "Capture/VideoPreviewLayer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Capture/FrameConversion.h"
#include "Foundation/DispatchQueue.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Image.h"

namespace capture {

namespace {

// The frame as an upright image whose bytes are the renderer's native layout (premultiplied ARGB words, which
// are B, G, R, A bytes on a little-endian machine), so that every later render draws from them as they are.
gfx::ImageHandle imageOfFrame(const SampleBuffer& frame) {
    const auto& buffer = frame.imageBuffer();
    if (!buffer)
        return nullptr;
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(rgbaPixelsOfFrame(*buffer));
    if (pixels->empty())
        return nullptr;
    // Opaque pixels are their own premultiplied values: only red and blue change places.
    for (std::size_t i = 0; i + 3 < pixels->size(); i += 4)
        std::swap((*pixels)[i], (*pixels)[i + 2]);
    auto bitmap =
        gfx::Bitmap::wrap(pixels, pixels->data(), buffer->width(), buffer->height(), 32, buffer->width() * 4,
                          gfx::kAlphaPremultipliedFirst | gfx::kBitmapByteOrder32Little, gfx::ColorSpace::createSRGB());
    if (!bitmap)
        return nullptr;
    return std::make_shared<gfx::Image>(std::move(bitmap), 1.0, gfx::ImageOrientation::Up);
}

} // namespace

// What the camera's thread, the conversion queue and the main queue share. A frame waits in `pending` until the
// conversion queue takes it; its image (and, once the layer has drawn, the image as shown for `shownKey`) waits in
// `converted` (`shown`) until the main queue puts it on the layer. Each stage has at most one block queued, so a
// slow stage skips to the newest frame instead of piling up work.
struct VideoPreviewLayer::FrameFeed : std::enable_shared_from_this<FrameFeed> {
    std::mutex mutex;
    SampleBufferRef pending;
    bool converting = false;
    gfx::ImageHandle converted;
    bool handing = false;
    std::weak_ptr<VideoPreviewLayer> layer;
    std::optional<ShownKey> shownKey;
    gfx::ImageHandle shown;
    ShownKey madeFor;
    fnd::DispatchQueuePtr queue = fnd::DispatchQueue::serial("com.morvane.capture.preview");

    void setShownKey(const ShownKey& key) {
        std::lock_guard lock(mutex);
        shownKey = key;
    }

    // The picture drawn over the bounds as the layer shows it, in device pixels.
    static gfx::ImageHandle imageAsShown(const gfx::Image& picture, const ShownKey& key) {
        auto context = gfx::createImageContext({key.width, key.height}, false, key.pixelScale);
        if (!context)
            return nullptr;
        drawPicture(*context, picture, key);
        return gfx::imageFromImageContext(*context, key.pixelScale);
    }

    void receive(const SampleBufferRef& frame) {
        std::lock_guard lock(mutex);
        pending = frame;
        if (converting)
            return;
        converting = true;
        queue->async([self = shared_from_this()] { self->convert(); });
    }

    void convert() {
        for (;;) {
            SampleBufferRef frame;
            {
                std::lock_guard lock(mutex);
                frame = std::exchange(pending, nullptr);
                if (!frame) {
                    converting = false;
                    return;
                }
            }
            auto image = imageOfFrame(*frame);
            if (!image)
                continue;
            std::optional<ShownKey> key;
            {
                std::lock_guard lock(mutex);
                key = shownKey;
            }
            gfx::ImageHandle drawn = key ? imageAsShown(*image, *key) : nullptr;
            std::lock_guard lock(mutex);
            converted = std::move(image);
            shown = std::move(drawn);
            if (key)
                madeFor = *key;
            if (!handing) {
                handing = true;
                fnd::DispatchQueue::main()->async([self = shared_from_this()] { self->hand(); });
            }
        }
    }

    // Main queue.
    void hand() {
        gfx::ImageHandle image, drawn;
        ShownKey key;
        {
            std::lock_guard lock(mutex);
            image = std::exchange(converted, nullptr);
            drawn = std::exchange(shown, nullptr);
            key = madeFor;
            handing = false;
        }
        auto target = layer.lock();
        if (!target || !image)
            return;
        target->shown_ = std::move(drawn);
        target->shownKey_ = key;
        target->setContents(std::move(image));
        ++target->framesShown_;
    }
};

void VideoPreviewLayer::drawPicture(gfx::Context& context, const gfx::Image& picture, const ShownKey& key) {
    const auto size = picture.size();
    const auto p = placementFor(size, {0, 0, key.width, key.height}, key.orientation, key.gravity);
    context.saveGState();
    context.clipToRect({0, 0, key.width, key.height});
    // Bilinear sampling: a live picture redrawn with every frame has no time for the wider filter of still images.
    context.setInterpolationQuality(gfx::InterpolationQuality::Low);
    context.concatCTM(pictureMap(p, size));
    gfx::drawImageInRect(context, picture, {0, 0, size.width, size.height});
    context.restoreGState();
}

std::shared_ptr<VideoPreviewLayer> VideoPreviewLayer::layerWithSession(const CaptureSessionRef& session) {
    auto layer = std::make_shared<VideoPreviewLayer>();
    layer->session_ = session;
    if (!session)
        return layer;
    auto feed = std::make_shared<FrameFeed>();
    feed->layer = layer;
    layer->feed_ = feed;
    layer->observerToken_ =
        session->addFrameObserver([weakFeed = std::weak_ptr<FrameFeed>(feed)](const SampleBufferRef& frame) {
            if (auto feed = weakFeed.lock())
                feed->receive(frame);
        });
    if (auto latest = session->latestFrame())
        feed->receive(latest);
    return layer;
}

VideoPreviewLayer::~VideoPreviewLayer() {
    if (auto session = session_.lock(); session && observerToken_ != 0)
        session->removeFrameObserver(observerToken_);
}

void VideoPreviewLayer::setVideoGravity(const std::string& gravity) {
    if (gravity != kLayerVideoGravityResize && gravity != kLayerVideoGravityResizeAspect &&
        gravity != kLayerVideoGravityResizeAspectFill)
        return;
    if (gravity == gravity_)
        return;
    gravity_ = gravity;
    setNeedsDisplay();
}

gfx::Size VideoPreviewLayer::pictureSize() const {
    if (const auto& image = contents()) {
        const auto size = image->size();
        if (size.width > 0 && size.height > 0)
            return size;
    }
    auto session = session_.lock();
    if (auto device = session ? session->device() : nullptr) {
        const auto format = device->activeFormat();
        if (format.width > 0 && format.height > 0)
            return {double(format.width), double(format.height)};
    }
    return {1, 1};
}

VideoPreviewLayer::Placement VideoPreviewLayer::placement() const {
    return placementFor(pictureSize(), bounds(), int(connection_->videoOrientation()), gravity_);
}

VideoPreviewLayer::Placement VideoPreviewLayer::placementFor(gfx::Size picture, const gfx::Rect& b, int orientation,
                                                             const std::string& gravity) {
    Placement p;
    p.orientation = orientation;
    // The sensor lies in landscape; portrait orientations show it turned a quarter.
    p.turned = p.orientation == 1 || p.orientation == 2;
    const double shownW = p.turned ? picture.height : picture.width;
    const double shownH = p.turned ? picture.width : picture.height;
    double scaleX = b.size.width / shownW, scaleY = b.size.height / shownH;
    if (gravity == kLayerVideoGravityResizeAspectFill)
        scaleX = scaleY = std::max(scaleX, scaleY);
    else if (gravity == kLayerVideoGravityResizeAspect)
        scaleX = scaleY = std::min(scaleX, scaleY);
    p.width = shownW * scaleX, p.height = shownH * scaleY;
    p.originX = b.origin.x + (b.size.width - p.width) / 2;
    p.originY = b.origin.y + (b.size.height - p.height) / 2;
    return p;
}

gfx::AffineTransform VideoPreviewLayer::pictureMap(const Placement& p, gfx::Size picture) {
    const double w = picture.width, h = picture.height;
    switch (p.orientation) {
    case 1:
        return {0, p.height / w, -p.width / h, 0, p.originX + p.width, p.originY};
    case 2:
        return {0, -p.height / w, p.width / h, 0, p.originX, p.originY + p.height};
    case 3:
        return {p.width / w, 0, 0, p.height / h, p.originX, p.originY};
    default:
        return {-p.width / w, 0, 0, -p.height / h, p.originX + p.width, p.originY + p.height};
    }
}

gfx::Point VideoPreviewLayer::pointForCaptureDevicePointOfInterest(gfx::Point poi) const {
    const auto p = placement();
    double u = poi.x, v = poi.y; // normalised in the shown picture
    switch (p.orientation) {
    case 1:
        u = 1 - poi.y, v = poi.x;
        break; // portrait: sensor turned clockwise
    case 2:
        u = poi.y, v = 1 - poi.x;
        break; // portrait upside down
    case 3:
        u = poi.x, v = poi.y;
        break; // landscape right: as the sensor
    default:
        u = 1 - poi.x, v = 1 - poi.y;
        break; // landscape left: half a turn
    }
    return {p.originX + u * p.width, p.originY + v * p.height};
}

gfx::Point VideoPreviewLayer::captureDevicePointOfInterestForPoint(gfx::Point layerPoint) const {
    const auto p = placement();
    const double u = p.width > 0 ? (layerPoint.x - p.originX) / p.width : 0;
    const double v = p.height > 0 ? (layerPoint.y - p.originY) / p.height : 0;
    switch (p.orientation) {
    case 1:
        return {v, 1 - u};
    case 2:
        return {1 - v, u};
    case 3:
        return {u, v};
    default:
        return {1 - u, 1 - v};
    }
}

ui::LayerRef VideoPreviewLayer::cloneProperties() const {
    auto copy = std::make_shared<VideoPreviewLayer>();
    static_cast<ui::Layer&>(*copy) = *Layer::cloneProperties();
    copy->session_ = session_;
    copy->connection_ = connection_;
    copy->gravity_ = gravity_;
    return copy;
}

void VideoPreviewLayer::drawInContext(gfx::Context& context) {
    const auto& image = contents();
    if (!image)
        return;
    const auto ctm = context.ctm();
    const ShownKey key{bounds().size.width, bounds().size.height, std::hypot(ctm.a, ctm.b),
                       int(connection_->videoOrientation()), gravity_};
    if (shown_ && key == shownKey_) {
        gfx::drawImageInRect(context, *shown_, bounds());
        return;
    }
    // Drawn through the turn and scale here; later frames come drawn as shown for this key.
    if (feed_)
        feed_->setShownKey(key);
    context.saveGState();
    context.translateCTM(bounds().origin.x, bounds().origin.y);
    drawPicture(context, *image, key);
    context.restoreGState();
}

} // namespace capture
