/*
 * Turns font requests into a family, size, weight and slant, and those into Pango descriptions and
 * metrics. Before the shared Pango context is made, a configuration file in a private folder
 * points fontconfig at the DejaVu fonts; that order matters, since the font map works from the
 * configuration it finds. The text helpers convert between UTF-8 byte offsets and UTF-16 units.
 * The content size category is one value for the whole process, read when a font for a text style
 * is made and announced by a notification when it changes.
 */
#include "UI/Font.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "Foundation/Error.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "UI/PangoSupport.h"
#include "UI/WebView.h"

namespace ui {

namespace {

// These are family names and also the stems of face names: fontWithName and fontName strip the
// spaces, so "DejaVu Sans Mono" becomes "DejaVuSansMono".
constexpr const char* kSans = "DejaVu Sans";
constexpr const char* kMono = "DejaVu Sans Mono";
constexpr const char* kSerif = "DejaVu Serif";

std::string fontFolder() {
    for (const char* dir : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/dejavu"}) {
        if (std::filesystem::exists(std::filesystem::path(dir) / "DejaVuSans.ttf")) {
            return dir;
        }
    }
    // With the font file in neither place the first path is returned all the same, so a result
    // does not prove that the fonts are there.
    return "/usr/share/fonts/truetype/dejavu";
}

// DejaVu has regular, bold and (for the sans family) extra light faces; weights in between snap to the nearest.
PangoWeight pangoWeight(const std::string& family, double weight) {
    // Everything from Semibold up is drawn with the one bold face, so a Semibold headline looks
    // the same as Bold text of its size.
    if (weight >= FontWeight::Semibold) {
        return PANGO_WEIGHT_BOLD;
    }
    if (family == kSans && weight <= FontWeight::Thin) {
        return PANGO_WEIGHT_ULTRALIGHT;
    }
    return PANGO_WEIGHT_NORMAL;
}

// Opens (creating it when missing, mode 0700) the folder `name` in the folder `parent`, refusing a symbolic link
// and anything that is not a directory owned by this user; a directory of ours that others may enter is closed
// to them. The descriptor, or -1.
int openPrivateFolder(int parent, const char* name) {
    // An entry that exists already is no failure here; what it is gets checked on the opened
    // descriptor.
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        return -1;
    }
    // O_NOFOLLOW makes the open fail on a symbolic link and O_DIRECTORY on anything but a folder.
    // The checks that follow use the descriptor, so they concern the very folder that is returned,
    // whatever happens to its name meanwhile.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    // The order counts: fstat fills `info` before its fields are read, and the mode is changed
    // only once the owner is known to be this user. The mask 077 picks the bits of group and
    // others: mode 0755 leaves 055 and is changed to 0700, while 0700 leaves 0 and is kept.
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes "fonts.conf" into the open folder `folder` (at `folderPath`): fontconfig reads the DejaVu folder alone
// and keeps its cache in the folder's "cache". The file is written under a name of this process and renamed, so
// that a process starting beside this one never reads half a file. True on success.
bool writeFontConfigurationInto(int folder, const std::filesystem::path& folderPath, const std::string& fontDir) {
    // The cache folder is only created and checked here; fontconfig later reaches it by its path,
    // so the descriptor is not kept.
    const int cache = openPrivateFolder(folder, "cache");
    if (cache < 0) {
        return false;
    }
    ::close(cache);
    // Both paths are escaped because a character such as an ampersand in a folder name would break
    // the XML.
    const std::string text =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n  <dir>" +
        htmlEscaped(fontDir) + "</dir>\n  <cachedir>" + htmlEscaped((folderPath / "cache").string()) +
        "</cachedir>\n  <config></config>\n</fontconfig>\n";
    const std::string temporary = "fonts.conf." + std::to_string(::getpid());
    ::unlinkat(folder, temporary.c_str(), 0); // left by an earlier process with the same number
    // O_EXCL insists on a new file, so if something still has this name the open fails rather than
    // writing into it.
    const int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    std::size_t written = 0;
    while (written < text.size()) {
        // A write may take fewer bytes than it was given, so the loop goes on from what has been
        // written. An interrupted call is repeated; any other failure leaves `written` short,
        // which `complete` shows below.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    const bool complete = written == text.size();
    const bool closed = ::close(fd) == 0;
    // Only a fully written and closed file is renamed, which replaces an existing "fonts.conf" in
    // one step. On failure the temporary file is removed and an earlier configuration stays as it
    // was.
    if (!complete || !closed || ::renameat(folder, temporary.c_str(), folder, "fonts.conf") != 0) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    return true;
}

// A fresh private folder of the temporary folder for the configuration, when the caches folder cannot be used.
std::optional<std::filesystem::path> writeFontConfigurationInTemporaryFolder(const std::string& fontDir) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "vindel-fonts-XXXXXX").string();
    // mkdtemp fills in the X characters in place and creates the folder for this user alone, so
    // from here on `pattern` is the real path.
    if (ec || !::mkdtemp(pattern.data())) {
        return std::nullopt;
    }
    const int folder = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        return std::nullopt;
    }
    const bool written = writeFontConfigurationInto(folder, pattern, fontDir);
    ::close(folder);
    return written ? std::optional(std::filesystem::path(pattern) / "fonts.conf") : std::nullopt;
}

} // namespace

