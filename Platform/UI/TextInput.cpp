/*
 * Turns key presses into editing commands and works out what they do to a UTF-8 string whose
 * positions are counted in UTF-16 units. Pasteboard commands are first reduced to an insertion or
 * to nothing. What remains goes to changeForCommand, which only describes an edit, and then to
 * move, which alters the selection. The text itself changes in apply alone, so the owner can
 * refuse a change in between.
 */
#include "UI/TextInput.h"

#include <algorithm>
#include <cctype>

#include "UI/PangoSupport.h"
#include "UI/Pasteboard.h"

namespace ui {

// The order of the checks decides: control shortcuts, then typed characters, then key names. Names
// are therefore consulted only when the press types nothing or control is held: control with
// Backspace still deletes backward, while control with Z ends as None.
TextCommand textCommandForPress(const Press& press) {
    TextCommand c;
    c.extend = press.shift;
    if (press.control && press.key.size() == 1) {
        // The window host names letter keys in capitals, typed text in the case it has: either is the command.
        static const std::pair<char, TextCommand::Kind> shortcuts[] = {
            {'a', TextCommand::Kind::SelectAll},
            {'c', TextCommand::Kind::Copy},
            {'x', TextCommand::Kind::Cut},
            {'v', TextCommand::Kind::Paste},
        };
        // tolower is undefined for negative values other than EOF, so the byte passes through
        // unsigned char first.
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(press.key[0])));
        for (const auto& [key, kind] : shortcuts) {
            if (letter == key) {
                c.kind = kind;
                // Shift was copied into extend above; clearing it makes control-shift-A the same
                // command as control-A.
                c.extend = false;
                return c;
            }
        }
    }
    // A control-key combination is a command, never typing: it types nothing unless it names a key below.
    if (!press.characters.empty() && !press.control) {
        if (press.characters == "\n" || press.characters == "\r") {
            c.kind = TextCommand::Kind::Return;
        } else if (press.characters == "\b") {
            c.kind = TextCommand::Kind::DeleteBackward;
        } else {
            c.kind = TextCommand::Kind::Insert;
            c.text = press.characters;
        }
        return c;
    }
    static const std::pair<const char*, TextCommand::Kind> names[] = {
        {"Backspace", TextCommand::Kind::DeleteBackward},
        {"Delete", TextCommand::Kind::DeleteForward},
        {"Left", TextCommand::Kind::Left},
        {"Right", TextCommand::Kind::Right},
        {"Home", TextCommand::Kind::Home},
        {"End", TextCommand::Kind::End},
        {"Return", TextCommand::Kind::Return},
        {"Enter", TextCommand::Kind::Return},
    };
    for (const auto& [name, kind] : names) {
        if (press.key == name) {
            c.kind = kind;
        }
    }
    return c;
}

// `unhandled` must not be null: it is written to as soon as one press yields None. It is appended
// to and not cleared first.
std::vector<TextCommand> textCommandsForPresses(const std::vector<Press>& presses, std::vector<Press>* unhandled) {
    std::vector<TextCommand> commands;
    for (const auto& press : presses) {
        TextCommand command = textCommandForPress(press);
        if (command.kind == TextCommand::Kind::None) {
            unhandled->push_back(press);
        } else {
            commands.push_back(std::move(command));
        }
    }
    return commands;
}

TextCommand performPasteboardCommand(const TextCommand& command, const TextEditState& state, bool secure) {
    switch (command.kind) {
    case TextCommand::Kind::Copy:
    case TextCommand::Kind::Cut: {
        const Range selection = text::clamped(state.text, state.selection);
        // A cut in a secure text ends as None too, so nothing is deleted that was not copied.
        if (selection.length == 0 || secure) {
            return {};
        }
        // The copy is made before the owner is asked about the deletion, so a cut that is then
        // refused still acts as a copy.
        Pasteboard::generalPasteboard().setString(text::substring(state.text, selection));
        // The cut text goes as typing over a selection would take it away.
        return command.kind == TextCommand::Kind::Cut ? TextCommand{TextCommand::Kind::Insert, "", false}
                                                      : TextCommand{};
    }
    case TextCommand::Kind::Paste: {
        auto pasted = Pasteboard::generalPasteboard().string();
        // An empty string on the pasteboard differs from none: it goes on as an insertion of
        // nothing, which still removes the selection.
        if (!pasted) {
            return {};
        }
        return {TextCommand::Kind::Insert, std::move(*pasted), false};
    }
    default:
        return command;
    }
}

