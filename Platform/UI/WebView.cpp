/*
 * Shows HTML pages inside a scroll view, with litehtml doing the parsing and layout and Pango and
 * Cairo the drawing. A load first passes the navigation delegate, then ends as a rendered page, a
 * short failure page, or, for web addresses, a panel saying that the browser has opened it. The
 * page object acts as litehtml's container: the document calls back into it for fonts, images,
 * painting and clicks. A content subview as tall as the document draws it, holding only a raw
 * pointer that must be cleared whenever the page is replaced. Layout is redone when the width
 * changes.
 */
#include "UI/WebView.h"

#include <litehtml.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "Foundation/Bundle.h"
#include "Foundation/URL.h"
#include "Graphics/Context.h"
#include "System/DesktopLauncher.h"
#include "UI/Font.h"
#include "UI/PangoSupport.h"

namespace ui {

namespace {

namespace fs = std::filesystem;

// The default look of elements: our own small sheet for what pages commonly hold (blocks, headings, lists, links,
// preformatted text, tables); a page's own styles go over it.
constexpr const char* kDefaultStyleSheet = R"CSS(
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, frame, frameset, h1, h2, h3, h4, h5, h6,
noframes, ol, p, ul, center, dir, hr, menu, pre, header, footer, nav, section, article, aside, main, figure,
figcaption { display: block; }
head, script, style, title, meta, link, template { display: none; }
li { display: list-item; }
table { display: table; border-collapse: separate; border-spacing: 2px; }
tr { display: table-row; }
thead { display: table-header-group; }
tbody { display: table-row-group; }
tfoot { display: table-footer-group; }
td, th { display: table-cell; padding: 1px; vertical-align: inherit; }
th { font-weight: bold; text-align: center; }
caption { display: table-caption; text-align: center; }
body { margin: 8px; }
h1 { font-size: 2em; margin: .67em 0; font-weight: bold; }
h2 { font-size: 1.5em; margin: .75em 0; font-weight: bold; }
h3 { font-size: 1.17em; margin: .83em 0; font-weight: bold; }
h4 { margin: 1.12em 0; font-weight: bold; }
h5 { font-size: .83em; margin: 1.5em 0; font-weight: bold; }
h6 { font-size: .75em; margin: 1.67em 0; font-weight: bold; }
p, blockquote, ul, ol, dl, pre { margin: 1em 0; }
blockquote { margin-left: 40px; margin-right: 40px; }
ul, ol { padding-left: 40px; }
ul { list-style-type: disc; }
ol { list-style-type: decimal; }
ul ul, ol ul { list-style-type: circle; margin: 0; }
ol ol, ul ol { margin: 0; }
dd { margin-left: 40px; }
b, strong, dt { font-weight: bold; }
i, em, cite, var, dfn, address { font-style: italic; }
pre, code, kbd, samp, tt { font-family: monospace; }
pre { white-space: pre; }
a { color: #0000ee; text-decoration: underline; cursor: pointer; }
hr { border: 1px inset; margin: .5em auto; }
img { display: inline-block; }
br { display: block; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
sub { font-size: smaller; }
sup { font-size: smaller; }
)CSS";

// Hands the address to the desktop's browser without waiting for it (the launcher runs it on a global queue).
void openInBrowser(const std::string& url) {
    sys::DesktopLauncher::shared().openURL(url, std::function<void(bool, const std::optional<fnd::Error>&)>());
}

// One opener shared by all web views. It is returned by reference so that setExternalOpener() can
// assign to it.
std::function<void(const std::string&)>& externalOpener() {
    static std::function<void(const std::string&)> opener = openInBrowser;
    return opener;
}

std::string lower(std::string s) {
    // The parameter is an unsigned char because tolower is undefined for the negative values that
    // bytes of UTF-8 text can have as plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string schemeOf(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) {
        return {};
    }
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
            return {};
        }
    }
    return lower(url.substr(0, colon));
}

// The path of a "file:" URL (without query or fragment), or the text itself when it has no scheme.
fs::path pathOfURL(const std::string& url) {
    std::string rest = url;
    if (schemeOf(url) == "file") {
        rest = url.substr(5);
        if (rest.rfind("//", 0) == 0) {
            rest = rest.substr(2);
            const auto slash = rest.find('/');
            rest = slash == std::string::npos ? "/" : rest.substr(slash); // drop the (local) host
        }
    }
    // Cut before decoding, so that an escaped "%3F" or "%23" in a file name is not taken for the
    // start of a query or fragment.
    rest = rest.substr(0, rest.find_first_of("?#"));
    return fs::path(fnd::URL::percentDecode(rest));
}

