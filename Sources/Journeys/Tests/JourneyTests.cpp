// Journeys: the program in its real window, driven by X input as a person drives it, checked by what the screen
// shows (read from the X server) and what lands in the sandbox. Each starts from a fresh sandbox; the places tapped
// are in the one table below, measured on the window at --scale 0.5 (one pixel per point).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Journey.h"

using namespace journeys;
namespace fs = std::filesystem;

namespace {

// ---- Places ----------------------------------------------------------------------------------------------------

// Every place a journey taps, in window pixels.
namespace spot {
// The welcome sheet.
constexpr Spot welcomeSkip{"the welcome sheet's Skip", 384, 733};
// The notes list: the cards of the grid in reading order (a short last row starts at the left), the bar's search
// (and in search mode its clear button and Done), a card's swipe and the swiped card's Delete.
constexpr Spot cards[] = {{"the first card", 133, 220},
                          {"the second card", 384, 220},
                          {"the third card", 635, 220},
                          {"the fourth card, under the first", 133, 471}};
constexpr Spot listSearch{"the list's search button", 718, 42};
constexpr Spot sidebarToggle{"the list's sidebar button", 18, 42};
constexpr Spot searchClear{"the search field's clear button", 580, 42};
constexpr Spot searchDone{"the search bar's Done", 730, 42};
constexpr Spot swipeFrom{"the first card's right part", 230, 220}, swipeTo{"the first card's left edge", 50, 220};
constexpr Spot swipedDelete{"the swiped card's Delete", 204, 304};
// The delete alert: Cancel (its default button) and Delete.
constexpr Spot alertDelete{"the alert's Delete", 451, 559};
// The selection bar of the list (after a long press on a card), the archive sheet and its share sheet (the folder
// chooser's Export Here is found on the screen, since the chooser may show as a sheet or over the whole window).
constexpr Spot selectionArchive{"the selection bar's archive button", 79, 42};
constexpr Spot createArchive{"the archive sheet's Create Archive", 384, 441};
constexpr Spot saveToFolder{"the share sheet's Save to Folder… (its second row, between Open in… and Mail)", 384, 549};
// The note screen: its bar, the annotation strip, Edit's tools and Done.
constexpr Spot noteBack{"the note's back button", 15, 42};
constexpr Spot noteEdit{"the note's Edit (pencil) button", 718, 42};
constexpr Spot noteTemplate{"the note's template button", 749, 42};
constexpr Spot annotation{"the annotation strip", 300, 1006};
constexpr Spot pen{"Edit's pen tool", 428, 978};
constexpr Spot editDone{"Edit's Done", 734, 42};
// Template editing's Action, the share sheet's PDF Document, and the PDF sheet's Cancel.
constexpr Spot templateAction{"template editing's Action button", 690, 42};
constexpr Spot sharePDF{"the share sheet's PDF Document", 598, 195};
constexpr Spot pdfCancel{"the PDF sheet's Cancel", 150, 224};
// The preparation screen's Done.
constexpr Spot preparationDone{"the preparation screen's Done", 734, 42};
} // namespace spot

// Regions a person looks at, in window pixels.
namespace area {
// The welcome sheet in the middle of the window, and a strip of the list below it.
constexpr uitest::PixelRect welcomeSheet{180, 320, 408, 380};
constexpr uitest::PixelRect belowSheet{100, 800, 568, 150};
// Empty list background under the cards (where the welcome sheet stood), and a band of it at the left.
constexpr uitest::PixelRect emptyList{300, 640, 168, 320};
constexpr uitest::PixelRect leftBand{20, 400, 60, 400};
// The cards of the list, and the lines across the grid's two rows that pass above the ink of every card (a card shows
// its page's top, where the paper's margin is).
constexpr uitest::PixelRect cards[] = {
    {20, 105, 232, 230}, {265, 105, 232, 230}, {516, 105, 232, 230}, {20, 356, 232, 230}};
constexpr int cardRowLines[] = {118, 369};
// The annotation strip at the bottom of the note screen, and its part right of a short annotation.
constexpr uitest::PixelRect annotationRight{150, 994, 500, 24};
// The archive's share sheet: its third row, there only when Save to Folder… stands between Open in… and Mail; and the
// folder chooser's list, white where the archive sheet under it is grey.
constexpr uitest::PixelRect shareSheetThirdRow{260, 585, 250, 30};
constexpr uitest::PixelRect chooserList{200, 640, 368, 150};
// The open sidebar: its header (the settings gear) and its rows (stores and tags), white on its dark picture.
constexpr uitest::PixelRect sidebarRows{0, 20, 270, 440};
// The preparation screen with the sample photo: a line across the page's middle, through the crop frame's left middle
// handle.
constexpr uitest::PixelRect pageMiddleLine{0, 499, kWindowWidth, 1};
// Edit's undo and redo buttons.
constexpr uitest::PixelRect undoButton{5, 32, 26, 20}, redoButton{37, 32, 26, 20};
} // namespace area

// ---- What a person sees ----------------------------------------------------------------------------------------

// A card shows a note: a white face (not dimmed) with ink on it.
bool showsACard(const gfx::ImageRef& face) {
    return face && uitest::meanBrightness(face) > 235 && uitest::darkPixels(face, 110) > 100;
}

// The cards the list shows, counted along the lines across the grid's rows: runs wider than 150 pixels of anything but
// the list's light grey background, a quarter of it pure white or more (a card's face, not dimmed, where a dimmed face
// has none). A face's ink only breaks the white, not the run, so a card whose ink crosses the line still counts, even
// a photographed page's dense handwriting.
int cardsShown(uitest::XDriver& driver) {
    int cards = 0;
    for (int y : area::cardRowLines) {
        const gfx::ImageRef line = driver.capture({0, y, kWindowWidth, 1});
        if (!line) {
            continue;
        }
        const std::vector<std::uint8_t> p = line->rgbaPixels();
        int run = 0, white = 0;
        for (std::size_t x = 0; x <= line->width(); ++x) {
            const std::uint8_t* q = &p[std::min(x, line->width() - 1) * 4];
            const bool background = x == line->width() || (std::abs(q[0] - 238) <= 3 && std::abs(q[1] - 238) <= 3 &&
                                                           std::abs(q[2] - 240) <= 3);
            if (!background) {
                ++run;
                white += q[0] > 250 && q[1] > 250 && q[2] > 250;
            } else {
                cards += run > 150 && 4 * white > run;
                run = white = 0;
            }
        }
    }
    return cards;
}

// The white of the sidebar's gear, row titles, icons and ticks over its dark background: the pixels nearly white in
// its rows' region (the selection bands and separators are greys far darker).
std::size_t sidebarWhitePixels(uitest::XDriver& driver) {
    const gfx::ImageRef image = driver.capture(area::sidebarRows);
    if (!image) {
        return 0;
    }
    const std::vector<std::uint8_t> p = image->rgbaPixels();
    std::size_t count = 0;
    for (std::size_t i = 0; i < p.size(); i += 4) {
        count += p[i] > 225 && p[i + 1] > 225 && p[i + 2] > 225;
    }
    return count;
}

// Pixels of the blue of the preparation screen's crop handles and frame in a region.
std::size_t handlePixels(const gfx::ImageRef& image) {
    if (!image) {
        return 0;
    }
    const std::vector<std::uint8_t> p = image->rgbaPixels();
    std::size_t count = 0;
    for (std::size_t i = 0; i < p.size(); i += 4) {
        count += std::abs(p[i] - 35) < 20 && std::abs(p[i + 1] - 182) < 20 && std::abs(p[i + 2] - 236) < 20;
    }
    return count;
}

// Pixels lighter than the preparation screen's grey and dimming by far: a photographed page's paper.
std::size_t lightPixels(const gfx::ImageRef& image) {
    if (!image) {
        return 0;
    }
    const std::vector<std::uint8_t> p = image->rgbaPixels();
    std::size_t count = 0;
    for (std::size_t i = 0; i < p.size(); i += 4) {
        count += p[i] > 180 && p[i + 1] > 180 && p[i + 2] > 180;
    }
    return count;
}

// Whether an undo or redo button is enabled: its glyph in the bar's full blue, where a disabled one is a dark
// blue-grey (its blue stays under 120) on the black bar.
bool buttonEnabled(uitest::XDriver& driver, const uitest::PixelRect& button) {
    const gfx::ImageRef image = driver.capture(button);
    if (!image) {
        return false;
    }
    const std::vector<std::uint8_t> p = image->rgbaPixels();
    std::size_t bright = 0;
    for (std::size_t i = 0; i < p.size(); i += 4) {
        bright += p[i + 2] > 200 && p[i + 2] > p[i] + 80;
    }
    return bright >= 10;
}

// The rectangle of the window's picture that pixels of one kind fill, below the status bar: the longest run of lines
// (columns, or rows when `rowsFirst`) most of whose pixels are of the kind, then the longest run of lines across those
// most of whose pixels are. A run bridges gaps of a few lines (a grid's line across a page); a stray line elsewhere,
// such as a bar's edge, starts a run of its own. Empty when a run is shorter than 200 lines.
uitest::PixelRect filledRectangle(const gfx::ImageRef& screen, bool rowsFirst,
                                  const std::function<bool(const std::uint8_t*)>& ofTheKind) {
    if (!screen) {
        return {};
    }
    const int width = int(screen->width()), height = int(screen->height()), top = kStatusBarHeight;
    const std::vector<std::uint8_t> p = screen->rgbaPixels();
    const auto at = [&](int x, int y) { return ofTheKind(&p[(std::size_t(y) * width + x) * 4]); };
    // The first and last line of the longest run among the lines [from, to) whose pixels across
    // [acrossFrom, acrossTo) are mostly of the kind.
    const auto span = [&](bool columns, int from, int to, int acrossFrom, int acrossTo) {
        constexpr int kGap = 3;
        std::pair<int, int> longest{-1, -1}, run{-1, -1};
        for (int i = from; i < to; ++i) {
            int n = 0;
            for (int j = acrossFrom; j < acrossTo; ++j) {
                n += columns ? at(i, j) : at(j, i);
            }
            if (2 * n <= acrossTo - acrossFrom) {
                continue;
            }
            run = run.first >= 0 && i - run.second <= kGap + 1 ? std::pair{run.first, i} : std::pair{i, i};
            if (longest.first < 0 || run.second - run.first > longest.second - longest.first) {
                longest = run;
            }
        }
        return longest;
    };
    std::pair<int, int> columns, rows;
    if (rowsFirst) {
        rows = span(false, top, height, 0, width);
        columns = rows.first < 0 ? rows : span(true, 0, width, rows.first, rows.second + 1);
    } else {
        columns = span(true, 0, width, top, height);
        rows = columns.first < 0 ? columns : span(false, top, height, columns.first, columns.second + 1);
    }
    if (columns.first < 0 || rows.first < 0) {
        return {};
    }
    const uitest::PixelRect found{columns.first, rows.first, columns.second - columns.first + 1,
                                  rows.second - rows.first + 1};
    // A few lines of the kind (a sheet's button, a card) are no page or photo.
    return found.width > 200 && found.height > 200 ? found : uitest::PixelRect{};
}

// The page on the note screen, viewed or in Edit: the white rectangle over the screen's light grey background (the
// page's place follows the window's layout and the mode). Ink, the grid's faint lines, the tags and Edit's tool
// buttons cover only a little of a page, so most of each of its columns and rows is pure white.
uitest::PixelRect pageOnScreen(const gfx::ImageRef& screen) {
    return filledRectangle(screen, false,
                           [](const std::uint8_t* q) { return q[0] >= 250 && q[1] >= 250 && q[2] >= 250; });
}

// The photo on the preparation screen: the picture over the screen's plain grey, between the black bars. Its rows are
// found first: across a row the photo fills the width but for a margin, where down a column the grey above and below
// it take nearly half.
uitest::PixelRect photoOnScreen(const gfx::ImageRef& screen) {
    return filledRectangle(screen, true, [](const std::uint8_t* q) {
        const bool grey = std::abs(q[0] - 85) <= 4 && std::abs(q[1] - 85) <= 4 && std::abs(q[2] - 85) <= 4;
        const bool black = q[0] < 10 && q[1] < 10 && q[2] < 10;
        return !grey && !black;
    });
}

// Where the folder chooser's Export Here stands: the right-most blue words in the topmost light grey bar, on the bar's
// right half (the archive sheet's bar has only Cancel, on its left). The chooser may show as a sheet or over the whole
// window; its bar is the same either way. Nullopt while no such bar shows.
std::optional<Spot> exportHereOnScreen(const gfx::ImageRef& screen) {
    if (!screen) {
        return std::nullopt;
    }
    const int width = int(screen->width()), height = int(screen->height());
    const std::vector<std::uint8_t> p = screen->rgbaPixels();
    const auto pixel = [&](int x, int y) { return &p[(std::size_t(y) * width + x) * 4]; };
    const auto barGrey = [&](int x, int y) {
        const std::uint8_t* q = pixel(x, y);
        return std::abs(q[0] - 248) <= 2 && std::abs(q[1] - 248) <= 2 && std::abs(q[2] - 248) <= 2;
    };
    const auto blue = [&](int x, int y) {
        const std::uint8_t* q = pixel(x, y);
        return q[2] > 200 && q[0] < 100 && q[1] < 180;
    };
    // The bar: the first run of at least 30 rows that are mostly its grey.
    int top = -1, bottom = -1;
    for (int y = 0; y < height && bottom < 0; ++y) {
        int n = 0;
        for (int x = 0; x < width; ++x) {
            n += barGrey(x, y);
        }
        if (2 * n > width) {
            top = top < 0 ? y : top;
        } else if (top >= 0) {
            if (y - top >= 30) {
                bottom = y;
            } else {
                top = -1;
            }
        }
    }
    if (bottom < 0) {
        return std::nullopt;
    }
    // The bar's extent across, on its middle row, and the blue pixels in each of its columns.
    const int middle = (top + bottom) / 2;
    int barLeft = width, barRight = -1;
    for (int x = 0; x < width; ++x) {
        if (barGrey(x, middle) || blue(x, middle)) {
            barLeft = std::min(barLeft, x);
            barRight = x;
        }
    }
    std::vector<int> bluePixels(width, 0);
    std::vector<long> blueRowSum(width, 0);
    for (int y = top; y < bottom; ++y) {
        for (int x = barLeft; x <= barRight; ++x) {
            if (blue(x, y)) {
                ++bluePixels[x];
                blueRowSum[x] += y;
            }
        }
    }
    // The right-most words: blue columns leftwards from the last one, across gaps narrower than a space.
    int right = barRight;
    while (right >= barLeft && bluePixels[right] == 0) {
        --right;
    }
    if (right < barLeft) {
        return std::nullopt;
    }
    int left = right, gap = 0, pixels = 0;
    long rowSum = 0;
    for (int x = right; x >= barLeft && gap <= 10; --x) {
        if (bluePixels[x] > 0) {
            left = x;
            gap = 0;
            pixels += bluePixels[x];
            rowSum += blueRowSum[x];
        } else {
            ++gap;
        }
    }
    const int x = (left + right) / 2;
    if (x <= (barLeft + barRight) / 2) {
        return std::nullopt;
    }
    return Spot{"the folder chooser's Export Here", x, int(rowSum / pixels)};
}

// The corners of the page in the sample photo (top left, top right, bottom left, bottom right) as fractions of the
// picture's width and height, measured on the picture: the outermost points of the bright page on the dark table.
// Its size gives the photo's shape on the screen.
struct Fraction {
    double x, y;
};
constexpr Fraction kSamplePageCorners[] = {{0.309, 0.093}, {0.703, 0.131}, {0.229, 0.859}, {0.767, 0.885}};
constexpr double kSampleAspect = 2400.0 / 1800.0;

std::string describe(const gfx::ImageRef& image) {
    if (!image) {
        return "nothing readable";
    }
    return "mean brightness " + std::to_string(int(uitest::meanBrightness(image))) + ", " +
           std::to_string(uitest::darkPixels(image)) + " dark pixels";
}

// The part of an ink bitmap that falls on a window rectangle when the bitmap is fitted in it (aspect kept, centred).
struct Fit {
    double scale, left, top;
};
Fit fitImage(const gfx::ImageRef& image, const uitest::PixelRect& in) {
    const double scale = std::min(double(in.width) / image->width(), double(in.height) / image->height());
    return {scale, in.x + (in.width - image->width() * scale) / 2, in.y + (in.height - image->height() * scale) / 2};
}

// How much of an ink bitmap's ink the window shows where the page is fitted: of the bitmap's blocks that are all
// ink, the share that is dark on the screen too (1 when the page is drawn, 0 when the area is blank).
double shareOfInkShown(const gfx::ImageRef& ink, const gfx::ImageRef& screen, const uitest::PixelRect& page) {
    const Fit fit = fitImage(ink, page);
    const std::vector<std::uint8_t> inkPixels = ink->rgbaPixels(), screenPixels = screen->rgbaPixels();
    const auto inkAt = [&](std::size_t x, std::size_t y) {
        const std::uint8_t* p = &inkPixels[(y * ink->width() + x) * 4];
        return p[0] + p[1] + p[2] < 3 * 96;
    };
    std::size_t inked = 0, shown = 0;
    const int block = std::max(2, int(std::ceil(2 / fit.scale)));
    for (std::size_t by = 0; by + block <= ink->height(); by += block) {
        for (std::size_t bx = 0; bx + block <= ink->width(); bx += block) {
            bool all = true;
            for (int y = 0; y < block && all; ++y) {
                for (int x = 0; x < block && all; ++x) {
                    all = inkAt(bx + x, by + y);
                }
            }
            if (!all) {
                continue;
            }
            const int sx = int(fit.left + (bx + block / 2.0) * fit.scale);
            const int sy = int(fit.top + (by + block / 2.0) * fit.scale);
            if (sx < 0 || sy < 0 || sx >= int(screen->width()) || sy >= int(screen->height())) {
                continue;
            }
            ++inked;
            // A pixel or its neighbours: the screen's resampling moves thin ink by a pixel.
            bool dark = false;
            for (int dy = -1; dy <= 1 && !dark; ++dy) {
                for (int dx = -1; dx <= 1 && !dark; ++dx) {
                    const int x = std::clamp(sx + dx, 0, int(screen->width()) - 1);
                    const int y = std::clamp(sy + dy, 0, int(screen->height()) - 1);
                    const std::uint8_t* p = &screenPixels[(std::size_t(y) * screen->width() + x) * 4];
                    dark = p[0] + p[1] + p[2] < 3 * 128;
                }
            }
            shown += dark;
        }
    }
    return inked ? double(shown) / inked : 0;
}

// A stroke drawn across the page from (x0, y0) to (x1, y1), given as fractions of the page's width and height.
struct Stroke {
    double x0, y0, x1, y1;
};
// A stroke through an empty stretch near the page's foot, where the sample notes have no ink.
constexpr Stroke kStroke{0.25, 0.8, 0.75, 0.84};

void drawStroke(Journey& journey, const uitest::PixelRect& page, const Stroke& stroke) {
    journey.driver().drag(int(page.x + stroke.x0 * page.width), int(page.y + stroke.y0 * page.height),
                          int(page.x + stroke.x1 * page.width), int(page.y + stroke.y1 * page.height), 24, 0.4);
}

// Whether the ink bitmap `after` holds the stroke that `before` lacked: new ink along the stroke's line (within a
// band of 6 % of the page), and most of the new ink there.
::testing::AssertionResult holdsTheStroke(const gfx::ImageRef& before, const gfx::ImageRef& after,
                                          const Stroke& stroke) {
    if (!before || !after) {
        return ::testing::AssertionFailure() << "the note's image file cannot be read";
    }
    if (before->width() != after->width() || before->height() != after->height()) {
        return ::testing::AssertionFailure() << "the note's image changed size";
    }
    const std::vector<std::uint8_t> a = before->rgbaPixels(), b = after->rgbaPixels();
    const double w = after->width(), h = after->height();
    std::size_t added = 0, onTheLine = 0;
    const double band = 0.06;
    for (std::size_t i = 0; i < b.size(); i += 4) {
        const bool wasInk = a[i] + a[i + 1] + a[i + 2] < 3 * 128, isInk = b[i] + b[i + 1] + b[i + 2] < 3 * 128;
        if (isInk && !wasInk) {
            ++added;
            const double x = (i / 4) % after->width() / w, y = (i / 4) / after->width() / h;
            const double t = std::clamp((x - stroke.x0) / (stroke.x1 - stroke.x0), 0.0, 1.0);
            const double lineY = stroke.y0 + t * (stroke.y1 - stroke.y0);
            onTheLine += x > stroke.x0 - band && x < stroke.x1 + band && std::abs(y - lineY) < band;
        }
    }
    if (added < 100) {
        return ::testing::AssertionFailure()
               << "the note's image file holds no new ink (" << added << " pixels turned dark); the stroke was lost";
    }
    if (onTheLine < added * 8 / 10) {
        return ::testing::AssertionFailure()
               << "of " << added << " newly dark pixels only " << onTheLine << " lie along the stroke drawn";
    }
    return ::testing::AssertionSuccess();
}

// ---- Steps shared by journeys ----------------------------------------------------------------------------------

// A first launch up to the notes list: the welcome sheet's Skip once the sheet is up, then the sample notes' four
// cards.
::testing::AssertionResult launchToTheList(Journey& journey, const std::vector<std::string>& arguments = {}) {
    if (auto launched = journey.launch(arguments); !launched) {
        return launched;
    }
    auto& driver = journey.driver();
    if (auto sheet = journey.waitUntil(
            "the welcome sheet over the dimmed list (a white sheet in the middle, the list around it dimmed)",
            [&] {
                return uitest::meanBrightness(driver.capture(area::welcomeSheet)) > 200 &&
                       uitest::meanBrightness(driver.capture(area::belowSheet)) < 130;
            },
            kLaunchSeconds);
        !sheet) {
        return sheet;
    }
    // The sheet slides up; Skip answers once it has come to rest.
    journey.stillScreen();
    journey.tap(spot::welcomeSkip);
    return journey.waitUntil(
        "the welcome sheet gone and the notes list showing the four sample notes' cards, not dimmed",
        [&] {
            const double background = uitest::meanBrightness(driver.capture(area::emptyList));
            if (background < 230 || background > 246) {
                return false;
            }
            for (const auto& card : area::cards) {
                if (!showsACard(driver.capture(card))) {
                    return false;
                }
            }
            return journey.noteNames().size() == 4;
        },
        kLaunchSeconds);
}

// Waits for the list, not dimmed, once a later launch (past the welcome sheet) shows it.
::testing::AssertionResult waitForTheList(Journey& journey, std::size_t cards) {
    return journey.waitUntil(
        "the notes list with " + std::to_string(cards) + " cards, not dimmed",
        [&] {
            const double background = uitest::meanBrightness(journey.driver().capture(area::emptyList));
            return background > 230 && background < 246 && cardsShown(journey.driver()) == int(cards);
        },
        kLaunchSeconds);
}

// Opens the card and waits for the note screen (its Edit button in the bar), still.
::testing::AssertionResult openNote(Journey& journey, const Spot& card) {
    const gfx::ImageRef list = journey.stillScreen();
    journey.tap(card);
    if (auto opened = journey.waitForChange("the note screen after tapping " + std::string(card.what), list); !opened) {
        return opened;
    }
    journey.stillScreen();
    return ::testing::AssertionSuccess();
}

// Taps a spot and waits for the screen to change because of it, and then to hold still.
::testing::AssertionResult tapAndWait(Journey& journey, const Spot& spot, const std::string& expectation) {
    const gfx::ImageRef before = journey.stillScreen();
    journey.tap(spot);
    auto changed = journey.waitForChange(expectation + " after tapping " + spot.what, before);
    journey.stillScreen();
    return changed;
}

// The stamps of the notes' image files, by note name.
std::map<std::string, uitest::FileStamp> imageStamps(Journey& journey) {
    std::map<std::string, uitest::FileStamp> stamps;
    for (const std::string& name : journey.noteNames()) {
        if (auto stamp = uitest::fileStamp(journey.notesFolder() / (name + "-image.png"))) {
            stamps[name] = *stamp;
        }
    }
    return stamps;
}

// The note whose image file changed since `before` (empty when none did).
std::string changedImage(Journey& journey, const std::map<std::string, uitest::FileStamp>& before) {
    for (const auto& [name, stamp] : imageStamps(journey)) {
        const auto old = before.find(name);
        if (old == before.end() || !(old->second == stamp)) {
            return name;
        }
    }
    return "";
}

// The notes' ink bitmaps by name, as they are now.
std::map<std::string, gfx::ImageRef> inkBitmaps(Journey& journey) {
    std::map<std::string, gfx::ImageRef> bitmaps;
    for (const std::string& name : journey.noteNames()) {
        bitmaps[name] = decodeFile(journey.notesFolder() / (name + "-image.png"));
    }
    return bitmaps;
}

// The note whose ink the window shows best on its page, the share of that ink shown, and the page.
struct NoteShown {
    std::string name;
    double share = 0;
    uitest::PixelRect page;
};
NoteShown noteOnScreen(uitest::XDriver& driver, const std::map<std::string, gfx::ImageRef>& notes) {
    const gfx::ImageRef screen = driver.capture();
    NoteShown best;
    best.page = pageOnScreen(screen);
    if (best.page.width == 0) {
        return best;
    }
    for (const auto& [name, ink] : notes) {
        const double share = ink ? shareOfInkShown(ink, screen, best.page) : 0;
        if (share > best.share) {
            best.name = name;
            best.share = share;
        }
    }
    return best;
}

// Waits until the window shows one of the notes' ink on its page, and gives that page: nearly all of the ink dark
// where the page found on the screen puts it (a page taken a few pixels off shows about half).
::testing::AssertionResult waitForTheNotesInk(Journey& journey, const std::string& where, uitest::PixelRect* page) {
    const auto notes = inkBitmaps(journey);
    const std::string expectation =
        "the note's page " + where + " with its ink: a white page, dark where one of the notes' image files has ink";
    NoteShown shown;
    auto result = journey.waitUntil(expectation, [&] {
        shown = noteOnScreen(journey.driver(), notes);
        return shown.share > 0.9;
    });
    if (!result) {
        const uitest::PixelRect& p = shown.page;
        if (p.width == 0) {
            return result << "\nno white page found on the screen";
        }
        return result << "\nthe page found at x " << p.x << ".." << p.x + p.width - 1 << ", y " << p.y << ".."
                      << p.y + p.height - 1 << " shows " << int(shown.share * 100) << " % of the ink of note "
                      << (shown.name.empty() ? "(none)" : shown.name);
    }
    *page = shown.page;
    return result;
}

// On the note screen: goes into Edit, takes the pen and waits for the page in Edit with the note's ink, giving
// that page.
::testing::AssertionResult takeThePen(Journey& journey, uitest::PixelRect* page) {
    if (auto edit = tapAndWait(journey, spot::noteEdit, "Edit's tools and Done"); !edit) {
        return edit;
    }
    journey.tap(spot::pen);
    journey.stillScreen();
    return waitForTheNotesInk(journey, "in Edit", page);
}

// Opens the card's note, goes into Edit and takes the pen; the page in Edit in `page`.
::testing::AssertionResult editWithThePen(Journey& journey, const Spot& card, uitest::PixelRect* page) {
    if (auto opened = openNote(journey, card); !opened) {
        return opened;
    }
    return takeThePen(journey, page);
}

// Whether the screen is dimmed under a sheet or an alert: the list's or page's light background gone grey.
bool dimmed(uitest::XDriver& driver) {
    return uitest::meanBrightness(driver.capture(area::leftBand)) < 200;
}

// The preparation screen as the window shows it: the photo (null when no rectangle of the sample photo's shape
// shows), the crop frame's blue on it, and the sample page's corners that have no handle near them.
struct CropShown {
    uitest::PixelRect photo;
    std::size_t frame = 0;
    std::string cornersMissed;
};
CropShown cropOnScreen(uitest::XDriver& driver) {
    CropShown shown;
    const uitest::PixelRect photo = photoOnScreen(driver.capture());
    if (photo.width == 0 || std::abs(double(photo.width) / photo.height - kSampleAspect) > 0.03) {
        return shown;
    }
    shown.photo = photo;
    shown.frame = handlePixels(driver.capture(photo));
    for (const Fraction& corner : kSamplePageCorners) {
        const int x = photo.x + int(corner.x * photo.width), y = photo.y + int(corner.y * photo.height);
        // A handle is a dot about 12 pixels across centred on the corner.
        if (handlePixels(driver.capture({x - 16, y - 16, 32, 32})) < 10) {
            shown.cornersMissed += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    }
    return shown;
}

// Waits for the preparation screen with the sample photo, and then for its crop frame on the page found in the photo:
// a handle at each of the page's corners.
::testing::AssertionResult waitForTheSamplePageCropped(Journey& journey, double timeoutSeconds) {
    CropShown shown;
    if (auto photo = journey.waitUntil(
            "the preparation screen: the sample photo with the crop frame's blue handles",
            [&] {
                shown = cropOnScreen(journey.driver());
                return shown.photo.width > 0 && shown.frame > 200;
            },
            timeoutSeconds);
        !photo) {
        return photo << (shown.photo.width == 0 ? "\nno picture of the sample photo's shape on the screen"
                                                : "\nthe photo shows no crop frame");
    }
    auto cropped =
        journey.waitUntil("the crop frame on the page found in the photo: a handle at each of its corners", [&] {
            shown = cropOnScreen(journey.driver());
            return shown.photo.width > 0 && shown.cornersMissed.empty();
        });
    if (!cropped) {
        cropped << "\nno handle near the page's corners at" << shown.cornersMissed
                << " (the frame lies elsewhere, on the whole photo?)";
    }
    return cropped;
}

// A long press on the first card: selection mode, that card selected.
::testing::AssertionResult startSelection(Journey& journey) {
    const gfx::ImageRef list = journey.stillScreen();
    journey.longPress(spot::cards[0]);
    auto selecting = journey.waitForChange("selection mode after a long press on the first card", list);
    journey.stillScreen();
    return selecting;
}

// The first card swiped left open on its buttons, and its Delete tapped: the delete alert.
::testing::AssertionResult askToDeleteTheFirstCard(Journey& journey) {
    const gfx::ImageRef list = journey.stillScreen();
    journey.driver().drag(spot::swipeFrom.x, spot::swipeFrom.y, spot::swipeTo.x, spot::swipeTo.y, 12, 0.3);
    if (auto swiped = journey.waitForChange("the first card swiped open on its buttons", list); !swiped) {
        return swiped;
    }
    if (auto alert = tapAndWait(journey, spot::swipedDelete, "the delete alert"); !alert) {
        return alert;
    }
    return journey.waitUntil("the delete alert over the dimmed list", [&] { return dimmed(journey.driver()); });
}

} // namespace

// ---- The journeys ----------------------------------------------------------------------------------------------

// Every journey starts as a new user does: a first launch, the welcome sheet skipped, the sample notes' list.
class Journeys : public ::testing::Test {
protected:
    void SetUp() override {
        JOURNEY_NEEDS_DISPLAY(journey);
        ASSERT_TRUE(launchToTheList(journey));
    }
    Journey journey;
};

TEST_F(Journeys, AFirstLaunchShowsTheWelcomeSheetAndSkipShowsTheSampleNotes) {
    for (const std::string& name : journey.noteNames()) {
        for (const char* part : {"-image.png", "-thumb.jpg", "-meta.json"}) {
            EXPECT_TRUE(fs::exists(journey.notesFolder() / (name + part))) << name << part;
        }
    }
    EXPECT_TRUE(journey.waitUntil("four cards in the grid's two rows, once the list has come to rest",
                                  [&] { return cardsShown(journey.driver()) == 4; }));
    journey.stillScreen();
    journey.finalShot("first-launch-list");
    EXPECT_TRUE(journey.closeWindow());
}

TEST_F(Journeys, ANoteShowsItsInkAndAStrokeDrawnInEditIsSavedByDone) {
    ASSERT_TRUE(openNote(journey, spot::cards[0]));
    uitest::PixelRect viewed, edited;
    EXPECT_TRUE(waitForTheNotesInk(journey, "viewed", &viewed));

    ASSERT_TRUE(takeThePen(journey, &edited));
    const auto stamps = imageStamps(journey);
    const auto before = inkBitmaps(journey);
    drawStroke(journey, edited, kStroke);
    ASSERT_TRUE(journey.waitUntil("undo enabled once the stroke is drawn",
                                  [&] { return buttonEnabled(journey.driver(), area::undoButton); }));
    ASSERT_TRUE(tapAndWait(journey, spot::editDone, "the note viewed again"));
    std::string changed;
    ASSERT_TRUE(journey.waitUntil("the note's image file written again after Done", [&] {
        changed = changedImage(journey, stamps);
        return !changed.empty();
    }));
    EXPECT_TRUE(
        holdsTheStroke(before.at(changed), decodeFile(journey.notesFolder() / (changed + "-image.png")), kStroke));
    // The page viewed again shows the saved ink, the stroke with it.
    EXPECT_TRUE(waitForTheNotesInk(journey, "viewed again after Done", &viewed));
    journey.finalShot("note-after-stroke");
}

TEST_F(Journeys, ANoteOpenedClosedAndReopenedNeverLeavesTheWindowBlack) {
    const gfx::ImageRef list = journey.stillScreen();
    ASSERT_TRUE(list);
    double darkest = 255;
    gfx::ImageRef darkestPicture;
    // Every picture taken while waiting counts: a black frame between two screens is what a person sees.
    const auto watch = [&](const gfx::ImageRef& before) {
        return [&, before] {
            const gfx::ImageRef now = journey.driver().capture(kBelowStatusBar);
            const double brightness = uitest::meanBrightness(now);
            if (brightness < darkest) {
                darkest = brightness;
                darkestPicture = now;
            }
            return uitest::differingPixels(now, before) > 16;
        };
    };
    // Checked however the journey ends, since a black window is what stops the waits below.
    struct BlackCheck {
        std::function<void()> check;
        ~BlackCheck() { check(); }
    } blackCheck{[&] {
        if (darkest < 60) {
            uitest::savePNG(darkestPicture, journey.folder() / "darkest-frame.png");
            ADD_FAILURE() << "the window went black (mean brightness " << int(darkest)
                          << ") while opening and closing the note; the darkest frame: "
                          << (journey.folder() / "darkest-frame.png").string();
        }
    }};
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("opening " + std::to_string(round));
        gfx::ImageRef before = journey.stillScreen();
        journey.tap(spot::cards[0]);
        ASSERT_TRUE(journey.waitUntil("the note screen after tapping the first card", watch(before)));
        const gfx::ImageRef note = journey.stillScreen();
        ASSERT_TRUE(note) << "the note screen never held still";
        EXPECT_GT(uitest::meanBrightness(note), 100) << "the note screen is black or nearly: " << describe(note);
        journey.tap(spot::noteBack);
        ASSERT_TRUE(journey.waitUntil("the list after tapping the back button", watch(note)));
        ASSERT_TRUE(journey.waitUntil("the list as it was before the note was opened", [&] {
            return uitest::differingPixels(journey.driver().capture(kBelowStatusBar), list) < 200;
        }));
    }
    journey.tap(spot::cards[0]);
    journey.waitUntil("the note screen opened a fourth time", watch(list));
    journey.stillScreen();
    journey.finalShot("note-reopened");
}

