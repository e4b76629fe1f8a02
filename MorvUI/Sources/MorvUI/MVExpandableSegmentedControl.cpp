/*
 * Draws and runs a segmented control that folds down to its selected segment. Almost everything
 * follows from two values, expanded_ and selectedIndex_: taps and the public calls change them and
 * mark the layout as stale, and layoutSubviews derives the frames, the alpha, the glyph and the
 * background width from them. Animation is that same layout pass run inside an animation block, so
 * a new visual state belongs in layoutSubviews and not in the callers. The segments only measure
 * and draw themselves; the control pushes fonts, colours and separators down to them.
 */
#include "MorvUI/MVExpandableSegmentedControl.h"

#include <algorithm>
#include <cmath>

#include "Graphics/Context.h"
#include "UI/Layer.h"
#include "UI/TextLayout.h"

namespace {

// Seconds, shared by opening and closing so that both move at the same pace.
constexpr double kAnimationDuration = 0.3;
// Accessibility trait of a button.
constexpr std::uint64_t kAccessibilityTraitButton = 1;

} // namespace

// ---- Segment ----------------------------------------------------------------------------------------------------

MVExpandableSegment::MVExpandableSegment(const ui::Rect& frame)
    : ui::View(frame), titleFont_(ui::Font::systemFontOfSize(14)) {
    // Layout changes a segment's width all the time, and the title is centred in that width, so a
    // new size has to draw again instead of stretching the old picture. selectItemWithIndex
    // suspends this mode while it animates.
    setContentMode(ui::ContentMode::Redraw);
    setIsAccessibilityElement(true);
}

void MVExpandableSegment::setDrawSeparator(bool d) {
    if (d != drawSeparator_) {
        drawSeparator_ = d;
        setNeedsDisplay();
    }
}

void MVExpandableSegment::setTitle(std::optional<std::string> title) {
    if (title != title_) {
        title_ = std::move(title);
        // While the control is open each segment is reached on its own, so its label has to follow
        // the title; no title gives an empty label.
        setAccessibilityLabel(title_.value_or(""));
        setNeedsDisplay();
    }
}

void MVExpandableSegment::setTitleFont(ui::FontRef font) {
    if (font != titleFont_) {
        titleFont_ = std::move(font);
        setNeedsDisplay();
    }
}

void MVExpandableSegment::setTitleColor(const gfx::Color& color) {
    if (!(color == titleColor_)) {
        titleColor_ = color;
        setNeedsDisplay();
    }
}

void MVExpandableSegment::setSeparatorColor(const gfx::Color& color) {
    if (!(color == separatorColor_)) {
        separatorColor_ = color;
        setNeedsDisplay();
    }
}

ui::Size MVExpandableSegment::sizeThatFits(ui::Size size) const {
    double width = 0;
    if (title_ && titleFont_) {
        ui::TextAttributes attributes;
        attributes.font = titleFont_;
        width = ui::sizeWithAttributes(*title_, attributes).width;
    }
    // The title is drawn centred, so the extra 30 leaves 15 points on either side: a title 42 wide
    // asks for 72. A segment without a title or font still asks for 30.
    return {width + 30, size.height};
}

void MVExpandableSegment::drawRect(const ui::Rect& rect) {
    gfx::Context* context = gfx::currentContext();
    if (!context) {
        return;
    }
    // The clip set next must not leak into later drawing, so the state saved here is restored at
    // the end; an early return added in between would have to restore it too.
    context->saveGState();
    context->clipToRect(rect);
    const ui::Rect b = bounds();
    if (title_ && titleFont_) {
        ui::ParagraphStyle style;
        style.alignment = ui::TextAlignment::Center;
        style.lineBreakMode = ui::LineBreakMode::ByWordWrapping;
        ui::TextAttributes attributes;
        attributes.font = titleFont_;
        attributes.foregroundColor = titleColor_;
        attributes.paragraphStyle = style;
        const ui::AttributedString text(*title_, attributes);
        const double height = ui::sizeOfAttributedString(text).height;
        // Centres the text and rounds to a whole point: in a segment 30 high, text 17 high gives
        // 15 - 8.5 = 6.5, rounded to 7.
        const double y = std::round(b.height() / 2 - height / 2);
        ui::drawInRect(text, ui::Rect(0, y, b.width(), height));
    }
    if (drawSeparator_) {
        context->setFillColor(separatorColor_);
        // One point wide at the left edge and one point short at top and bottom, so it stays clear
        // of the background's one-point border: at height 30 it runs from 1 to 29.
        context->fillRect(ui::Rect(0, 1, 1, b.height() - 2));
    }
    context->restoreGState();
}