std::string fileURL(const fs::path& path) {
    return "file://" + path.lexically_normal().string();
}

std::optional<std::string> readFile(const fs::path& path, std::size_t limit, bool* tooLarge) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) {
        return std::nullopt;
    }
    // The size is checked before anything is read, so an oversized file is never loaded. The flag
    // is written only here; callers must start it as false to tell this case from an unreadable
    // file.
    if (size > limit) {
        *tooLarge = true;
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether `path` lies inside `folder` (both made absolute and normal).
bool isInside(const fs::path& path, const fs::path& folder) {
    if (folder.empty()) {
        return false;
    }
    // Resolving links and ".." first makes the comparison one of real locations, not of spellings.
    const auto p = fs::weakly_canonical(path).lexically_normal().string();
    auto f = fs::weakly_canonical(folder).lexically_normal().string();
    // The closing slash keeps a sibling with the same beginning out: "/a/pages2/x.png" does not
    // start with "/a/pages/".
    if (!f.empty() && f.back() != '/') {
        f += '/';
    }
    return p.rfind(f, 0) == 0;
}

void setColor(cairo_t* cr, const litehtml::web_color& c) {
    cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

// Passed through litehtml as an opaque handle. It owns the description, which delete_font() frees;
// ascent and descent are whole pixels, rounded up.
struct PageFont {
    PangoFontDescription* description = nullptr;
    unsigned int decoration = 0;
    int ascent = 0, descent = 0;
};

// A decoded image as a cairo surface, or none for an image that could not or may not be decoded.
struct PageImage {
    cairo_surface_t* surface = nullptr;
    int width = 0, height = 0;
};

// Width and height from a PNG header, without decoding it.
bool pngSize(const std::string& bytes, int* width, int* height) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // In a PNG the 8-byte signature is followed by the header chunk's 4-byte length and 4-byte
    // type, so width sits at offset 16 and height at 20. Both end within the first 24 bytes.
    if (bytes.size() < 24 || std::memcmp(bytes.data(), signature, 8) != 0) {
        return false;
    }
    auto be32 = [&](std::size_t at) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        // Big-endian: the bytes 00 00 01 00 give 256. The casts come before the shifts so that a
        // high first byte does not overflow a signed int.
        return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    };
    const std::uint32_t w = be32(16), h = be32(20);
    // Larger values would not fit the int results.
    if (w > 0x7fffffff || h > 0x7fffffff) {
        return false;
    }
    *width = int(w);
    *height = int(h);
    return true;
}

// Feeds Cairo's PNG decoder from a string in memory. The string is borrowed and must stay alive
// while the decoder runs.
struct PNGReader {
    const std::string* bytes;
    std::size_t at = 0;
    static cairo_status_t read(void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<PNGReader*>(closure);
        // Cairo expects exactly the length it asked for, so a truncated file is an error, not a
        // short read.
        if (r->at + length > r->bytes->size()) {
            return CAIRO_STATUS_READ_ERROR;
        }
        std::memcpy(data, r->bytes->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
    }
};

} // namespace

// Goes over the text once, so the ampersands of the entities written here are not escaped again.
// Bytes of multi-byte characters pass through unchanged.
std::string htmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// ---- The page: litehtml's document and our container for it --------------------------------------------------------

class WebView::Page : public litehtml::document_container {
public:
    Page(const std::string& html, std::string baseFolder, Size viewport)
        : baseFolder_(std::move(baseFolder)), viewport_(viewport) {
        // The default sheet must be in the context before the document is created, because styles
        // are applied during creation. Creation also calls back into this object, for instance for
        // fonts and the title, so the folder and viewport are set in the initialiser list.
        context_.load_master_stylesheet(kDefaultStyleSheet);
        document_ = litehtml::document::createFromUTF8(html.c_str(), this, &context_);
    }
    ~Page() {
        // The document gives its fonts back through delete_font() as it is destroyed, so it has to
        // go while this object is still whole.
        document_.reset();
        for (auto& [name, image] : images_) {
            if (image.surface) {
                cairo_surface_destroy(image.surface);
            }
        }
    }

    litehtml::document::ptr document() const { return document_; }
    void setViewport(Size s) { viewport_ = s; }
    const std::string& caption() const { return caption_; }
    // The address of the anchor the last click ended on, taken.
    std::optional<std::string> takeClickedAnchor() { return std::exchange(clicked_, std::nullopt); }