TEST_F(Journeys, AnAnnotationTypedOnANoteIsSavedAndShownWhenReopened) {
    ASSERT_TRUE(openNote(journey, spot::cards[0]));
    ASSERT_EQ(uitest::darkPixels(journey.driver().capture(area::annotationRight)), 0u)
        << "the sample note's annotation is short; nothing should be written right of it yet";
    const std::string text = "Journey annotation: bring the market list";
    journey.tap(spot::annotation);
    journey.stillScreen();
    ASSERT_TRUE(journey.driver().pressKeys("ctrl+a"));
    journey.driver().typeText(text);
    ASSERT_TRUE(journey.waitUntil("the typed annotation in the strip", [&] {
        return uitest::darkPixels(journey.driver().capture(area::annotationRight)) > 20;
    }));
    ASSERT_TRUE(tapAndWait(journey, spot::noteBack, "the list"));
    std::string noted;
    ASSERT_TRUE(journey.waitUntil("a note's meta.json holding the annotation \"" + text + "\"", [&] {
        for (const std::string& name : journey.noteNames()) {
            if (fileText(journey.notesFolder() / (name + "-meta.json")).find(text) != std::string::npos) {
                noted = name;
                return true;
            }
        }
        return false;
    }));
    // The push writes the note's files first and records itself in the database after: wait for that too.
    EXPECT_TRUE(
        journey.waitUntil("notes.db's row of note " + noted + " holding the annotation",
                          [&] { return annotationInDatabase(journey.localStore() / "notes.db", noted) == text; }))
        << "notes.db holds " << annotationInDatabase(journey.localStore() / "notes.db", noted).value_or("no row");
    ASSERT_TRUE(journey.closeWindow());

    ASSERT_TRUE(journey.launch());
    ASSERT_TRUE(waitForTheList(journey, 4));
    ASSERT_TRUE(openNote(journey, spot::cards[0]));
    EXPECT_TRUE(journey.waitUntil("the annotation shown again in the note's strip after a new launch", [&] {
        return uitest::darkPixels(journey.driver().capture(area::annotationRight)) > 20;
    }));
    journey.finalShot("note-annotation-reopened");
}