// Returns the path of "Fonts/fonts.conf" below `caches`, or nothing on failure. The caches folder
// must exist, as it is opened and not created; it may be a symbolic link itself, while "Fonts"
// inside it may not.
std::optional<std::filesystem::path> writeFontConfiguration(const std::filesystem::path& caches,
                                                            const std::string& fontDir) {
    const int parent = ::open(caches.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        return std::nullopt;
    }
    const int folder = openPrivateFolder(parent, "Fonts");
    ::close(parent);
    if (folder < 0) {
        return std::nullopt;
    }
    const bool written = writeFontConfigurationInto(folder, caches / "Fonts", fontDir);
    ::close(folder);
    return written ? std::optional(caches / "Fonts" / "fonts.conf") : std::nullopt;
}

const std::string& ensureFontConfiguration() {
    // The static initialiser runs once, even when threads arrive together, so the file is written
    // and the environment set a single time. If both folders fail, FONTCONFIG_FILE is left
    // untouched. The font folder is returned in either case.
    static const std::string folder = [] {
        const std::string dir = fontFolder();
        auto conf = writeFontConfiguration(fnd::Sandbox::path(fnd::Sandbox::Folder::Caches), dir);
        if (!conf) {
            conf = writeFontConfigurationInTemporaryFolder(dir);
        }
        if (conf) {
            setenv("FONTCONFIG_FILE", conf->c_str(), 1);
        } else {
            std::fprintf(stderr, "ui: no private folder for the font configuration; text uses the system's fonts\n");
        }
        return dir;
    }();
    return folder;
}

namespace detail {

PangoContext* sharedPangoContext() {
    // Made on the first call and kept for the life of the process; callers borrow it and must not
    // release it.
    static PangoContext* context = [] {
        // This must come before the font map: fontconfig reads FONTCONFIG_FILE when it loads its
        // configuration, and a value set later would go unnoticed.
        ensureFontConfiguration();
        PangoFontMap* map = pango_cairo_font_map_new();
        // At 72 dots per inch one point is one unit of the drawing surface.
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72.0);
        PangoContext* ctx = pango_font_map_create_context(map);
        cairo_font_options_t* options = cairo_font_options_create();
        // With hinting off, and glyph positions not rounded below, advances keep their fractions,
        // so text widths grow evenly with the font size and do not jump by whole pixels.
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(ctx, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(ctx, FALSE);
        return ctx;
    }();
    return context;
}

// The caller owns the result and must free it with pango_font_description_free.
PangoFontDescription* newFontDescription(const Font& font) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, font.familyName().c_str());
    pango_font_description_set_weight(d, pangoWeight(font.familyName(), font.weight()));
    pango_font_description_set_style(d, font.isItalic() ? PANGO_STYLE_OBLIQUE : PANGO_STYLE_NORMAL);
    // An absolute size is given in Pango units and ignores the resolution: 17 points become 17 *
    // 1024 = 17408.
    pango_font_description_set_absolute_size(d, font.pointSize() * PANGO_SCALE);
    return d;
}

