#include "ValueTransformers.h"

#include <cctype>
#include <locale.h>
#include <wctype.h>

#include "UnicodeText.h"

namespace {

// Unicode case mapping comes from the C library's UTF-8 locale, independent of the process locale.
locale_t caseLocale() {
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

char32_t mapCase(char32_t c, bool upper) {
    if (locale_t locale = caseLocale()) {
        const wint_t mapped =
            upper ? ::towupper_l(static_cast<wint_t>(c), locale) : ::towlower_l(static_cast<wint_t>(c), locale);
        return static_cast<char32_t>(mapped);
    }
    if (c < 0x80) {
        return static_cast<char32_t>(upper ? std::toupper(static_cast<int>(c)) : std::tolower(static_cast<int>(c)));
    }
    return c;
}

} // namespace

fnd::Value EXURLFromPathStringTransformer::transformedValue(const fnd::Value& value) const {
    if (!value.isString()) {
        return {};
    }
    return fnd::fileURLString(value.stringValue());
}

fnd::Value EXURLFromPathStringTransformer::reverseTransformedValue(const fnd::Value& value) const {
    if (!value.isString()) {
        return {};
    }
    auto path = fnd::pathFromFileURLString(value.stringValue());
    return path ? fnd::Value(path->string()) : fnd::Value();
}

fnd::Value EXIsZeroValueTransformer::transformedValue(const fnd::Value& value) const {
    if (value.isNull()) {
        return {};
    }
    return value.doubleValue() == 0.0;
}

fnd::Value EXCapitalizedStringTransformer::transformedValue(const fnd::Value& value) const {
    if (value.isString()) {
        return transformString(value.stringValue());
    }
    if (const fnd::Array* array = value.getArray()) {
        fnd::Array transformed;
        transformed.reserve(array->size());
        for (const fnd::Value& element : *array) {
            transformed.push_back(element.isString() ? fnd::Value(transformString(element.stringValue())) : element);
        }
        return transformed;
    }
    return value;
}

std::string EXCapitalizedStringTransformer::transformString(const std::string& string) const {
    auto codePoints = ex_unicode::decode(string);
    if (!codePoints) {
        return string;
    }
    bool wordStart = true;
    for (char32_t& c : *codePoints) {
        if (ex_unicode::isWhiteSpaceOrNewline(c)) {
            wordStart = true;
            continue;
        }
        c = mapCase(c, wordStart);
        wordStart = false;
    }
    return ex_unicode::encode(*codePoints);
}