TEST_F(Journeys, ClosingTheWindowInEditKeepsTheStrokeDrawn) {
    uitest::PixelRect page;
    ASSERT_TRUE(editWithThePen(journey, spot::cards[0], &page));
    const auto stamps = imageStamps(journey);
    const auto before = inkBitmaps(journey);
    drawStroke(journey, page, kStroke);
    ASSERT_TRUE(journey.waitUntil("undo enabled once the stroke is drawn",
                                  [&] { return buttonEnabled(journey.driver(), area::undoButton); }));
    journey.finalShot("edit-before-closing");
    ASSERT_TRUE(journey.closeWindow());
    const std::string changed = changedImage(journey, stamps);
    ASSERT_FALSE(changed.empty()) << "no note's image file was written when the window was closed in Edit: the "
                                     "stroke is lost";
    EXPECT_TRUE(
        holdsTheStroke(before.at(changed), decodeFile(journey.notesFolder() / (changed + "-image.png")), kStroke));
}

TEST_F(Journeys, APhotoOpensCroppedToItsPageAndDoneMakesANewCard) {
    ASSERT_TRUE(journey.closeWindow());
    ASSERT_TRUE(journey.launch({VINDEL_SAMPLE_PICTURE}));
    EXPECT_TRUE(waitForTheSamplePageCropped(journey, kLaunchSeconds));
    journey.finalShot("preparation-photo");
    journey.tap(spot::preparationDone);
    ASSERT_TRUE(journey.waitUntil(
        "a fifth note in the local store after Done", [&] { return journey.noteNames().size() == 5; }, kLaunchSeconds));
    ASSERT_TRUE(waitForTheList(journey, 5));
    journey.finalShot("preparation-done-list");
}

