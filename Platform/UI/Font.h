// Font: a face of the fixed font set the interface draws with, at a size in points. The set is Debian's DejaVu
// families only, pinned through fontconfig when the first font is made, so that text measures the same on every
// machine: the system font is DejaVu Sans (bold for heavy weights, extra light for the lightest), the monospaced
// one DejaVu Sans Mono and the serif one DejaVu Serif. Text styles map to fixed system sizes and weights. Fonts are
// immutable and shared (FontRef); any thread may read one, but text layout that uses them is main queue only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ui {

class Font;
using FontRef = std::shared_ptr<const Font>;

// Weights on the platform's scale (-1 lightest ... 1 heaviest).
namespace FontWeight {
inline constexpr double UltraLight = -0.8;
inline constexpr double Thin = -0.6;
inline constexpr double Light = -0.4;
inline constexpr double Regular = 0.0;
inline constexpr double Medium = 0.23;
inline constexpr double Semibold = 0.3;
inline constexpr double Bold = 0.4;
inline constexpr double Heavy = 0.56;
inline constexpr double Black = 0.62;
} // namespace FontWeight

// Text styles of preferredFontForTextStyle.
namespace FontTextStyle {
inline constexpr const char* Title1 = "UICTFontTextStyleTitle1";
inline constexpr const char* Title2 = "UICTFontTextStyleTitle2";
inline constexpr const char* Title3 = "UICTFontTextStyleTitle3";
inline constexpr const char* Headline = "UICTFontTextStyleHeadline";
inline constexpr const char* Subheadline = "UICTFontTextStyleSubhead";
inline constexpr const char* Body = "UICTFontTextStyleBody";
inline constexpr const char* Callout = "UICTFontTextStyleCallout";
inline constexpr const char* Footnote = "UICTFontTextStyleFootnote";
inline constexpr const char* Caption1 = "UICTFontTextStyleCaption1";
inline constexpr const char* Caption2 = "UICTFontTextStyleCaption2";
} // namespace FontTextStyle

// Content size categories, the reader's preferred text size, smallest to largest; Large is the standard one.
namespace ContentSizeCategory {
inline constexpr const char* ExtraSmall = "UICTContentSizeCategoryXS";
inline constexpr const char* Small = "UICTContentSizeCategoryS";
inline constexpr const char* Medium = "UICTContentSizeCategoryM";
inline constexpr const char* Large = "UICTContentSizeCategoryL";
inline constexpr const char* ExtraLarge = "UICTContentSizeCategoryXL";
inline constexpr const char* ExtraExtraLarge = "UICTContentSizeCategoryXXL";
inline constexpr const char* ExtraExtraExtraLarge = "UICTContentSizeCategoryXXXL";
} // namespace ContentSizeCategory

// Posted on the default centre (no object) when the preferred content size category changes; the user info holds
// the new category under kContentSizeCategoryNewValueKey.
inline constexpr const char* kContentSizeCategoryDidChangeNotification = "UIContentSizeCategoryDidChangeNotification";
inline constexpr const char* kContentSizeCategoryNewValueKey = "UIContentSizeCategoryNewValueKey";

class Font {
public:
    static FontRef systemFontOfSize(double size);
    static FontRef systemFontOfSize(double size, double weight);
    static FontRef boldSystemFontOfSize(double size);
    static FontRef italicSystemFontOfSize(double size);
    static FontRef monospacedSystemFontOfSize(double size, double weight);
    // A font by family ("DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono") or face name ("DejaVuSans-Bold");
    // null for a name outside the font set.
    static FontRef fontWithName(const std::string& name, double size);
    // The font of a text style at the preferred content size category; at the standard one (Large) the body text
    // style is the 17-point system font, and each category step makes every style one point smaller (below
    // Large) or two points larger (above it).
    static FontRef preferredFontForTextStyle(const std::string& style);
    // The preferred content size category (Large until set). Setting a different one posts
    // kContentSizeCategoryDidChangeNotification; an unknown name throws.
    static std::string preferredContentSizeCategory();
    static void setPreferredContentSizeCategory(const std::string& category);
    static double systemFontSize() { return 14; }
    static double labelFontSize() { return 17; }
    static double buttonFontSize() { return 18; }

    FontRef fontWithSize(double size) const;

    const std::string& familyName() const { return family_; }
    // The face name, e.g. "DejaVuSans-Bold".
    std::string fontName() const;
    double pointSize() const { return size_; }
    double weight() const { return weight_; }
    bool isItalic() const { return italic_; }
    bool isBold() const { return weight_ >= FontWeight::Semibold; }

    // Metrics in points: ascender above the baseline (positive), descender below it (negative), the line height
    // pango gives a line of this font.
    double ascender() const;
    double descender() const;
    double lineHeight() const;

    // The pango font description text ("DejaVu Sans Bold 17px"); sizes are absolute, one point a unit.
    std::string pangoDescription() const;

    bool operator==(const Font& o) const {
        return family_ == o.family_ && size_ == o.size_ && weight_ == o.weight_ && italic_ == o.italic_;
    }

    Font(std::string family, double size, double weight, bool italic)
        : family_(std::move(family)), size_(size), weight_(weight), italic_(italic) {}

private:
    std::string family_;
    double size_;
    double weight_;
    bool italic_;
};

// Points fontconfig at the DejaVu folder alone (through FONTCONFIG_FILE) before pango first looks for fonts. The
// configuration and fontconfig's cache are kept in "Fonts" of the sandbox's caches folder (made private to the
// user, never through a symbolic link), else in a fresh private folder of the temporary folder.
// Called by every text entry point; idempotent. Returns the font folder in use.
const std::string& ensureFontConfiguration();

// Writes the configuration that pins fontconfig to the fonts of `fontDir` into "Fonts" of `caches`, with
// fontconfig's cache in its "cache". The path of the file; nullopt when that folder cannot be used safely (a
// symbolic link, not a directory, not the user's own) or the file cannot be written.
std::optional<std::filesystem::path> writeFontConfiguration(const std::filesystem::path& caches,
                                                            const std::string& fontDir);

} // namespace ui
