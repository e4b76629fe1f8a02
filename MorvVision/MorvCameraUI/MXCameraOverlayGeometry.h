// MXCameraOverlayGeometry: the geometry that keeps the capture controller's overlay paths on the live preview. The
// frame pipeline makes its paths in the pixel coordinates of one video buffer and tracks the scene's motion from
// buffer to buffer as homographies; this maps buffer coordinates into the preview container's layer (top-left
// origin, y down) and conjugates a tracking homography with that mapping, so that an overlay drawn on an older
// buffer follows the scene on the buffer now shown. Also the encoding of overlay paths as values, the form in
// which the delegate hands them to the capture controller. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Foundation/Value.h"
#include "Graphics/Geometry.h"
#include "Graphics/Path.h"

class MXCaptureController;

namespace MXCameraOverlayGeometry {

// The EXIF orientation (1 to 8) the buffer is shown in: 6 on every device but a tablet; on a tablet taken from the
// image orientation (0 up, 1 down, 2 left, 3 right, 4 to 7 the mirrored forms), 1 for values above 7.
int exifOrientationForImageOrientation(long imageOrientation, bool isPad);

// The affine map from buffer pixels (bufferSize) to the container's layer (containerSize): the buffer turned to
// its EXIF orientation, flipped to a y-down origin and scaled by the ratio of the long sides or of the short
// sides, whichever is smaller. Matched at the top-left corner: there is no centring. The first form asks the
// device whether it is a tablet.
gfx::AffineTransform nativeToLayer(long imageOrientation, gfx::Size bufferSize, gfx::Size containerSize);
gfx::AffineTransform nativeToLayer(long imageOrientation, gfx::Size bufferSize, gfx::Size containerSize, bool isPad);

// The scene's motion from buffer `from` to buffer `to` in buffer pixels, or nullopt when it is not known.
using TrackingLookup = std::function<std::optional<gfx::Transform3D>(std::uint64_t from, std::uint64_t to)>;

// The transform that carries an overlay made on buffer `from` onto buffer `to`, in layer coordinates: N^-1, then
// the tracked motion, then N. `to` before `from`, or an unknown motion, gives the identity and false; `to` equal
// to `from` the identity and true.
bool getOverlayTransform(gfx::Transform3D* transform, const TrackingLookup& tracking, const gfx::AffineTransform& N,
                         std::uint64_t from, std::uint64_t to);
// The same with the capture controller's tracking records and image orientation.
bool getOverlayTransform(gfx::Transform3D* transform, const MXCaptureController& captureController,
                         gfx::Size bufferSize, gfx::Size containerSize, std::uint64_t from, std::uint64_t to);

// Overlay paths as values: each path an array of elements, each element an array of its kind (0 move, 1 line,
// 2 cubic curve, 3 close) followed by its points' coordinates.
fnd::Value pathValue(const gfx::Path& path);
// nullopt for a value that is not such an array.
std::optional<gfx::Path> pathFromValue(const fnd::Value& value);
// Every readable path of the array, each mapped by `transform` (a deep copy; the array is left as it is).
std::vector<gfx::Path> transformedPaths(const fnd::Array& paths, const gfx::AffineTransform& transform);

} // namespace MXCameraOverlayGeometry