TEST_F(Journeys, ThePDFSheetOpensFromTheTemplatesActionAndCancelClosesIt) {
    ASSERT_TRUE(openNote(journey, spot::cards[0]));
    ASSERT_TRUE(tapAndWait(journey, spot::noteTemplate, "template editing with its style strip"));
    ASSERT_TRUE(tapAndWait(journey, spot::templateAction, "the share sheet"));
    journey.tap(spot::sharePDF);
    ASSERT_TRUE(journey.waitUntil("the PDF sheet over the dimmed note", [&] { return dimmed(journey.driver()); }));
    journey.stillScreen();
    journey.tap(spot::pdfCancel);
    EXPECT_TRUE(journey.waitUntil("the PDF sheet gone after Cancel, the note no longer dimmed",
                                  [&] { return !dimmed(journey.driver()); }));
    journey.stillScreen();
    journey.finalShot("pdf-sheet-cancelled");
}

TEST_F(Journeys, SelectedNotesAreArchivedIntoAFolder) {
    ASSERT_TRUE(startSelection(journey));
    ASSERT_TRUE(tapAndWait(journey, spot::cards[1], "the second card selected too"));
    ASSERT_TRUE(tapAndWait(journey, spot::selectionArchive, "the archive sheet"));
    ASSERT_TRUE(tapAndWait(journey, spot::createArchive, "the share sheet for the archive"));
    EXPECT_GT(uitest::meanBrightness(journey.driver().capture(area::shareSheetThirdRow)), 250)
        << "the archive's share sheet has no third row: Save to Folder… is missing between Open in… and Mail: "
        << journey.saveShot("archive-share-sheet");
    journey.tap(spot::saveToFolder);
    // The chooser: its bar with Export Here, and its white list where the archive sheet's is grey.
    const std::string chooser = "the folder chooser (a light bar with Export Here on its right, over a white list) "
                                "after tapping " +
                                std::string(spot::saveToFolder.what);
    ASSERT_TRUE(journey.waitUntil(chooser, [&] {
        return exportHereOnScreen(journey.driver().capture()) &&
               uitest::meanBrightness(journey.driver().capture(area::chooserList)) > 252;
    }));
    journey.stillScreen();
    const std::optional<Spot> exportHere = exportHereOnScreen(journey.driver().capture());
    ASSERT_TRUE(exportHere) << "the folder chooser's Export Here went: " << journey.saveShot("chooser");
    journey.tap(*exportHere);
    fs::path archive;
    EXPECT_TRUE(
        journey.waitUntil("a note archive (.vindelpack) in the folder chosen, " + journey.documents().string(), [&] {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(journey.documents(), error)) {
                if (entry.path().extension() == ".vindelpack") {
                    archive = entry.path();
                    return true;
                }
            }
            return false;
        }));
    if (!archive.empty()) {
        EXPECT_EQ(fileText(archive).substr(0, 2), "PK") << archive << " is no zip file";
    }
    journey.stillScreen();
    journey.finalShot("archive-saved");
}

