/*
 * Holds the editing, layout and drawing of a one-line text control. Typed, pasted, deleted and
 * cleared text goes through replace(), which asks the delegate, changes edit_, copies the result
 * to text_ and then announces it; setText() writes both copies itself and asks nobody. Layout,
 * measuring and drawing read edit_, while observers and hasText() read text_, so the two must
 * change together. The side views and the clear button narrow the text rectangle, lineOrigin()
 * places the line in it using scrollX_, and drawing, caret and taps share that origin. A change of
 * text, selection, font or editing state therefore has to be followed by scrollCaretToVisible().
 */
#include "UI/TextField.h"

#include <algorithm>
#include <cmath>

#include "Foundation/NotificationCenter.h"
#include "Graphics/Context.h"
#include "UI/ControlDrawing.h"
#include "UI/TextLayout.h"

namespace ui {

namespace {

// Padding between the border of a rounded or bezelled field and its text.
double textPadding(TextBorderStyle style) {
    switch (style) {
    case TextBorderStyle::RoundedRect:
        return 7;
    case TextBorderStyle::Line:
    case TextBorderStyle::Bezel:
        return 2;
    default:
        return 0;
    }
}

void postFieldNotification(const char* name, const void* object) {
    fnd::NotificationCenter::defaultCenter().post(name, object);
}

} // namespace

TextField::TextField(const Rect& frame)
    : Control(frame), font_(Font::systemFontOfSize(17)), textColor_(gfx::Color::colorWithWhite(0, 1)) {
    // Without a border, and outside the corners of a rounded one, drawRect() leaves the background
    // untouched, so the field must not claim to cover what lies behind it.
    setOpaque(false);
    setContentVerticalAlignment(ControlContentVerticalAlignment::Center);
}

void TextField::setText(const std::string& text) {
    edit_.text = text;
    // The caret goes after the last character: "abc" gives location 3, length 0. This and the text
    // are in place before text_ is set, so that whoever text_ notifies finds them in step.
    edit_.selection = {text::length(text), 0};
    text_.set(text);
    scrollCaretToVisible();
    setNeedsDisplay();
    setNeedsLayout();
}

void TextField::setPlaceholder(std::optional<std::string> p) {
    placeholder_ = std::move(p);
    // An attributed placeholder takes precedence in attributedPlaceholder(), so one left here
    // would hide the new plain text.
    attributedPlaceholder_.reset();
    setNeedsDisplay();
}

std::optional<AttributedString> TextField::attributedPlaceholder() const {
    if (attributedPlaceholder_) {
        return attributedPlaceholder_;
    }
    if (!placeholder_) {
        return std::nullopt;
    }
    // Built afresh at each call rather than stored, so that a later setFont() also changes the
    // plain placeholder.
    TextAttributes attributes;
    attributes.font = font_;
    attributes.foregroundColor = gfx::Color::colorWithWhite(0.7, 1);
    return AttributedString(*placeholder_, attributes);
}

void TextField::setAttributedPlaceholder(std::optional<AttributedString> p) {
    if (p) {
        // The plain string is kept in step so that placeholder() reports the same words; it has to
        // be read before p is moved from below.
        placeholder_ = p->string();
    } else {
        placeholder_.reset();
    }
    attributedPlaceholder_ = std::move(p);
    setNeedsDisplay();
}

void TextField::setFont(FontRef font) {
    // A null font means the default, which lets the measuring code use font_ without a check.
    font_ = font ? std::move(font) : Font::systemFontOfSize(17);
    scrollCaretToVisible();
    setNeedsDisplay();
}

void TextField::setTextColor(const gfx::Color& c) {
    textColor_ = c;
    setNeedsDisplay();
}

void TextField::setTextAlignment(TextAlignment a) {
    alignment_ = a;
    scrollCaretToVisible();
    setNeedsDisplay();
}

void TextField::setBorderStyle(TextBorderStyle s) {
    borderStyle_ = s;
    setNeedsDisplay();
}

void TextField::setLeftView(ViewRef v) {
    // The old view is taken out only while it is still a child of this field; by now it may have
    // been moved to another parent, which must keep it.
    if (leftView_ && leftView_->superview() == this) {
        leftView_->removeFromSuperview();
    }
    leftView_ = std::move(v);
    if (leftView_) {
        addSubview(leftView_);
    }
    // The view was added whatever its mode; the layout pass gives it its place and hides it when
    // the mode says so.
    setNeedsLayout();
}

void TextField::setLeftViewMode(TextFieldViewMode m) {
    leftViewMode_ = m;
    setNeedsLayout();
}

void TextField::setRightView(ViewRef v) {
    // The same ownership check as for the left view: a view that now belongs elsewhere is left
    // alone.
    if (rightView_ && rightView_->superview() == this) {
        rightView_->removeFromSuperview();
    }
    rightView_ = std::move(v);
    if (rightView_) {
        addSubview(rightView_);
    }
    setNeedsLayout();
}

void TextField::setRightViewMode(TextFieldViewMode m) {
    rightViewMode_ = m;
    setNeedsLayout();
}

void TextField::setClearButtonMode(TextFieldViewMode m) {
    clearButtonMode_ = m;
    setNeedsLayout();
    // The clear button is painted by drawRect() and is not a subview, so a layout pass alone would
    // not show or remove it.
    setNeedsDisplay();
}

bool TextField::isShowingClearButton() const {
    return !edit_.text.empty() && modeShows(clearButtonMode_);
}

void TextField::clearText() {
    // The delegate, actions and observers called from here may let go of the field; this reference
    // keeps it alive until the method returns. The other methods that call out do the same.
    auto self = sharedView();
    if (auto d = lockedDelegate(); d && !d->textFieldShouldClear(*this)) {
        return;
    }
    // Editing begins before the text goes. If the field is disabled or the delegate refuses to
    // begin, the text stays as it was.
    if (!editing_ && !becomeFirstResponder()) {
        return;
    }
    // The text is looked at again because the calls above may have emptied it. replace() asks the
    // delegate about the change itself, so a delegate that agreed to the clear can still refuse
    // here.
    if (!edit_.text.empty()) {
        replace({0, text::length(edit_.text)}, "");
    }
}

bool TextField::modeShows(TextFieldViewMode mode) const {
    switch (mode) {
    case TextFieldViewMode::Always:
        return true;
    case TextFieldViewMode::WhileEditing:
        return editing_;
    case TextFieldViewMode::UnlessEditing:
        return !editing_;
    default:
        return false;
    }
}

bool TextField::showsView(const ViewRef& view, TextFieldViewMode mode) const {
    return view && modeShows(mode);
}

Rect TextField::leftViewRectForBounds(const Rect& b) const {
    if (!leftView_) {
        return Rect();
    }
    const Size s = leftView_->frame().size;
    // The view keeps its own size, and the rounding puts its top on a whole point: a view 16 high
    // in bounds 31 high gives 15.5 - 8 = 7.5, which becomes 8.
    return Rect(b.minX(), std::round(b.midY() - s.height / 2), s.width, s.height);
}

Rect TextField::rightViewRectForBounds(const Rect& b) const {
    if (!rightView_) {
        return Rect();
    }
    const Size s = rightView_->frame().size;
    return Rect(b.maxX() - s.width, std::round(b.midY() - s.height / 2), s.width, s.height);
}

Rect TextField::clearButtonRectForBounds(const Rect& b) const {
    constexpr double kSize = 19;
    // The button sits against a right view that is showing, otherwise 5 points in from the edge.
    // In bounds 200 wide with no right view it spans x 176 to 195.
    const double right = showsView(rightView_, rightViewMode_)
                             ? rightViewRectForBounds(b).minX()
                             : b.maxX() - std::max(5.0, textPadding(borderStyle_) - 2);
    return Rect(right - kSize, std::round(b.midY() - kSize / 2), kSize, kSize);
}

Rect TextField::textRectForBounds(const Rect& b) const {
    const double pad = textPadding(borderStyle_);
    // Side views and padding are not added up: the one reaching further in wins. A rounded field
    // 200 wide starts with 7 to 193; a left view 30 wide moves the left to 30, and a clear button
    // starting at 176 moves the right to 174.
    double left = b.minX() + pad, right = b.maxX() - pad;
    if (showsView(leftView_, leftViewMode_)) {
        left = std::max(left, leftViewRectForBounds(b).maxX());
    }
    if (showsView(rightView_, rightViewMode_)) {
        right = std::min(right, rightViewRectForBounds(b).minX());
    }
    if (isShowingClearButton()) {
        right = std::min(right, clearButtonRectForBounds(b).minX() - 2);
    }
    // When the side views meet or overlap the width is 0, not negative, which the clipping and
    // scrolling code relies on.
    return Rect(left, b.minY(), std::max(0.0, right - left), b.height());
}

void TextField::setSelectedRange(Range range) {
    edit_.selection = text::clamped(edit_.text, range);
    scrollCaretToVisible();
    setNeedsDisplay();
}

AttributedString TextField::shownText() const {
    TextAttributes attributes;
    attributes.font = font_;
    attributes.foregroundColor = isEnabled() ? textColor_ : gfx::Color::colorWithWhite(0.6, 1);
    if (isSecureTextEntry()) {
        std::string bullets;
        // One bullet for each UTF-16 unit, not for each visible character, so that positions in
        // edit_.text are also valid in the shown string. A character of two units shows as two
        // bullets.
        for (std::size_t i = 0; i < text::length(edit_.text); ++i) {
            bullets += "\u2022";
        }
        return AttributedString(bullets, attributes);
    }
    return AttributedString(edit_.text, attributes);
}

double TextField::alignmentOffset(double lineWidth, double rectWidth) const {
    const double spare = std::max(0.0, rectWidth - lineWidth);
    switch (alignment_) {
    case TextAlignment::Center:
        return std::round(spare / 2);
    case TextAlignment::Right:
        return spare;
    default:
        return 0;
    }
}

Point TextField::lineOrigin(const Rect& r, Size line) const {
    // The caret's width is kept free at the end, so that a caret after the last character of a right-aligned
    // (or scrolled) line is drawn inside the rectangle.
    const double visible = std::max(0.0, r.width() - kCaretWidth);
    // A line that is too long ignores the alignment and hangs from the left edge, moved back by
    // scrollX_. In a rectangle 167 wide, 165 are usable, so a line of 300 scrolled to its end
    // starts 135 left of the edge.
    const double x = line.width <= visible ? r.minX() + alignmentOffset(line.width, visible) : r.minX() - scrollX_;
    return {x, std::round(r.midY() - line.height / 2)};
}

double TextField::caretOffsetInLine(const TextLayout& layout, std::size_t position) const {
    const std::size_t length = layout.attributedString().length();
    if (length == 0) {
        return 0;
    }
    // The position after the last character has no glyph of its own, so the right edge of the
    // laid-out text stands for it.
    return position < length ? layout.glyphRectForCharacterAtIndex(position).minX() : layout.usedRect().maxX();
}

void TextField::scrollCaretToVisible() {
    const double before = scrollX_;
    // Zero is the result for the cases that do not scroll: out of editing, empty text, or a line
    // that fits. The old offset was saved first because the new one is worked out from it.
    scrollX_ = 0;
    const AttributedString shown = shownText();
    if (editing_ && shown.length() > 0) {
        const Rect r = textRectForBounds(bounds());
        const TextLayout layout(shown, 0, 1);
        const double visible = std::max(0.0, r.width() - kCaretWidth);
        // The larger of the two measures is taken so that the caret after the last character can
        // still be scrolled to.
        const double end = std::max(layout.size().width, caretOffsetInLine(layout, shown.length()));
        if (end > visible) {
            // The least movement from where the text was that shows the caret, never past either end of the line.
            const double caret = caretOffsetInLine(layout, edit_.selection.end());
            // With 165 visible and a line of 300, a caret at 300 coming from offset 0 gives 135.
            // Moving it back to 200 keeps 135, since it is still in view; moving it to 100 gives
            // 100, which puts the caret at the left edge. The second clamp then holds the offset
            // between 0 and 135.
            double x = std::clamp(before, caret - visible, caret);
            scrollX_ = std::clamp(x, 0.0, end - visible);
        }
    }
    if (scrollX_ != before) {
        setNeedsDisplay();
    }
}

Rect TextField::caretRectForPosition(std::size_t position) const {
    const Rect r = textRectForBounds(bounds());
    const AttributedString shown = shownText();
    // Empty text takes its height from the font. drawRect() uses the same height for the
    // placeholder, so caret and placeholder line up vertically.
    if (shown.length() == 0) {
        const double lineHeight = std::ceil(font_->lineHeight());
        const Point o = lineOrigin(r, {0, lineHeight});
        return Rect(std::round(o.x), o.y, kCaretWidth, lineHeight);
    }
    const TextLayout layout(shown, 0, 1);
    const Point o = lineOrigin(r, layout.size());
    const double x = caretOffsetInLine(layout, std::min(position, shown.length()));
    return Rect(std::round(o.x + x), o.y, kCaretWidth, layout.size().height);
}

bool TextField::becomeFirstResponder() {
    // A repeated call while already editing succeeds without asking the delegate or announcing the
    // beginning again.
    if (editing_ && isFirstResponder()) {
        return true;
    }
    if (!canBecomeFirstResponder()) {
        return false;
    }
    auto self = sharedView();
    if (auto d = lockedDelegate(); d && !d->textFieldShouldBeginEditing(*this)) {
        return false;
    }
    // The base class may still refuse after the delegate has agreed, so no state changes until it
    // has accepted.
    if (!Control::becomeFirstResponder()) {
        return false;
    }
    // Set before the scrolling, which does nothing out of editing, and before the layout, since
    // view modes depend on it. The caret goes to the end, replacing an earlier selection.
    editing_ = true;
    edit_.selection = {text::length(edit_.text), 0};
    scrollCaretToVisible();
    setNeedsLayout();
    setNeedsDisplay();
    // The delegate is locked anew because it is held weakly and may have changed or gone during
    // the calls above. It is told first, then the action targets, then the notification's
    // observers, with the field already in its editing state.
    if (auto d = lockedDelegate()) {
        d->textFieldDidBeginEditing(*this);
    }
    sendActionsForControlEvents(kControlEventEditingDidBegin);
    postFieldNotification(kTextFieldTextDidBeginEditingNotification, this);
    return true;
}

bool TextField::resignFirstResponder() {
    auto self = sharedView();
    if (editing_) {
        if (auto d = lockedDelegate(); d && !d->textFieldShouldEndEditing(*this)) {
            return false;
        }
    }
    // Editing ends only once the base class has given up the responder status; after a refusal
    // here or by the delegate the field goes on editing.
    if (!Control::resignFirstResponder()) {
        return false;
    }
    endEditing();
    return true;
}

void TextField::endEditing() {
    // Keeps the end from being announced twice.
    if (!editing_) {
        return;
    }
    // Cleared before the scrolling, so that the offset falls back to 0 and a long text shows from
    // its start again.
    editing_ = false;
    scrollCaretToVisible();
    setNeedsLayout();
    setNeedsDisplay();
    if (auto d = lockedDelegate()) {
        d->textFieldDidEndEditing(*this);
    }
    sendActionsForControlEvents(kControlEventEditingDidEnd);
    postFieldNotification(kTextFieldTextDidEndEditingNotification, this);
}

void TextField::replace(Range range, const std::string& replacement) {
    // Clamped before the delegate is asked, so that it judges the range that will be replaced and
    // not one reaching past the text.
    range = text::clamped(edit_.text, range);
    auto self = sharedView();
    if (auto d = lockedDelegate();
        d && !d->textFieldShouldChangeCharactersInRangeReplacementString(*this, range, replacement)) {
        // A refusal leaves text, selection and scroll offset as they were and announces nothing.
        return;
    }
    edit_.apply(range, replacement);
    text_.set(edit_.text);
    scrollCaretToVisible();
    setNeedsDisplay();
    setNeedsLayout();
    sendActionsForControlEvents(kControlEventEditingChanged);
    postFieldNotification(kTextFieldTextDidChangeNotification, this);
}

void TextField::insertText(const std::string& text) {
    // The selection is what gets replaced; with length 0 this inserts at the caret.
    replace(edit_.selection, text);
}

void TextField::deleteBackward() {
    // The editing state works out what to remove. When it offers no change, the delegate is not
    // asked and nothing is announced.
    if (auto change = edit_.changeForCommand({TextCommand::Kind::DeleteBackward, "", false})) {
        replace(change->range, change->replacement);
    }
}

void TextField::pressesBegan(const std::vector<Press>& presses, Event* event) {
    if (!editing_) {
        Control::pressesBegan(presses, event);
        return;
    }
    auto self = sharedView();
    std::vector<Press> unhandled;
    for (TextCommand command : textCommandsForPresses(presses, &unhandled)) {
        // Pasteboard commands are resolved first, since a paste comes back as an Insert carrying
        // its text and must pass through the line-break step below.
        command = performPasteboardCommand(command, edit_, isSecureTextEntry());
        if (command.kind == TextCommand::Kind::Insert) {
            // One line: a pasted line break is a space.
            for (char& c : command.text) {
                // Characters are swapped one for one, so a pasted "\r\n" becomes two spaces.
                if (c == '\n' || c == '\r') {
                    c = ' ';
                }
            }
        }
        // A command is tried as a change of text, then as a move of the caret or selection, and
        // last as Return. Moves alter no text, so they skip replace() and its announcements.
        if (auto change = edit_.changeForCommand(command)) {
            replace(change->range, change->replacement);
        } else if (edit_.move(command)) {
            scrollCaretToVisible();
            setNeedsDisplay();
        } else if (command.kind == TextCommand::Kind::Return) {
            // With this trait set, Return on an empty field is ignored before the delegate hears
            // of it.
            if (enablesReturnKeyAutomatically() && !hasText()) {
                continue;
            }
            auto d = lockedDelegate();
            if (d && !d->textFieldShouldReturn(*this)) {
                continue;
            }
            // As with the platform's keyboard, Return ends editing when someone listens for the end on exit.
            const bool ends = allControlEvents() & kControlEventEditingDidEndOnExit;
            sendActionsForControlEvents(kControlEventEditingDidEndOnExit, event);
            // Whether someone listens was settled before the actions were sent, so a target that
            // removes itself while handling the action does not keep the field editing. The
            // delegate can still refuse the end.
            if (ends) {
                resignFirstResponder();
            }
        }
    }
    if (!unhandled.empty()) {
        // Presses that gave no command go on to the base class, after the commands have been
        // carried out.
        Control::pressesBegan(unhandled, event);
    }
}

void TextField::pressesEnded(const std::vector<Press>& presses, Event* event) {
    // Typing is done on the press, so while editing the release has nothing to do here.
    if (!editing_) {
        Control::pressesEnded(presses, event);
    }
}

void TextField::endTrackingWithTouch(Touch* touch, Event*) {
    if (!touch || !isTouchInside()) {
        return;
    }
    // The button has no view of its own, so its hit is tested here, with 6 points added on each
    // side: 31 by 31 for a button of 19. It comes before the editing check so that a tap on it
    // clears the text even when the field was not editing.
    if (isShowingClearButton() &&
        clearButtonRectForBounds(bounds()).insetBy(-6, -6).containsPoint(touch->locationInView(this))) {
        clearText();
        return;
    }
    // The first tap only begins editing and leaves the caret at the end, wherever the finger was.
    if (!editing_) {
        becomeFirstResponder();
        return;
    }
    // A tap while editing puts the caret at the character nearest the finger.
    const Rect r = textRectForBounds(bounds());
    const AttributedString shown = shownText();
    TextLayout layout(shown, 0, 1);
    const double x0 = lineOrigin(r, layout.size()).x;
    Point p = touch->locationInView(this);
    // Moves the point into the line's own coordinates, which takes in alignment and scrolling; the
    // height is set to the middle of the line, so a tap above or below the text still finds a
    // character.
    p.x -= x0;
    p.y = layout.size().height / 2;
    std::size_t index = layout.characterIndexForPoint(p);
    // Past the middle of a glyph the caret goes after it: for a glyph from 40 to 50, a tap at 46
    // does so and one at 44 does not. Stepping by boundary instead of adding 1 keeps the caret out
    // of the middle of a character made of several units.
    if (index < shown.length() && p.x > layout.glyphRectForCharacterAtIndex(index).midX()) {
        index = text::nextBoundary(edit_.text, index);
    }
    setSelectedRange({index, 0});
}

Size TextField::sizeThatFits(Size) const {
    AttributedString measured = shownText();
    if (measured.length() == 0) {
        if (auto p = attributedPlaceholder()) {
            measured = *p;
        }
    }
    const Size text = sizeOfAttributedString(measured);
    // A rounded field whose text measures 59.3 asks for 60 + 14 + 2 for the caret = 76, and 21
    // more while the clear button shows. The size passed in is not used.
    double width = std::ceil(text.width) + 2 * textPadding(borderStyle_);
    if (showsView(leftView_, leftViewMode_)) {
        width += leftView_->frame().width();
    }
    if (showsView(rightView_, rightViewMode_)) {
        width += rightView_->frame().width();
    }
    if (isShowingClearButton()) {
        width += clearButtonRectForBounds(bounds()).width() + 2;
    }
    width += kCaretWidth;
    const double height = std::ceil(font_->lineHeight()) + (borderStyle_ == TextBorderStyle::None ? 0 : 8);
    return {width, height};
}

void TextField::layoutSubviews() {
    const Rect b = bounds();
    if (leftView_) {
        leftView_->setFrame(leftViewRectForBounds(b));
        leftView_->setHidden(!showsView(leftView_, leftViewMode_));
    }
    if (rightView_) {
        rightView_->setFrame(rightViewRectForBounds(b));
        rightView_->setHidden(!showsView(rightView_, rightViewMode_));
    }
    // New bounds or side views change the text rectangle, so the offset is worked out again from
    // the new width.
    scrollCaretToVisible();
}

void TextField::drawRect(const Rect&) {
    gfx::Context* context = gfx::currentContext();
    if (!context) {
        return;
    }
    cairo_t* cr = context->cairo();
    const Rect b = bounds();
    switch (borderStyle_) {
    case TextBorderStyle::RoundedRect:
        // Half a point in, a stroke 1 wide covers exactly the outermost point of the bounds
        // instead of being half cut off.
        detail::roundedRectPath(cr, b.insetBy(0.5, 0.5), 5);
        detail::setSource(cr, gfx::Color::colorWithWhite(1, 1));
        // Keeps the path, which the stroke below uses again.
        cairo_fill_preserve(cr);
        detail::setSource(cr, gfx::Color::colorWithWhite(0.8, 1));
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        break;
    case TextBorderStyle::Line:
    case TextBorderStyle::Bezel:
        detail::roundedRectPath(cr, b.insetBy(0.5, 0.5), 0);
        detail::setSource(cr, gfx::Color::colorWithWhite(borderStyle_ == TextBorderStyle::Line ? 0 : 0.6, 1));
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        break;
    default:
        break;
    }
    if (isShowingClearButton()) {
        // The platform's clear button: a grey disc with a white cross.
        const Rect c = clearButtonRectForBounds(b);
        const double radius = c.width() / 2 - 2;
        // cairo_arc would otherwise join its start to a current point left on the context by a
        // line.
        cairo_new_path(cr);
        cairo_arc(cr, c.midX(), c.midY(), radius, 0, 2 * M_PI);
        detail::setSource(cr, gfx::Color::colorWithWhite(0.7, 1));
        cairo_fill(cr);
        // With the 19-point button the disc has radius 7.5, and the arms of the cross reach 3.15
        // from the centre in x and y.
        const double arm = radius * 0.42;
        cairo_move_to(cr, c.midX() - arm, c.midY() - arm);
        cairo_line_to(cr, c.midX() + arm, c.midY() + arm);
        cairo_move_to(cr, c.midX() + arm, c.midY() - arm);
        cairo_line_to(cr, c.midX() - arm, c.midY() + arm);
        cairo_set_line_width(cr, 1.5);
        detail::setSource(cr, gfx::Color::colorWithWhite(1, 1));
        cairo_stroke(cr);
    }
    const Rect r = textRectForBounds(b);
    cairo_save(cr);
    // The clip keeps a scrolled line from running over the border, side views and clear button;
    // the restore at the end removes it.
    cairo_rectangle(cr, r.x(), r.y(), r.width(), r.height());
    cairo_clip(cr);
    const AttributedString shown = shownText();
    const bool usePlaceholder = shown.length() == 0 && attributedPlaceholder();
    TextLayout layout(usePlaceholder ? *attributedPlaceholder() : shown, 0, 1);
    const double lineHeight = shown.length() == 0 ? std::ceil(font_->lineHeight()) : layout.size().height;
    const Point origin = lineOrigin(r, {layout.size().width, lineHeight});
    // Drawn before the text so that the glyphs lie on top of the tint. The range refers to the
    // shown text, so it is not applied to a placeholder's layout.
    if (editing_ && !usePlaceholder && edit_.selection.length > 0) {
        Rect sel = layout.boundingRectForCharacterRange(edit_.selection);
        cairo_rectangle(cr, origin.x + sel.x(), origin.y + sel.y(), sel.width(), sel.height());
        detail::setSource(cr, tintColor(), 0.3);
        cairo_fill(cr);
    }
    layout.drawAtPoint(*context, origin);
    // A caret and a selection are not drawn together. The caret's rectangle is already in bounds
    // coordinates, so the origin is not added here.
    if (editing_ && edit_.selection.length == 0) {
        const Rect caret = caretRectForPosition(edit_.selection.location);
        cairo_rectangle(cr, caret.x(), caret.y(), caret.width(), caret.height());
        detail::setSource(cr, tintColor());
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

std::vector<View::DrawnText> TextField::drawnTexts() const {
    // Reports the text as drawn, so a secure field gives its bullets and not what was typed.
    const AttributedString shown = shownText();
    if (shown.length() > 0) {
        return {{shown.string(), textRectForBounds(bounds())}};
    }
    if (attributedPlaceholder() && attributedPlaceholder()->length() > 0) {
        return {{attributedPlaceholder()->string(), placeholderRectForBounds(bounds())}};
    }
    return {};
}

} // namespace ui
