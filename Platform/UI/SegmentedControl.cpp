/*
 * Keeps a row of segments and an observable selected index in step, and turns them into geometry,
 * hit tests and cairo drawing. Inserting and removing shift the index so that it goes on naming
 * the same segment. Touches, drawing and the reported texts share rectForSegmentAtIndex, which
 * works from the current bounds, while titleText supplies the look for both measuring and drawing.
 * Changes to the segments only ask for a redraw and do not resize the frame.
 */
#include "UI/SegmentedControl.h"

#include <cmath>

#include "Foundation/Error.h"
#include "Graphics/Context.h"
#include "UI/ControlDrawing.h"

namespace ui {

using detail::roundedRectPath;
using detail::setSource;

namespace {

// Scales the alpha that c already has: 0.5 dimmed by 0.4 ends at 0.2. A colour without red, green
// and blue parts comes back unchanged.
gfx::Color withAlpha(const gfx::Color& c, double factor) {
    double r = 0, g = 0, b = 0, a = 0;
    if (!c.getRed(&r, &g, &b, &a)) {
        return c;
    }
    return gfx::Color::colorWithRed(r, g, b, a * factor);
}

} // namespace

SegmentedControl::SegmentedControl(const Rect& frame) : Control(frame) {}

SegmentedControl::SegmentedControl(const std::vector<std::string>& items) : Control(Rect()) {
    for (const auto& title : items) {
        segments_.push_back(Segment{title, nullptr, true});
    }
    // Measured after the loop, since the width depends on the stored titles. Within a constructor,
    // the call resolves to this class's version.
    const Size size = intrinsicContentSize();
    setFrame(Rect(0, 0, size.width, size.height));
}

const SegmentedControl::Segment& SegmentedControl::segment(std::size_t index) const {
    FND_RAISE_IF(index >= segments_.size());
    return segments_[index];
}

SegmentedControl::Segment& SegmentedControl::segment(std::size_t index) {
    FND_RAISE_IF(index >= segments_.size());
    return segments_[index];
}

void SegmentedControl::insertSegmentWithTitle(const std::string& title, std::size_t index, bool) {
    index = std::min(index, segments_.size());
    segments_.insert(segments_.begin() + long(index), Segment{title, nullptr, true});
    // The selected segment keeps its selection when another is inserted before it.
    if (selectedSegmentIndex() != kNoSegment && std::size_t(selectedSegmentIndex()) >= index) {
        // With segment 1 selected, inserting at 0 or 1 moves the selection to 2, while inserting
        // at 2 leaves it at 1.
        selected_.set(selectedSegmentIndex() + 1);
    }
    setNeedsDisplay();
}

void SegmentedControl::insertSegmentWithImage(ImagePtr image, std::size_t index, bool animated) {
    insertSegmentWithTitle("", std::min(index, segments_.size()), animated);
    // The row is one longer now, so the clamp finds the slot just filled: index 9 on a row of 3
    // was inserted at 3, and min(9, 4 - 1) is 3 again.
    auto& s = segments_[std::min(index, segments_.size() - 1)];
    s.title.reset();
    s.image = std::move(image);
}

void SegmentedControl::removeSegmentAtIndex(std::size_t index, bool) {
    if (index >= segments_.size()) {
        return;
    }
    segments_.erase(segments_.begin() + long(index));
    // With segment 2 selected, removing 0 gives 1, removing 2 clears the selection, and removing 3
    // leaves it alone.
    const long selected = selectedSegmentIndex();
    if (selected == long(index)) {
        selected_.set(kNoSegment);
    } else if (selected > long(index)) {
        selected_.set(selected - 1);
    }
    setNeedsDisplay();
}

void SegmentedControl::removeAllSegments() {
    segments_.clear();
    if (selectedSegmentIndex() != kNoSegment) {
        selected_.set(kNoSegment);
    }
    setNeedsDisplay();
}

std::optional<std::string> SegmentedControl::titleForSegmentAtIndex(std::size_t index) const {
    return segment(index).title;
}

void SegmentedControl::setTitle(const std::string& title, std::size_t index) {
    segment(index).title = title;
    // Drawing and measuring look at the image first, so one left here would hide the new title.
    segment(index).image.reset();
    setNeedsDisplay();
}

ImagePtr SegmentedControl::imageForSegmentAtIndex(std::size_t index) const {
    return segment(index).image;
}

void SegmentedControl::setImage(ImagePtr image, std::size_t index) {
    segment(index).image = std::move(image);
    segment(index).title.reset();
    setNeedsDisplay();
}

bool SegmentedControl::isEnabledForSegmentAtIndex(std::size_t index) const {
    return segment(index).enabled;
}

void SegmentedControl::setEnabled(bool enabled, std::size_t index) {
    segment(index).enabled = enabled;
    setNeedsDisplay();
}

void SegmentedControl::setSelectedSegmentIndex(long index) {
    // On an empty control only kNoSegment passes. The count is cast to long because -1 compared as
    // unsigned would be huge.
    FND_RAISE_IF(index < kNoSegment || index >= long(segments_.size()));
    if (index != selectedSegmentIndex()) {
        selected_.set(index);
        setNeedsDisplay();
    }
}

void SegmentedControl::setTitleTextAttributes(const TextAttributes& attributes, std::uint32_t state) {
    titleAttributes_[state] = attributes;
    setNeedsDisplay();
}

TextAttributes SegmentedControl::titleTextAttributesForState(std::uint32_t state) const {
    auto it = titleAttributes_.find(state);
    return it == titleAttributes_.end() ? TextAttributes{} : it->second;
}

gfx::Color SegmentedControl::selectedContentColor() const {
    // White over a dark or saturated tint (the system blue), black over a light one (white, yellow), judged by
    // the tint's perceived brightness.
    double r = 0, g = 0, b = 0, a = 0;
    tintColor().getRed(&r, &g, &b, &a);
    // A yellow of (1, 1, 0) gives 0.886 and so black content; a blue of (0, 0, 1) gives 0.114 and
    // so white.
    const double brightness = 0.299 * r + 0.587 * g + 0.114 * b;
    return brightness > 0.7 ? gfx::Color::colorWithWhite(0, 1) : gfx::Color::colorWithWhite(1, 1);
}

// Layers the attributes, later ones winning: default font and tint, the normal state, the contrast
// colour when selected, then the state's own. The index must be valid, as segments_ is read here
// without the check in segment().
AttributedString SegmentedControl::titleText(std::size_t index, std::uint32_t state) const {
    TextAttributes base;
    base.font = Font::systemFontOfSize(13);
    base.foregroundColor = tintColor();
    TextAttributes attributes = base.mergedWith(titleTextAttributesForState(kControlStateNormal));
    if (state & kControlStateSelected) {
        // The selected title stands on the tint: a colour meant for the unselected titles does not carry over,
        // only one set for the selected state does.
        attributes.foregroundColor = selectedContentColor();
    }
    if (state != kControlStateNormal) {
        // For selected plus disabled, the selected attributes come first and those of the exact
        // combination go over them.
        attributes = attributes.mergedWith(titleTextAttributesForState(state & ~kControlStateDisabled));
        attributes = attributes.mergedWith(titleTextAttributesForState(state));
    }
    if ((state & kControlStateDisabled) && !titleTextAttributesForState(state).foregroundColor) {
        // Dims whatever colour the layers produced, unless the exact disabled state names its own,
        // which is used as given.
        attributes.foregroundColor = withAlpha(*attributes.foregroundColor, 0.4);
    }
    return AttributedString(segments_[index].title.value_or(""), attributes);
}

Rect SegmentedControl::rectForSegmentAtIndex(std::size_t index) const {
    const Rect b = bounds();
    if (segments_.empty()) {
        return Rect();
    }
    // Widths are not rounded, so the segments fill the bounds: 100 points over three gives 33.33
    // each.
    const double w = b.width() / double(segments_.size());
    return Rect(b.x() + w * double(index), b.y(), w, b.height());
}

long SegmentedControl::segmentIndexAtPoint(Point p) const {
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        if (rectForSegmentAtIndex(i).containsPoint(p)) {
            return long(i);
        }
    }
    return kNoSegment;
}

