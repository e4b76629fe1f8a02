#include "VDDetectPageCommand.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Foundation/JSON.h"
#include "Foundation/MainLoop.h"
#include "VDErrorWriter.h"
#include "VDImageImport.h"
#include "VDImagePreparationContext.h"

namespace {

constexpr const char* kVDDetectPageErrorDomain = "VDDetectPageErrorDomain";
// The preparation of the largest picture takes a few seconds; this bounds the wait without reading the user
// defaults, which would create the sandbox.
constexpr double kVDDetectPageTimeout = 60.0;

std::string number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string quadJSON(const std::array<gfx::Point, 4>& quad) {
    std::string text = "[";
    for (std::size_t i = 0; i < 4; ++i) {
        text += (i ? ", [" : "[") + number(quad[i].x, 1) + ", " + number(quad[i].y, 1) + "]";
    }
    return text + "]";
}

} // namespace

bool VDDetectPageInPictureFile(const std::filesystem::path& path, double timeout, VDDetectedPage* page,
                               fnd::Error* error) {
    // Read as an opened document is.
    std::optional<fnd::Error> decodeError;
    const gfx::ImageRef bitmap = VDDecodePictureForRoad(path, &decodeError);
    if (!bitmap) {
        fnd::setError(error, decodeError
                                 ? *decodeError
                                 : fnd::Error::withDescription(kVDDetectPageErrorDomain, 1,
                                                               "Not a picture that can be read: " + path.string()));
        return false;
    }
    const auto context = VDImagePreparationContext::contextWithSourceImage(gfx::Image::withCGImage(bitmap), error);
    if (!context) {
        return false;
    }
    bool prepared = false;
    context->prepareContextWithCompletion([&prepared] { prepared = true; });
    if (!fnd::MainLoop::runUntil([&prepared] { return prepared; }, timeout)) {
        fnd::setError(error, fnd::Error::withDescription(kVDDetectPageErrorDomain, 2,
                                                         "The picture was not prepared in time: " + path.string()));
        return false;
    }
    if (auto failure = context->preparationError()) {
        fnd::setError(error, *failure);
        return false;
    }

    MXPageDetectionResult detection;
    const bool found = VDDetectPageFrame(*context, &detection);

    // Source pixels (continuous, origin bottom-left, y up) to the displayed picture's pixel grid (origin top-left,
    // y down, pixel centres at whole numbers).
    const gfx::Size sourceSize = context->sourcePixelSize();
    VDDetectedPage result;
    result.size = {double(bitmap->width()), double(bitmap->height())};
    const double sx = result.size.width / sourceSize.width, sy = result.size.height / sourceSize.height;
    auto onGrid = [&](gfx::Point p) { return gfx::Point{p.x * sx - 0.5, (sourceSize.height - p.y) * sy - 0.5}; };
    // Bottom-left, bottom-right, top-right, top-left become top-left, top-right, bottom-right, bottom-left.
    auto onGridQuad = [&](const std::array<gfx::Point, 4>& corners) {
        std::array<gfx::Point, 4> quad;
        for (std::size_t i = 0; i < 4; ++i) {
            quad[i] = onGrid(corners[3 - i]);
        }
        return quad;
    };
    result.confidence = detection.confidence;
    result.hint = detection.hint;
    result.page = found;
    for (const gfx::Point& point : detection.points) {
        if (point.x != 0 || point.y != 0) {
            result.candidate = onGridQuad(detection.points);
            break;
        }
    }
    if (const auto hough = VDDetectPageCornersWithStillDetector(*context, 0, 1)) {
        result.stillHough = onGridQuad(*hough);
    }
    if (const auto rectangle = VDDetectPageCornersWithStillDetector(*context, 1, 1)) {
        result.stillRectangle = onGridQuad(*rectangle);
    }
    // The crop is told by where the centres of the page's corner pixels lie in the picture, as the road makes the
    // page: its pixel (0, 0) is quad[0], (w - 1, 0) quad[1], (w - 1, h - 1) quad[2] and (0, h - 1) quad[3].
    gfx::Size pageSize;
    if (found) {
        context->setCropFrame(VDCropFrame{detection.points});
    } else {
        context->setCropFrameToImageFrame();
    }
    context->setRotation(0);
    std::array<double, 9> m = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (found && context->updatePageHomographies(&pageSize)) {
        m = context->sourceFromCroppedHomography();
    } else {
        // The whole picture, cut to a multiple of 4 columns as the ink bitmap needs.
        pageSize = {std::max(std::floor(sourceSize.width / 4) * 4, 4.0), sourceSize.height};
    }
    // Page pixels run from the bottom-left corner (y up); the page keeps the whole rows of its height.
    const double w = pageSize.width, h = std::floor(pageSize.height);
    auto toSource = [&](double x, double y) {
        const double X = m[0] * x + m[1] * y + m[2], Y = m[3] * x + m[4] * y + m[5], Z = m[6] * x + m[7] * y + m[8];
        return gfx::Point{X / Z, Y / Z};
    };
    result.quad = {onGrid(toSource(0.5, h - 0.5)), onGrid(toSource(w - 0.5, h - 0.5)), onGrid(toSource(w - 0.5, 0.5)),
                   onGrid(toSource(0.5, 0.5))};
    if (page) {
        *page = result;
    }
    return true;
}

std::string VDDetectedPageJSON(const std::string& name, const VDDetectedPage& page) {
    const auto key = fnd::dataFromJSON(fnd::Value(name), false);
    std::string text = "{" + (key ? std::string(key->begin(), key->end()) : std::string("\"\"")) + ": {";
    text += "\"quad\": " + quadJSON(page.quad);
    text += ", \"confidence\": " + number(page.confidence, 4);
    text += ", \"hint\": " + std::to_string(page.hint);
    text += std::string(", \"page\": ") + (page.page ? "true" : "false");
    text += ", \"size\": [" + number(page.size.width, 0) + ", " + number(page.size.height, 0) + "]";
    auto quadOrNull = [](const std::optional<std::array<gfx::Point, 4>>& quad) {
        return quad ? quadJSON(*quad) : std::string("null");
    };
    text += ", \"candidate\": " + quadOrNull(page.candidate);
    text += ", \"still\": {\"hough\": " + quadOrNull(page.stillHough) +
            ", \"rectangle\": " + quadOrNull(page.stillRectangle) + "}";
    return text + "}}";
}

int VDRunDetectPageCommand(const std::filesystem::path& path, std::ostream& out, std::ostream& err) {
    VDDetectedPage page;
    fnd::Error error;
    if (!VDDetectPageInPictureFile(path, kVDDetectPageTimeout, &page, &error)) {
        VDWriteError(err, error.domain.empty() ? "the page could not be detected" : error.localizedDescription());
        return 1;
    }
    out << VDDetectedPageJSON(path.filename().string(), page) << std::endl;
    return 0;
}