TEST_F(Journeys, SearchNarrowsTheListAndClearingItBringsTheListBack) {
    const gfx::ImageRef list = journey.stillScreen();
    ASSERT_TRUE(tapAndWait(journey, spot::listSearch, "the search field"));
    journey.driver().typeText("work");
    ASSERT_TRUE(journey.waitUntil("fewer than four cards (and some) for \"work\"", [&] {
        const int shown = cardsShown(journey.driver());
        return shown > 0 && shown < 4;
    }));
    journey.stillScreen();
    journey.finalShot("search-work");
    journey.tap(spot::searchClear);
    journey.stillScreen();
    journey.tap(spot::searchDone);
    EXPECT_TRUE(journey.waitUntil(
        "the list as before the search, pixel for pixel",
        [&] { return uitest::differingPixels(journey.driver().capture(kBelowStatusBar), list) == 0; }))
        << uitest::differingPixels(journey.driver().capture(kBelowStatusBar), list) << " pixels differ";
}

TEST_F(Journeys, SearchFromAScrolledListShowsItsResultsAtTheTop) {
    // A short window, so that the four cards' two rows scroll, scrolled to the end: the first row out of view, the
    // second (one card, at the left) in it, nothing in the second column.
    auto& driver = journey.driver();
    constexpr int kShortHeight = 300;
    ASSERT_TRUE(driver.resize(kWindowWidth, kShortHeight, kStepSeconds));
    journey.stillScreen();
    const uitest::PixelRect secondColumn{265, 105, 232, kShortHeight - 105};
    driver.wheel(384, 200, 15);
    ASSERT_TRUE(journey.waitUntil("the list scrolled to its end, nothing in the second column",
                                  [&] { return !showsACard(driver.capture(secondColumn)); }));
    journey.stillScreen();
    ASSERT_TRUE(tapAndWait(journey, spot::listSearch, "the search field"));
    // "work" tags the two newest sample notes, the first row's first two cards.
    driver.typeText("work");
    EXPECT_TRUE(journey.waitUntil("the two notes found, side by side at the top of the list under the bar",
                                  [&] { return showsACard(driver.capture(secondColumn)); }));
    ASSERT_TRUE(driver.resize(kWindowWidth, kWindowHeight, kStepSeconds));
    journey.stillScreen();
    journey.finalShot("search-from-scrolled-list");
}