Size SegmentedControl::intrinsicContentSize() const {
    // Every segment is as wide as the widest content plus padding.
    double widest = 0;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        // Contents 40.2 and 61 wide give 57 and 77 with padding, so a row of these two is 154
        // wide.
        const double w = segments_[i].image ? segments_[i].image->size().width
                                            : sizeOfAttributedString(titleText(i, kControlStateNormal)).width;
        widest = std::max(widest, std::ceil(w) + 16);
    }
    return {widest * double(segments_.size()), kHeight};
}

Size SegmentedControl::sizeThatFits(Size) const {
    return intrinsicContentSize();
}

void SegmentedControl::endTrackingWithTouch(Touch* touch, Event*) {
    if (!touch || !isTouchInside()) {
        return;
    }
    const long index = segmentIndexAtPoint(touch->locationInView(this));
    if (index == kNoSegment || !segments_[std::size_t(index)].enabled) {
        return;
    }
    if (momentary_) {
        sendActionsForControlEvents(kControlEventValueChanged);
        return;
    }
    if (index != selectedSegmentIndex()) {
        // Stored before the event goes out, so that a target reading selectedSegmentIndex() gets
        // the new value.
        setSelectedSegmentIndex(index);
        sendActionsForControlEvents(kControlEventValueChanged);
    }
}

