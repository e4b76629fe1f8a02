#include "Foundation/PropertyListText.h"

#include <cctype>

#include "Foundation/TextEncoding.h"

namespace fnd {

namespace {

// What sets the two readings of the text apart. Value text (launch arguments) keeps its older, smaller
// escape set and forgives an unclosed comment; strings tables take the fuller escape set and are strict.
struct Dialect {
    bool formFeedIsSpace;  // \f and \v separate tokens like blanks do
    bool openCommentFails; // "/*" without "*/" is an error rather than running to the end of the text
    bool plusInBareWords;
    bool singleQuotes; // strings may be quoted with ' as well as "
    bool fullEscapes;  // \a \b \f \v, \u, octal digits and surrogate pairs besides \n \t \r and \U
};

constexpr Dialect kValueText{false, false, true, true, false};
constexpr Dialect kStringsTable{true, true, false, false, true};

class Scanner {
public:
    Scanner(std::string_view text, const Dialect& dialect) : text_(text), dialect_(dialect) {}

    std::optional<Value> readValue() {
        auto value = object(0);
        skipSpace();
        if (!value || pos_ != text_.size()) {
            return std::nullopt;
        }
        return value;
    }

    std::optional<std::map<std::string, std::string>> readStringsTable() {
        std::map<std::string, std::string> table;
        for (;;) {
            if (!skipSpace()) {
                return std::nullopt;
            }
            if (pos_ == text_.size()) {
                return table;
            }
            auto key = string();
            if (!key || !skipSpace() || pos_ == text_.size()) {
                return std::nullopt;
            }
            std::string value;
            if (text_[pos_] == ';') { // "key"; stands for "key" = "key";
                value = *key;
            } else {
                if (text_[pos_] != '=') {
                    return std::nullopt;
                }
                ++pos_;
                if (!skipSpace()) {
                    return std::nullopt;
                }
                auto text = string();
                if (!text || !skipSpace() || pos_ == text_.size() || text_[pos_] != ';') {
                    return std::nullopt;
                }
                value = std::move(*text);
            }
            ++pos_; // ';'
            table[*key] = std::move(value);
        }
    }

private:
    static constexpr int kMaxNesting = 64;

    bool isSpace(char c) const {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
               (dialect_.formFeedIsSpace && (c == '\f' || c == '\v'));
    }

    bool isBareChar(char c) const {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' || c == '-' ||
               c == '/' || c == ':' || (dialect_.plusInBareWords && c == '+');
    }

    bool isQuote(char c) const { return c == '"' || (dialect_.singleQuotes && c == '\''); }

