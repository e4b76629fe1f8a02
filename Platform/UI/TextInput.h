// Text input shared by text fields and text views: the traits a keyboard would read (return key, keyboard type
// and appearance, capitalisation, correction, secure entry), how a key press becomes an editing command, and the
// editing arithmetic over UTF-8 text with UTF-16 ranges (clamping, replacing, moving over whole characters so
// that a caret never falls inside a surrogate pair). Values and free functions; main queue only like the
// views that use them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "UI/AttributedString.h"
#include "UI/Event.h"

namespace ui {

enum class ReturnKeyType { Default = 0, Go, Google, Join, Next, Route, Search, Send, Yahoo, Done, EmergencyCall };
enum class KeyboardType { Default = 0, ASCIICapable, NumbersAndPunctuation, URL, NumberPad, PhonePad, EmailAddress };
enum class KeyboardAppearance { Default = 0, Dark = 1, Light = 2 };
enum class TextAutocapitalizationType { None = 0, Words = 1, Sentences = 2, AllCharacters = 3 };
enum class TextAutocorrectionType { Default = 0, No = 1, Yes = 2 };
enum class TextSpellCheckingType { Default = 0, No = 1, Yes = 2 };

// The traits of a text input. They only describe the keyboard; here they are kept for those who read them, and
// enablesReturnKeyAutomatically makes Return do nothing while the text is empty.
class TextInputTraits {
public:
    ReturnKeyType returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(ReturnKeyType t) { returnKeyType_ = t; }
    KeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(KeyboardType t) { keyboardType_ = t; }
    KeyboardAppearance keyboardAppearance() const { return keyboardAppearance_; }
    void setKeyboardAppearance(KeyboardAppearance a) { keyboardAppearance_ = a; }
    TextAutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
    void setAutocapitalizationType(TextAutocapitalizationType t) { autocapitalization_ = t; }
    TextAutocorrectionType autocorrectionType() const { return autocorrection_; }
    void setAutocorrectionType(TextAutocorrectionType t) { autocorrection_ = t; }
    TextSpellCheckingType spellCheckingType() const { return spellChecking_; }
    void setSpellCheckingType(TextSpellCheckingType t) { spellChecking_ = t; }
    bool enablesReturnKeyAutomatically() const { return enablesReturnKeyAutomatically_; }
    void setEnablesReturnKeyAutomatically(bool e) { enablesReturnKeyAutomatically_ = e; }
    bool isSecureTextEntry() const { return secureTextEntry_; }
    void setSecureTextEntry(bool s) { secureTextEntry_ = s; }

private:
    ReturnKeyType returnKeyType_ = ReturnKeyType::Default;
    KeyboardType keyboardType_ = KeyboardType::Default;
    KeyboardAppearance keyboardAppearance_ = KeyboardAppearance::Default;
    TextAutocapitalizationType autocapitalization_ = TextAutocapitalizationType::Sentences;
    TextAutocorrectionType autocorrection_ = TextAutocorrectionType::Default;
    TextSpellCheckingType spellChecking_ = TextSpellCheckingType::Default;
    bool enablesReturnKeyAutomatically_ = false, secureTextEntry_ = false;
};

// What a key press asks of a text input.
struct TextCommand {
    enum class Kind {
        None,
        Insert,
        DeleteBackward,
        DeleteForward,
        Left,
        Right,
        Home,
        End,
        SelectAll,
        Return,
        Copy,
        Cut,
        Paste
    };
    Kind kind = Kind::None;
    std::string text;    // for Insert
    bool extend = false; // moves that extend the selection (shift held)
};
// Typed characters insert (a line break counts as Return); named keys (as the window host names them:
// "Backspace", "Delete", "Left", "Right", "Home", "End", "Return") edit and move; control-A selects all,
// control-C, -X and -V copy, cut and paste, and other control-key combinations type nothing.
TextCommand textCommandForPress(const Press& press);

namespace text {
std::size_t length(const std::string& s);
// The range cut to the text's length.
Range clamped(const std::string& s, Range range);
std::string substring(const std::string& s, Range range);
std::string replacing(const std::string& s, Range range, const std::string& replacement);
// The unit offset one whole character before / after `offset` (a surrogate pair is one character).
std::size_t previousBoundary(const std::string& s, std::size_t offset);
std::size_t nextBoundary(const std::string& s, std::size_t offset);
} // namespace text

// A change of a text: the range replaced and what replaces it.
struct TextChange {
    Range range;
    std::string replacement;
};

// A text and its selection (a caret when empty), edited by commands. The owner asks its delegate before a change
// through `shouldChange` and applies it with `apply`.
struct TextEditState {
    std::string text;
    Range selection;

    // The change a command would make (none for moves, Return and None, and for a deletion with nothing to delete).
    std::optional<TextChange> changeForCommand(const TextCommand& command) const;
    // Applies a replacement and puts the caret after the inserted text.
    void apply(Range range, const std::string& replacement);
    // Moves or extends the selection for Left, Right, Home, End and SelectAll; false for other commands.
    bool move(const TextCommand& command);
};

// The editing commands the presses ask for, in order. Presses that mean nothing to the text (Escape, the undo
// shortcuts) are added to `unhandled`, to go on along the responder chain, where the screen's own commands answer
// them.
std::vector<TextCommand> textCommandsForPresses(const std::vector<Press>& presses, std::vector<Press>* unhandled);

// Carries out the pasteboard's part of a command and returns what is left for the text itself: copy and cut put
// the selected text on the general pasteboard (never the text of a secure entry, which stays where it is), a cut
// then becomes the deletion of the selection and a paste the insertion of the pasteboard's text. Nothing (None)
// is left when there was nothing to copy, cut or paste; other commands come back unchanged.
TextCommand performPasteboardCommand(const TextCommand& command, const TextEditState& state, bool secure);

} // namespace ui