    // ---- document_container ----
    litehtml::uint_ptr create_font(const litehtml::tchar_t* faceName, int size, int weight, litehtml::font_style italic,
                                   unsigned int decoration, litehtml::font_metrics* fm) override {
        const std::string face = lower(faceName ? faceName : "");
        std::string family = "DejaVu Sans";
        // Matches anywhere in the name, in lower case. The monospace test comes first, and
        // "sans-serif" is kept out of the serif branch because it contains "serif" as well; any
        // other name stays with the sans family.
        if (face.find("mono") != std::string::npos || face.find("courier") != std::string::npos) {
            family = "DejaVu Sans Mono";
        } else if (face.find("serif") != std::string::npos && face.find("sans") == std::string::npos) {
            family = "DejaVu Serif";
        }
        FontRef base = Font::fontWithName(family, size > 0 ? size : 16);
        if (!base) {
            base = Font::systemFontOfSize(size > 0 ? size : 16);
        }
        auto* font = new PageFont;
        font->description = detail::newFontDescription(*base);
        pango_font_description_set_weight(font->description, weight >= 600 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_style(font->description, italic == litehtml::fontStyleItalic ? PANGO_STYLE_OBLIQUE
                                                                                                : PANGO_STYLE_NORMAL);
        font->decoration = decoration;
        // Pango reports metrics in units of 1/PANGO_SCALE pixel. Rounding up keeps glyphs inside
        // the whole-pixel line box that litehtml works with.
        PangoFontMetrics* m = pango_context_get_metrics(detail::sharedPangoContext(), font->description, nullptr);
        font->ascent = int(std::ceil(double(pango_font_metrics_get_ascent(m)) / PANGO_SCALE));
        font->descent = int(std::ceil(double(pango_font_metrics_get_descent(m)) / PANGO_SCALE));
        pango_font_metrics_unref(m);
        if (fm) {
            fm->ascent = font->ascent;
            fm->descent = font->descent;
            fm->height = font->ascent + font->descent;
            // An estimate from the ascent: 15 gives 8.25, rounded to 8.
            fm->x_height = int(std::round(font->ascent * 0.55));
            // Decorated text needs its spaces drawn too, or an underline would break between
            // words.
            fm->draw_spaces = decoration != 0;
        }
        return reinterpret_cast<litehtml::uint_ptr>(font);
    }
    void delete_font(litehtml::uint_ptr hFont) override {
        auto* font = reinterpret_cast<PageFont*>(hFont);
        if (font) {
            pango_font_description_free(font->description);
            delete font;
        }
    }
    // Returns a new layout that the caller must release with g_object_unref. The text has to be
    // null-terminated, since its length is passed as -1.
    PangoLayout* layoutOf(const char* text, litehtml::uint_ptr hFont) const {
        PangoLayout* layout = pango_layout_new(detail::sharedPangoContext());
        pango_layout_set_font_description(layout, reinterpret_cast<PageFont*>(hFont)->description);
        pango_layout_set_text(layout, text, -1);
        return layout;
    }
    int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr hFont) override {
        PangoLayout* layout = layoutOf(text, hFont);
        PangoRectangle logical;
        // The logical extents are used because they count spaces and side bearings, which the ink
        // extents leave out. Rounding up avoids giving a word less room than it takes.
        pango_layout_get_extents(layout, nullptr, &logical);
        g_object_unref(layout);
        return int(std::ceil(double(logical.width) / PANGO_SCALE));
    }
    void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr hFont,
                   litehtml::web_color color, const litehtml::position& pos) override {
        // The handle is the Cairo context that Content::drawRect() passed to the document's draw
        // call.
        auto* cr = reinterpret_cast<cairo_t*>(hdc);
        auto* font = reinterpret_cast<PageFont*>(hFont);
        PangoLayout* layout = layoutOf(text, hFont);
        cairo_save(cr);
        setColor(cr, color);
        // A layout that falls back to another font can have a different baseline from the page
        // font. With an ascent of 15 and a layout baseline of 17, the layout starts 2 pixels above
        // the box, so the text still sits 15 below the top, level with its neighbours.
        const int baseline = pango_layout_get_baseline(layout) / PANGO_SCALE;
        // The box's top is the line's top; pango puts the baseline one ascent below it.
        cairo_move_to(cr, pos.x, pos.y + font->ascent - baseline);
        pango_cairo_show_layout(cr, layout);
        if (font->decoration & litehtml::font_decoration_underline) {
            cairo_set_line_width(cr, 1);
            // The offset of 1.5 puts the centre of a one-pixel line in the middle of a pixel row,
            // so it is not smeared over two.
            cairo_move_to(cr, pos.x, pos.y + font->ascent + 1.5);
            cairo_line_to(cr, pos.x + pos.width, pos.y + font->ascent + 1.5);
            cairo_stroke(cr);
        }
        if (font->decoration & litehtml::font_decoration_linethrough) {
            cairo_set_line_width(cr, 1);
            const double y = pos.y + font->ascent * 0.65;
            cairo_move_to(cr, pos.x, y);
            cairo_line_to(cr, pos.x + pos.width, y);
            cairo_stroke(cr);
        }
        cairo_restore(cr);
        g_object_unref(layout);
    }
    // 96 pixels and 72 points to the inch: 12pt gives 16px.
    int pt_to_px(int pt) const override { return int(std::round(pt * 96.0 / 72.0)); }
    int get_default_font_size() const override { return 16; }
    const litehtml::tchar_t* get_default_font_name() const override { return "DejaVu Sans"; }
    void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override {
        auto* cr = reinterpret_cast<cairo_t*>(hdc);
        cairo_save(cr);
        setColor(cr, marker.color);
        const auto& p = marker.pos;
        switch (marker.marker_type) {
        case litehtml::list_style_type_none:
            break;
        case litehtml::list_style_type_circle:
            cairo_set_line_width(cr, 1);
            // The stroke is centred on its path, so the radius is half a pixel smaller to keep the
            // ring's outer edge within the box.
            cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0 - 0.5, 0, 2 * M_PI);
            cairo_stroke(cr);
            break;
        case litehtml::list_style_type_square:
            cairo_rectangle(cr, p.x, p.y, p.width, p.height);
            cairo_fill(cr);
            break;
        case litehtml::list_style_type_disc:
            cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0, 0, 2 * M_PI);
            cairo_fill(cr);
            break;
        default: {
            // Numbered lists: the number and a full stop, ending just before the marker's box.
            if (marker.font) {
                const std::string number = std::to_string(marker.index) + ".";
                // The measured width places the text so that its right edge meets the box's right
                // edge, which lines up the full stops of "9." and "10.".
                const int w = text_width(number.c_str(), marker.font);
                litehtml::position at(p.x + p.width - w, p.y - p.height, w, p.height);
                auto* font = reinterpret_cast<PageFont*>(marker.font);
                // draw_text() puts the baseline one ascent below the given top, so this sets it on
                // the bottom of the marker's box: top 10, height 8 and ascent 15 give y = 3 and a
                // baseline at 18.
                at.y = p.y + p.height - font->ascent;
                // The state is restored before draw_text(), which saves its own, and the return
                // skips the restore at the end; a second one would unbalance Cairo's stack.
                cairo_restore(cr);
                draw_text(hdc, number.c_str(), marker.font, marker.color, at);
                return;
            }
            break;
        }
        }
        cairo_restore(cr);
    }
    // Finds or loads an image, keyed by its normalised path so that different spellings share one
    // entry. Null means a scheme other than "file"; an entry without a surface means the file was
    // refused or could not be decoded. Returned pointers stay valid as more images are added,
    // because map nodes do not move.
    PageImage* imageFor(const std::string& src, const std::string& baseurl) {
        fs::path path;
        const std::string scheme = schemeOf(src);
        if (scheme == "file") {
            path = pathOfURL(src);
        } else if (scheme.empty()) {
            fs::path folder = baseurl.empty() ? fs::path(baseFolder_) : pathOfURL(baseurl);
            path = fs::path(src).is_absolute() ? fs::path(src) : folder / src;
        } else {
            return nullptr; // nothing is fetched
        }
        const std::string key = path.lexically_normal().string();
        auto it = images_.find(key);
        if (it != images_.end()) {
            return &it->second;
        }
        // The entry is made before any check, so a failure is remembered too and the file is not
        // tried again at each layout or paint.
        PageImage& image = images_[key];
        const auto bundle = fnd::Bundle::main();
        // Images are read only from below the base folder or the application's bundle. With an
        // empty base folder, only the bundle is left.
        if (!isInside(path, baseFolder_) && !(bundle && isInside(path, bundle->path()))) {
            return &image;
        }
        bool tooLarge = false;
        auto bytes = readFile(path, 64u * 1024 * 1024, &tooLarge);
        int w = 0, h = 0;
        // The sides are checked from the header alone, before decoding allocates width times
        // height pixels; a small file can declare a very large picture.
        if (!bytes || !pngSize(*bytes, &w, &h) || w > kMaximumImageSide || h > kMaximumImageSide) {
            return &image;
        }
        PNGReader reader{&*bytes};
        cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(&PNGReader::read, &reader);
        // Cairo returns a surface object even on failure, so the status must be asked and the
        // failed surface released as well.
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            return &image;
        }
        image = {surface, w, h};
        return &image;
    }
    void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool) override {
        imageFor(src ? src : "", baseurl ? baseurl : "");
    }
    void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) override {
        // An image that is absent or was refused measures 0 by 0, so it takes no room of its own
        // in the layout.
        PageImage* image = imageFor(src ? src : "", baseurl ? baseurl : "");
        sz.width = image ? image->width : 0;
        sz.height = image ? image->height : 0;
    }
    void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override {
        auto* cr = reinterpret_cast<cairo_t*>(hdc);
        cairo_save(cr);
        // The clip confines both the colour and the image to the box; cairo_paint alone would
        // cover the whole target.
        cairo_rectangle(cr, bg.clip_box.x, bg.clip_box.y, bg.clip_box.width, bg.clip_box.height);
        cairo_clip(cr);
        if (bg.color.alpha > 0) {
            setColor(cr, bg.color);
            cairo_paint(cr);
        }
        if (!bg.image.empty()) {
            PageImage* image = imageFor(bg.image, bg.baseurl);
            // The size test also protects the divisions below.
            if (image && image->surface && image->width > 0 && image->height > 0) {
                cairo_translate(cr, bg.position_x, bg.position_y);
                // Scales from the image's own size to the laid-out one: a picture 100 wide shown
                // at 200 gets a factor of 2. Translating first keeps the position in page pixels.
                cairo_scale(cr, double(bg.image_size.width) / image->width,
                            double(bg.image_size.height) / image->height);
                cairo_set_source_surface(cr, image->surface, 0, 0);
                cairo_paint(cr);
            }
        }
        cairo_restore(cr);
    }
    void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& pos,
                      bool) override {
        auto* cr = reinterpret_cast<cairo_t*>(hdc);
        auto side = [cr](const litehtml::border& b, double x0, double y0, double x1, double y1) {
            if (b.width <= 0 || b.style == litehtml::border_style_none || b.style == litehtml::border_style_hidden) {
                return;
            }
            setColor(cr, b.color);
            cairo_set_line_width(cr, b.width);
            cairo_move_to(cr, x0, y0);
            cairo_line_to(cr, x1, y1);
            cairo_stroke(cr);
        };
        cairo_save(cr);
        // Strokes are centred on their line, so each side is moved inward by half its width. A top
        // border 4 wide on a box starting at y = 10 is drawn at 12 and covers 10 to 14.
        const double l = pos.left(), r = pos.right(), t = pos.top(), btm = pos.bottom();
        side(borders.top, l, t + borders.top.width / 2.0, r, t + borders.top.width / 2.0);
        side(borders.bottom, l, btm - borders.bottom.width / 2.0, r, btm - borders.bottom.width / 2.0);
        side(borders.left, l + borders.left.width / 2.0, t, l + borders.left.width / 2.0, btm);
        side(borders.right, r - borders.right.width / 2.0, t, r - borders.right.width / 2.0, btm);
        cairo_restore(cr);
    }
    void set_caption(const litehtml::tchar_t* caption) override { caption_ = caption ? caption : ""; }
    void set_base_url(const litehtml::tchar_t* base) override {
        if (base && schemeOf(base) == "file") {
            baseFolder_ = pathOfURL(base).string();
        }
    }
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr&) override {
        // Only noted here, because litehtml calls this from inside its own click handling.
        // Following the link can destroy this page and its document, so WebView takes the address
        // once that call has returned.
        clicked_ = url ? url : "";
    }
    void set_cursor(const litehtml::tchar_t*) override {}
    void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override {
        if (tt == litehtml::text_transform_uppercase) {
            std::transform(text.begin(), text.end(), text.begin(),
                           [](unsigned char c) { return char(std::toupper(c)); });
        } else if (tt == litehtml::text_transform_lowercase) {
            text = lower(text);
        } else if (tt == litehtml::text_transform_capitalize && !text.empty()) {
            text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
        }
    }
    // Style sheets are not fetched; a page styles itself inline.
    void import_css(litehtml::tstring& text, const litehtml::tstring&, litehtml::tstring&) override { text.clear(); }
    void set_clip(const litehtml::position&, const litehtml::border_radiuses&, bool, bool) override {}
    void del_clip() override {}
    void get_client_rect(litehtml::position& client) const override {
        client = litehtml::position(0, 0, int(viewport_.width), int(viewport_.height));
    }
    std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                      const std::shared_ptr<litehtml::document>&) override {
        // Null lets litehtml create its own element for the tag.
        return nullptr;
    }
    void get_media_features(litehtml::media_features& media) const override {
        media.type = litehtml::media_type_screen;
        media.width = media.device_width = int(viewport_.width);
        media.height = media.device_height = int(viewport_.height);
        media.color = 8;
        media.monochrome = 0;
        media.color_index = 256;
        media.resolution = 96;
    }
    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
        language = "en";
        culture = "";
    }