TEST_F(Journeys, ACardSwipedLeftAndDeletedTakesItsNotesFilesAway) {
    const std::vector<std::string> before = journey.noteNames();
    ASSERT_TRUE(askToDeleteTheFirstCard(journey));
    journey.tap(spot::alertDelete);
    ASSERT_TRUE(
        journey.waitUntil("three notes left in the local store", [&] { return journey.noteNames().size() == 3; }));
    std::string gone;
    for (const std::string& name : before) {
        if (!fs::exists(journey.notesFolder() / (name + "-image.png"))) {
            gone = name;
        }
    }
    // The store removes a note's files one after another (its metadata first), so the picture can be gone a
    // moment before the thumbnail.
    ASSERT_FALSE(gone.empty());
    const auto leftOver = [&] {
        std::string left;
        for (const char* part : {"-image.png", "-thumb.jpg", "-meta.json"}) {
            if (fs::exists(journey.notesFolder() / (gone + part))) {
                left += " " + gone + part;
            }
        }
        return left;
    };
    EXPECT_TRUE(journey.waitUntil("every file of note " + gone + " removed", [&] { return leftOver().empty(); }))
        << "still there:" << leftOver();
    EXPECT_TRUE(waitForTheList(journey, 3));
    // The removal's rows went without a complaint: the store never asked to delete a row that is not there.
    const std::string output = fileText(journey.folder() / "program.log");
    EXPECT_EQ(output.find("inexistent row"), std::string::npos) << journey.outputTail();
    journey.finalShot("card-deleted");
}

