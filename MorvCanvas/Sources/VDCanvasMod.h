// VDCanvasMod: an undo record of a canvas edit, the pixels of one rectangle of the ink bitmap as they were before
// the edit. It starts as a raw copy; compression on the background-priority global queue replaces the copy by its
// PNG, from which the pixels are decoded when the record is applied. Every accessor is locked, so the canvas queue
// may read a record while its compression runs.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Foundation/Value.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Geometry.h"

class VDCanvasMod : public std::enable_shared_from_this<VDCanvasMod> {
public:
    // A record of the grey pixels of `rect` (bitmap coordinates, origin at the bottom left, whole pixels).
    static std::shared_ptr<VDCanvasMod> create(gfx::ImageRef image, const gfx::Rect& rect);
    // A record that holds only PNG data, as after compression (no check that the data decodes).
    static std::shared_ptr<VDCanvasMod> createWithCompressedData(fnd::Data png, const gfx::Rect& rect);

    // The pixels: the raw copy until compression has finished, then decoded from the PNG on each call (null when
    // it does not decode).
    gfx::ImageRef image() const;
    std::optional<fnd::Data> compressedImageData() const;
    gfx::Rect rect() const;
    // Bytes the record keeps in memory now (raw pixels or PNG data).
    std::size_t retainedByteCount() const;

    // Encodes the raw copy as PNG on the background-priority global queue, holding the record weakly, then calls
    // the handler there. A failed encoding keeps the raw copy, which still applies correctly.
    void compressImageWithCompletionHandler(std::function<void()> handler);

    VDCanvasMod(gfx::ImageRef image, std::optional<fnd::Data> png, const gfx::Rect& rect);

private:
    mutable std::mutex mutex_;
    gfx::ImageRef image_;
    std::optional<fnd::Data> compressedImageData_;
    gfx::Rect rect_;
};

using VDCanvasModRef = std::shared_ptr<VDCanvasMod>;
