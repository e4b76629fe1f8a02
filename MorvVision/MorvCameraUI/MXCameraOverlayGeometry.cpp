/*
 * Builds the map N from buffer pixels to layer points and uses it in two ways: transformedPaths
 * puts decoded paths through it, and getOverlayTransform wraps a tracked motion in it and its
 * inverse. Both uses must get the same sizes and orientation, or the paths and their motion would
 * live in different coordinates. The overloads that take a device or a controller gather those
 * inputs and pass on to the ones that do the arithmetic. pathValue and pathFromValue are a
 * matching pair, so a change to the encoding has to be made in both.
 */
#include "MXCameraOverlayGeometry.h"

#include <algorithm>

#include "MXCaptureController.h"
#include "MorvUI/UIDeviceAdditions.h"

namespace MXCameraOverlayGeometry {

int exifOrientationForImageOrientation(long imageOrientation, bool isPad) {
    if (!isPad) {
        // Phones show the back camera's landscape buffer turned to portrait.
        return 6;
    }
    // Indexed by the image orientation: 3 gives 6, the value phones use, and 2 gives 8. The range
    // check in the next line also keeps negative values out of the table.
    static constexpr int kTable[8] = {1, 3, 8, 6, 2, 4, 5, 7};
    return imageOrientation >= 0 && imageOrientation <= 7 ? kTable[imageOrientation] : 1;
}

gfx::AffineTransform nativeToLayer(long imageOrientation, gfx::Size bufferSize, gfx::Size containerSize) {
    return nativeToLayer(imageOrientation, bufferSize, containerSize, ex_isiPad(*ui::Device::currentDevice()));
}

gfx::AffineTransform nativeToLayer(long imageOrientation, gfx::Size bufferSize, gfx::Size containerSize, bool isPad) {
    const double bw = bufferSize.width, bh = bufferSize.height;
    // A 1920 x 1080 buffer in a 390 x 844 container gives 844/1920 = 0.44 for the long sides and
    // 390/1080 = 0.361 for the short ones. The smaller wins, so the turned picture measures 390 x
    // 693.3 and fits both ways.
    const double cw = containerSize.width, ch = containerSize.height;
    // Long sides against long sides and short against short, whatever way round either is.
    const double s = std::min(std::max(cw, ch) / std::max(bw, bh), std::min(cw, ch) / std::min(bw, bh));
    const int e = exifOrientationForImageOrientation(imageOrientation, isPad);
    const double W = bw, H = bh;
    gfx::AffineTransform O;
    // The translations bring the turned or mirrored picture back to non-negative coordinates. They
    // use the buffer's own W and H, since scaling comes later.
    switch (e) {
    case 2:
        O = {-1, 0, 0, 1, W, 0};
        break;
    case 3:
        O = {-1, 0, 0, -1, W, H};
        break;
    case 4:
        O = {1, 0, 0, -1, 0, H};
        break;
    case 5:
        O = {0, -1, -1, 0, H, W};
        break;
    case 6:
        // Sends (x, y) to (y, W - x). After the flip below that is (y, x), so the centre (960,
        // 540) of a 1920 x 1080 buffer lands on (540, 960), and at scale 0.361 on (195, 346.7).
        O = {0, -1, 1, 0, 0, W};
        break;
    case 7:
        O = {0, 1, 1, 0, 0, 0};
        break;
    case 8:
        O = {0, 1, -1, 0, H, 0};
        break;
    default:
        break;
    }
    // The oriented picture is in y-up coordinates; the layer's origin is at the top.
    const double orientedHeight = e <= 4 ? H : W;
    // Orientations 5 to 8 swap the sides, so there the flip has to use the buffer's width as the
    // height.
    const gfx::AffineTransform F{1, 0, 0, -1, 0, orientedHeight};
    // Applied from left to right: turn, flip, scale. Scaling first would leave the translations of
    // O and F, which are in buffer pixels, too large.
    return O.concat(F).concat(gfx::AffineTransform::scale(s, s));
}

bool getOverlayTransform(gfx::Transform3D* transform, const TrackingLookup& tracking, const gfx::AffineTransform& N,
                         std::uint64_t from, std::uint64_t to) {
    *transform = gfx::Transform3D::identity();
    if (to < from) {
        return false;
    }
    if (to == from) {
        return true;
    }
    // The motion is in buffer pixels, so a layer point is taken back by N^-1, moved, and mapped
    // again. With orientation 6 and scale 0.361, a shift of 36 pixels along the buffer's x becomes
    // 13 points down the layer.
    const std::optional<gfx::Transform3D> motion = tracking(from, to);
    if (!motion) {
        return false;
    }
    *transform = gfx::Transform3D::makeAffine(N.inverted()).concat(*motion).concat(gfx::Transform3D::makeAffine(N));
    return true;
}

bool getOverlayTransform(gfx::Transform3D* transform, const MXCaptureController& captureController,
                         gfx::Size bufferSize, gfx::Size containerSize, std::uint64_t from, std::uint64_t to) {
    // Turns the controller's flag and out-parameter into an optional. Capturing by reference is
    // enough, because the lookup is not kept beyond this call.
    auto lookup = [&captureController](std::uint64_t a, std::uint64_t b) -> std::optional<gfx::Transform3D> {
        gfx::Transform3D motion;
        if (!captureController.getTrackingTransform(&motion, a, b)) {
            return std::nullopt;
        }
        return motion;
    };
    return getOverlayTransform(
        transform, lookup, nativeToLayer(captureController.imageOrientation(), bufferSize, containerSize), from, to);
}

fnd::Value pathValue(const gfx::Path& path) {
    fnd::Array elements;
    elements.reserve(path.elements().size());
    for (const auto& e : path.elements()) {
        // The enumerator's number is what pathFromValue switches on, so the enum's values must
        // keep matching the kinds 0 to 3. A move to (10, 20) becomes [0, 10, 20].
        fnd::Array element{static_cast<int>(e.type)};
        const int points = e.type == gfx::Path::ElementType::CurveTo ? 3
                           : e.type == gfx::Path::ElementType::Close ? 0
                                                                     : 1;
        for (int i = 0; i < points; ++i) {
            element.emplace_back(e.points[i].x);
            element.emplace_back(e.points[i].y);
        }
        elements.emplace_back(std::move(element));
    }
    return fnd::Value(std::move(elements));
}

std::optional<gfx::Path> pathFromValue(const fnd::Value& value) {
    const fnd::Array* elements = value.getArray();
    if (!elements) {
        return std::nullopt;
    }
    gfx::Path path;
    for (const auto& item : *elements) {
        const fnd::Array* e = item.getArray();
        // The emptiness test must precede the access to entry 0. A single bad element rejects the
        // whole path, so no partly decoded outline is returned.
        if (!e || e->empty() || !(*e)[0].isNumber()) {
            return std::nullopt;
        }
        const auto kind = (*e)[0].integerValue();
        const std::size_t coordinates = kind == 2 ? 6 : kind == 3 ? 0 : 2;
        if (kind < 0 || kind > 3 || e->size() != coordinates + 1) {
            return std::nullopt;
        }
        gfx::Point p[3];
        for (std::size_t i = 0; i < coordinates / 2; ++i) {
            p[i] = {(*e)[1 + 2 * i].doubleValue(), (*e)[2 + 2 * i].doubleValue()};
        }
        switch (kind) {
        case 0:
            path.moveTo(p[0]);
            break;
        case 1:
            path.lineTo(p[0]);
            break;
        case 2:
            path.curveTo(p[0], p[1], p[2]);
            break;
        default:
            path.close();
            break;
        }
    }
    return path;
}

std::vector<gfx::Path> transformedPaths(const fnd::Array& paths, const gfx::AffineTransform& transform) {
    std::vector<gfx::Path> result;
    result.reserve(paths.size());
    for (const auto& value : paths) {
        // Unreadable values are skipped, so the result may be shorter than the input and its
        // indices need not match.
        if (auto path = pathFromValue(value)) {
            path->applyTransform(transform);
            result.push_back(std::move(*path));
        }
    }
    return result;
}

} // namespace MXCameraOverlayGeometry