namespace text {

std::size_t length(const std::string& s) {
    return detail::utf16Length(s);
}

// Cuts the start first and then the length to what remains, so location + length is not formed and
// cannot overflow. In a text of 5 units {3, 10} becomes {3, 2} and {9, 1} becomes {5, 0}.
Range clamped(const std::string& s, Range range) {
    const std::size_t n = length(s);
    const std::size_t location = std::min(range.location, n);
    return {location, std::min(range.length, n - location)};
}

std::string substring(const std::string& s, Range range) {
    range = clamped(s, range);
    const std::size_t from = detail::byteOffsetForUTF16(s, range.location);
    const std::size_t to = detail::byteOffsetForUTF16(s, range.end());
    return s.substr(from, to - from);
}

// The range counts units but the cuts are made at bytes: in "aéb" the range {1, 1} covers bytes 1
// to 3, so replacing it with "o" gives "aob".
std::string replacing(const std::string& s, Range range, const std::string& replacement) {
    range = clamped(s, range);
    const std::size_t from = detail::byteOffsetForUTF16(s, range.location);
    const std::size_t to = detail::byteOffsetForUTF16(s, range.end());
    return s.substr(0, from) + replacement + s.substr(to);
}

std::size_t previousBoundary(const std::string& s, std::size_t offset) {
    if (offset == 0) {
        return 0;
    }
    // The byte offset of the character that ends at `offset` gives its start in units.
    std::size_t byte = detail::byteOffsetForUTF16(s, offset);
    // Continuation bytes have the form 10xxxxxx, so the walk stops at a lead byte. In "a😀" offset
    // 3 is byte 5, the walk ends at byte 1 and the result is 1. A combining accent is a character
    // of its own here.
    do {
        --byte;
    } while (byte > 0 && (static_cast<unsigned char>(s[byte]) & 0xC0) == 0x80);
    return detail::utf16OffsetForByte(s, byte);
}

std::size_t nextBoundary(const std::string& s, std::size_t offset) {
    const std::size_t n = length(s);
    if (offset >= n) {
        return n;
    }
    const std::size_t byte = detail::byteOffsetForUTF16(s, offset);
    const unsigned char c = static_cast<unsigned char>(s[byte]);
    // A lead byte of 0xF0 or more starts a four-byte sequence, which takes two UTF-16 units;
    // shorter ones take one.
    return std::min(n, offset + (c >= 0xF0 ? 2 : 1));
}

} // namespace text

std::optional<TextChange> TextEditState::changeForCommand(const TextCommand& command) const {
    const Range sel = text::clamped(text, selection);
    switch (command.kind) {
    case TextCommand::Kind::Insert:
        // A cut arrives here as well, as an empty replacement over the selection.
        return TextChange{sel, command.text};
    case TextCommand::Kind::DeleteBackward:
        if (sel.length > 0) {
            return TextChange{sel, ""};
        }
        if (sel.location == 0) {
            return std::nullopt;
        }
        {
            const std::size_t start = text::previousBoundary(text, sel.location);
            return TextChange{{start, sel.location - start}, ""};
        }
    case TextCommand::Kind::DeleteForward:
        if (sel.length > 0) {
            return TextChange{sel, ""};
        }
        {
            const std::size_t end = text::nextBoundary(text, sel.location);
            if (end == sel.location) {
                return std::nullopt;
            }
            return TextChange{{sel.location, end - sel.location}, ""};
        }
    // Return ends here, so an owner that wants a line break turns it into an Insert first, as
    // TextView::pressesBegan does.
    default:
        return std::nullopt;
    }
}

void TextEditState::apply(Range range, const std::string& replacement) {
    range = text::clamped(text, range);
    text = text::replacing(text, range, replacement);
    // Text before the range does not shift, so its start still holds: replacing {2, 3} with "hi"
    // leaves the caret at 4.
    selection = {range.location + text::length(replacement), 0};
}

// In a long enough plain text, shift-Right on {2, 3} keeps the anchor at 2 and moves the caret
// from 5 to 6, giving {2, 4}. Without shift the same key only collapses the selection to {5, 0}.
bool TextEditState::move(const TextCommand& command) {
    const std::size_t n = text::length(text);
    Range sel = text::clamped(text, selection);
    // The caret end of an extended selection is its end; moves without shift collapse it.
    std::size_t anchor = sel.location, caret = sel.end();
    switch (command.kind) {
    case TextCommand::Kind::Left:
        caret = !command.extend && sel.length ? sel.location : text::previousBoundary(text, caret);
        break;
    case TextCommand::Kind::Right:
        caret = !command.extend && sel.length ? sel.end() : text::nextBoundary(text, caret);
        break;
    case TextCommand::Kind::Home:
        caret = 0;
        break;
    case TextCommand::Kind::End:
        caret = n;
        break;
    case TextCommand::Kind::SelectAll:
        selection = {0, n};
        return true;
    default:
        return false;
    }
    if (!command.extend) {
        anchor = caret;
    }
    selection = {std::min(anchor, caret), std::max(anchor, caret) - std::min(anchor, caret)};
    return true;
}

} // namespace ui
