// VDNoteFiles: the two date conversions by milliseconds since 1 January 1970 00:00 UTC that note metadata uses
// (unlike note times, which count from 2001). Pure functions; any thread.
#pragma once

#include <cstdint>

#include "Foundation/Date.h"

// The date value ÷ 1000 seconds after 1970-01-01 00:00 UTC.
fnd::Date vd_dateWithMillisecondsSinceReferenceDate(std::int64_t milliseconds);
// The date's milliseconds since 1970-01-01 00:00 UTC, truncated toward zero.
std::int64_t vd_millisecondsSinceReferenceDate(fnd::Date date);