TEST_F(Journeys, EscapeClosesTheArchiveSheet) {
    ASSERT_TRUE(startSelection(journey));
    ASSERT_TRUE(tapAndWait(journey, spot::selectionArchive, "the archive sheet"));
    ASSERT_TRUE(dimmed(journey.driver()));
    ASSERT_TRUE(journey.driver().pressKeys("Escape"));
    EXPECT_TRUE(journey.waitUntil("the archive sheet closed by Escape, the list no longer dimmed",
                                  [&] { return !dimmed(journey.driver()); }));
    journey.finalShot("escape-closed-sheet");
}

TEST_F(Journeys, EscapeGoesBackFromANoteToTheList) {
    const gfx::ImageRef list = journey.stillScreen();
    ASSERT_TRUE(openNote(journey, spot::cards[0]));
    ASSERT_TRUE(journey.driver().pressKeys("Escape"));
    EXPECT_TRUE(journey.waitUntil("the list again after Escape on the note screen", [&] {
        return uitest::differingPixels(journey.driver().capture(kBelowStatusBar), list) < 200;
    }));
    journey.finalShot("escape-back-to-list");
}

TEST_F(Journeys, ReturnPressesTheAlertsDefaultButton) {
    ASSERT_TRUE(askToDeleteTheFirstCard(journey));
    ASSERT_TRUE(journey.driver().pressKeys("Return"));
    // The alert's default button is Cancel: the alert goes and the note stays.
    EXPECT_TRUE(journey.waitUntil("the delete alert closed by Return (its default button, Cancel)",
                                  [&] { return !dimmed(journey.driver()); }));
    EXPECT_EQ(journey.noteNames().size(), 4u) << "Return deleted the note; the alert's default button is Cancel";
    journey.finalShot("return-cancelled-alert");
}

