#include "UI/Font.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "Foundation/Error.h"
#include "Foundation/NotificationCenter.h"
#include "UI/PangoSupport.h"

namespace ui {

namespace {

constexpr const char* kSans = "DejaVu Sans";
constexpr const char* kMono = "DejaVu Sans Mono";
constexpr const char* kSerif = "DejaVu Serif";

std::string fontFolder() {
    for (const char* dir : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/dejavu"}) {
        if (std::filesystem::exists(std::filesystem::path(dir) / "DejaVuSans.ttf")) {
            return dir;
        }
    }
    return "/usr/share/fonts/truetype/dejavu";
}

// DejaVu has regular, bold and (for the sans family) extra light faces; weights in between snap to the nearest.
PangoWeight pangoWeight(const std::string& family, double weight) {
    if (weight >= FontWeight::Semibold) {
        return PANGO_WEIGHT_BOLD;
    }
    if (family == kSans && weight <= FontWeight::Thin) {
        return PANGO_WEIGHT_ULTRALIGHT;
    }
    return PANGO_WEIGHT_NORMAL;
}

} // namespace

const std::string& ensureFontConfiguration() {
    static const std::string folder = [] {
        std::string dir = fontFolder();
        auto confDir = std::filesystem::temp_directory_path() / ("vindel-fonts-" + std::to_string(getuid()));
        std::error_code ec;
        std::filesystem::create_directories(confDir / "cache", ec);
        auto conf = confDir / "fonts.conf";
        std::string text =
            "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n  <dir>" + dir +
            "</dir>\n  <cachedir>" + (confDir / "cache").string() + "</cachedir>\n  <config></config>\n</fontconfig>\n";
        // Written to a private name first and renamed, so that a parallel test never reads half a file.
        auto tmp = confDir / ("fonts.conf." + std::to_string(getpid()));
        {
            std::ofstream out(tmp);
            out << text;
        }
        std::filesystem::rename(tmp, conf, ec);
        setenv("FONTCONFIG_FILE", conf.c_str(), 1);
        return dir;
    }();
    return folder;
}

namespace detail {

PangoContext* sharedPangoContext() {
    static PangoContext* context = [] {
        ensureFontConfiguration();
        PangoFontMap* map = pango_cairo_font_map_new();
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72.0);
        PangoContext* ctx = pango_font_map_create_context(map);
        cairo_font_options_t* options = cairo_font_options_create();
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

PangoFontDescription* newFontDescription(const Font& font) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, font.familyName().c_str());
    pango_font_description_set_weight(d, pangoWeight(font.familyName(), font.weight()));
    pango_font_description_set_style(d, font.isItalic() ? PANGO_STYLE_OBLIQUE : PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(d, font.pointSize() * PANGO_SCALE);
    return d;
}

std::size_t utf16Length(const std::string& s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) == 0x80) {
            continue;
        }
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

std::size_t byteOffsetForUTF16(const std::string& s, std::size_t offset) {
    std::size_t units = 0, i = 0;
    while (i < s.size() && units < offset) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        units += c >= 0xF0 ? 2 : 1;
        i = std::min(s.size(), i + len);
    }
    return i;
}

std::size_t utf16OffsetForByte(const std::string& s, std::size_t byteOffset) {
    return utf16Length(s.substr(0, std::min(byteOffset, s.size())));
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

FontRef Font::fontWithName(const std::string& name, double size) {
    for (const char* family : {kSans, kMono, kSerif}) {
        std::string face = family;
        std::erase(face, ' ');
        for (auto [suffix, weight, italic] :
             {std::tuple{"", FontWeight::Regular, false}, std::tuple{"-Bold", FontWeight::Bold, false},
              std::tuple{"-Oblique", FontWeight::Regular, true}, std::tuple{"-Italic", FontWeight::Regular, true},
              std::tuple{"-BoldOblique", FontWeight::Bold, true}, std::tuple{"-BoldItalic", FontWeight::Bold, true},
              std::tuple{"-ExtraLight", FontWeight::UltraLight, false}}) {
            if (name == face + suffix || (*suffix == '\0' && name == family)) {
                return std::make_shared<Font>(family, size, weight, italic);
            }
        }
    }
    return nullptr;
}

namespace {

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
    const double delta = contentSizeDelta(preferredContentSizeCategory());
    for (const auto& e : table) {
        if (style == e.style) {
            return systemFontOfSize(e.size + delta, e.weight);
        }
    }
    return systemFontOfSize(17 + delta);
}

std::string Font::preferredContentSizeCategory() {
    return contentSizeCategory();
}

void Font::setPreferredContentSizeCategory(const std::string& category) {
    FND_RAISE_IF(contentSizeIndex(category) < 0);
    if (category == contentSizeCategory()) {
        return;
    }
    contentSizeCategory() = category;
    fnd::NotificationCenter::defaultCenter().post(kContentSizeCategoryDidChangeNotification, nullptr,
                                                  fnd::Dictionary{{kContentSizeCategoryNewValueKey, category}});
}

FontRef Font::fontWithSize(double size) const {
    return std::make_shared<Font>(family_, size, weight_, italic_);
}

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
    double v = -double(pango_font_metrics_get_descent(m)) / PANGO_SCALE;
    pango_font_metrics_unref(m);
    return v;
}

double Font::lineHeight() const {
    PangoFontMetrics* m = metricsOf(*this);
    int h = pango_font_metrics_get_height(m);
    double v = h > 0 ? double(h) / PANGO_SCALE
                     : double(pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m)) / PANGO_SCALE;
    pango_font_metrics_unref(m);
    return v;
}

std::string Font::pangoDescription() const {
    PangoFontDescription* d = detail::newFontDescription(*this);
    char* s = pango_font_description_to_string(d);
    std::string out = s;
    g_free(s);
    pango_font_description_free(d);
    return out;
}

} // namespace ui