private:
    litehtml::context context_;
    // Declared after the context it was created with, so it would also be destroyed before it.
    litehtml::document::ptr document_;
    std::string baseFolder_;
    Size viewport_;
    std::string caption_;
    std::optional<std::string> clicked_;
    // Owns the surfaces; the destructor releases them.
    std::map<std::string, PageImage> images_;
};

// The view the page draws in, as tall as the laid-out document.
class WebView::Content : public View {
public:
    using View::View;
    WebView::Page* page = nullptr;
    void drawRect(const Rect& rect) override {
        gfx::Context* context = gfx::currentContext();
        if (!context || !page || !page->document()) {
            return;
        }
        // Rounding the origin down can move it by almost a pixel, hence the extra 1. For x = 10.6
        // and width 20.2 the area ends at 30.8; the clip starts at 10 with width 22 and ends at
        // 32.
        litehtml::position clip(int(std::floor(rect.x())), int(std::floor(rect.y())), int(std::ceil(rect.width())) + 1,
                                int(std::ceil(rect.height())) + 1);
        page->document()->draw(reinterpret_cast<litehtml::uint_ptr>(context->cairo()), 0, 0, &clip);
    }
};

// ---- The view -------------------------------------------------------------------------------------------------------

WebView::WebView(const Rect& frame) : ScrollView(frame) {
    setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    setAlwaysBounceVertical(true);
    content_ = View::make<Content>(Rect(0, 0, frame.width(), 0));
    content_->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    // Touches then go to the web view itself, whose touchesEnded() works out which link was hit.
    content_->setUserInteractionEnabled(false);
    addSubview(content_);

    externalPanel_ = View::make(Rect(0, 0, frame.width(), 160));
    externalPanel_->setHidden(true);
    externalAddressLabel_ = View::make<Label>();
    externalAddressLabel_->setFont(Font::systemFontOfSize(15, FontWeight::Medium));
    externalAddressLabel_->setTextAlignment(TextAlignment::Center);
    externalAddressLabel_->setNumberOfLines(2);
    externalMessageLabel_ = View::make<Label>();
    externalMessageLabel_->setFont(Font::systemFontOfSize(15));
    externalMessageLabel_->setTextColor(gfx::Color::colorWithWhite(0.4, 1));
    externalMessageLabel_->setTextAlignment(TextAlignment::Center);
    externalMessageLabel_->setText(std::string("Opened in your browser"));
    openAgainButton_ = Button::buttonWithType(ButtonType::System);
    openAgainButton_->setTitle(std::string("Open again"), kControlStateNormal);
    // The address is read when the button is tapped, so it is the one shown at that time.
    openAgainButton_->addTarget(
        nullptr, [this](Control&, Event*) { openExternally(url_); }, kControlEventTouchUpInside);
    externalPanel_->addSubview(externalAddressLabel_);
    externalPanel_->addSubview(externalMessageLabel_);
    externalPanel_->addSubview(openAgainButton_);
    addSubview(externalPanel_);
}