TEST_F(Journeys, ControlZUndoesAStrokeInEditAndControlShiftZRedoesIt) {
    uitest::PixelRect page;
    ASSERT_TRUE(editWithThePen(journey, spot::cards[0], &page));
    auto& driver = journey.driver();
    ASSERT_FALSE(buttonEnabled(driver, area::undoButton)) << "nothing to undo before drawing";
    drawStroke(journey, page, kStroke);
    ASSERT_TRUE(journey.waitUntil("undo enabled once the stroke is drawn",
                                  [&] { return buttonEnabled(driver, area::undoButton); }));
    ASSERT_TRUE(driver.pressKeys("ctrl+z"));
    EXPECT_TRUE(journey.waitUntil("the stroke undone by Ctrl+Z: undo disabled, redo enabled", [&] {
        return !buttonEnabled(driver, area::undoButton) && buttonEnabled(driver, area::redoButton);
    }));
    ASSERT_TRUE(driver.pressKeys("ctrl+shift+z"));
    EXPECT_TRUE(journey.waitUntil("the stroke redone by Ctrl+Shift+Z: undo enabled, redo disabled", [&] {
        return buttonEnabled(driver, area::undoButton) && !buttonEnabled(driver, area::redoButton);
    }));
    journey.finalShot("edit-undo-redo");
}

TEST_F(Journeys, CopyAndPasteInATextFieldGoThroughTheDesktopClipboard) {
    ASSERT_TRUE(tapAndWait(journey, spot::listSearch, "the search field"));
    auto& driver = journey.driver();
    driver.typeText("work");
    ASSERT_TRUE(journey.waitUntil("fewer cards for \"work\"", [&] { return cardsShown(driver) < 4; }));
    const gfx::ImageRef work = journey.stillScreen();
    ASSERT_TRUE(driver.pressKeys("ctrl+a"));
    ASSERT_TRUE(driver.pressKeys("ctrl+c"));
    std::optional<std::string> copied;
    EXPECT_TRUE(journey.waitUntil("\"work\" on the desktop clipboard after Ctrl+A, Ctrl+C in the search field",
                                  [&] {
                                      copied = driver.clipboardText(1);
                                      return copied == "work";
                                  }))
        << "the clipboard holds " << (copied ? "\"" + *copied + "\"" : "nothing");

    // Text copied in another program comes in with Ctrl+V, replacing the selected text.
    uitest::ClipboardOwner other("kitchen");
    ASSERT_TRUE(other.owns());
    ASSERT_TRUE(driver.pressKeys("ctrl+a"));
    ASSERT_TRUE(driver.pressKeys("ctrl+v"));
    EXPECT_TRUE(
        journey.waitUntil("the list searched for \"kitchen\", pasted from the desktop clipboard by Ctrl+V",
                          [&] { return uitest::differingPixels(driver.capture(kBelowStatusBar), work) > 1000; }));
    journey.stillScreen();
    journey.finalShot("search-pasted");
}

TEST_F(Journeys, TheSidebarShowsItsRowsAfterTheWindowWasLandscape) {
    auto& driver = journey.driver();
    // Maximised on a wide screen, then back to its first size.
    ASSERT_TRUE(driver.resize(1400, 900, kStepSeconds)) << "the window did not take the size 1400 x 900";
    journey.stillScreen();
    ASSERT_TRUE(driver.resize(kWindowWidth, kWindowHeight, kStepSeconds)) << "the window did not take its first size";
    ASSERT_TRUE(waitForTheList(journey, 4));
    ASSERT_TRUE(tapAndWait(journey, spot::sidebarToggle, "the sidebar sliding open"));
    // Counted once the list has come to rest beside the sidebar: its white cards cross the sidebar's place on the way.
    std::size_t white = 0;
    EXPECT_TRUE(journey.waitUntil("the sidebar open with its gear, stores, tags and ticks drawn in white",
                                  [&] {
                                      white = sidebarWhitePixels(driver);
                                      return white > 400;
                                  }))
        << white << " white pixels in the sidebar's rows";
    journey.finalShot("sidebar-after-landscape");
}

TEST_F(Journeys, ANotesPageStaysCentredWhenTheWindowTurnsAndTurnsBack) {
    ASSERT_TRUE(openNote(journey, spot::cards[0]));
    uitest::PixelRect page;
    ASSERT_TRUE(waitForTheNotesInk(journey, "viewed", &page));
    // Landscape, narrow enough to stay on the display: the page fits the height, centred across.
    auto& driver = journey.driver();
    constexpr int kLandscapeWidth = 1000, kLandscapeHeight = 700;
    ASSERT_TRUE(driver.resize(kLandscapeWidth, kLandscapeHeight, kStepSeconds));
    EXPECT_TRUE(journey.waitUntil("the page centred across the landscape window",
                                  [&] {
                                      page = pageOnScreen(driver.capture());
                                      return page.width > 0 &&
                                             std::abs(page.x + page.width / 2 - kLandscapeWidth / 2) <= 4;
                                  }))
        << "the page stands at x " << page.x << ".." << page.x + page.width - 1;
    ASSERT_TRUE(driver.resize(kWindowWidth, kWindowHeight, kStepSeconds));
    EXPECT_TRUE(waitForTheNotesInk(journey, "back in the first size, centred as before", &page));
    journey.finalShot("note-turned-back");
}

TEST_F(Journeys, APictureDroppedOnTheWindowOpensThePreparationScreen) {
    std::string error;
    auto& driver = journey.driver();
    ASSERT_TRUE(driver.dropFile(VINDEL_SAMPLE_PICTURE, 384, 600, &error)) << error;
    // The first picture of the line across the page's middle (through the crop frame's left middle handle) with the
    // frame's blue shows the photo's light page too: the frame never stands over an empty area before the photo.
    // One line is read fast enough to catch a picture that lasts a frame.
    gfx::ImageRef first;
    ASSERT_TRUE(uitest::waitFor(
        [&] {
            first = driver.capture(area::pageMiddleLine);
            return handlePixels(first) > 2;
        },
        kStepSeconds, 0.002))
        << "no crop frame on the preparation screen: " << journey.saveShot("no-crop-frame");
    EXPECT_GT(lightPixels(first), 100u) << "the crop frame showed over an empty area before the photo";
    EXPECT_TRUE(waitForTheSamplePageCropped(journey, kStepSeconds));
    journey.finalShot("dropped-picture");
}

// A first launch that starts with a picture: the page on the preparation screen, and the sample notes made all the
// same, as a first launch without one makes them.
TEST(FirstLaunchJourneys, AFirstLaunchWithAPictureMakesTheSampleNotesToo) {
    Journey journey;
    JOURNEY_NEEDS_DISPLAY(journey);
    ASSERT_TRUE(journey.launch({VINDEL_SAMPLE_PICTURE}));
    EXPECT_TRUE(waitForTheSamplePageCropped(journey, kLaunchSeconds));
    EXPECT_TRUE(journey.waitUntil(
        "the four sample notes in the local store", [&] { return journey.noteNames().size() == 4; }, kLaunchSeconds))
        << journey.noteNames().size() << " notes";
    journey.tap(spot::preparationDone);
    EXPECT_TRUE(journey.waitUntil(
        "a fifth note, the picture's, after Done", [&] { return journey.noteNames().size() == 5; }, kLaunchSeconds));
    journey.stillScreen();
    journey.finalShot("first-launch-with-picture");
}
