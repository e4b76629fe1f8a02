// Exporting a page together with a reduced copy of what was rendered, for callers that show the exported page on
// screen (a share sheet's thumbnail) and would otherwise decode the file they just encoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Foundation/Value.h"
#include "Graphics/Bitmap.h"

class VDCanvas;
class VDTemplate;

struct VDExportedImageData {
    std::optional<fnd::Data> data; // as VDCanvas::imageDataUsingTemplate gives it
    gfx::ImageRef preview;         // the rendered picture, longer side at most the limit; null when data is
};

// VDCanvas::imageDataUsingTemplate, and the rendered bitmap reduced so that its longer side is at most
// `previewSide` pixels. The reduction runs on a thread of its own while the file is encoded, so on a machine with
// a free core it adds nothing to the export's time. The preview is made only for bitmap formats (JPEG, PNG, TIFF).
VDExportedImageData VDCanvasImageDataWithPreview(VDCanvas& canvas, const VDTemplate& renderTemplate,
                                                 std::int64_t fileFormat, const fnd::Dictionary& options,
                                                 std::size_t previewSide);

// A copy of the picture reduced so that its longer side is at most `limit`. 8-bit grey, grey-alpha and 32-bit
// pictures (opaque or premultiplied) are averaged by area on their bytes, several times cheaper than drawing them
// through a bitmap context; other layouts are drawn.
gfx::ImageRef VDReducedImage(const gfx::ImageRef& image, std::size_t limit);
