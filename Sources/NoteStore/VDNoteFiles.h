// VDNoteFiles: the two date conversions by milliseconds since 1 January 1970 00:00 UTC that note metadata uses
// (unlike note times, which count from 2001), and the wording of file errors that tells the user what to mend.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "Foundation/Date.h"
#include "Foundation/Error.h"

// The date value ÷ 1000 seconds after 1970-01-01 00:00 UTC.
fnd::Date vd_dateWithMillisecondsSinceReferenceDate(std::int64_t milliseconds);
// The date's milliseconds since 1970-01-01 00:00 UTC, truncated toward zero.
std::int64_t vd_millisecondsSinceReferenceDate(fnd::Date date);

// A failed write of a file in one of a store's folders ("Transient", "Notes"), told so that the user knows what to
// mend: the system's message comes first, unchanged, then the folder and what it must be ("…/Transient must be a
// folder, but a file has that name: move the file away"). Domain, code and user info stay as they were.
fnd::Error vd_errorNamingFolderToFix(fnd::Error error, const std::filesystem::path& folder);