WebView::~WebView() = default;

void WebView::setExternalOpener(std::function<void(const std::string&)> opener) {
    // An empty function brings back the default opener.
    externalOpener() = opener ? std::move(opener) : openInBrowser;
}

// Runs the step at once when there is no delegate; otherwise it waits for the delegate's answer,
// which may come later. The steps capture the view as a raw pointer, so the callback checks a weak
// reference before running them. The shared flag makes a second answer have no effect.
void WebView::decide(const NavigationAction& action, std::function<void()> proceed) {
    auto delegate = delegate_.lock();
    if (!delegate) {
        proceed();
        return;
    }
    std::weak_ptr<View> weak = sharedView();
    auto once = std::make_shared<bool>(false);
    delegate->decidePolicyForNavigationAction(
        *this, action, [weak, proceed = std::move(proceed), once](NavigationActionPolicy policy) {
            if (*once || !weak.lock()) {
                return;
            }
            *once = true;
            if (policy == NavigationActionPolicy::Allow) {
                proceed();
            }
        });
}

void WebView::loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) {
    std::string folder;
    if (baseURL && !baseURL->empty()) {
        const fs::path p = pathOfURL(*baseURL);
        // A base that ends in a slash or names a directory is the folder itself; otherwise its
        // last part is dropped, so "/docs/index.html" gives "/docs".
        folder = (baseURL->back() == '/' || fs::is_directory(p)) ? p.string() : p.parent_path().string();
    }
    const std::string url = baseURL && !baseURL->empty() ? *baseURL : "about:blank";
    // Keeps copies of the arguments so that reload() can repeat the whole load, delegate included.
    lastLoad_ = [this, html, baseURL] { loadHTMLString(html, baseURL); };
    loading_ = true;
    decide({url, NavigationType::Other}, [this, html, folder, url] {
        if (html.size() > kMaximumPageBytes) {
            showFailure("This page is too large to show.", url);
            return;
        }
        showHTML(html, folder, url);
    });
}

