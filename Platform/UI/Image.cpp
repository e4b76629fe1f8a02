#include "UI/Image.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>

#include "Graphics/ImageIO.h"

namespace ui {

namespace {

struct Piece {
    Rect source; // pixels of the upright bitmap
    Rect target; // points in the context
};

void drawPiece(cairo_t* cr, const gfx::ImageRef& bitmap, cairo_surface_t* surface, const Piece& p,
               const std::optional<gfx::Color>& tint) {
    if (p.source.width() <= 0 || p.source.height() <= 0 || p.target.width() <= 0 || p.target.height() <= 0) {
        return;
    }
    cairo_save(cr);
    cairo_rectangle(cr, p.target.x(), p.target.y(), p.target.width(), p.target.height());
    cairo_clip(cr);
    cairo_translate(cr, p.target.x(), p.target.y());
    cairo_scale(cr, p.target.width() / p.source.width(), p.target.height() / p.source.height());
    cairo_translate(cr, -p.source.x(), -p.source.y());
    if (tint) {
        double r = 0, g = 0, b = 0, a = 1;
        tint->getRed(&r, &g, &b, &a);
        cairo_set_source_rgba(cr, r, g, b, a);
        cairo_mask_surface(cr, surface, 0, 0);
        // A whole picture is painted from a copy kept scaled to the device pixels it covers, for its next draws.
    } else if (p.source != Rect(0, 0, double(bitmap->width()), double(bitmap->height())) ||
               !gfx::paintImageScaled(cr, bitmap, surface)) {
        // A part of the picture (caps kept), or one the kept scaled copies do not serve: filtered here.
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
    }
    cairo_restore(cr);
}

double scaleFromName(const std::string& stem) {
    for (double s : {2.0, 3.0}) {
        std::string suffix = "@" + std::to_string(int(s)) + "x";
        if (stem.size() > suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return s;
        }
    }
    return 1.0;
}

} // namespace

ImagePtr Image::imageWithImage(gfx::ImageHandle image) {
    if (!image) {
        return nullptr;
    }
    return std::make_shared<Image>(std::move(image), ImageRenderingMode::Automatic, EdgeInsets{},
                                   ImageResizingMode::Stretch);
}

ImagePtr Image::imageWithContentsOfFile(const std::string& path) {
    auto source = gfx::ImageSource::createWithPath(path);
    if (!source) {
        return nullptr;
    }
    gfx::ImageRef bitmap = source->createImageAtIndex(0);
    if (!bitmap) {
        return nullptr;
    }
    return imageWithImage(gfx::Image::withCGImage(bitmap, scaleFromName(std::filesystem::path(path).stem())));
}

ImagePtr Image::imageNamed(const std::string& name, const std::shared_ptr<fnd::Bundle>& bundle) {
    auto b = bundle ? bundle : fnd::Bundle::main();
    if (!b || name.empty()) {
        return nullptr;
    }
    // Named images are read once per bundle folder, name and screen scale and shared after (images are immutable):
    // a list configuring its cells asks for the same few dozens of times a frame, each a search of the folder.
    static std::mutex cacheMutex;
    static std::map<std::tuple<std::string, std::string, double>, ImagePtr> cache;
    const auto key = std::make_tuple(b->path().string(), name, gfx::mainScreenScale());
    {
        std::lock_guard lock(cacheMutex);
        if (const auto found = cache.find(key); found != cache.end()) {
            return found->second;
        }
    }
    ImagePtr image = readImageNamed(name, *b);
    if (image) {
        std::lock_guard lock(cacheMutex);
        cache.emplace(key, image);
    }
    return image;
}

ImagePtr Image::readImageNamed(const std::string& name, fnd::Bundle& bundle) {
    fnd::Bundle* b = &bundle;
    std::filesystem::path given(name);
    std::string stem = given.has_extension() ? given.stem().string() : name;
    std::string extension = given.has_extension() ? given.extension().string().substr(1) : "png";
    if (auto dir = given.parent_path(); !dir.empty()) {
        stem = (dir / stem).string();
    }
    const int screenScale = std::max(1, int(std::lround(gfx::mainScreenScale())));
    std::vector<std::string> candidates;
    for (int s = screenScale; s >= 2; --s) {
        candidates.push_back(stem + "@" + std::to_string(s) + "x");
    }
    candidates.push_back(stem);
    for (int s = screenScale + 1; s <= 3; ++s) {
        candidates.push_back(stem + "@" + std::to_string(s) + "x");
    }
    for (const auto& candidate : candidates) {
        if (auto path = b->pathForResource(candidate, extension)) {
            if (auto image = imageWithContentsOfFile(path->string())) {
                return image->imageWithName(name);
            }
        }
    }
    return nullptr;
}

ImagePtr Image::imageWithSize(Size size, bool opaque, double scale, const std::function<void(gfx::Context&)>& drawing) {
    const double s = scale > 0 ? scale : gfx::mainScreenScale();
    auto context = gfx::createImageContext(size, opaque, s);
    if (!context) {
        return nullptr;
    }
    // The image context is y-up in points with a flip applied; drawing sees a y-down space in points.
    if (drawing) {
        gfx::pushContext(context.get());
        drawing(*context);
        gfx::popContext();
    }
    return imageWithImage(gfx::imageFromImageContext(*context, s));
}

ImagePtr Image::imageWithRenderingMode(ImageRenderingMode mode) const {
    auto image = std::make_shared<Image>(image_, mode, capInsets_, resizingMode_);
    image->name_ = name_;
    return image;
}

ImagePtr Image::resizableImageWithCapInsets(const EdgeInsets& insets, ImageResizingMode mode) const {
    auto image = std::make_shared<Image>(image_, renderingMode_, insets, mode);
    image->name_ = name_;
    return image;
}

ImagePtr Image::imageWithName(std::string name) const {
    auto image = std::make_shared<Image>(*this);
    image->name_ = std::move(name);
    return image;
}

void Image::drawInRect(gfx::Context& context, const Rect& rect, const std::optional<gfx::Color>& tint,
                       bool forceTemplate) const {
    gfx::ImageRef bitmap = image_->uprightBitmap();
    if (!bitmap || rect.width() <= 0 || rect.height() <= 0) {
        return;
    }
    cairo_surface_t* surface = gfx::createCairoSourceSurface(bitmap);
    if (!surface) {
        return;
    }
    const bool asTemplate = renderingMode_ == ImageRenderingMode::AlwaysTemplate || forceTemplate;
    std::optional<gfx::Color> fill;
    if (asTemplate) {
        fill = tint.value_or(gfx::Color());
    }
    const double s = image_->scale();
    const double pw = double(bitmap->width()), ph = double(bitmap->height());
    const EdgeInsets& c = capInsets_;
    // Columns and rows of the nine parts: caps keep their size (shrunk together when the target is smaller).
    double left = c.left, right = c.right, top = c.top, bottom = c.bottom;
    if (left + right > rect.width() && left + right > 0) {
        const double k = rect.width() / (left + right);
        left *= k, right *= k;
    }
    if (top + bottom > rect.height() && top + bottom > 0) {
        const double k = rect.height() / (top + bottom);
        top *= k, bottom *= k;
    }
    const double sx[4] = {0, c.left * s, pw - c.right * s, pw};
    const double sy[4] = {0, c.top * s, ph - c.bottom * s, ph};
    const double tx[4] = {rect.x(), rect.x() + left, rect.maxX() - right, rect.maxX()};
    const double ty[4] = {rect.y(), rect.y() + top, rect.maxY() - bottom, rect.maxY()};
    cairo_t* cr = context.cairo();
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            Piece p{Rect(sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]),
                    Rect(tx[col], ty[row], tx[col + 1] - tx[col], ty[row + 1] - ty[row])};
            drawPiece(cr, bitmap, surface, p, fill);
        }
    }
    cairo_surface_destroy(surface);
}

