// TextField: a one-line editable text. A tap makes it the first responder (its delegate may refuse) and starts
// editing; while editing, key presses type, delete and move the caret or selection, each change asked of the
// delegate first and then announced by editing-changed actions and the text-did-change notification; Return asks
// the delegate and sends editing-did-end-on-exit, which also ends editing when some target listens for it.
// Setting the text from code announces nothing but the observable text property. Selections are UTF-16 ranges.
// While editing, a text longer than the field scrolls sideways so that the caret stays inside the text rectangle
// (a right-aligned text leaves room for the caret at its end); out of editing it shows from its start.
// Left and right views sit at the ends of the field, shown by their modes, and a clear button (a grey disc with a
// cross) shows by its mode while there is text; a placeholder shows while the text is empty. Shared like every
// view; the delegate is held weakly. Main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Foundation/Observable.h"
#include "UI/AttributedString.h"
#include "UI/Control.h"
#include "UI/TextInput.h"

namespace ui {

class TextField;
class TextLayout;

// Posted on the default centre with the field as object.
inline constexpr const char* kTextFieldTextDidBeginEditingNotification = "UITextFieldTextDidBeginEditingNotification";
inline constexpr const char* kTextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";
inline constexpr const char* kTextFieldTextDidEndEditingNotification = "UITextFieldTextDidEndEditingNotification";

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
    virtual void textFieldDidBeginEditing(TextField&) {}
    virtual bool textFieldShouldEndEditing(TextField&) { return true; }
    virtual void textFieldDidEndEditing(TextField&) {}
    virtual bool textFieldShouldChangeCharactersInRangeReplacementString(TextField&, Range, const std::string&) {
        return true;
    }
    virtual bool textFieldShouldReturn(TextField&) { return true; }
    // Asked before the clear button empties the field.
    virtual bool textFieldShouldClear(TextField&) { return true; }
};

enum class TextBorderStyle { None = 0, Line = 1, Bezel = 2, RoundedRect = 3 };
enum class TextFieldViewMode { Never = 0, WhileEditing = 1, UnlessEditing = 2, Always = 3 };

class TextField : public Control, public TextInputTraits {
public:
    explicit TextField(const Rect& frame = Rect());

    std::string text() const { return text_.get(); }
    void setText(const std::string& text);
    fnd::Observable<std::string>& textProperty() { return text_; }
    bool hasText() const { return !text_.get().empty(); }

    const std::optional<std::string>& placeholder() const { return placeholder_; }
    void setPlaceholder(std::optional<std::string> p);
    // The attributed placeholder shown: the one set, or the plain placeholder in light grey in the field's font.
    std::optional<AttributedString> attributedPlaceholder() const;
    void setAttributedPlaceholder(std::optional<AttributedString> p);

    const FontRef& font() const { return font_; }
    void setFont(FontRef font);
    const gfx::Color& textColor() const { return textColor_; }
    void setTextColor(const gfx::Color& c);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a);
    TextBorderStyle borderStyle() const { return borderStyle_; }
    void setBorderStyle(TextBorderStyle s);

    const ViewRef& leftView() const { return leftView_; }
    void setLeftView(ViewRef v);
    TextFieldViewMode leftViewMode() const { return leftViewMode_; }
    void setLeftViewMode(TextFieldViewMode m);
    const ViewRef& rightView() const { return rightView_; }
    void setRightView(ViewRef v);
    TextFieldViewMode rightViewMode() const { return rightViewMode_; }
    void setRightViewMode(TextFieldViewMode m);
    // When the clear button shows (never by default); it never shows while the field is empty.
    TextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
    void setClearButtonMode(TextFieldViewMode m);
    // What a tap on the clear button does: asks the delegate, empties the text (announced as typing would be)
    // and begins editing when the field was not editing.
    void clearText();

    const std::weak_ptr<TextFieldDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<TextFieldDelegate> d) { delegate_ = std::move(d); }

    bool isEditing() const { return editing_; }
    Range selectedRange() const { return edit_.selection; }
    // Clamped to the text.
    void setSelectedRange(Range range);

    // Typing, as the keyboard does it: the change is asked of the delegate and announced.
    void insertText(const std::string& text);
    void deleteBackward();

    Rect borderRectForBounds(const Rect& bounds) const { return bounds; }
    Rect textRectForBounds(const Rect& bounds) const;
    Rect editingRectForBounds(const Rect& bounds) const { return textRectForBounds(bounds); }
    Rect placeholderRectForBounds(const Rect& bounds) const { return textRectForBounds(bounds); }
    Rect leftViewRectForBounds(const Rect& bounds) const;
    Rect rightViewRectForBounds(const Rect& bounds) const;
    Rect clearButtonRectForBounds(const Rect& bounds) const;
    bool isShowingClearButton() const;
    // Where the caret is drawn for a position (a UTF-16 offset, clamped to the text), in the field's bounds, with
    // the text scrolled as it is now shown.
    Rect caretRectForPosition(std::size_t position) const;
    // How far the text is scrolled to the left inside its rectangle (0 while it fits or out of editing).
    double horizontalScrollOffset() const { return scrollX_; }
    static constexpr double kCaretWidth = 2;

    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void pressesBegan(const std::vector<Press>& presses, Event* event) override;
    void pressesEnded(const std::vector<Press>& presses, Event* event) override;
    void endTrackingWithTouch(Touch* touch, Event* event) override;

    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override { return sizeThatFits({}); }
    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;
    std::vector<DrawnText> drawnTexts() const override;
    void tintColorDidChange() override { setNeedsDisplay(); }

private:
    // Whether a view mode shows now (editing or not).
    bool modeShows(TextFieldViewMode mode) const;
    bool showsView(const ViewRef& view, TextFieldViewMode mode) const;
    AttributedString shownText() const;
    // The x offset of the line within the text rectangle for the alignment.
    double alignmentOffset(double lineWidth, double rectWidth) const;
    // Where the line of text starts, in bounds coordinates, for the text rectangle and the line's size.
    Point lineOrigin(const Rect& textRect, Size lineSize) const;
    // The x of a caret position within a laid-out line.
    double caretOffsetInLine(const TextLayout& layout, std::size_t position) const;
    // Scrolls the text sideways, as little as possible, so that the caret is inside the text rectangle.
    void scrollCaretToVisible();
    void replace(Range range, const std::string& replacement);
    void endEditing();
    std::shared_ptr<TextFieldDelegate> lockedDelegate() const { return delegate_.lock(); }

    fnd::Observable<std::string> text_;
    TextEditState edit_;
    std::optional<std::string> placeholder_;
    std::optional<AttributedString> attributedPlaceholder_;
    FontRef font_;
    gfx::Color textColor_;
    TextAlignment alignment_ = TextAlignment::Natural;
    TextBorderStyle borderStyle_ = TextBorderStyle::None;
    ViewRef leftView_, rightView_;
    TextFieldViewMode leftViewMode_ = TextFieldViewMode::Never, rightViewMode_ = TextFieldViewMode::Never;
    TextFieldViewMode clearButtonMode_ = TextFieldViewMode::Never;
    double scrollX_ = 0;
    std::weak_ptr<TextFieldDelegate> delegate_;
    bool editing_ = false;
};

} // namespace ui