// Gives the number of bytes of the UTF-8 character that starts at `i`, or 0 when the bytes there
// form none. `i` must be below the string's size. For example E2 82 AC gives 3, while E0 80 80
// gives 0, because after E0 the second byte must be at least A0.
std::size_t wellFormedSequenceLength(const std::string& s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) {
        return 1;
    }
    // The second byte's range excludes overlong forms, surrogates and code points above U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only start overlong forms and F5 upwards only values that are too large, so
    // they end in the last branch together with stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is tested first, so a character cut off at the end of the string gives 0 before
    // any byte past the end is read.
    if (s.size() - i < length || byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

namespace {

// One step through a text: a well-formed character (two units beyond the basic plane), or one byte that belongs to
// none, which counts as the one unit of the replacement character it is shown as.
struct CharacterStep {
    std::size_t bytes, units;
};

CharacterStep stepAt(const std::string& s, std::size_t i) {
    const std::size_t length = wellFormedSequenceLength(s, i);
    // A step is at least one byte long, so the loops built on it also end on malformed text.
    return length == 0 ? CharacterStep{1, 1} : CharacterStep{length, length == 4 ? 2u : 1u};
}

} // namespace

std::size_t utf16Length(const std::string& s) {
    return utf16OffsetForByte(s, s.size());
}

// An offset between the two units of a pair moves on to the end of that character: in "a", a
// four-byte character and "b", offset 2 gives byte 5. An offset past the end gives the string's
// size.
std::size_t byteOffsetForUTF16(const std::string& s, std::size_t offset) {
    std::size_t units = 0, i = 0;
    while (i < s.size() && units < offset) {
        const auto step = stepAt(s, i);
        units += step.units;
        i += step.bytes;
    }
    return i;
}

std::size_t utf16OffsetForByte(const std::string& s, std::size_t byteOffset) {
    // A byte offset inside a character counts that character.
    std::size_t units = 0;
    // In that same text byte 3 lies inside the second character, which counts whole, so the result
    // is 1 + 2 = 3. Offsets past the end are cut to the size.
    for (std::size_t i = 0; i < std::min(byteOffset, s.size());) {
        const auto step = stepAt(s, i);
        units += step.units;
        i += step.bytes;
    }
    return units;
}

} // namespace detail

FontRef Font::systemFontOfSize(double size) {
    return systemFontOfSize(size, FontWeight::Regular);
}

FontRef Font::systemFontOfSize(double size, double weight) {
    return std::make_shared<Font>(kSans, size, weight, false);
}

FontRef Font::boldSystemFontOfSize(double size) {
    return systemFontOfSize(size, FontWeight::Bold);
}

FontRef Font::italicSystemFontOfSize(double size) {
    return std::make_shared<Font>(kSans, size, FontWeight::Regular, true);
}

FontRef Font::monospacedSystemFontOfSize(double size, double weight) {
    return std::make_shared<Font>(kMono, size, weight, false);
}

// Accepts a face name such as "DejaVuSans-Bold" or a plain family name with its spaces. Any other
// name gives null, which callers must expect.
FontRef Font::fontWithName(const std::string& requested, double size) {
    // Faces the program's screens name that this font set does not have stand for the nearest face it has.
    static const std::map<std::string, std::string> aliases = {{"CooperHewitt-Book", "DejaVuSans"}};
    const auto alias = aliases.find(requested);
    const std::string& name = alias == aliases.end() ? requested : alias->second;
    for (const char* family : {kSans, kMono, kSerif}) {
        std::string face = family;
        std::erase(face, ' ');
        for (auto [suffix, weight, italic] :
             {std::tuple{"", FontWeight::Regular, false}, std::tuple{"-Bold", FontWeight::Bold, false},
              std::tuple{"-Oblique", FontWeight::Regular, true}, std::tuple{"-Italic", FontWeight::Regular, true},
              std::tuple{"-BoldOblique", FontWeight::Bold, true}, std::tuple{"-BoldItalic", FontWeight::Bold, true},
              std::tuple{"-ExtraLight", FontWeight::UltraLight, false}}) {
            // Whole names are compared, so "DejaVuSansMono-Bold" is not mistaken for a sans face
            // although that family is tried first. A plain family name matches only at the empty
            // suffix and so gives the regular face.
            if (name == face + suffix || (*suffix == '\0' && name == family)) {
                return std::make_shared<Font>(family, size, weight, italic);
            }
        }
    }
    return nullptr;
}

namespace {

// The order carries meaning: contentSizeDelta counts steps from Large at index 3, and
// contentSizeIndex relies on there being seven entries.
const char* const kContentSizeCategories[] = {
    ContentSizeCategory::ExtraSmall,
    ContentSizeCategory::Small,
    ContentSizeCategory::Medium,
    ContentSizeCategory::Large,
    ContentSizeCategory::ExtraLarge,
    ContentSizeCategory::ExtraExtraLarge,
    ContentSizeCategory::ExtraExtraExtraLarge,
};

int contentSizeIndex(const std::string& category) {
    for (int i = 0; i < 7; ++i) {
        if (category == kContentSizeCategories[i]) {
            return i;
        }
    }
    return -1;
}

// The point difference of a category's text from the standard size: one point a step below Large, two above.
double contentSizeDelta(const std::string& category) {
    // Small has index 1, so -2 steps and -2 points; ExtraExtraLarge has index 5, so 2 steps and +4
    // points.
    const int steps = contentSizeIndex(category) - 3;
    return steps < 0 ? steps : 2.0 * steps;
}

std::string& contentSizeCategory() {
    static std::string category = ContentSizeCategory::Large;
    return category;
}

} // namespace

