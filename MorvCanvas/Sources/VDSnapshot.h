// VDSnapshot: a PNG of a region of the ink bitmap with the region's frame (bitmap coordinates, origin at the bottom
// left). The canvas takes snapshots of its page and draws them back as undoable edits; the capture and restore
// commands are built on them. A plain value; any thread.
#pragma once

#include "Foundation/Value.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Geometry.h"

class VDSnapshot {
public:
    // Checks that the data is a PNG of the frame's pixel size: raises (invalid argument) "props == ((void *)0)" for
    // data that is no readable PNG and "!__CGSizeEqualToSize(size, frame.size)" for another size.
    static VDSnapshot snapshotWithImageData(const fnd::Data& data, const gfx::Rect& frame);
    // The same with the frame at the origin, of the image's pixel size.
    static VDSnapshot snapshotWithImageData(const fnd::Data& data);
    // No checks.
    VDSnapshot(fnd::Data imageData, const gfx::Rect& frame) : imageData_(std::move(imageData)), frame_(frame) {}

    const fnd::Data& imageData() const { return imageData_; }
    const gfx::Rect& frame() const { return frame_; }
    static const char* defaultUTI() { return "public.png"; }
    // The pixels, decoded on each call; null when the data does not decode.
    gfx::ImageRef image() const;

private:
    fnd::Data imageData_;
    gfx::Rect frame_;
};
