// Date formats from templates: the locale's own pattern for a set of date fields ("dMMMMHmm": day, full month,
// 24-hour time), in the order and with the separators the locale writes them (ICU's pattern generator). Any thread.
#pragma once

#include <string>

#include "Foundation/Locale.h"

namespace fnd {

// The pattern for the fields of `dateTemplate` in the locale; the template itself when no pattern can be made.
std::string dateFormatFromTemplate(const std::string& dateTemplate, const Locale& locale);

} // namespace fnd
