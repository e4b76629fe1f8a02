#include "Foundation/Locale.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <unicode/calendar.h>
#include <unicode/coll.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace fnd {

namespace {

// ICU counts milliseconds since 1970.
UDate toUDate(Date date) {
    return date.unixTime() * 1000.0;
}

std::string localeFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) {
            continue;
        }
        std::string id(value);
        // "fr_FR.UTF-8@euro" names the locale fr_FR.
        id = id.substr(0, id.find_first_of(".@"));
        if (id.empty() || id == "C" || id == "POSIX") {
            break;
        }
        return id;
    }
    return "en_US_POSIX";
}

icu::TimeZone* makeTimeZone(const std::string& identifier) {
    if (identifier.empty()) {
        return icu::TimeZone::createDefault();
    }
    icu::TimeZone* zone = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(identifier));
    if (*zone == icu::TimeZone::getUnknown()) {
        delete zone;
        return icu::TimeZone::createTimeZone("UTC");
    }
    return zone;
}

// One string folded under the options: its code points, each with the byte range of the code point of the
// original that it came from.
struct Folded {
    std::vector<UChar32> chars;
    std::vector<std::size_t> start, end;
};

// The options that change how a code point folds.
constexpr std::uint32_t kFoldingOptions = CaseInsensitiveSearch | DiacriticInsensitiveSearch | WidthInsensitiveSearch;
// Foldings are at most three code points long (ligatures such as "ﬃ").
struct CachedFolding {
    std::array<UChar32, 4> chars{};
    std::uint8_t count = 0;
};
// Enough for every character of a few scripts; past it the cache starts again.
constexpr std::size_t kFoldingCacheLimit = 8192;

// The foldings of non-ASCII code points this thread has made, by options and code point.
std::unordered_map<std::uint32_t, CachedFolding>& foldingCache() {
    thread_local std::unordered_map<std::uint32_t, CachedFolding> cache;
    return cache;
}

// Folds a string one code point at a time under the options and hands each folded code point to `emit` with the
// byte range of the code point of the original it came from. Folding never looks at a code point's neighbours, so
// the folding of a concatenation is the concatenation of the foldings: searches can fold each side once.
template <typename Emit> void foldCodePoints(const std::string& s, std::uint32_t options, Emit&& emit) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = nullptr;
    const icu::Normalizer2* nfkc = nullptr;
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t begin = i;
        if (bytes[i] < 0x80) {
            // ASCII has no marks to remove, no decomposition and no wide forms; case folding only lowers A-Z.
            UChar32 c = bytes[i++];
            if ((options & CaseInsensitiveSearch) && c >= 'A' && c <= 'Z') {
                c += 'a' - 'A';
            }
            emit(c, static_cast<std::size_t>(begin), static_cast<std::size_t>(i));
            continue;
        }
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            c = 0xFFFD; // a byte that is no UTF-8 stands for itself as the replacement character
        }
        // The normaliser and case folding cost far more than a look-up, and texts use few distinct characters:
        // each thread keeps the foldings it has made.
        const std::uint32_t cacheKey =
            (static_cast<std::uint32_t>(options & kFoldingOptions) << 21) | static_cast<std::uint32_t>(c);
        auto& cache = foldingCache();
        if (const auto cached = cache.find(cacheKey); cached != cache.end()) {
            for (std::uint8_t k = 0; k < cached->second.count; ++k) {
                emit(cached->second.chars[k], static_cast<std::size_t>(begin), static_cast<std::size_t>(i));
            }
            continue;
        }
        icu::UnicodeString piece(c);
        if ((options & WidthInsensitiveSearch) && c >= 0xFF00 && c <= 0xFFEF && U_SUCCESS(status)) {
            if (!nfkc) {
                nfkc = icu::Normalizer2::getNFKCInstance(status);
            }
            if (U_SUCCESS(status)) {
                piece = nfkc->normalize(piece, status);
            }
        }
        if ((options & DiacriticInsensitiveSearch) && U_SUCCESS(status)) {
            if (!nfd) {
                nfd = icu::Normalizer2::getNFDInstance(status);
            }
            if (U_SUCCESS(status)) {
                icu::UnicodeString decomposed = nfd->normalize(piece, status);
                piece.remove();
                for (int32_t k = 0; k < decomposed.length();) {
                    const UChar32 d = decomposed.char32At(k);
                    if (u_charType(d) != U_NON_SPACING_MARK) {
                        piece.append(d);
                    }
                    k += U16_LENGTH(d);
                }
            }
        }
        if (options & CaseInsensitiveSearch) {
            piece.foldCase();
        }
        CachedFolding folding;
        bool fits = U_SUCCESS(status);
        for (int32_t k = 0; k < piece.length();) {
            const UChar32 d = piece.char32At(k);
            emit(d, static_cast<std::size_t>(begin), static_cast<std::size_t>(i));
            if (folding.count < folding.chars.size()) {
                folding.chars[folding.count++] = d;
            } else {
                fits = false;
            }
            k += U16_LENGTH(d);
        }
        if (fits) {
            if (cache.size() >= kFoldingCacheLimit) {
                cache.clear();
            }
            cache.emplace(cacheKey, folding);
        }
    }
}