    // Skips white space and comments; false on an unclosed block comment where the dialect rejects one.
    bool skipSpace() {
        while (pos_ < text_.size()) {
            if (isSpace(text_[pos_])) {
                ++pos_;
            } else if (text_.substr(pos_, 2) == "//") {
                const std::size_t end = text_.find('\n', pos_);
                pos_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else if (text_.substr(pos_, 2) == "/*") {
                const std::size_t end = text_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) {
                    pos_ = text_.size();
                    return !dialect_.openCommentFails;
                }
                pos_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    bool consume(char c) {
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // A quoted string or a bare word at the current position.
    std::optional<std::string> string() {
        if (pos_ >= text_.size()) {
            return std::nullopt;
        }
        if (isQuote(text_[pos_])) {
            return quoted();
        }
        auto word = bareWord();
        return word.empty() ? std::nullopt : std::optional<std::string>(word);
    }

    std::string_view bareWord() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && isBareChar(text_[pos_])) {
            ++pos_;
        }
        return text_.substr(start, pos_ - start);
    }

    std::optional<Value> object(int level) {
        skipSpace();
        if (pos_ >= text_.size() || level > kMaxNesting) {
            return std::nullopt;
        }
        const char c = text_[pos_];
        if (isQuote(c)) {
            auto s = quoted();
            return s ? std::optional<Value>(Value(std::move(*s))) : std::nullopt;
        }
        if (c == '(') {
            return array(level);
        }
        if (c == '{') {
            return dictionary(level);
        }
        if (c == '<') {
            return data();
        }
        const std::string_view word = bareWord();
        if (word.empty()) {
            return std::nullopt;
        }
        if (word == "YES") {
            return Value(true);
        }
        if (word == "NO") {
            return Value(false);
        }
        return Value(std::string(word));
    }

    // Four hex digits after \U; -1 when they are missing.
    int hexUnit() {
        int unit = 0;
        for (int k = 0; k < 4; ++k) {
            const int digit = pos_ < text_.size() ? hexDigitValue(text_[pos_]) : -1;
            if (digit < 0) {
                return -1;
            }
            ++pos_;
            unit = unit * 16 + digit;
        }
        return unit;
    }

    // The code point of a \U (or, with the full escape set, \u) escape whose letter has been read, a surrogate
    // pair written as two escapes included; nullopt for missing digits or an unpaired surrogate.
    std::optional<std::uint32_t> unicodeEscape() {
        const int unit = hexUnit();
        if (unit < 0) {
            return std::nullopt;
        }
        std::uint32_t cp = static_cast<std::uint32_t>(unit);
        if (dialect_.fullEscapes && cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\U" && text_.substr(pos_, 2) != "\\u") {
                return std::nullopt;
            }
            pos_ += 2;
            const int low = hexUnit();
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            return 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            return std::nullopt;
        }
        return cp;
    }

    // The character that a one-letter escape stands for: \" \\ \' and any other character stand for themselves.
    char escapedCharacter(char e) const {
        switch (e) {
        case 'n':
            return '\n';
        case 't':
            return '\t';
        case 'r':
            return '\r';
        default:
            break;
        }
        if (dialect_.fullEscapes) {
            switch (e) {
            case 'a':
                return '\a';
            case 'b':
                return '\b';
            case 'f':
                return '\f';
            case 'v':
                return '\v';
            default:
                break;
            }
        }
        return e;
    }

    // Appends what the escape whose letter e has just been read stands for; false on a bad escape.
    bool escape(char e, std::string& out) {
        if (e == 'U' || (dialect_.fullEscapes && e == 'u')) {
            auto cp = unicodeEscape();
            if (!cp) {
                return false;
            }
            appendUTF8(out, *cp);
        } else if (dialect_.fullEscapes && e >= '0' && e <= '7') { // up to three octal digits
            int v = e - '0';
            for (int k = 0; k < 2 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '7'; ++k) {
                v = v * 8 + (text_[pos_++] - '0');
            }
            appendUTF8(out, static_cast<std::uint32_t>(v));
        } else {
            out.push_back(escapedCharacter(e));
        }
        return true;
    }

    std::optional<std::string> quoted() {
        const char quote = text_[pos_++];
        std::string out;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == quote) {
                return out;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= text_.size() || !escape(text_[pos_++], out)) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<Value> array(int level) {
        ++pos_;
        Array items;
        if (consume(')')) {
            return Value(std::move(items));
        }
        for (;;) {
            auto item = object(level + 1);
            if (!item) {
                return std::nullopt;
            }
            items.push_back(std::move(*item));
            if (consume(')')) {
                return Value(std::move(items));
            }
            if (!consume(',')) {
                return std::nullopt;
            }
            if (consume(')')) { // trailing comma
                return Value(std::move(items));
            }
        }
    }

    std::optional<Value> dictionary(int level) {
        ++pos_;
        Dictionary items;
        for (;;) {
            if (consume('}')) {
                return Value(std::move(items));
            }
            auto key = object(level + 1);
            if (!key || !key->isString() || !consume('=')) {
                return std::nullopt;
            }
            auto item = object(level + 1);
            if (!item || !consume(';')) {
                return std::nullopt;
            }
            items[key->stringValue()] = std::move(*item);
        }
    }

    std::optional<Value> data() {
        ++pos_;
        Data bytes;
        int high = -1;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '>') {
                return high < 0 ? std::optional<Value>(Value(std::move(bytes))) : std::nullopt;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                continue;
            }
            const int digit = hexDigitValue(c);
            if (digit < 0) {
                return std::nullopt;
            }
            if (high < 0) {
                high = digit;
            } else {
                bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
                high = -1;
            }
        }
        return std::nullopt;
    }

    std::string_view text_;
    const Dialect& dialect_;
    std::size_t pos_ = 0;
};

} // namespace

std::optional<Value> propertyListFromText(std::string_view text) {
    return Scanner(text, kValueText).readValue();
}

std::optional<std::map<std::string, std::string>> stringsTableFromText(std::string_view text) {
    return Scanner(text, kStringsTable).readStringsTable();
}

} // namespace fnd