std::vector<ui::View::DrawnText> MVExpandableSegment::drawnTexts() const {
    if (!title_ || title_->empty() || !titleFont_) {
        return {};
    }
    return {{*title_, bounds()}};
}

// ---- Control ----------------------------------------------------------------------------------------------------

MVExpandableSegmentedControl::MVExpandableSegmentedControl(const ui::Rect& frame) : ui::Control(frame) {
    commonInit();
}

// Sets the defaults and builds the fixed subviews. The background goes to the bottom and the image
// view above it; setSegmentTitles later slips segments in just below the image view, so both must
// exist before any titles are set.
void MVExpandableSegmentedControl::commonInit() {
    expanded_ = false;
    selectedIndex_ = 0;
    segmentTitleFont_ = ui::Font::systemFontOfSize(14);
    segmentSeparatorColor_ = gfx::Color();
    segmentTitleColor_ = gfx::Color();
    backgroundView_ = ui::View::make();
    backgroundView_->layer()->setBorderWidth(1);
    backgroundView_->layer()->setBorderColor(gfx::Color());
    // Keeps the background out of hit testing, so that a touch over it goes to the control or a
    // segment.
    backgroundView_->setUserInteractionEnabled(false);
    insertSubviewAtIndex(backgroundView_, 0);
    imageView_ = ui::View::make<ui::ImageView>();
    imageView_->setContentMode(ui::ContentMode::Center);
    insertSubviewAboveSubview(imageView_, backgroundView_.get());
    // The control owns the recognizer through tap_, so the closure holds a plain this; a shared
    // pointer to the control would form a cycle.
    tap_ = std::make_shared<ui::TapGestureRecognizer>(
        [this](ui::GestureRecognizer& recognizer) { singleTapAction(recognizer); });
    tap_->setNumberOfTapsRequired(1);
    addGestureRecognizer(tap_);
    updateAccessibility();
}

void MVExpandableSegmentedControl::setSegmentTitles(MVTitleArray titles) {
    // Compares the array pointers, not the strings: an equal list in another array rebuilds the
    // segments and resets the selection to 0.
    if (titles == segmentTitles_) {
        return;
    }
    segmentTitles_ = std::move(titles);
    std::vector<MVExpandableSegmentRef> fresh;
    if (segmentTitles_) {
        for (std::size_t i = 0; i < segmentTitles_->size(); ++i) {
            auto segment = ui::View::make<MVExpandableSegment>(ui::Rect());
            segment->setTitle((*segmentTitles_)[i]);
            segment->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
            segment->setTitleFont(segmentTitleFont_);
            segment->setTitleColor(segmentTitleColor_);
            segment->setSeparatorColor(segmentSeparatorColor_);
            segment->setDrawSeparator(i > 0 && expanded_);
            insertSubviewBelowSubview(segment, imageView_.get());
            fresh.push_back(segment);
        }
    }
    // The old segments leave the view tree before segments_ is replaced, as afterwards nothing
    // here would refer to them.
    for (const auto& old : segments_) {
        old->removeFromSuperview();
    }
    segments_ = std::move(fresh);
    // Must come after segments_ is replaced, because it looks up the selected segment and lays out
    // at once. It also closes a control that was open.
    selectItemWithIndex(0, false);
    setNeedsLayout();
}

void MVExpandableSegmentedControl::setImage(ui::ImagePtr image) {
    if (image != image_) {
        image_ = std::move(image);
        setNeedsLayout();
    }
}

void MVExpandableSegmentedControl::setImages(MVImageArray images) {
    if (images != images_) {
        images_ = std::move(images);
        setNeedsLayout();
    }
}

void MVExpandableSegmentedControl::setSegmentTitleFont(ui::FontRef font) {
    if (font == segmentTitleFont_) {
        return;
    }
    segmentTitleFont_ = std::move(font);
    for (const auto& s : segments_) {
        s->setTitleFont(segmentTitleFont_);
    }
    // Segment widths are measured from the font, so frames must be worked out again; the colour
    // setters below only need the segments to redraw.
    setNeedsLayout();
}

void MVExpandableSegmentedControl::setSegmentSeparatorColor(const gfx::Color& color) {
    if (color == segmentSeparatorColor_) {
        return;
    }
    segmentSeparatorColor_ = color;
    for (const auto& s : segments_) {
        s->setSeparatorColor(color);
    }
}

