// Interface images: a drawing image (gfx::Image: bitmap, scale, orientation) with how the interface draws it:
// as its own colours or as a template filled with the tint colour through its alpha, and stretched whole or
// with cap insets that keep the corners at their size. Named images come from a bundle's resources
// ("<name>@<scale>x.png" before "<name>.png"). Images are immutable and shared (ImagePtr); any thread may read
// one. ImageView shows an image in its bounds by its content mode, template images in its tint colour; it is
// shared like every view and main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Bundle.h"
#include "Graphics/Image.h"
#include "UI/View.h"

namespace ui {

enum class ImageRenderingMode { Automatic = 0, AlwaysOriginal = 1, AlwaysTemplate = 2 };
enum class ImageResizingMode { Tile = 0, Stretch = 1 };

class Image;
using ImagePtr = std::shared_ptr<const Image>;

class Image {
public:
    // The image "<name>" of the bundle (the main bundle when none is given), preferring the file for the main
    // screen's scale; null when there is none or it cannot be read. Read once, then shared: a file changed or
    // added later under the same name is not seen.
    static ImagePtr imageNamed(const std::string& name, const std::shared_ptr<fnd::Bundle>& bundle = nullptr);
    // An image read from a file; a name ending in "@2x" or "@3x" gives it that scale. Null when unreadable.
    static ImagePtr imageWithContentsOfFile(const std::string& path);
    static ImagePtr imageWithImage(gfx::ImageHandle image);
    // A new image of the size (in points) at the scale (0: the main screen's) drawn by `drawing` into a y-down
    // context whose user space is in points. Null for an empty size.
    static ImagePtr imageWithSize(Size size, bool opaque, double scale,
                                  const std::function<void(gfx::Context&)>& drawing);

    const gfx::ImageHandle& image() const { return image_; }
    Size size() const { return image_->size(); }
    double scale() const { return image_->scale(); }
    gfx::ImageOrientation imageOrientation() const { return image_->imageOrientation(); }
    ImageRenderingMode renderingMode() const { return renderingMode_; }
    const EdgeInsets& capInsets() const { return capInsets_; }
    ImageResizingMode resizingMode() const { return resizingMode_; }
    // The name the image was made from (imageNamed's, or a system icon's), kept by the images made from it; empty
    // for the others. A description of the screen tells an icon by it.
    const std::string& name() const { return name_; }
    ImagePtr imageWithName(std::string name) const;

    ImagePtr imageWithRenderingMode(ImageRenderingMode mode) const;
    ImagePtr resizableImageWithCapInsets(const EdgeInsets& insets,
                                         ImageResizingMode mode = ImageResizingMode::Stretch) const;

    // Draws into the rectangle of a y-down context with its blend mode: the cap-inset parts at their size and
    // the rest stretched. A template image (or any image when `forceTemplate`) is filled with `tint`.
    void drawInRect(gfx::Context& context, const Rect& rect, const std::optional<gfx::Color>& tint = std::nullopt,
                    bool forceTemplate = false) const;

    Image(gfx::ImageHandle image, ImageRenderingMode mode, EdgeInsets insets, ImageResizingMode resizing)
        : image_(std::move(image)), renderingMode_(mode), capInsets_(insets), resizingMode_(resizing) {}

private:
    // The image "<name>" read from the bundle's files.
    static ImagePtr readImageNamed(const std::string& name, fnd::Bundle& bundle);

    gfx::ImageHandle image_;
    ImageRenderingMode renderingMode_;
    EdgeInsets capInsets_;
    ImageResizingMode resizingMode_;
    std::string name_;
};

class ImageView : public View {
public:
    explicit ImageView(const Rect& frame = Rect());
    explicit ImageView(ImagePtr image);

    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr image);
    const ImagePtr& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(ImagePtr image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h);

    // The image shown now (the highlighted one while highlighted, when there is one).
    ImagePtr shownImage() const;
    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override;
    void drawRect(const Rect& rect) override;
    void tintColorDidChange() override { setNeedsDisplay(); }

    // The rectangle the image takes in `bounds` under the view's content mode.
    Rect imageRectForBounds(const Rect& bounds) const;

private:
    ImagePtr image_, highlightedImage_;
    bool highlighted_ = false;
};

} // namespace ui
