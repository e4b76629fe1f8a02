// TextView: a multi-line editable, attributed text. Like a text field, a tap makes it the first responder (when
// editable, and when its delegate agrees) and key presses then edit it, Return breaking the line; each change is
// asked of the delegate first, then told to it and posted as the text-did-change notification. Typed text takes
// the typing attributes. The text is laid out inside the container inset (8 points above and below) and the
// line-fragment padding (5 points on each side). A text view is a scroll view: its content size is the laid-out
// text's height plus the insets, a drag moves the content offset between the top and the content's end, and while
// editing every change and caret move scrolls the least that shows the caret's line (with the bottom inset below
// it). The text is laid out once per change of the text, its look or the width, and that one layout serves the
// measuring, the caret and the drawing of the lines in view, so a long text costs one layout per key press. The
// text is kept as it was given: bytes that are not UTF-8 are drawn as U+FFFD but stay in text() until edited.
// Selections are UTF-16 ranges. Shared like every view; the delegate is held weakly. Main queue only.
#pragma once

#include <memory>
#include <string>

#include "Foundation/Observable.h"
#include "UI/AttributedString.h"
#include "UI/ScrollView.h"
#include "UI/TextInput.h"

namespace ui {

class TextLayout;
class TextView;

// Posted on the default centre with the text view as object.
inline constexpr const char* kTextViewTextDidBeginEditingNotification = "UITextViewTextDidBeginEditingNotification";
inline constexpr const char* kTextViewTextDidChangeNotification = "UITextViewTextDidChangeNotification";
inline constexpr const char* kTextViewTextDidEndEditingNotification = "UITextViewTextDidEndEditingNotification";

class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    virtual bool textViewShouldBeginEditing(TextView&) { return true; }
    virtual void textViewDidBeginEditing(TextView&) {}
    virtual bool textViewShouldEndEditing(TextView&) { return true; }
    virtual void textViewDidEndEditing(TextView&) {}
    virtual bool textViewShouldChangeTextInRangeReplacementText(TextView&, Range, const std::string&) { return true; }
    virtual void textViewDidChange(TextView&) {}
    virtual void textViewDidChangeSelection(TextView&) {}
};

class TextView : public ScrollView, public TextInputTraits {
public:
    explicit TextView(const Rect& frame = Rect());
    ~TextView() override;

    std::string text() const { return text_.get(); }
    // The text in the view's font and colour.
    virtual void setText(const std::string& text);
    fnd::Observable<std::string>& textProperty() { return text_; }
    bool hasText() const { return !text_.get().empty(); }
    const AttributedString& attributedText() const { return attributed_; }
    virtual void setAttributedText(const AttributedString& text);

    // The font of the whole text and of what is typed next.
    const FontRef& font() const { return font_; }
    virtual void setFont(FontRef font);
    const gfx::Color& textColor() const { return textColor_; }
    void setTextColor(const gfx::Color& c);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a);
    const TextAttributes& typingAttributes() const { return typingAttributes_; }
    void setTypingAttributes(const TextAttributes& a) { typingAttributes_ = a; }

    bool isEditable() const { return editable_; }
    void setEditable(bool e);
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool s) { selectable_ = s; }

    const EdgeInsets& textContainerInset() const { return inset_; }
    void setTextContainerInset(const EdgeInsets& insets);
    double lineFragmentPadding() const { return padding_; }
    void setLineFragmentPadding(double p);

    const std::weak_ptr<TextViewDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<TextViewDelegate> d) { delegate_ = std::move(d); }

    bool isEditing() const { return editing_; }
    Range selectedRange() const { return edit_.selection; }
    // Clamped to the text; tells the delegate.
    void setSelectedRange(Range range);

    void insertText(const std::string& text);
    void deleteBackward();

    // The content size is kept as the laid-out text with its insets: the bounds' width, and the text's height
    // (one line of the font for an empty text) plus the top and bottom insets.
    using ScrollView::contentSize;
    // The rectangle of a range's glyphs in the view's bounds (content coordinates).
    Rect boundingRectForCharacterRange(Range range) const;
    // Where the caret is drawn for a position (a UTF-16 offset, clamped to the text), in content coordinates.
    Rect caretRectForPosition(std::size_t position) const;
    // Scrolls the least that shows the range (a caret for an empty range) with the bottom inset below it.
    void scrollRangeToVisible(Range range);
    // How many times the text was laid out at the view's width (once per change of text, look or width).
    std::size_t textLayoutCount() const { return layoutCount_; }

    bool canBecomeFirstResponder() const override { return editable_; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void pressesBegan(const std::vector<Press>& presses, Event* event) override;
    void pressesEnded(const std::vector<Press>& presses, Event* event) override;
    // The text view keeps its touches: a tap places the caret.
    void touchesBegan(const TouchSet&, Event*) override {}
    void touchesMoved(const TouchSet&, Event*) override {}
    void touchesEnded(const TouchSet& touches, Event* event) override;

    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    void setBounds(const Rect& bounds) override;
    void drawRect(const Rect& rect) override;
    std::vector<DrawnText> drawnTexts() const override;
    void tintColorDidChange() override { setNeedsDisplay(); }

private:
    TextAttributes baseAttributes() const;
    // The text laid out at the bounds' width, made when first asked for after a change.
    const TextLayout& textLayout() const;
    // Every line starts this far in from the line-fragment padding: the head indent of the text's paragraph style
    // (of the typing attributes while the text is empty).
    double headIndent() const;
    double layoutWidth(double boundsWidth) const;
    Point textOrigin() const;
    void replace(Range range, const std::string& replacement);
    void textChanged();
    // Brings the content size up to date with the text and the width (layout is redone only when they changed).
    void updateContentSize();
    void textLayoutChanged();
    void caretMoved();

    fnd::Observable<std::string> text_;
    AttributedString attributed_;
    TextEditState edit_;
    FontRef font_;
    gfx::Color textColor_;
    TextAlignment alignment_ = TextAlignment::Natural;
    TextAttributes typingAttributes_;
    bool editable_ = true, selectable_ = true, editing_ = false;
    EdgeInsets inset_{8, 0, 8, 0};
    double padding_ = 5;
    // The width the content size was last measured for (negative: measure again).
    double measuredWidth_ = -1;
    mutable std::unique_ptr<TextLayout> layout_;
    mutable double layoutWidth_ = -1;
    mutable std::size_t layoutCount_ = 0;
    std::weak_ptr<TextViewDelegate> delegate_;
};

} // namespace ui