void MVExpandableSegmentedControl::setSegmentTitleColor(const gfx::Color& color) {
    if (color == segmentTitleColor_) {
        return;
    }
    segmentTitleColor_ = color;
    for (const auto& s : segments_) {
        s->setTitleColor(color);
    }
}

void MVExpandableSegmentedControl::setImageInsets(const ui::EdgeInsets& insets) {
    if (!(insets == imageInsets_)) {
        imageInsets_ = insets;
        setNeedsLayout();
    }
}

void MVExpandableSegmentedControl::setContentInsets(const ui::EdgeInsets& insets) {
    if (!(insets == contentInsets_)) {
        contentInsets_ = insets;
        setNeedsLayout();
    }
}

std::optional<std::string> MVExpandableSegmentedControl::selectedSegmentTitle() const {
    if (!segmentTitles_ || selectedIndex_ >= segmentTitles_->size()) {
        return std::nullopt;
    }
    return (*segmentTitles_)[selectedIndex_];
}

void MVExpandableSegmentedControl::expandAnimated(bool animated) {
    if (expanded_) {
        return;
    }
    expanded_ = true;
    // Every segment but the first gets a separator, including the selected one, which lost its own
    // when the control closed.
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        segments_[i]->setDrawSeparator(i > 0);
    }
    updateAccessibility();
    // Layout has to be marked as stale first, since layoutIfNeeded acts only on pending layout.
    // Running it inside the animation block is what makes the new frames and alpha values animate.
    setNeedsLayout();
    if (animated) {
        ui::View::animateWithDuration(kAnimationDuration, [this] { layoutIfNeeded(); });
    } else {
        layoutIfNeeded();
    }
}

// Selects and closes in one step, open or not, and sends no control events; singleTapAction sends
// those itself. An index past the segments is kept, not clamped.
void MVExpandableSegmentedControl::selectItemWithIndex(std::size_t index, bool animated) {
    expanded_ = false;
    selectedIndex_ = index;
    updateAccessibility();
    // Without a segment at the index (no titles, or an index past them) the control shows only its glyph.
    MVExpandableSegmentRef selected = hasSelectedSegment() ? segments_[index] : nullptr;
    setNeedsLayout();
    if (animated) {
        // Switches from redrawing to scaling for the length of the animation, so the titles are
        // squeezed along with the shrinking frames instead of being redrawn at the final, possibly
        // zero, width.
        for (const auto& s : segments_) {
            s->setContentMode(ui::ContentMode::ScaleToFill);
        }
        if (selected) {
            selected->setDrawSeparator(false);
        }
        // The completion keeps its own copy of the list, so the segments that were switched to
        // scaling are the ones switched back, even if new titles replace segments_ meanwhile.
        auto segments = segments_;
        ui::View::animateWithDuration(
            kAnimationDuration, [this] { layoutIfNeeded(); },
            [segments](bool) {
                for (const auto& s : segments) {
                    s->setContentMode(ui::ContentMode::Redraw);
                }
            });
    } else {
        if (selected) {
            selected->setDrawSeparator(false);
        }
        layoutIfNeeded();
    }
}

void MVExpandableSegmentedControl::closeAnimated(bool animated) {
    selectItemWithIndex(selectedIndex_, animated);
}

