/*
 * Asks ICU's pattern generator for a locale's date pattern, working in UTF-16 inside and UTF-8 at
 * the interface.
 */
#include "Foundation/DateFormatTemplates.h"

#include <memory>

#include <unicode/dtptngen.h>
#include <unicode/unistr.h>

namespace fnd {

std::string dateFormatFromTemplate(const std::string& dateTemplate, const Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icu::Locale(locale.identifier().c_str()), status));
    // Status must be tested before the generator is used; either failure hands the template back
    // unchanged.
    if (U_FAILURE(status) || !generator) {
        return dateTemplate;
    }
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(dateTemplate), status);
    if (U_FAILURE(status)) {
        return dateTemplate;
    }
    std::string out;
    pattern.toUTF8String(out);
    return out;
}

} // namespace fnd