void SegmentedControl::drawRect(const Rect&) {
    gfx::Context* context = gfx::currentContext();
    if (!context || segments_.empty()) {
        return;
    }
    cairo_t* cr = context->cairo();
    const gfx::Color tint = tintColor();
    const double alpha = isEnabled() ? 1 : 0.4;
    const Rect frame = bounds().insetBy(0.5, 0.5);
    // A stored selection counts as none while momentary, for the fill and the content's state
    // alike.
    const long selected = momentary_ ? kNoSegment : selectedSegmentIndex();
    if (selected != kNoSegment) {
        cairo_save(cr);
        roundedRectPath(cr, frame, 4);
        // The fill is a plain rectangle, so the clip rounds it at an end segment. Restoring
        // afterwards keeps the clip from trimming the outer half of the border.
        cairo_clip(cr);
        const Rect r = rectForSegmentAtIndex(std::size_t(selected));
        cairo_rectangle(cr, r.x(), r.y(), r.width(), r.height());
        setSource(cr, tint, alpha);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    roundedRectPath(cr, frame, 4);
    setSource(cr, tint, alpha);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const Rect r = rectForSegmentAtIndex(i);
        if (i > 0) {
            cairo_new_path(cr);
            // The half point makes a one-point line cover one whole column: 33.33 rounds to 33 and
            // is stroked at 33.5, covering 33 to 34.
            cairo_move_to(cr, std::round(r.minX()) + 0.5, r.minY());
            cairo_line_to(cr, std::round(r.minX()) + 0.5, r.maxY());
            setSource(cr, tint, alpha);
            cairo_stroke(cr);
        }
        std::uint32_t state = long(i) == selected ? kControlStateSelected : kControlStateNormal;
        if (!isEnabled() || !segments_[i].enabled) {
            state |= kControlStateDisabled;
        }
        if (const auto& image = segments_[i].image) {
            const Size s = image->size();
            image->drawInRect(*context, Rect(r.midX() - s.width / 2, r.midY() - s.height / 2, s.width, s.height),
                              state & kControlStateSelected ? selectedContentColor() : withAlpha(tint, alpha));
        } else {
            detail::drawCentredText(*context, titleText(i, state), r);
        }
    }
}

std::vector<View::DrawnText> SegmentedControl::drawnTexts() const {
    std::vector<DrawnText> texts;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        if (!segments_[i].image) {
            // Only the characters are reported, so the normal state serves for selected and
            // disabled segments too.
            if (const AttributedString title = titleText(i, kControlStateNormal); title.length() > 0) {
                texts.push_back({title.string(), rectForSegmentAtIndex(i)});
            }
        }
    }
    return texts;
}

} // namespace ui
