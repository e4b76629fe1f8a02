#include "VDDetectPageCommand.h"

#include <cstdio>

#include "Foundation/JSON.h"
#include "Foundation/MainLoop.h"
#include "Graphics/ImageIO.h"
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
    // Read as an opened document is: upright, refused beyond the largest side before it is decoded.
    const auto source = gfx::ImageSource::createWithPath(path.string());
    fnd::Error decodeError;
    const gfx::ImageRef bitmap =
        source ? source->createThumbnailAtIndex(
                     0, gfx::ImageSource::ThumbnailOptions{0, true, kVDImagePreparationMaxInputSide}, &decodeError)
               : nullptr;
    if (!bitmap) {
        fnd::setError(error, source ? decodeError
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

    // Source pixels (origin bottom-left, y up; bottom-left, bottom-right, top-right, top-left) to displayed
    // pixels (origin top-left, y down; top-left, top-right, bottom-right, bottom-left).
    const gfx::Size sourceSize = context->sourcePixelSize();
    VDDetectedPage result;
    result.size = {double(bitmap->width()), double(bitmap->height())};
    const double sx = result.size.width / sourceSize.width, sy = result.size.height / sourceSize.height;
    auto displayed = [&](const std::array<gfx::Point, 4>& points) {
        std::array<gfx::Point, 4> quad;
        for (std::size_t i = 0; i < 4; ++i) {
            const gfx::Point& p = points[3 - i];
            quad[i] = {p.x * sx, (sourceSize.height - p.y) * sy};
        }
        return quad;
    };
    result.confidence = detection.confidence;
    result.page = found;
    for (const gfx::Point& point : detection.points) {
        if (point.x != 0 || point.y != 0) {
            result.candidate = displayed(detection.points);
            break;
        }
    }
    if (found) {
        result.quad = *result.candidate;
    } else {
        result.quad = {gfx::Point{0, 0}, gfx::Point{result.size.width, 0},
                       gfx::Point{result.size.width, result.size.height}, gfx::Point{0, result.size.height}};
    }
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
    text += std::string(", \"page\": ") + (page.page ? "true" : "false");
    text += ", \"size\": [" + number(page.size.width, 0) + ", " + number(page.size.height, 0) + "]";
    text += ", \"candidate\": " + (page.candidate ? quadJSON(*page.candidate) : std::string("null"));
    return text + "}}";
}

int VDRunDetectPageCommand(const std::filesystem::path& path, std::ostream& out, std::ostream& err) {
    VDDetectedPage page;
    fnd::Error error;
    if (!VDDetectPageInPictureFile(path, kVDDetectPageTimeout, &page, &error)) {
        err << "vindel: " << (error.domain.empty() ? "the page could not be detected" : error.localizedDescription())
            << std::endl;
        return 1;
    }
    out << VDDetectedPageJSON(path.filename().string(), page) << std::endl;
    return 0;
}