void WebView::loadRequest(const std::string& url) {
    lastLoad_ = [this, url] { loadRequest(url); };
    loading_ = true;
    decide({url, NavigationType::Other}, [this, url] { followLink(url); });
}

void WebView::reload() {
    if (lastLoad_) {
        // The load assigns lastLoad_ anew, which would destroy the function while it runs; the
        // local copy keeps it alive.
        auto load = lastLoad_;
        load();
    }
}

// Chooses by scheme, for requests as well as tapped links. Web addresses go to the browser, "file"
// addresses and absolute paths are read from disk, and the rest, "mailto:" or a bare "a.html" for
// instance, gets a failure page.
void WebView::followLink(const std::string& url) {
    const std::string scheme = schemeOf(url);
    if (scheme == "http" || scheme == "https") {
        showExternal(url);
        openExternally(url);
        return;
    }
    if (scheme == "file" || (scheme.empty() && !url.empty() && url[0] == '/')) {
        const fs::path path = pathOfURL(url);
        bool tooLarge = false;
        auto html = readFile(path, kMaximumPageBytes, &tooLarge);
        if (!html) {
            showFailure(tooLarge ? "This page is too large to show." : "This page cannot be read.", url);
            return;
        }
        showHTML(*html, path.parent_path().string(), fileURL(path));
        return;
    }
    showFailure("This address cannot be shown here.", url);
}