FontRef Font::preferredFontForTextStyle(const std::string& style) {
    struct Entry {
        const char* style;
        double size, weight;
    };
    static const Entry table[] = {
        {FontTextStyle::Title1, 28, FontWeight::Regular},      {FontTextStyle::Title2, 22, FontWeight::Regular},
        {FontTextStyle::Title3, 20, FontWeight::Regular},      {FontTextStyle::Headline, 17, FontWeight::Semibold},
        {FontTextStyle::Subheadline, 15, FontWeight::Regular}, {FontTextStyle::Body, 17, FontWeight::Regular},
        {FontTextStyle::Callout, 16, FontWeight::Regular},     {FontTextStyle::Footnote, 13, FontWeight::Regular},
        {FontTextStyle::Caption1, 12, FontWeight::Regular},    {FontTextStyle::Caption2, 11, FontWeight::Regular},
    };
    // The category is read at the time of the call, so fonts handed out earlier keep their size
    // and must be asked for again after a change. Body is 17 points at Large, 14 at ExtraSmall and
    // 23 at ExtraExtraExtraLarge.
    const double delta = contentSizeDelta(preferredContentSizeCategory());
    for (const auto& e : table) {
        if (style == e.style) {
            return systemFontOfSize(e.size + delta, e.weight);
        }
    }
    // An unknown style gets the size of Body in the regular weight.
    return systemFontOfSize(17 + delta);
}

std::string Font::preferredContentSizeCategory() {
    return contentSizeCategory();
}

void Font::setPreferredContentSizeCategory(const std::string& category) {
    // Unknown names are refused before anything is stored, which keeps the index used by
    // contentSizeDelta between 0 and 6.
    FND_RAISE_IF(contentSizeIndex(category) < 0);
    if (category == contentSizeCategory()) {
        return;
    }
    // Stored before the notification goes out, so that observers asking for preferred fonts get
    // the new sizes.
    contentSizeCategory() = category;
    fnd::NotificationCenter::defaultCenter().post(kContentSizeCategoryDidChangeNotification, nullptr,
                                                  fnd::Dictionary{{kContentSizeCategoryNewValueKey, category}});
}

FontRef Font::fontWithSize(double size) const {
    return std::make_shared<Font>(family_, size, weight_, italic_);
}

// Builds a name that fontWithName understands. The slant is called "Italic" for the serif family
// and "Oblique" for the others, though fontWithName takes both; extra light is named only when the
// font is neither bold nor slanted.
std::string Font::fontName() const {
    std::string face = family_;
    std::erase(face, ' ');
    const bool bold = isBold();
    if (bold || italic_) {
        face += "-";
        face += bold ? "Bold" : "";
        face += italic_ ? (family_ == kSerif ? "Italic" : "Oblique") : "";
    } else if (pangoWeight(family_, weight_) == PANGO_WEIGHT_ULTRALIGHT) {
        face += "-ExtraLight";
    }
    return face;
}

namespace {
// The caller must release the metrics with pango_font_metrics_unref. Nothing is cached here, so
// each call of a metric getter asks Pango again.
PangoFontMetrics* metricsOf(const Font& font) {
    PangoFontDescription* d = detail::newFontDescription(font);
    PangoFontMetrics* m = pango_context_get_metrics(detail::sharedPangoContext(), d, nullptr);
    pango_font_description_free(d);
    return m;
}
} // namespace

double Font::ascender() const {
    PangoFontMetrics* m = metricsOf(*this);
    double v = double(pango_font_metrics_get_ascent(m)) / PANGO_SCALE;
    pango_font_metrics_unref(m);
    return v;
}

double Font::descender() const {
    PangoFontMetrics* m = metricsOf(*this);
    // Pango reports the descent as a positive distance below the baseline; the sign is turned, so
    // ascender minus descender is the full extent.
    double v = -double(pango_font_metrics_get_descent(m)) / PANGO_SCALE;
    pango_font_metrics_unref(m);
    return v;
}

double Font::lineHeight() const {
    PangoFontMetrics* m = metricsOf(*this);
    int h = pango_font_metrics_get_height(m);
    // Pango reports a height of 0 when the font has none to offer; ascent plus descent then takes
    // its place.
    double v = h > 0 ? double(h) / PANGO_SCALE
                     : double(pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m)) / PANGO_SCALE;
    pango_font_metrics_unref(m);
    return v;
}

std::string Font::pangoDescription() const {
    PangoFontDescription* d = detail::newFontDescription(*this);
    char* s = pango_font_description_to_string(d);
    // Copied first, because Pango's string belongs to this function and is freed next.
    std::string out = s;
    g_free(s);
    pango_font_description_free(d);
    return out;
}

} // namespace ui