// ---- Image view -----------------------------------------------------------------------------------------------

ImageView::ImageView(const Rect& frame) : View(frame) {
    setUserInteractionEnabled(false);
    setOpaque(false);
}

ImageView::ImageView(ImagePtr image) : ImageView(Rect()) {
    if (image) {
        setFrame(Rect(0, 0, image->size().width, image->size().height));
    }
    image_ = std::move(image);
}

void ImageView::setImage(ImagePtr image) {
    // The same image again asks for no display (buttons set theirs at every state change).
    if (image == image_) {
        return;
    }
    image_ = std::move(image);
    setNeedsDisplay();
}

void ImageView::setHighlightedImage(ImagePtr image) {
    highlightedImage_ = std::move(image);
    setNeedsDisplay();
}

void ImageView::setHighlighted(bool h) {
    if (highlighted_ == h) {
        return;
    }
    highlighted_ = h;
    setNeedsDisplay();
}

ImagePtr ImageView::shownImage() const {
    return highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
}

Size ImageView::intrinsicContentSize() const {
    auto image = shownImage();
    return image ? image->size() : Size{kNoIntrinsicMetric, kNoIntrinsicMetric};
}

Size ImageView::sizeThatFits(Size) const {
    auto image = shownImage();
    return image ? image->size() : Size{0, 0};
}

Rect ImageView::imageRectForBounds(const Rect& b) const {
    auto image = shownImage();
    if (!image) {
        return Rect();
    }
    const Size s = image->size();
    switch (contentMode()) {
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
        if (s.width <= 0 || s.height <= 0) {
            return b;
        }
        const double kx = b.width() / s.width, ky = b.height() / s.height;
        const double k = contentMode() == ContentMode::ScaleAspectFit ? std::min(kx, ky) : std::max(kx, ky);
        const double w = s.width * k, h = s.height * k;
        return Rect(b.x() + (b.width() - w) / 2, b.y() + (b.height() - h) / 2, w, h);
    }
    case ContentMode::Center:
    case ContentMode::Top:
    case ContentMode::Bottom:
    case ContentMode::Left:
    case ContentMode::Right:
    case ContentMode::TopLeft:
    case ContentMode::TopRight:
    case ContentMode::BottomLeft:
    case ContentMode::BottomRight: {
        // Unscaled: centred on each axis unless the mode pins that axis to an edge.
        const ContentMode m = contentMode();
        double x = b.x() + (b.width() - s.width) / 2, y = b.y() + (b.height() - s.height) / 2;
        if (m == ContentMode::Left || m == ContentMode::TopLeft || m == ContentMode::BottomLeft) {
            x = b.x();
        } else if (m == ContentMode::Right || m == ContentMode::TopRight || m == ContentMode::BottomRight) {
            x = b.maxX() - s.width;
        }
        if (m == ContentMode::Top || m == ContentMode::TopLeft || m == ContentMode::TopRight) {
            y = b.y();
        } else if (m == ContentMode::Bottom || m == ContentMode::BottomLeft || m == ContentMode::BottomRight) {
            y = b.maxY() - s.height;
        }
        return Rect(x, y, s.width, s.height);
    }
    default:
        return b;
    }
}

void ImageView::drawRect(const Rect&) {
    gfx::Context* context = gfx::currentContext();
    auto image = shownImage();
    if (!context || !image) {
        return;
    }
    image->drawInRect(*context, imageRectForBounds(bounds()), tintColor());
}

} // namespace ui
