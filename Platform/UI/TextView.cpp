/*
 * A scrolling text editor that keeps the characters with their attributes in attributed_ and the
 * plain string with the selection in edit_. Both must hold the same characters, so
 * setAttributedText and replace change them together. Key presses become commands, commands become
 * changes put to the delegate, and an accepted change ends in textChanged, which measures again,
 * scrolls to the caret and reports the edit. The layout is built on demand and kept until the
 * text, its attributes or the available width change.
 */
#include "UI/TextView.h"

#include <algorithm>
#include <cmath>

#include "Foundation/NotificationCenter.h"
#include "Graphics/Context.h"
#include "UI/ControlDrawing.h"
#include "UI/TextLayout.h"

namespace ui {

namespace {

void postTextViewNotification(const char* name, const void* object) {
    fnd::NotificationCenter::defaultCenter().post(name, object);
}

} // namespace

TextView::TextView(const Rect& frame)
    : ScrollView(frame), font_(Font::systemFontOfSize(12)), textColor_(gfx::Color::colorWithWhite(0, 1)) {
    // Done in the body because baseAttributes reads font_, textColor_ and alignment_, which are
    // set by then.
    typingAttributes_ = baseAttributes();
}

TextView::~TextView() = default;

// The reference holds only until the layout is next dropped or rebuilt, so do not keep it across a
// change of text, font, colour or width. Comparing the width here means that a resize needs no
// reset of its own.
const TextLayout& TextView::textLayout() const {
    const double width = layoutWidth(bounds().width());
    if (!layout_ || width != layoutWidth_) {
        layout_ = std::make_unique<TextLayout>(attributed_, width);
        layoutWidth_ = width;
        ++layoutCount_;
    }
    return *layout_;
}

TextAttributes TextView::baseAttributes() const {
    TextAttributes a;
    a.font = font_;
    a.foregroundColor = textColor_;
    ParagraphStyle style;
    style.alignment = alignment_;
    a.paragraphStyle = style;
    return a;
}

void TextView::setText(const std::string& text) {
    setAttributedText(AttributedString(text, typingAttributes_.mergedWith(baseAttributes())));
}

// Puts the caret at the end. Neither the delegate nor the notification centre is told here, unlike
// after an edit through replace.
void TextView::setAttributedText(const AttributedString& text) {
    attributed_ = text;
    edit_.text = text.string();
    edit_.selection = {text.length(), 0};
    text_.set(text.string());
    // Goes before caretMoved, which would otherwise place the caret by the old layout.
    textLayoutChanged();
    caretMoved();
}

void TextView::setFont(FontRef font) {
    font_ = font ? std::move(font) : Font::systemFontOfSize(12);
    TextAttributes f;
    f.font = font_;
    if (attributed_.length() > 0) {
        attributed_.addAttributes(f, {0, attributed_.length()});
    }
    // Text inserted later takes its attributes from here, so the font has to be changed in both
    // places.
    typingAttributes_ = typingAttributes_.mergedWith(f);
    textLayoutChanged();
}

// A colour leaves all sizes as they are, so only the layout is dropped; the measuring and
// scrolling of textLayoutChanged are spared.
void TextView::setTextColor(const gfx::Color& c) {
    textColor_ = c;
    TextAttributes f;
    f.foregroundColor = c;
    if (attributed_.length() > 0) {
        attributed_.addAttributes(f, {0, attributed_.length()});
    }
    typingAttributes_ = typingAttributes_.mergedWith(f);
    // The layout carries the text's colours.
    layout_.reset();
    setNeedsDisplay();
}

void TextView::setTextAlignment(TextAlignment a) {
    alignment_ = a;
    TextAttributes f;
    ParagraphStyle style;
    style.alignment = a;
    f.paragraphStyle = style;
    if (attributed_.length() > 0) {
        attributed_.addAttributes(f, {0, attributed_.length()});
    }
    typingAttributes_ = typingAttributes_.mergedWith(f);
    textLayoutChanged();
}

void TextView::setEditable(bool e) {
    editable_ = e;
    if (!e && isFirstResponder()) {
        resignFirstResponder();
    }
}

void TextView::setTextContainerInset(const EdgeInsets& insets) {
    inset_ = insets;
    textLayoutChanged();
}

void TextView::setLineFragmentPadding(double p) {
    padding_ = p;
    textLayoutChanged();
}

// The delegate is told even when the range stays the same. Edits through replace set the selection
// in edit_ directly and report textViewDidChange instead.
void TextView::setSelectedRange(Range range) {
    edit_.selection = text::clamped(edit_.text, range);
    caretMoved();
    if (auto d = delegate_.lock()) {
        d->textViewDidChangeSelection(*this);
    }
}

// The first character's style speaks for the whole text, and an empty text uses the typing
// attributes. layoutWidth takes this value off and textOrigin adds it, so both must read it from
// here.
double TextView::headIndent() const {
    const auto& style =
        attributed_.length() > 0 ? attributed_.attributesAtIndex(0).paragraphStyle : typingAttributes_.paragraphStyle;
    return style ? std::max(0.0, style->headIndent) : 0;
}

double TextView::layoutWidth(double boundsWidth) const {
    // TextLayout takes a width of 0 or less as unlimited, so a very narrow view still asks for 1.
    // The padding counts on both sides, the indent only on the left: 200 wide with side insets of
    // 8, padding 5 and no indent leaves 174.
    return std::max(1.0, boundsWidth - inset_.left - inset_.right - 2 * padding_ - headIndent());
}

Point TextView::textOrigin() const {
    return {inset_.left + padding_ + headIndent(), inset_.top};
}

// A width of 0 or less stands for the view's own, and the height asked for is not read. An empty
// text still takes one line.
Size TextView::sizeThatFits(Size size) const {
    const double width = size.width > 0 ? size.width : bounds().width();
    double height = std::ceil(font_->lineHeight());
    if (attributed_.length() > 0) {
        // The view's own width is measured with the layout it draws; another width gets a layout of its own.
        std::unique_ptr<TextLayout> other;
        if (width != bounds().width()) {
            other = std::make_unique<TextLayout>(attributed_, layoutWidth(width));
        }
        const TextLayout& layout = other ? *other : textLayout();
        height = std::ceil(layout.size().height);
        // A text that ends with a line break has an empty last line the caret sits on.
        if (!edit_.text.empty() && edit_.text.back() == '\n') {
            height += std::ceil(font_->lineHeight());
        }
    }
    return {width, height + inset_.top + inset_.bottom};
}

void TextView::updateContentSize() {
    const double width = bounds().width();
    // Layout passes call this often, so an unchanged width ends it early. textLayoutChanged sets
    // the stored width to -1, which no real width equals, to force a new measurement.
    if (width == measuredWidth_) {
        return;
    }
    // Stored before setContentSize, so that a call leading back here stops at the check above.
    measuredWidth_ = width;
    setContentSize(sizeThatFits({width, 0}));
}

// The layout goes first, because updateContentSize measures with it.
void TextView::textLayoutChanged() {
    layout_.reset();
    measuredWidth_ = -1;
    updateContentSize();
    // A shorter text does not leave the view scrolled past its end.
    const Point offset = contentOffset();
    // With a text shorter than the view the maximum can lie below the minimum; the larger of the
    // two is the furthest valid offset.
    const double last = std::max(minimumContentOffset().y, maximumContentOffset().y);
    // An offset moved by a drag or by deceleration is left to that movement.
    if (offset.y > last && !isDragging() && !isDecelerating()) {
        setContentOffset({offset.x, last});
    }
    setNeedsDisplay();
}

void TextView::caretMoved() {
    // Outside editing the view stays where it is scrolled, even when code changes the text or the
    // selection.
    if (editing_) {
        scrollRangeToVisible(edit_.selection);
    }
    setNeedsDisplay();
}

void TextView::layoutSubviews() {
    ScrollView::layoutSubviews();
    updateContentSize();
}

// The origin of the bounds is the scroll offset, so scrolling alone also asks for a redraw.
void TextView::setBounds(const Rect& b) {
    const Rect old = bounds();
    ScrollView::setBounds(b);
    // What is drawn is the part of the text in view.
    if (old != b) {
        setNeedsDisplay();
    }
}

// In "abc" position 1 takes the left edge of b. Position 3 has no glyph, and asking for one would
// raise, so it takes the right edge of c.
Rect TextView::caretRectForPosition(std::size_t position) const {
    position = std::min(position, attributed_.length());
    const double lineHeight = std::ceil(font_->lineHeight());
    Point caret{0, 0};
    if (attributed_.length() > 0) {
        const TextLayout& layout = textLayout();
        if (position < attributed_.length()) {
            const Rect g = layout.glyphRectForCharacterAtIndex(position);
            caret = {g.minX(), g.minY()};
        } else if (edit_.text.back() == '\n') {
            // After a final line break the caret stands at the start of the empty last line.
            caret = {0, layout.lineFragmentRects().back().maxY()};
        } else {
            const Rect g = layout.glyphRectForCharacterAtIndex(position - 1);
            caret = {g.maxX(), g.minY()};
        }
    }
    const Point o = textOrigin();
    return Rect(std::round(o.x + caret.x), o.y + caret.y, 2, lineHeight);
}

// Scrolls no further than needed. The bottom edge is fitted first and the top edge second, so the
// top wins when the range is taller than the view. In a view 100 high at offset 0, with a lower
// text inset of 8 and no content inset, a caret from 150 to 164 needs its bottom at 172 and moves
// the offset to 72.
void TextView::scrollRangeToVisible(Range range) {
    if (!isScrollEnabled()) {
        return;
    }
    range = text::clamped(edit_.text, range);
    // The limits used below depend on the content size, so it has to be current first.
    updateContentSize();
    const Rect r = range.length == 0 ? caretRectForPosition(range.location) : boundingRectForCharacterRange(range);
    // The text container's insets come into view with the line, as a caret on the first or last line shows them.
    const double top = r.minY() - inset_.top, bottom = r.maxY() + inset_.bottom;
    const Rect b = bounds();
    const EdgeInsets& ci = contentInset();
    double y = b.minY();
    if (bottom > y + b.height() - ci.bottom) {
        y = bottom - b.height() + ci.bottom;
    }
    if (top < y + ci.top) {
        y = top - ci.top;
    }
    // std::clamp needs its upper bound not to lie below its lower one, hence the inner max.
    y = std::clamp(y, minimumContentOffset().y, std::max(minimumContentOffset().y, maximumContentOffset().y));
    if (y != b.minY()) {
        setContentOffset({b.minX(), y});
    }
}

// The layout measures from its own origin; adding textOrigin gives the view's coordinates.
Rect TextView::boundingRectForCharacterRange(Range range) const {
    Rect r = textLayout().boundingRectForCharacterRange(range);
    const Point o = textOrigin();
    return Rect(r.x() + o.x, r.y() + o.y, r.width(), r.height());
}

bool TextView::becomeFirstResponder() {
    if (editing_ && isFirstResponder()) {
        return true;
    }
    if (!canBecomeFirstResponder()) {
        return false;
    }
    // Holds the view through the calls to the delegate and the observers, which might let go of
    // the last other reference.
    auto self = sharedView();
    if (auto d = delegate_.lock(); d && !d->textViewShouldBeginEditing(*this)) {
        return false;
    }
    if (!View::becomeFirstResponder()) {
        return false;
    }
    // Set only once the base class has agreed, and before caretMoved, which scrolls only while
    // editing.
    editing_ = true;
    caretMoved();
    if (auto d = delegate_.lock()) {
        d->textViewDidBeginEditing(*this);
    }
    postTextViewNotification(kTextViewTextDidBeginEditingNotification, this);
    return true;
}

bool TextView::resignFirstResponder() {
    auto self = sharedView();
    // The delegate is asked only when there is an editing session to end. A refusal from it or
    // from the base class leaves editing_ as it was.
    if (editing_) {
        if (auto d = delegate_.lock(); d && !d->textViewShouldEndEditing(*this)) {
            return false;
        }
    }
    if (!View::resignFirstResponder()) {
        return false;
    }
    if (editing_) {
        // Cleared before the delegate hears of it, so a callback finds the view no longer editing
        // and a nested call does not report the end twice.
        editing_ = false;
        setNeedsDisplay();
        if (auto d = delegate_.lock()) {
            d->textViewDidEndEditing(*this);
        }
        postTextViewNotification(kTextViewTextDidEndEditingNotification, this);
    }
    return true;
}

// Typing, deleting, cutting and pasting all come through here, so this is the one place where the
// delegate can refuse an edit. The range is clamped first, so the delegate sees the one that will
// be used.
void TextView::replace(Range range, const std::string& replacement) {
    range = text::clamped(edit_.text, range);
    auto self = sharedView();
    if (auto d = delegate_.lock(); d && !d->textViewShouldChangeTextInRangeReplacementText(*this, range, replacement)) {
        return;
    }
    // Built from the text before the range, the replacement in the typing attributes and the text
    // after it: "Hello" with {1, 3} replaced by "i" is "H", "i" and "o".
    AttributedString result = attributed_.attributedSubstringFromRange({0, range.location});
    result.appendAttributedString(AttributedString(replacement, typingAttributes_));
    result.appendAttributedString(
        attributed_.attributedSubstringFromRange({range.end(), attributed_.length() - range.end()}));
    attributed_ = result;
    // Takes the same range and replacement as above, which keeps the two copies in step, and puts
    // the caret behind the new text.
    edit_.apply(range, replacement);
    textChanged();
}

void TextView::textChanged() {
    text_.set(edit_.text);
    textLayoutChanged();
    caretMoved();
    // Told last, so the delegate finds the new text already measured and the caret in view.
    if (auto d = delegate_.lock()) {
        d->textViewDidChange(*this);
    }
    postTextViewNotification(kTextViewTextDidChangeNotification, this);
}

void TextView::insertText(const std::string& text) {
    replace(edit_.selection, text);
}

void TextView::deleteBackward() {
    // At the start of the text with nothing selected there is no change, and the delegate is not
    // asked.
    if (auto change = edit_.changeForCommand({TextCommand::Kind::DeleteBackward, "", false})) {
        replace(change->range, change->replacement);
    }
}

void TextView::pressesBegan(const std::vector<Press>& presses, Event* event) {
    if (!editing_) {
        View::pressesBegan(presses, event);
        return;
    }
    auto self = sharedView();
    std::vector<Press> unhandled;
    // The commands are all found before the first is carried out, but each is applied to the text
    // and selection the one before it left. The loop works on a copy because it rewrites the
    // command.
    for (TextCommand command : textCommandsForPresses(presses, &unhandled)) {
        if (command.kind == TextCommand::Kind::Return) {
            // Return types a line break in this view; left as it is, it would give neither a
            // change nor a move.
            command = {TextCommand::Kind::Insert, "\n", false};
        }
        command = performPasteboardCommand(command, edit_, isSecureTextEntry());
        // A finished copy, or a paste with nothing to insert, comes back as None and falls through
        // both branches.
        if (auto change = edit_.changeForCommand(command)) {
            replace(change->range, change->replacement);
        } else if (edit_.move(command)) {
            // move has already set the selection; passing it on scrolls to it, redraws and tells
            // the delegate.
            setSelectedRange(edit_.selection);
        }
    }
    if (!unhandled.empty()) {
        View::pressesBegan(unhandled, event);
    }
}

void TextView::pressesEnded(const std::vector<Press>& presses, Event* event) {
    if (!editing_) {
        View::pressesEnded(presses, event);
    }
}

void TextView::touchesEnded(const TouchSet& touches, Event*) {
    if (touches.empty()) {
        return;
    }
    const Point p = touches.front()->locationInView(this);
    // A finger lifted outside the view neither starts editing nor moves the caret.
    if (!bounds().containsPoint(p)) {
        return;
    }
    if (!editing_ && !becomeFirstResponder()) {
        return;
    }
    if (!selectable_ && !editing_) {
        return;
    }
    // The caret goes to the character boundary nearest the finger.
    const TextLayout& layout = textLayout();
    const Point o = textOrigin();
    const Point local{p.x - o.x, p.y - o.y};
    // Kept when the touch lies below the last line: the caret then goes to the end of the text.
    std::size_t index = attributed_.length();
    if (attributed_.length() > 0 && local.y < layout.size().height) {
        index = layout.characterIndexForPoint(local);
        // Past the middle of the glyph the caret goes behind it: on one from 10 to 20 a touch at
        // 12 lands before and at 17 after. nextBoundary steps over a surrogate pair whole.
        if (index < attributed_.length() && local.x > layout.glyphRectForCharacterAtIndex(index).midX()) {
            index = text::nextBoundary(edit_.text, index);
        }
    }
    setSelectedRange({index, 0});
}

// Painted from back to front: the selection, the text, then the caret. The rectangle passed in is
// not used; drawAtPoint skips lines outside the clip by itself.
void TextView::drawRect(const Rect&) {
    gfx::Context* context = gfx::currentContext();
    if (!context) {
        return;
    }
    cairo_t* cr = context->cairo();
    const Point o = textOrigin();
    const TextLayout& layout = textLayout();
    if (editing_ && edit_.selection.length > 0) {
        // One rectangle around the whole selection, also when it spans several lines.
        const Rect sel = layout.boundingRectForCharacterRange(edit_.selection);
        cairo_rectangle(cr, o.x + sel.x(), o.y + sel.y(), sel.width(), sel.height());
        detail::setSource(cr, tintColor(), 0.3);
        cairo_fill(cr);
    }
    if (attributed_.length() > 0) {
        layout.drawAtPoint(*context, o);
    }
    // Not tied to there being text, so an empty view shows its caret while editing.
    if (editing_ && edit_.selection.length == 0) {
        const Rect caret = caretRectForPosition(edit_.selection.location);
        cairo_rectangle(cr, caret.x(), caret.y(), caret.width(), caret.height());
        detail::setSource(cr, tintColor());
        cairo_fill(cr);
    }
}

std::vector<View::DrawnText> TextView::drawnTexts() const {
    if (attributed_.length() == 0) {
        return {};
    }
    // The lines laid out from the text's origin; what the view shows of them is the part within its bounds.
    const Point o = textOrigin();
    const Size size = textLayout().size();
    const Rect shown = Rect(o.x, o.y, size.width, size.height).intersection(bounds());
    if (shown.isEmpty()) {
        return {};
    }
    // The string is the whole text even when only some of its lines are in view; only the
    // rectangle is cut to the bounds.
    return {{attributed_.string(), shown}};
}

} // namespace ui