void WebView::showHTML(const std::string& html, const std::string& baseFolder, const std::string& url) {
    url_ = url;
    baseFolder_ = baseFolder;
    failureText_.reset();
    externalPanel_->setHidden(true);
    content_->setHidden(false);
    // Assigning page_ destroys the old page, so the content view must let go of it first.
    content_->page = nullptr;
    page_ = std::make_unique<Page>(html, baseFolder, bounds().size);
    content_->page = page_.get();
    // The caption is already known, since the document reports its title while it is being
    // created.
    title_ = page_->caption();
    // No real width equals -1, so the new page is laid out even if the view has kept its size.
    laidOutWidth_ = -1;
    relayout();
    setContentOffset({0, 0});
    finish();
}

void WebView::showFailure(const std::string& line, const std::string& url) {
    showHTML("<html><body><p style=\"color:#666;text-align:center;margin-top:40px\">" + htmlEscaped(line) +
                 "</p></body></html>",
             "", url);
    // Has to follow showHTML(), which clears the failure text.
    failureText_ = line;
}

void WebView::showExternal(const std::string& url) {
    url_ = url;
    failureText_.reset();
    // Without a page, relayout() and touchesEnded() do nothing, and documentHeight() gives 0.
    page_.reset();
    content_->page = nullptr;
    content_->setHidden(true);
    externalAddressLabel_->setText(url);
    externalPanel_->setHidden(false);
    // Content exactly as large as the view leaves nothing to scroll behind the panel.
    setContentSize(bounds().size);
    setContentOffset({0, 0});
    setNeedsLayout();
    layoutIfNeeded();
    finish();
}

void WebView::openExternally(const std::string& url) {
    if (externalOpener()) {
        externalOpener()(url);
    }
}