Folded fold(const std::string& s, std::uint32_t options) {
    Folded out;
    out.chars.reserve(s.size());
    out.start.reserve(s.size());
    out.end.reserve(s.size());
    foldCodePoints(s, options, [&out](UChar32 c, std::size_t begin, std::size_t end) {
        out.chars.push_back(c);
        out.start.push_back(begin);
        out.end.push_back(end);
    });
    return out;
}

bool isDigit(UChar32 c) {
    return c >= '0' && c <= '9';
}

int compareFolded(const std::vector<UChar32>& a, const std::vector<UChar32>& b, bool numeric) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (numeric && isDigit(a[i]) && isDigit(b[j])) {
            // Digit runs compare by value: skip leading zeros, then the longer run is larger, else digit by digit.
            std::size_t ai = i, bj = j;
            while (ai < a.size() && a[ai] == '0') {
                ++ai;
            }
            while (bj < b.size() && b[bj] == '0') {
                ++bj;
            }
            std::size_t ae = ai, be = bj;
            while (ae < a.size() && isDigit(a[ae])) {
                ++ae;
            }
            while (be < b.size() && isDigit(b[be])) {
                ++be;
            }
            if (ae - ai != be - bj) {
                return ae - ai < be - bj ? -1 : 1;
            }
            for (; ai < ae; ++ai, ++bj) {
                if (a[ai] != b[bj]) {
                    return a[ai] < b[bj] ? -1 : 1;
                }
            }
            i = ae;
            j = be;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j] ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < a.size()) {
        return 1;
    }
    return j < b.size() ? -1 : 0;
}

} // namespace

const Locale& Locale::current() {
    static const Locale locale(localeFromEnvironment());
    return locale;
}

std::string localTimeZoneIdentifier() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    zone->getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

struct Calendar::Impl {
    std::unique_ptr<icu::Calendar> calendar;
};

std::unique_ptr<Calendar> Calendar::current() {
    return std::make_unique<Calendar>(Locale::current(), localTimeZoneIdentifier());
}

Calendar::Calendar(const Locale& locale, const std::string& timeZoneIdentifier)
    : impl_(std::make_unique<Impl>()), timeZone_(timeZoneIdentifier) {
    UErrorCode status = U_ZERO_ERROR;
    impl_->calendar = std::make_unique<icu::GregorianCalendar>(makeTimeZone(timeZoneIdentifier),
                                                               icu::Locale(locale.identifier().c_str()), status);
}

Calendar::~Calendar() = default;

YearMonth Calendar::yearMonth(Date date) const {
    UErrorCode status = U_ZERO_ERROR;
    impl_->calendar->setTime(toUDate(date), status);
    YearMonth ym;
    ym.year = impl_->calendar->get(UCAL_EXTENDED_YEAR, status);
    ym.month = impl_->calendar->get(UCAL_MONTH, status) + 1;
    return ym;
}

Date Calendar::dateFromComponents(int year, int month, int day, int hour, int minute, int second) const {
    UErrorCode status = U_ZERO_ERROR;
    impl_->calendar->clear();
    impl_->calendar->set(year, month - 1, day, hour, minute, second);
    const UDate ms = impl_->calendar->getTime(status);
    return Date::fromUnixTime(ms / 1000.0);
}

