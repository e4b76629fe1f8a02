/*
 * Resolves what a button shows for its current state and pushes it into a label and an image view.
 * The content setters write per-state tables, and the state setters change the base control; both
 * then go through updateContent(), which looks the tables up again, refills the subviews and asks
 * for layout and drawing. Layout later measures that same content in placeContent(), so the label
 * must already hold the current title by then. The background image takes a separate path:
 * drawRect() looks it up at paint time, and it never affects sizes.
 */
#include "UI/Button.h"

#include <algorithm>
#include <cmath>

#include "UI/TextLayout.h"

namespace ui {

Button::Button(const Rect& frame, ButtonType type)
    : Control(frame), type_(type), titleLabel_(View::make<Label>()), imageView_(View::make<ImageView>()) {
    setOpaque(false);
    titleLabel_->setFont(Font::systemFontOfSize(15));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setLineBreakMode(LineBreakMode::ByTruncatingMiddle);
    imageView_->setContentMode(ContentMode::Center);
    addSubview(imageView_);
    addSubview(titleLabel_);
    updateContent();
}

std::shared_ptr<Button> Button::buttonWithType(ButtonType type) {
    return View::make<Button>(Rect(), type);
}

std::optional<std::string> Button::titleForState(std::uint32_t state) const {
    // The pointer refers into the map, so the value is copied out before a later setter can erase
    // or overwrite the entry.
    const std::string* t = lookup(titles_, state);
    return t ? std::optional<std::string>(*t) : std::nullopt;
}

void Button::setTitle(std::optional<std::string> title, std::uint32_t state) {
    if (title) {
        // An empty string is stored like any other title, so it blanks this state instead of
        // falling back; only nullopt erases the entry and lets the fallback show again.
        titles_[state] = std::move(*title);
    } else {
        titles_.erase(state);
    }
    updateContent();
}

std::optional<gfx::Color> Button::titleColorForState(std::uint32_t state) const {
    const gfx::Color* c = lookup(titleColors_, state);
    return c ? std::optional<gfx::Color>(*c) : std::nullopt;
}

void Button::setTitleColor(std::optional<gfx::Color> color, std::uint32_t state) {
    if (color) {
        titleColors_[state] = *color;
    } else {
        titleColors_.erase(state);
    }
    updateContent();
}

ImagePtr Button::imageForState(std::uint32_t state) const {
    const ImagePtr* i = lookup(images_, state);
    return i ? *i : nullptr;
}

void Button::setImage(ImagePtr image, std::uint32_t state) {
    // A null image erases the entry, so a state can't be made imageless while the normal state has
    // an image.
    if (image) {
        images_[state] = std::move(image);
    } else {
        images_.erase(state);
    }
    updateContent();
}

ImagePtr Button::backgroundImageForState(std::uint32_t state) const {
    const ImagePtr* i = lookup(backgroundImages_, state);
    return i ? *i : nullptr;
}

void Button::setBackgroundImage(ImagePtr image, std::uint32_t state) {
    if (image) {
        backgroundImages_[state] = std::move(image);
    } else {
        backgroundImages_.erase(state);
    }
    setNeedsDisplay();
}

std::optional<AttributedString> Button::attributedTitleForState(std::uint32_t state) const {
    const AttributedString* t = lookup(attributedTitles_, state);
    return t ? std::optional<AttributedString>(*t) : std::nullopt;
}

void Button::setAttributedTitle(std::optional<AttributedString> title, std::uint32_t state) {
    if (title) {
        attributedTitles_[state] = std::move(*title);
    } else {
        attributedTitles_.erase(state);
    }
    updateContent();
}

std::optional<std::string> Button::currentTitle() const {
    // The attributed lookup runs with its full fallback first, so an attributed title set only for
    // normal beats a plain title set for exactly the current state.
    if (auto attributed = currentAttributedTitle()) {
        return attributed->string();
    }
    return titleForState(state());
}

gfx::Color Button::currentTitleColor() const {
    // A colour set for normal is found here for disabled and highlighted too, which bypasses the
    // built-in dimming below.
    if (auto c = titleColorForState(state())) {
        return *c;
    }
    if (type_ == ButtonType::Custom) {
        return gfx::Color::colorWithWhite(1, 1);
    }
    // Tested before highlighting, so a button that is both gets the grey.
    if (!isEnabled()) {
        return gfx::Color::colorWithWhite(0.6, 1);
    }
    gfx::Color tint = tintColor();
    if (isHighlighted()) {
        double r = 0, g = 0, b = 0, a = 1;
        tint.getRed(&r, &g, &b, &a);
        // Scales the tint's own alpha, so a tint at 0.5 is drawn at 0.1.
        return gfx::Color::colorWithRed(r, g, b, a * 0.2);
    }
    return tint;
}

void Button::setContentEdgeInsets(const EdgeInsets& insets) {
    contentEdgeInsets_ = insets;
    setNeedsLayout();
}

void Button::setTitleEdgeInsets(const EdgeInsets& insets) {
    titleEdgeInsets_ = insets;
    setNeedsLayout();
}

void Button::setImageEdgeInsets(const EdgeInsets& insets) {
    imageEdgeInsets_ = insets;
    setNeedsLayout();
}

void Button::setAdjustsImageWhenHighlighted(bool a) {
    adjustsImageWhenHighlighted_ = a;
    updateContent();
}

void Button::setAdjustsImageWhenDisabled(bool a) {
    adjustsImageWhenDisabled_ = a;
    updateContent();
}

void Button::setEnabled(bool enabled) {
    // The base call comes first because updateContent() reads the state back through isEnabled()
    // and state().
    Control::setEnabled(enabled);
    updateContent();
}

void Button::setHighlighted(bool highlighted) {
    Control::setHighlighted(highlighted);
    updateContent();
}

void Button::setSelected(bool selected) {
    Control::setSelected(selected);
    updateContent();
}

void Button::tintColorDidChange() {
    updateContent();
}

void Button::updateContent() {
    if (auto attributed = currentAttributedTitle()) {
        // The text colour is left alone here, so per-state title colours affect plain titles only.
        titleLabel_->setAttributedText(*attributed);
    } else {
        titleLabel_->setText(titleForState(state()));
        titleLabel_->setTextColor(currentTitleColor());
    }
    imageView_->setImage(currentImage());
    // A darkened or faded image stands for the pressed and disabled looks.
    double imageAlpha = 1;
    // Highlighted wins over disabled for the image, the reverse of the title colour; with its flag
    // off, a disabled button still gets 0.4.
    if (isHighlighted() && adjustsImageWhenHighlighted_) {
        imageAlpha = 0.7;
    } else if (!isEnabled() && adjustsImageWhenDisabled_) {
        imageAlpha = 0.4;
    }
    imageView_->setAlpha(imageAlpha);
    setNeedsLayout();
    setNeedsDisplay();
}

Size Button::titleSize() const {
    auto attributed = currentAttributedTitle();
    auto title = titleForState(state());
    // Returns before asking the label, so an absent or empty plain title adds no height to the
    // button.
    if (!attributed && (!title || title->empty())) {
        return {0, 0};
    }
    Size s = titleLabel_->intrinsicContentSize();
    return {std::max(0.0, s.width), std::max(0.0, s.height)};
}

Size Button::imageSize() const {
    auto image = currentImage();
    return image ? image->size() : Size{0, 0};
}

void Button::placeContent(const Rect& content, Rect* imageRect, Rect* titleRect) const {
    const Size is = imageSize();
    Size ts = titleSize();
    // The image keeps its full width and the title gives way: in a content width of 100 with a 20
    // wide image, a 120 wide title is cut to 80. An image wider than the content leaves the title
    // 0.
    ts.width = std::min(ts.width, std::max(0.0, content.width() - is.width));
    const double total = is.width + ts.width;
    double x = content.x();
    switch (contentHorizontalAlignment()) {
    case ControlContentHorizontalAlignment::Left:
        break;
    case ControlContentHorizontalAlignment::Right:
        x = content.maxX() - total;
        break;
    default:
        // With content x 0 and width 100, image 20 and title 40, the total is 60, so the image
        // starts at 20 and the title at 40. A total wider than the content gives an x left of it.
        x = content.x() + (content.width() - total) / 2;
        break;
    }
    // Image and title are aligned separately by their own heights: centred in 44, a 24 high image
    // sits 10 down and an 18 high title 13 down.
    auto vertical = [&](double h) {
        switch (contentVerticalAlignment()) {
        case ControlContentVerticalAlignment::Top:
            return content.y();
        case ControlContentVerticalAlignment::Bottom:
            return content.maxY() - h;
        default:
            return content.y() + (content.height() - h) / 2;
        }
    };
    if (imageRect) {
        *imageRect = insetRect(Rect(x, vertical(is.height), is.width, is.height), imageEdgeInsets_);
    }
    if (titleRect) {
        *titleRect = insetRect(Rect(x + is.width, vertical(ts.height), ts.width, ts.height), titleEdgeInsets_);
    }
}

Rect Button::titleRectForContentRect(const Rect& contentRect) const {
    Rect r;
    placeContent(contentRect, nullptr, &r);
    return r;
}

Rect Button::imageRectForContentRect(const Rect& contentRect) const {
    Rect r;
    placeContent(contentRect, &r, nullptr);
    return r;
}

Size Button::intrinsicContentSize() const {
    const Size is = imageSize(), ts = titleSize();
    // Title and image insets are not counted; they only adjust each rectangle after placement, so
    // large ones can push content past this size.
    return {is.width + ts.width + contentEdgeInsets_.left + contentEdgeInsets_.right,
            std::max(is.height, ts.height) + contentEdgeInsets_.top + contentEdgeInsets_.bottom};
}

Size Button::sizeThatFits(Size) const {
    return intrinsicContentSize();
}

void Button::layoutSubviews() {
    Control::layoutSubviews();
    const Rect content = contentRectForBounds(bounds());
    // Each call runs the whole placement and keeps one rectangle, so a subclass can override one
    // without disturbing the other.
    imageView_->setFrame(imageRectForContentRect(content));
    titleLabel_->setFrame(titleRectForContentRect(content));
}

void Button::drawRect(const Rect&) {
    gfx::Context* context = gfx::currentContext();
    // Without a current context or a background image for the state, nothing is painted.
    if (auto background = currentBackgroundImage(); context && background) {
        background->drawInRect(*context, backgroundRectForBounds(bounds()), tintColor());
    }
}

} // namespace ui