void MVExpandableSegmentedControl::layoutSubviews() {
    ui::Control::layoutSubviews();
    const double W = bounds().width(), H = bounds().height();
    const std::size_t count = segments_.size();

    // The array is used only when it has more images than there are segments: image 0 is for the
    // open state and image i + 1 for segment i when closed. With three segments and four images,
    // selecting segment 1 shows image 2. Otherwise the single image serves both states.
    if (images_ && images_->size() > count) {
        imageView_->setImage(expanded_
                                 ? (*images_)[0]
                                 : (selectedIndex_ + 1 < images_->size() ? (*images_)[selectedIndex_ + 1] : nullptr));
    } else {
        imageView_->setImage(image_);
    }

    // x is the running left edge for all that follows. With a left content inset of 8, image
    // insets of 4 and 6 and a glyph 20 wide, the glyph sits at 12 and the segments start at 38.
    // Without a glyph the image insets are left out too.
    double x = contentInsets_.left;
    if (auto glyph = imageView_->image()) {
        x += imageInsets_.left;
        imageView_->setFrame(ui::Rect(x, 0, glyph->size().width, H));
        x += imageView_->frame().width() + imageInsets_.right;
    } else {
        imageView_->setFrame(ui::Rect());
    }

    std::vector<double> widths;
    for (const auto& s : segments_) {
        widths.push_back(s->sizeThatFits({W, H}).width);
    }
    // The vertical insets shift the segments without shrinking them: top 3 and bottom 1 move them
    // down by 2 at full height.
    const double y = contentInsets_.top - contentInsets_.bottom;
    if (expanded_) {
        for (std::size_t i = 0; i < count; ++i) {
            segments_[i]->setFrame(ui::Rect(x, y, widths[i], H));
            x += widths[i];
        }
    } else if (hasSelectedSegment()) {
        const auto& selected = segments_[selectedIndex_];
        selected->setFrame(ui::Rect(x, y, widths[selectedIndex_], H));
        x += widths[selectedIndex_];
        const ui::Rect sf = selected->frame();
        // The others collapse to zero width at the edge of the selected segment they will slide
        // out from. With x at 38, widths 60, 50 and 70 and segment 1 selected, it spans 38 to 88,
        // segment 0 waits at 38 and segment 2 at 88.
        for (std::size_t i = 0; i < count; ++i) {
            if (i != selectedIndex_) {
                segments_[i]->setFrame(ui::Rect(i > selectedIndex_ ? sf.maxX() : sf.minX(), 0, 0, H));
            }
        }
    } else {
        for (const auto& s : segments_) {
            s->setFrame(ui::Rect(x, 0, 0, H));
        }
    }
    x += contentInsets_.right;
    // The frame hugs the content and not the control's bounds, so it grows and shrinks with the
    // segments.
    backgroundView_->setFrame(ui::Rect(0, 0, x, H));

    for (std::size_t i = 0; i < count; ++i) {
        segments_[i]->setAlpha(i == selectedIndex_ || expanded_ ? 1 : 0);
    }
    // setSelectedIndex and setExpanded only store their value, so the accessibility state catches
    // up here.
    updateAccessibility();
}

void MVExpandableSegmentedControl::tintColorDidChange() {
    ui::Control::tintColorDidChange();
    // The tint takes over the title colour, replacing one set earlier through
    // setSegmentTitleColor.
    setSegmentTitleColor(tintColor());
}

bool MVExpandableSegmentedControl::pointInside(ui::Point point, ui::Event*) const {
    // Half the shortfall to 44 points goes left and up, the whole of it right and down.
    const ui::Rect b = bounds();
    // Worked through for bounds of 100 by 30 at the origin: dx is 0 and dy is 14, so the area
    // starts at y -7 and is 51 high, ending at 44.
    const double dx = std::max(44 - b.width(), 0.0), dy = std::max(44 - b.height(), 0.0);
    const ui::Rect area(b.x() - dx / 2, b.y() - dy / 2, b.width() + 1.5 * dx, b.height() + 1.5 * dy);
    return area.containsPoint(point);
}

void MVExpandableSegmentedControl::singleTapAction(ui::GestureRecognizer& recognizer) {
    const ui::Point location = recognizer.locationInView(this);
    ui::View* hit = hitTest(location, nullptr);
    if (expanded_) {
        // The touch area can reach past the visible content, so a tap to the right of the last
        // segment is ignored and the control stays open.
        if (segments_.empty() || !(location.x < segments_.back()->frame().maxX())) {
            return;
        }
        // A tap that hits no segment, such as one on the glyph, keeps index 0.
        std::size_t index = 0;
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            if (segments_[i].get() == hit) {
                index = i;
            }
        }
        // The selection changes before the events go out, so handlers read the new index. They go
        // out even when the tapped segment was already selected.
        selectItemWithIndex(index, true);
        sendActionsForControlEvents(ui::kControlEventValueChanged);
        sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    } else {
        if (!hasSelectedSegment() || !(location.x < segments_[selectedIndex_]->frame().maxX())) {
            return;
        }
        expandAnimated(true);
        sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    }
}

ui::Rect MVExpandableSegmentedControl::accessibilityFrame() const {
    // Uses the background and not the control, whose bounds may be wider than what is drawn.
    return backgroundView_->convertRectToView(backgroundView_->bounds(), nullptr);
}

void MVExpandableSegmentedControl::updateAccessibility() {
    // An accessibility element hides the views inside it, so the control stops being one while
    // open, to let the segments be reached.
    setIsAccessibilityElement(!expanded_);
    setAccessibilityTraits(expanded_ ? 0 : kAccessibilityTraitButton);
    setAccessibilityValue(selectedSegmentTitle().value_or(""));
}
