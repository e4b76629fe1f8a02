/*
 * Ties encoded PNG data to the frame it covers. Both factories read the pixel size from the
 * image's properties first, so unreadable data is refused before a snapshot exists, while the
 * pixels are decoded only in image().
 */
#include "VDSnapshot.h"

#include "Foundation/Error.h"
#include "ImageIO.h"

namespace {

gfx::Size checkedPixelSize(const fnd::Data& data) {
    auto properties = CGImageGetPropertiesFromTypedImageData_MorvBase(data, std::string(VDSnapshot::defaultUTI()));
    const gfx::Size size = CGImageGetOrientedPixelSizeFromProperties_MorvBase(properties);
    if (!properties || size.width <= 0 || size.height <= 0) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "props == ((void *)0)");
    }
    return size;
}

} // namespace

VDSnapshot VDSnapshot::snapshotWithImageData(const fnd::Data& data, const gfx::Rect& frame) {
    const gfx::Size size = checkedPixelSize(data);
    // The comparison is exact: a PNG of 100 by 50 pixels is refused for a frame 100.5 wide. The
    // frame's origin is not checked.
    if (size.width != frame.width() || size.height != frame.height()) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "!__CGSizeEqualToSize(size, frame.size)");
    }
    return VDSnapshot(data, frame);
}

VDSnapshot VDSnapshot::snapshotWithImageData(const fnd::Data& data) {
    const gfx::Size size = checkedPixelSize(data);
    return VDSnapshot(data, gfx::Rect(0, 0, size.width, size.height));
}

gfx::ImageRef VDSnapshot::image() const {
    return CGImageCreateWithTypedImageData_MorvBase(imageData_, std::string(defaultUTI()));
}