struct DateFormatter::Impl {
    std::unique_ptr<icu::SimpleDateFormat> format;
};

DateFormatter::DateFormatter(const std::string& pattern, const Locale& locale, const std::string& timeZoneIdentifier)
    : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    impl_->format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern),
                                                            icu::Locale(locale.identifier().c_str()), status);
    impl_->format->adoptTimeZone(makeTimeZone(timeZoneIdentifier));
}

DateFormatter::~DateFormatter() = default;

std::string DateFormatter::stringFromDate(Date date) const {
    icu::UnicodeString text;
    impl_->format->format(toUDate(date), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

int compareStrings(const std::string& a, const std::string& b, std::uint32_t options) {
    const Folded fa = fold(a, options), fb = fold(b, options);
    const int result = compareFolded(fa.chars, fb.chars, options & NumericSearch);
    if (result != 0 || !(options & ForcedOrderingSearch) || a == b) {
        return result;
    }
    return a < b ? -1 : 1;
}

std::optional<StringRange> rangeOfString(const std::string& haystack, const std::string& needle,
                                         std::uint32_t options) {
    const Folded h = fold(haystack, options), n = fold(needle, options);
    if (n.chars.empty() || n.chars.size() > h.chars.size()) {
        return std::nullopt;
    }
    const std::size_t last = h.chars.size() - n.chars.size();
    const bool backwards = options & BackwardsSearch;
    const bool anchored = options & AnchoredSearch;
    auto matchesAt = [&](std::size_t at) {
        for (std::size_t k = 0; k < n.chars.size(); ++k) {
            if (h.chars[at + k] != n.chars[k]) {
                return false;
            }
        }
        return true;
    };
    auto rangeAt = [&](std::size_t at) {
        const std::size_t begin = h.start[at];
        return StringRange{begin, h.end[at + n.chars.size() - 1] - begin};
    };
    if (anchored) {
        const std::size_t at = backwards ? last : 0;
        return matchesAt(at) ? std::optional(rangeAt(at)) : std::nullopt;
    }
    for (std::size_t step = 0; step <= last; ++step) {
        const std::size_t at = backwards ? last - step : step;
        if (matchesAt(at)) {
            return rangeAt(at);
        }
    }
    return std::nullopt;
}

std::string foldedString(const std::string& string, std::uint32_t options) {
    std::string out;
    out.reserve(string.size());
    foldCodePoints(string, options, [&out](UChar32 c, std::size_t, std::size_t) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            return;
        }
        // Folded code points are never surrogates, so the unchecked encoder is enough.
        uint8_t bytes[U8_MAX_LENGTH];
        int32_t length = 0;
        U8_APPEND_UNSAFE(bytes, length, c);
        out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    });
    return out;
}

std::string uppercaseString(const std::string& string) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(string);
    text.toUpper(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string uppercaseString(const std::string& string, const Locale& locale) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(string);
    text.toUpper(icu::Locale(locale.identifier().c_str()));
    std::string out;
    text.toUTF8String(out);
    return out;
}

int localizedCaseInsensitiveCompare(const std::string& a, const std::string& b, const Locale& locale) {
    // One collator per locale and thread: collators are not safe to share while comparing.
    thread_local std::string collatorLocale;
    thread_local std::unique_ptr<icu::Collator> collator;
    if (!collator || collatorLocale != locale.identifier()) {
        UErrorCode status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale(locale.identifier().c_str()), status));
        if (U_FAILURE(status) || !collator) {
            collator.reset();
            return compareStrings(a, b, CaseInsensitiveSearch);
        }
        collator->setStrength(icu::Collator::SECONDARY);
        collatorLocale = locale.identifier();
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = collator->compareUTF8(a, b, status);
    if (r == UCOL_EQUAL) {
        // The collator ignores control characters: strings that differ only in them still get an order.
        return compareStrings(a, b, CaseInsensitiveSearch);
    }
    return r == UCOL_LESS ? -1 : 1;
}

} // namespace fnd