void WebView::finish() {
    // Cleared before the delegate is told, so that a load started from inside its callback keeps
    // its own loading state.
    loading_ = false;
    if (auto delegate = delegate_.lock()) {
        delegate->didFinishNavigation(*this);
    }
}

// Runs the costly litehtml layout only when the width differs from the last one used. Scrolling or
// a change of height alone passes through without work.
void WebView::relayout() {
    const double width = bounds().width();
    if (page_ && page_->document() && width != laidOutWidth_) {
        // Recorded before the frame and content size are changed, so a layout pass set off by
        // those changes finds the width already handled.
        laidOutWidth_ = width;
        page_->setViewport(bounds().size);
        // The width is kept at 1 or more for a view that has no size yet. The document's height is
        // known only after this call.
        page_->document()->render(std::max(1, int(width)));
        const double height = std::max(double(page_->document()->height()), 0.0);
        content_->setFrame(Rect(0, 0, width, height));
        setContentSize({width, height});
        content_->setNeedsDisplay();
    }
}

void WebView::layoutSubviews() {
    ScrollView::layoutSubviews();
    relayout();
    const double w = bounds().width();
    // Centres the panel of 160: a view 600 high gives 300 - 80 = 220. In a view lower than the
    // panel it starts at the top.
    const double top = std::max(0.0, bounds().height() / 2 - 80);
    externalPanel_->setFrame(Rect(0, top, w, 160));
    externalAddressLabel_->setFrame(Rect(20, 0, std::max(0.0, w - 40), 44));
    externalMessageLabel_->setFrame(Rect(20, 52, std::max(0.0, w - 40), 24));
    openAgainButton_->setFrame(Rect(w / 2 - 70, 92, 140, 44));
}

void WebView::touchesEnded(const TouchSet& touches, Event*) {
    if (!page_ || !page_->document() || touches.empty()) {
        return;
    }
    const Point p = (*touches.begin())->locationInView(this); // content coordinates
    litehtml::position::vector redraw;
    // litehtml recognises a click as a press followed by a release on the same element, so both
    // are sent when the touch ends. It takes page coordinates and window coordinates: a touch at y
    // = 500 with the page scrolled by 300 is at 200 in the window.
    page_->document()->on_lbutton_down(int(p.x), int(p.y), int(p.x), int(p.y - contentOffset().y), redraw);
    page_->document()->on_lbutton_up(int(p.x), int(p.y), int(p.x), int(p.y - contentOffset().y), redraw);
    auto href = page_->takeClickedAnchor();
    // Empty addresses and links within the page lead nowhere else and are ignored.
    if (!href || href->empty() || (*href)[0] == '#') {
        return;
    }
    std::string resolved = *href;
    if (schemeOf(resolved).empty()) {
        const fs::path target =
            fs::path(resolved).is_absolute() ? fs::path(resolved) : fs::path(baseFolder_) / resolved;
        resolved = baseFolder_.empty() && !fs::path(resolved).is_absolute() ? resolved : fileURL(target);
    }
    decide({resolved, NavigationType::LinkActivated}, [this, resolved] { followLink(resolved); });
}

// Returns one rectangle for each matching element, in page coordinates. An element without any box
// keeps an empty one, so positions in the result still match the selection.
std::vector<Rect> WebView::rectsOfElements(const std::string& selector) const {
    std::vector<Rect> rects;
    if (!page_ || !page_->document() || !page_->document()->root()) {
        return rects;
    }
    for (const auto& element : page_->document()->root()->select_all(selector)) {
        const litehtml::position p = element->get_placement();
        Rect box(p.x, p.y, p.width, p.height);
        // An inline element (a link in a sentence) has no box of its own, only the boxes of its line pieces.
        litehtml::position::vector pieces;
        if (p.width == 0 && p.height == 0) {
            element->get_inline_boxes(pieces);
        }
        if (!pieces.empty()) {
            const litehtml::position origin = element->parent() ? element->parent()->get_placement() : p;
            // The union starts from the null rectangle, because a zero one would draw the corner
            // at 0, 0 into it. With the parent at (8, 8), pieces (10, 20, 50, 16) and (0, 36, 30,
            // 16) join to (8, 28, 60, 32).
            box = Rect::null();
            for (const auto& piece : pieces) {
                box = box.unionWith(Rect(origin.x + piece.x, origin.y + piece.y, piece.width, piece.height));
            }
        }
        rects.push_back(box);
    }
    return rects;
}

double WebView::documentHeight() const {
    return page_ && page_->document() ? page_->document()->height() : 0;
}

} // namespace ui
