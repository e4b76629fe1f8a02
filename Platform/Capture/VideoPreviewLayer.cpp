#include "Capture/VideoPreviewLayer.h"

#include <algorithm>

namespace capture {

std::shared_ptr<VideoPreviewLayer> VideoPreviewLayer::layerWithSession(const CaptureSessionRef& session) {
    auto layer = std::make_shared<VideoPreviewLayer>();
    layer->session_ = session;
    return layer;
}

VideoPreviewLayer::Placement VideoPreviewLayer::placement() const {
    Placement p;
    auto session = session_.lock();
    auto device = session ? session->device() : nullptr;
    double sensorW = 1, sensorH = 1;
    if (device) {
        const auto format = device->activeFormat();
        if (format.width > 0 && format.height > 0)
            sensorW = format.width, sensorH = format.height;
    }
    p.orientation = int(connection_->videoOrientation());
    // The sensor lies in landscape; portrait orientations show it turned a quarter.
    p.turned = p.orientation == 1 || p.orientation == 2;
    const double shownW = p.turned ? sensorH : sensorW, shownH = p.turned ? sensorW : sensorH;
    const auto b = bounds();
    p.scale = std::max(b.size.width / shownW, b.size.height / shownH);
    p.width = shownW * p.scale, p.height = shownH * p.scale;
    p.originX = b.origin.x + (b.size.width - p.width) / 2;
    p.originY = b.origin.y + (b.size.height - p.height) / 2;
    return p;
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

} // namespace capture
