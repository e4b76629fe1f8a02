#include "ImageAdditions.h"

#include <cmath>

#include "Foundation/Error.h"
#include "ImageIO.h"

gfx::ImageHandle ex_imageWithSize(gfx::Size size, bool opaque, const std::function<void()>& drawingBlock) {
    if (size.width <= 0 || size.height <= 0) {
        return nullptr;
    }
    const double scale = gfx::mainScreenScale();
    auto context = gfx::createImageContext(size, opaque, scale);
    if (!context) {
        return nullptr;
    }
    gfx::pushContext(context.get());
    try {
        if (drawingBlock) {
            drawingBlock();
        }
    } catch (...) {
        gfx::popContext();
        throw;
    }
    gfx::popContext();
    return gfx::imageFromImageContext(*context, scale);
}

gfx::ImageHandle ex_imageWithTintColor(const gfx::Image& image, const gfx::Color& color) {
    const gfx::Size size = image.size();
    auto context = gfx::createImageContext(size, false, image.scale());
    if (!context) {
        return nullptr;
    }
    // Back to y upwards, where bitmaps draw upright.
    context->scaleCTM(1, -1);
    context->translateCTM(0, -size.height);
    const gfx::Rect rect(0, 0, size.width, size.height);
    const gfx::ImageRef bitmap = image.uprightBitmap();
    context->saveGState();
    context->clipToMask(rect, bitmap);
    context->setFillColor(color);
    context->fillRect(rect);
    context->restoreGState();
    context->setBlendMode(gfx::BlendMode::SourceAtop);
    context->drawImage(rect, bitmap);
    return gfx::imageFromImageContext(*context, image.scale());
}

gfx::ImageHandle ex_imageWithOverlayColor(const gfx::Image& image, const gfx::Color& color) {
    const gfx::Size size = image.size();
    auto context = gfx::createImageContext(size, false, image.scale());
    if (!context) {
        return nullptr;
    }
    const gfx::Rect rect(0, 0, size.width, size.height);
    gfx::drawImageInRect(*context, image, rect);
    context->setBlendMode(gfx::BlendMode::SourceIn);
    context->setFillColor(color);
    context->fillRect(rect);
    return gfx::imageFromImageContext(*context, image.scale());
}

gfx::ImageHandle ex_imageWithMaxSize(const gfx::ImageHandle& image, std::size_t maxSize) {
    if (!image || !image->CGImage()) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "self.CGImage == ((void*)0)");
    }
    const gfx::ImageRef& bitmap = image->CGImage();
    if (std::max(bitmap->width(), bitmap->height()) <= maxSize) {
        return image;
    }
    return gfx::Image::withCGImage(
        CGImageCreateScaledToMaxPixelSize_MorvBase(bitmap, maxSize, gfx::InterpolationQuality::Default), image->scale(),
        image->imageOrientation());
}

gfx::ImageHandle ex_imageWithPDFURL(const std::optional<std::string>& path, gfx::Size fitSize) {
    if (!path) {
        return nullptr;
    }
    const auto box = gfx::pdfPageCropBox(*path, 0);
    if (!box || box->width() <= 0 || box->height() <= 0) {
        return nullptr;
    }
    const double ratio = std::max(box->width() / fitSize.width, box->height() / fitSize.height);
    const gfx::Size size{std::ceil(static_cast<float>(box->width() / ratio)),
                         std::ceil(static_cast<float>(box->height() / ratio))};
    const double scale = gfx::mainScreenScale();
    auto context = gfx::createImageContext(size, false, scale);
    if (!context) {
        return nullptr;
    }
    renderIntoContext(*context, path, size);
    return gfx::imageFromImageContext(*context, scale);
}

void renderIntoContext(gfx::Context& context, const std::optional<std::string>& path, gfx::Size size) {
    if (!path || size.width <= 0 || size.height <= 0) {
        return;
    }
    // The page is rasterised at the context's own resolution and drawn stretched over the size.
    const gfx::AffineTransform ctm = context.ctm();
    const double sx = std::hypot(ctm.a, ctm.b), sy = std::hypot(ctm.c, ctm.d);
    const auto w = static_cast<std::size_t>(std::max(1.0, std::ceil(size.width * sx)));
    const auto h = static_cast<std::size_t>(std::max(1.0, std::ceil(size.height * sy)));
    const auto page = gfx::Image::withCGImage(gfx::renderPDFPage(*path, 0, w, h));
    if (page) {
        gfx::drawImageInRect(context, *page, gfx::Rect(0, 0, size.width, size.height));
    }
}

gfx::ImageHandle ex_thumbnailFromImageData(const fnd::Data& data, const std::optional<std::string>& uti,
                                           std::size_t maxSize) {
    return gfx::Image::withCGImage(CGImageCreateThumbnailWithTypedImageData_MorvBase(data, uti, 0, maxSize));
}

gfx::ImageHandle ex_thumbnailFromImageData(const fnd::Data& data, std::size_t maxSize) {
    return gfx::Image::withCGImage(CGImageCreateThumbnailWithImageData_MorvBase(data, 0, maxSize));
}

gfx::ImageHandle ex_thumbnailFromImageURL(const std::string& path, std::size_t maxSize) {
    return gfx::Image::withCGImage(CGImageCreateThumbnailWithURL_MorvBase(path, 0, maxSize));
}

gfx::Path ex_openedBezierPathWithRect(const gfx::Rect& r) {
    gfx::Path path;
    path.moveTo({r.minX(), r.minY()});
    path.lineTo({r.maxX(), r.minY()});
    path.lineTo({r.maxX(), r.maxY()});
    path.lineTo({r.minX(), r.maxY()});
    return path;
}

gfx::Path ex_bezierPathWithTriangle(gfx::Point a, gfx::Point b, gfx::Point c) {
    gfx::Path path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(c);
    path.lineTo(a);
    path.close();
    return path;
}

gfx::Path ex_bezierPathWithOvalInRect(const gfx::Rect& rect, bool clockwise) {
    gfx::Path path;
    path.addArc({rect.midX(), rect.midY()}, std::min(rect.width(), rect.height()) / 2, 0,
                clockwise ? 2 * M_PI : -2 * M_PI, clockwise);
    return path;
}

gfx::Path ex_bezierPathWithRoundedRect(const gfx::Rect& r, unsigned m, gfx::Size radii, bool opened) {
    const double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    const double rx = radii.width, ry = radii.height;
    gfx::Path path;
    path.moveTo((m & EXRectCornerTopLeft) ? gfx::Point{x0 + rx, y0} : gfx::Point{x0, y0});
    if (m & EXRectCornerTopRight) {
        path.lineTo({x1 - rx, y0});
        path.curveTo({x1, y0}, {x1, y0 + ry}, {x1, y0 + ry});
    } else {
        path.lineTo({x1, y0});
    }
    if (m & EXRectCornerBottomRight) {
        path.lineTo({x1, y1 - ry});
        path.curveTo({x1, y1}, {x1 - rx, y1}, {x1 - rx, y1});
    } else {
        path.lineTo({x1, y1});
    }
    if (m & EXRectCornerBottomLeft) {
        path.lineTo({x0 + rx, y1});
        path.curveTo({x0, y1}, {x0, y1 - ry}, {x0, y1 - ry});
    } else {
        path.lineTo({x0, y1});
    }
    if (m & EXRectCornerTopLeft) {
        path.lineTo({x0, y0 + ry});
        path.curveTo({x0, y0}, {x0 + rx, y0}, {x0 + rx, y0});
    } else {
        path.lineTo({x0, y0});
    }
    if (!opened) {
        path.close();
    }
    return path;
}
