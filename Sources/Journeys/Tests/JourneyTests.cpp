// Journeys: the program in its real window, driven by X input as a person drives it, checked by what the screen
// shows (read from the X server) and what lands in the sandbox. Each starts from a fresh sandbox; the places tapped
// are in the one table below, measured on the window at --scale 0.5 (one pixel per point).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Journey.h"
#include "System/TestSupport/PrintServer.h"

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
constexpr Spot lasso{"Edit's lasso tool", 340, 978};
constexpr Spot editDone{"Edit's Done", 734, 42};
// Template editing's Action, the share sheet's PDF Document, and the PDF sheet's Cancel.
constexpr Spot templateAction{"template editing's Action button", 690, 42};
constexpr Spot sharePDF{"the share sheet's PDF Document", 598, 195};
constexpr Spot pdfCancel{"the PDF sheet's Cancel", 150, 224};
// The preparation screen's Done.
constexpr Spot preparationDone{"the preparation screen's Done", 734, 42};
// The sidebar's settings button, and the list beside the open sidebar (a tap there closes it).
constexpr Spot sidebarSettings{"the sidebar's settings button", 27, 41};
constexpr Spot listBesideSidebar{"the list beside the open sidebar", 600, 800};
// The selection bar's tags and date buttons; the tag sheet's search field and Done; the date sheet's day wheel.
constexpr Spot selectionTags{"the selection bar's tags button", 19, 42};
constexpr Spot selectionDate{"the selection bar's date button", 109, 42};
constexpr Spot tagSearchField{"the tag sheet's search field", 384, 268};
constexpr Spot tagSheetDone{"the tag sheet's Done", 620, 224};
constexpr Spot dayWheel{"the date sheet's day wheel", 170, 206};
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
// The new-note popover under the add button, and the settings' form sheet.
constexpr uitest::PixelRect newNotePopover{400, 130, 340, 80};
constexpr uitest::PixelRect settingsSheet{130, 260, 500, 240};
// The date sheet's three wheels (month, day, year) around their picked row.
constexpr uitest::PixelRect monthWheel{12, 126, 100, 200}, dayWheel{120, 126, 100, 200}, yearWheel{230, 126, 96, 200};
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

// The pixels of an image whose red, green and blue pass `test`.
std::size_t pixelsWhere(const gfx::ImageRef& image, bool (*test)(int r, int g, int b)) {
    if (!image) {
        return 0;
    }
    const std::vector<std::uint8_t> p = image->rgbaPixels();
    std::size_t count = 0;
    for (std::size_t i = 0; i < p.size(); i += 4) {
        count += test(p[i], p[i + 1], p[i + 2]);
    }
    return count;
}

// The white of the sidebar's gear, row titles, icons and ticks over its dark background: the pixels nearly white in
// its rows' region (the selection bands and separators are greys far darker).
std::size_t sidebarWhitePixels(uitest::XDriver& driver) {
    return pixelsWhere(driver.capture(area::sidebarRows),
                       [](int r, int g, int b) { return r > 225 && g > 225 && b > 225; });
}

// Pixels of the blue of the preparation screen's crop handles and frame in a region.
std::size_t handlePixels(const gfx::ImageRef& image) {
    return pixelsWhere(image, [](int r, int g, int b) {
        return std::abs(r - 35) < 20 && std::abs(g - 182) < 20 && std::abs(b - 236) < 20;
    });
}

// Pixels of a bar's black.
std::size_t blackPixels(const gfx::ImageRef& image) {
    return pixelsWhere(image, [](int r, int g, int b) { return r < 12 && g < 12 && b < 12; });
}

// Pixels lighter than the preparation screen's grey and dimming by far: a photographed page's paper.
std::size_t lightPixels(const gfx::ImageRef& image) {
    return pixelsWhere(image, [](int r, int g, int b) { return r > 180 && g > 180 && b > 180; });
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
// ink (only those `counted` takes, by their bitmap place, when given), the share that is dark on the screen too (1
// when the page is drawn, 0 when the area is blank).
double shareOfInkShown(const gfx::ImageRef& ink, const gfx::ImageRef& screen, const uitest::PixelRect& page,
                       const std::function<bool(std::size_t x, std::size_t y)>& counted = nullptr) {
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
            if (!all || (counted && !counted(bx, by))) {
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

// A first launch's welcome sheet over the dimmed list, come to rest.
::testing::AssertionResult waitForTheWelcomeSheet(Journey& journey) {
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
    // The sheet slides up; it answers once it has come to rest.
    journey.stillScreen();
    return ::testing::AssertionSuccess();
}

// The welcome sheet gone and the sample notes' four cards on the list.
::testing::AssertionResult waitForTheSampleCards(Journey& journey) {
    auto& driver = journey.driver();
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

} // namespace

// A first launch up to the notes list: the welcome sheet's Skip once the sheet is up, then the sample notes' four
// cards.
::testing::AssertionResult journeys::launchToTheList(Journey& journey, const std::vector<std::string>& arguments) {
    if (auto launched = journey.launch(arguments); !launched) {
        return launched;
    }
    if (auto sheet = waitForTheWelcomeSheet(journey); !sheet) {
        return sheet;
    }
    journey.tap(spot::welcomeSkip);
    return waitForTheSampleCards(journey);
}

namespace {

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

// Waits until the window shows one of the notes' ink on its page, and gives that page (and the note's name when
// asked): nearly all of the ink dark where the page found on the screen puts it (a page taken a few pixels off shows
// about half).
::testing::AssertionResult waitForTheNotesInk(Journey& journey, const std::string& where, uitest::PixelRect* page,
                                              std::string* name = nullptr) {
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
    if (name) {
        *name = shown.name;
    }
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

// An alert over the dimmed window: the middle of the window is bright (the alert) while its left band is dimmed.
bool alertShown(uitest::XDriver& driver) {
    return dimmed(driver) && uitest::meanBrightness(driver.capture({300, 480, 168, 40})) > 200;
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

// ---- Lifted ink --------------------------------------------------------------------------------------------------

// A rectangle of an ink bitmap, in its pixels.
struct InkBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    bool contains(std::size_t x, std::size_t y) const {
        return int(x) >= x0 && int(x) < x1 && int(y) >= y0 && int(y) < y1;
    }
};

bool inkAt(const std::vector<std::uint8_t>& pixels, std::size_t width, std::size_t x, std::size_t y) {
    const std::uint8_t* p = &pixels[(y * width + x) * 4];
    return p[0] + p[1] + p[2] < 3 * 128;
}

// The ink pixels of a bitmap inside a box.
std::size_t inkIn(const gfx::ImageRef& ink, const InkBox& box) {
    const std::vector<std::uint8_t> p = ink->rgbaPixels();
    std::size_t count = 0;
    for (int y = std::max(box.y0, 0); y < std::min(box.y1, int(ink->height())); ++y) {
        for (int x = std::max(box.x0, 0); x < std::min(box.x1, int(ink->width())); ++x) {
            count += inkAt(p, ink->width(), std::size_t(x), std::size_t(y));
        }
    }
    return count;
}

// The page's first line of ink (its heading): the rows from the first ink down to the first gap of blank rows a
// twentieth of the page high, and the columns its ink spans.
InkBox headingOf(const gfx::ImageRef& ink) {
    const std::vector<std::uint8_t> p = ink->rgbaPixels();
    const int width = int(ink->width()), height = int(ink->height()), gap = height / 20;
    InkBox box{width, -1, -1, -1};
    int blank = 0;
    for (int y = 0; y < height; ++y) {
        bool any = false;
        for (int x = 0; x < width; ++x) {
            if (inkAt(p, ink->width(), std::size_t(x), std::size_t(y))) {
                any = true;
                box.x0 = std::min(box.x0, x);
                box.x1 = std::max(box.x1, x + 1);
            }
        }
        if (any) {
            box.y0 = box.y0 < 0 ? y : box.y0;
            box.y1 = y + 1;
            blank = 0;
        } else if (box.y0 >= 0 && ++blank >= gap) {
            break;
        }
    }
    return box;
}

// Where a box of ink can go lower on the page without touching other ink: the same columns, in the first band of
// blank rows below it tall enough to hold it with a margin of a quarter of its height above and below.
std::optional<InkBox> blankPlaceBelow(const gfx::ImageRef& ink, const InkBox& box) {
    const std::vector<std::uint8_t> p = ink->rgbaPixels();
    const int margin = box.height() / 4, needed = box.height() + 2 * margin;
    int run = 0;
    for (int y = box.y1 + margin; y < int(ink->height()); ++y) {
        bool any = false;
        for (int x = std::max(box.x0 - margin, 0); x < std::min(box.x1 + margin, int(ink->width())) && !any; ++x) {
            any = inkAt(p, ink->width(), std::size_t(x), std::size_t(y));
        }
        run = any ? 0 : run + 1;
        if (run == needed) {
            const int top = y - needed + 1 + margin;
            return InkBox{box.x0, top, box.x1, top + box.height()};
        }
    }
    return std::nullopt;
}

// A box of the bitmap where the window shows it, the page fitted in `page`.
uitest::PixelRect onScreen(const gfx::ImageRef& ink, const uitest::PixelRect& page, const InkBox& box) {
    const Fit fit = fitImage(ink, page);
    return {int(fit.left + box.x0 * fit.scale), int(fit.top + box.y0 * fit.scale), int(box.width() * fit.scale),
            int(box.height() * fit.scale)};
}

// A loop of `points` samples drawn round a rectangle of the window, 28 pixels clear of it (more than the lasso's
// half width), ending one step short of where it began, as a finger's loop does.
void drawLoopAround(Journey& journey, const uitest::PixelRect& around, int points) {
    const double cx = around.x + around.width / 2.0, cy = around.y + around.height / 2.0;
    // An ellipse through the rectangle's corners grown by the clearance.
    const double rx = (around.width / 2.0 + 28) * std::sqrt(2.0), ry = (around.height / 2.0 + 28) * std::sqrt(2.0);
    std::vector<uitest::PixelPoint> loop;
    for (int i = 0; i < points; ++i) {
        const double angle = 2 * M_PI * i / points;
        loop.push_back({int(cx + rx * std::cos(angle)), int(cy + ry * std::sin(angle))});
    }
    journey.driver().dragThrough(loop, 0.6);
}

// Whether the window shows the ink of `box` lifted where it lies in the bitmap: the editing screen draws lifted ink
// black and the rest of the page's ink grey, so nearly all of the box's ink shows dark and hardly any of the rest.
bool showsLifted(uitest::XDriver& driver, const gfx::ImageRef& ink, const uitest::PixelRect& page, const InkBox& box) {
    const gfx::ImageRef screen = driver.capture();
    const double inside =
        shareOfInkShown(ink, screen, page, [&](std::size_t x, std::size_t y) { return box.contains(x, y); });
    const double outside =
        shareOfInkShown(ink, screen, page, [&](std::size_t x, std::size_t y) { return !box.contains(x, y); });
    return inside > 0.8 && outside < 0.2;
}

// On the note screen: goes into Edit, takes the lasso and waits for the page in Edit with the note's ink, giving the
// page and the note's ink bitmap.
::testing::AssertionResult takeTheLasso(Journey& journey, uitest::PixelRect* page, gfx::ImageRef* ink) {
    if (auto edit = tapAndWait(journey, spot::noteEdit, "Edit's tools and Done"); !edit) {
        return edit;
    }
    journey.tap(spot::lasso);
    journey.stillScreen();
    std::string name;
    if (auto shown = waitForTheNotesInk(journey, "in Edit", page, &name); !shown) {
        return shown;
    }
    *ink = decodeFile(journey.notesFolder() / (name + "-image.png"));
    if (!*ink) {
        return ::testing::AssertionFailure() << "the image file of note " << name << " cannot be read";
    }
    return ::testing::AssertionSuccess();
}

// The first note's heading lifted with the lasso and dragged down into the blank place below it: where it was and
// where it went, in the bitmap and on the screen, with its dark pixels on the screen before.
struct MovedHeading {
    uitest::PixelRect page, from, to;
    gfx::ImageRef ink;
    InkBox heading, below;
    std::size_t headingDark = 0;
};
::testing::AssertionResult liftAndMoveTheHeading(Journey& journey, MovedHeading* moved) {
    if (auto opened = openNote(journey, spot::cards[0]); !opened) {
        return opened;
    }
    if (auto lasso = takeTheLasso(journey, &moved->page, &moved->ink); !lasso) {
        return lasso;
    }
    moved->heading = headingOf(moved->ink);
    const std::optional<InkBox> below = blankPlaceBelow(moved->ink, moved->heading);
    if (!below) {
        return ::testing::AssertionFailure() << "the note has no room below its heading";
    }
    moved->below = *below;
    moved->from = onScreen(moved->ink, moved->page, moved->heading);
    moved->to = onScreen(moved->ink, moved->page, moved->below);
    moved->headingDark = uitest::darkPixels(journey.driver().capture(moved->from));
    drawLoopAround(journey, moved->from, 48);
    if (auto lifted =
            journey.waitUntil("the heading lifted",
                              [&] { return showsLifted(journey.driver(), moved->ink, moved->page, moved->heading); });
        !lifted) {
        return lifted;
    }
    const uitest::PixelRect &from = moved->from, &to = moved->to;
    journey.driver().drag(from.x + from.width / 2, from.y + from.height / 2, to.x + to.width / 2, to.y + to.height / 2,
                          16, 0.5);
    return journey.waitUntil("the lifted heading moved down to the blank place below it", [&] {
        return uitest::darkPixels(journey.driver().capture(to)) > moved->headingDark / 2 &&
               uitest::darkPixels(journey.driver().capture(from)) < moved->headingDark / 10;
    });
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

TEST_F(Journeys, ClosingTheWindowOrQuittingInEditKeepsTheStrokeDrawn) {
    // Closing the window and the desktop's Quit key end the program the same way.
    struct Case {
        const char* how;
        Spot card;
        std::function<::testing::AssertionResult()> end;
    };
    const Case cases[] = {
        {"the window closed", spot::cards[0], [&] { return journey.closeWindow(); }},
        {"Control+Q", spot::cards[1],
         [&] {
             if (!journey.driver().pressKeys("ctrl+q")) {
                 return ::testing::AssertionFailure() << "Control+Q could not be pressed";
             }
             return journey.waitForEnd("Control+Q was pressed");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        if (!journey.running()) {
            ASSERT_TRUE(journey.launch());
            ASSERT_TRUE(waitForTheList(journey, 4));
        }
        uitest::PixelRect page;
        ASSERT_TRUE(editWithThePen(journey, c.card, &page));
        const auto stamps = imageStamps(journey);
        const auto before = inkBitmaps(journey);
        drawStroke(journey, page, kStroke);
        ASSERT_TRUE(journey.waitUntil("undo enabled once the stroke is drawn",
                                      [&] { return buttonEnabled(journey.driver(), area::undoButton); }));
        if (&c == &cases[0]) {
            journey.finalShot("edit-before-closing");
        }
        ASSERT_TRUE(c.end());
        const std::string changed = changedImage(journey, stamps);
        ASSERT_FALSE(changed.empty()) << "no note's image file was written when the program ended in Edit by " << c.how
                                      << ": the stroke is lost";
        EXPECT_TRUE(
            holdsTheStroke(before.at(changed), decodeFile(journey.notesFolder() / (changed + "-image.png")), kStroke));
    }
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
    // The save ends with a confirmation that names the file and its folder.
    EXPECT_TRUE(journey.waitUntil("the confirmation naming the archive saved, over the dimmed list",
                                  [&] { return alertShown(journey.driver()); }));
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

TEST_F(Journeys, ControlZUndoesAStrokeInEditAndControlShiftZOrControlYRedoesIt) {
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
    ASSERT_TRUE(driver.pressKeys("ctrl+z"));
    ASSERT_TRUE(journey.waitUntil("the stroke undone again by Ctrl+Z", [&] {
        return !buttonEnabled(driver, area::undoButton) && buttonEnabled(driver, area::redoButton);
    }));
    ASSERT_TRUE(driver.pressKeys("ctrl+y"));
    EXPECT_TRUE(journey.waitUntil("the stroke redone by Ctrl+Y: undo enabled, redo disabled", [&] {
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
            // While the screen slides in, its black bar crosses the line with buttons of the handles' blue.
            return handlePixels(first) > 2 && blackPixels(first) < kWindowWidth / 2;
        },
        kStepSeconds, 0.002))
        << "no crop frame on the preparation screen: " << journey.saveShot("no-crop-frame");
    EXPECT_GT(lightPixels(first), 100u) << "the crop frame showed over an empty area before the photo";
    EXPECT_TRUE(waitForTheSamplePageCropped(journey, kStepSeconds));
    journey.finalShot("dropped-picture");
}

// ---- Hand-offs to the desktop: printing, saved files, documents from outside ---------------------------------------

namespace {

// Places of the note's share sheet (template editing's Action: Open in…, Custom Image, PDF Document, Mail, Print,
// Save Image), of the Custom Image sheet, and of an alert of two buttons.
namespace handOffSpot {
constexpr Spot shareCustomImage{"the share sheet's Custom Image", 598, 150};
constexpr Spot sharePrint{"the share sheet's Print (its fifth row, under Mail)", 598, 282};
constexpr Spot shareSaveImage{"the share sheet's Save Image (its last row)", 598, 326};
constexpr Spot imageSaveToFolder{"the Custom Image sheet's Save to Folder…", 384, 518};
constexpr Spot formSheetRightButton{"the form sheet's right bar button", 610, 224};
} // namespace handOffSpot

// The right-hand button of the alert in the middle of the window (Show in Folder beside OK): the alert's height
// follows its message, so its foot is found on the screen, down the middle from the window's centre.
Spot alertRightButton(uitest::XDriver& driver) {
    const gfx::ImageRef column = driver.capture({253, 512, 1, 400}); // inside its left edge, left of any text
    int bottom = 512;
    if (column) {
        const std::vector<std::uint8_t> p = column->rgbaPixels();
        for (std::size_t y = 0; y < column->height() && p[y * 4] > 200; ++y) {
            bottom = 512 + int(y);
        }
    }
    return Spot{"the alert's right button", 451, bottom - 22};
}

// A printing system of the journey's own, with two printers whose jobs land in files of the journey's folder.
struct TestPrinters {
    explicit TestPrinters(const fs::path& folder) : server(folder / "cups"), hall(folder / "hall.out") {
        if (server.ready()) {
            server.addPrinter("Hall", "Hall Inkjet", hall, true, &failure);
            server.addPrinter("Office", "Office Laser", folder / "office.out", false, &failure);
        } else {
            failure = server.failure();
        }
    }
    systest::PrintServer server;
    fs::path hall;
    std::string failure;
};

// The first files of a folder whose names end with `extension`.
std::optional<fs::path> fileEndingWith(const fs::path& folder, const std::string& extension) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == extension) {
            return entry.path();
        }
    }
    return std::nullopt;
}

// Opens the first note's template editing and its share sheet.
::testing::AssertionResult openTheShareSheet(Journey& journey) {
    if (auto opened = openNote(journey, spot::cards[0]); !opened) {
        return opened;
    }
    if (auto editing = tapAndWait(journey, spot::noteTemplate, "template editing with its style strip"); !editing) {
        return editing;
    }
    return tapAndWait(journey, spot::templateAction, "the share sheet");
}

// The journeys of the desktop's hand-offs start as the others do, with a printing system, a pictures folder and a
// recording `xdg-open` of the journey's own set up first.
class HandOffJourneys : public ::testing::Test {
protected:
    void SetUp() override {
        JOURNEY_NEEDS_DISPLAY(journey);
        ASSERT_TRUE(printers.failure.empty()) << printers.failure;
        journey.setEnvironment("CUPS_SERVER", printers.server.address());
        fs::create_directories(pictures());
        journey.setEnvironment("VINDEL_PICTURES", pictures().string());
        journey.recordDesktopHandOffs(mail_);
        ASSERT_TRUE(launchToTheList(journey, arguments_));
    }
    fs::path pictures() const { return journey.folder() / "pictures"; }

    Journey journey;
    TestPrinters printers{journey.folder()};
    std::vector<std::string> arguments_;
    bool mail_ = false;
};

} // namespace

TEST_F(HandOffJourneys, PrintShowsTheDesktopsPrintersAndTheJobReachesThePrinter) {
    ASSERT_TRUE(openTheShareSheet(journey));
    journey.tap(handOffSpot::sharePrint);
    ASSERT_TRUE(
        journey.waitUntil("the printer chooser over the dimmed note", [&] { return dimmed(journey.driver()); }));
    journey.stillScreen();
    journey.finalShot("print-chooser");
    // The default printer is ticked: Print sends the page there.
    journey.tap(handOffSpot::formSheetRightButton);
    EXPECT_TRUE(journey.waitUntil(
        "the page printed: a PDF in the default printer's output " + printers.hall.string(),
        [&] { return fileText(printers.hall).starts_with("%PDF"); }, kLaunchSeconds))
        << printers.server.log();
    EXPECT_TRUE(journey.waitUntil("the chooser gone once the job was sent", [&] { return !dimmed(journey.driver()); }));
}

TEST_F(HandOffJourneys, SaveImageEndsWithTheFileNamedAndShowInFolderOpensItsFolder) {
    ASSERT_TRUE(openTheShareSheet(journey));
    journey.tap(handOffSpot::shareSaveImage);
    std::optional<fs::path> saved;
    ASSERT_TRUE(journey.waitUntil("a picture saved in the pictures folder " + pictures().string(), [&] {
        saved = fileEndingWith(pictures(), ".png");
        if (!saved) {
            saved = fileEndingWith(pictures(), ".jpeg");
        }
        return saved.has_value();
    }));
    ASSERT_TRUE(journey.waitUntil("the confirmation naming the saved picture, over the dimmed note",
                                  [&] { return alertShown(journey.driver()); }));
    journey.stillScreen();
    journey.finalShot("save-image-saved");
    journey.tap(alertRightButton(journey.driver()));
    EXPECT_TRUE(
        journey.waitUntil("the pictures folder handed to the desktop by Show in Folder",
                          [&] { return fileText(journey.opened()).find(pictures().string()) != std::string::npos; }))
        << "xdg-open was given: " << fileText(journey.opened());
}

namespace {

// The Custom Image export as PNG, at a resolution whose page takes seconds to render.
class PNGExportJourney : public HandOffJourneys {
protected:
    PNGExportJourney() { arguments_ = {"-activityImageFileFormat", "1", "-activityImageDPI", "600"}; }
};

} // namespace

TEST_F(PNGExportJourney, SaveToFolderShowsTheFolderChooserWhileTheNoteRendersAndNamesTheFile) {
    ASSERT_TRUE(openTheShareSheet(journey));
    ASSERT_TRUE(tapAndWait(journey, handOffSpot::shareCustomImage, "the Custom Image sheet"));
    const fs::path rendered = journey.sandbox() / "tmp" / "com.morvane.note-activity";
    journey.tap(handOffSpot::imageSaveToFolder);
    bool renderedFirst = false;
    ASSERT_TRUE(journey.waitUntil("the folder chooser (a light bar with Export Here)", [&] {
        renderedFirst = fileEndingWith(rendered, ".png").has_value();
        return exportHereOnScreen(journey.driver().capture()).has_value();
    }));
    EXPECT_FALSE(renderedFirst) << "the chooser came only once the note was rendered: clicks made meanwhile are lost";
    journey.stillScreen();
    const std::optional<Spot> exportHere = exportHereOnScreen(journey.driver().capture());
    ASSERT_TRUE(exportHere) << journey.saveShot("chooser");
    journey.tap(*exportHere);
    std::optional<fs::path> placed;
    EXPECT_TRUE(journey.waitUntil(
        "the PNG in the folder chosen, " + journey.documents().string(),
        [&] { return (placed = fileEndingWith(journey.documents(), ".png")).has_value(); }, kLaunchSeconds));
    ASSERT_TRUE(journey.waitUntil("the confirmation naming the file", [&] { return alertShown(journey.driver()); }));
    journey.stillScreen();
    journey.finalShot("png-saved-to-folder");
    journey.tap(alertRightButton(journey.driver()));
    EXPECT_TRUE(journey.waitUntil(
        "the folder handed to the desktop by Show in Folder",
        [&] { return fileText(journey.opened()).find(journey.documents().string()) != std::string::npos; }))
        << "xdg-open was given: " << fileText(journey.opened());
}

TEST_F(HandOffJourneys, AFileDroppedThatCannotBeOpenedIsRefusedInTheWindowWithTheReason) {
    const fs::path list = journey.folder() / "shopping list.txt";
    std::ofstream(list) << "milk, tea, bread\n";
    std::string error;
    ASSERT_TRUE(journey.driver().dropFile(list, 384, 600, &error)) << error;
    EXPECT_TRUE(journey.waitUntil("an alert saying why the dropped text file cannot be opened",
                                  [&] { return alertShown(journey.driver()); }));
    journey.stillScreen();
    journey.finalShot("dropped-file-refused");
}

TEST_F(HandOffJourneys, ARequestHandedToTheWindowEndsAsItWouldOnItsOwn) {
    const fs::path text = journey.folder() / "list.txt";
    std::ofstream(text) << "milk";
    const fs::path damaged = journey.folder() / "damaged.vindelpack";
    std::ofstream(damaged) << "PK\x03\x04 cut off";
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    const Case cases[] = {
        {{"vindel://create_sample_notes?filename=../../x"}, "is not one plain file name"},
        {{damaged.string()}, "damaged.vindelpack"},
        {{"--continue-note", "local@../../x"}, "could not be opened"},
        {{"--shortcut", "xxxxxxxx"}, "the shortcut xxxxxxxx is not one vindel has"},
        {{text.string()}, "Not a picture, nor a note archive or a note package"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const Journey::Run run = journey.runVindel(c.arguments);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("Handed to the vindel running in this sandbox"), std::string::npos) << run.output;
    }
    journey.stillScreen();
    journey.finalShot("handed-over-refused");
}

TEST_F(HandOffJourneys, TheDesktopEntryOpensAnArchiveInTheWindowOnItsNotes) {
    ASSERT_TRUE(journey.closeWindow());
    const fs::path archive = journey.folder() / "notes.vindelpack";
    const Journey::Run exported = journey.runVindel({"--export-archive", archive.string()});
    ASSERT_EQ(exported.status, 0) << exported.output;
    // The entry's command, as the desktop runs it for a file opened there.
    std::vector<std::string> arguments;
    std::istringstream entry(fileText(VINDEL_DESKTOP_ENTRY));
    for (std::string line; std::getline(entry, line);) {
        if (line.starts_with("Exec=")) {
            std::istringstream words(line.substr(5));
            std::string word;
            words >> word; // the program
            while (words >> word) {
                arguments.push_back(word == "%U" || word == "%F" || word == "%u" || word == "%f" ? archive.string()
                                                                                                 : word);
            }
            break;
        }
    }
    ASSERT_FALSE(arguments.empty()) << "no Exec line in " << VINDEL_DESKTOP_ENTRY;
    ASSERT_TRUE(journey.launch(arguments)) << "the desktop's entry showed no window for the archive";
    ASSERT_TRUE(journey.waitUntil(
        "the archive's four notes imported beside the four there (eight in the local store)",
        [&] { return journey.noteNames().size() == 8; }, kLaunchSeconds));
    // The list's first two rows full (three cards each) with the notes.
    ASSERT_TRUE(waitForTheList(journey, 6));
    journey.finalShot("desktop-entry-archive");
}

// ---- Words and screens of a desktop, not of a phone
// ------------------------------------------------------------------

namespace {

namespace settingsSpot {
constexpr Spot sidebarToggle{"the list's sidebar toggle", 18, 42};
constexpr Spot sidebarSettings{"the sidebar's settings button", 27, 41};
constexpr Spot display{"the settings' Display", 384, 410};
constexpr Spot help{"the settings' Help & Support", 384, 489};
constexpr Spot review{"the settings' Write a Review", 384, 589};
constexpr Spot feedback{"Help & Support's Send Feedback", 384, 373};
constexpr Spot choosePicture{"Display's Choose Picture…", 384, 373};
constexpr Spot listAdd{"the list's +", 749, 42};
constexpr Spot photoLibrary{"the create-note popover's Photo Library", 524, 166};
} // namespace settingsSpot

// The sidebar opened and its settings button tapped: the settings in their sheet.
::testing::AssertionResult openTheSettings(Journey& journey) {
    if (auto sidebar = tapAndWait(journey, settingsSpot::sidebarToggle, "the sidebar"); !sidebar) {
        return sidebar;
    }
    return tapAndWait(journey, settingsSpot::sidebarSettings, "the settings");
}

// The photo picker's list of albums: a row's stack of thumbnails at the left, in the row's first 100 pixels. The
// rows of the albums that hold pictures show the picture; nothing grey is drawn where no album is.
int albumRowsShown(uitest::XDriver& driver) {
    int rows = 0;
    for (int y = 100; y < 1000; y += 86) {
        rows += uitest::darkPixels(driver.capture({15, y, 70, 70}), 200) > 200;
    }
    return rows;
}

class MailJourney : public HandOffJourneys {
protected:
    MailJourney() { mail_ = true; }
};

class ReviewJourney : public HandOffJourneys {
protected:
    ReviewJourney() { arguments_ = {"-VDReviewPageURL", "https://vindel.example.org/review"}; }
};

} // namespace

TEST_F(MailJourney, SendFeedbackReportsTheComputersSystemNotAPhones) {
    ASSERT_TRUE(openTheSettings(journey));
    ASSERT_TRUE(tapAndWait(journey, settingsSpot::help, "Help & Support"));
    journey.tap(settingsSpot::feedback);
    std::string mail;
    ASSERT_TRUE(journey.waitUntil("the feedback handed to the mail program (xdg-email)", [&] {
        mail = fileText(journey.mailed());
        return mail.find("System: ") != std::string::npos;
    }));
    std::string prettyName;
    std::istringstream osRelease(fileText("/etc/os-release"));
    for (std::string line; std::getline(osRelease, line);) {
        if (line.starts_with("PRETTY_NAME=")) {
            prettyName = line.substr(12);
            prettyName.erase(std::remove(prettyName.begin(), prettyName.end(), '"'), prettyName.end());
        }
    }
    EXPECT_NE(mail.find("System: " + prettyName), std::string::npos) << mail;
    EXPECT_EQ(mail.find("iOS"), std::string::npos) << mail;
    journey.stillScreen();
    journey.finalShot("feedback-mailed");
}

TEST_F(ReviewJourney, WriteAReviewOpensTheReviewPageSet) {
    ASSERT_TRUE(openTheSettings(journey));
    journey.finalShot("settings-review-row");
    journey.tap(settingsSpot::review);
    EXPECT_TRUE(journey.waitUntil(
        "the review page set handed to the browser",
        [&] { return fileText(journey.opened()).find("https://vindel.example.org/review") != std::string::npos; }))
        << "xdg-open was given: " << fileText(journey.opened());
}

TEST_F(HandOffJourneys, ThePhotoPickerListsOnlyAlbumsThatHoldPictures) {
    fs::copy_file(VINDEL_SAMPLE_PICTURE, pictures() / "page.jpg");
    fs::create_directories(pictures() / "Trip");
    fs::copy_file(VINDEL_SAMPLE_PICTURE, pictures() / "Trip" / "page.jpg");
    ASSERT_TRUE(tapAndWait(journey, settingsSpot::listAdd, "the create-note sheet"));
    ASSERT_TRUE(tapAndWait(journey, settingsSpot::photoLibrary, "the photo picker's albums"));
    // All Photos and the album Trip; no empty Favorites, Panoramas, Videos or Hidden.
    EXPECT_TRUE(journey.waitUntil("two album rows with their pictures and no more",
                                  [&] { return albumRowsShown(journey.driver()) == 2; }))
        << albumRowsShown(journey.driver()) << " album rows";
    journey.stillScreen();
    journey.finalShot("photo-picker-albums");
}

TEST_F(HandOffJourneys, DisplaysChoosePictureShowsThePhotoPicker) {
    fs::copy_file(VINDEL_SAMPLE_PICTURE, pictures() / "page.jpg");
    ASSERT_TRUE(openTheSettings(journey));
    ASSERT_TRUE(tapAndWait(journey, settingsSpot::display, "the display settings"));
    journey.tap(settingsSpot::choosePicture);
    // The photo picker over the whole window, as from the notes list (its light bar across the top), with the
    // albums and their thumbnails; not a list of file names beside the settings.
    EXPECT_TRUE(journey.waitUntil("the photo picker over the whole window with the picture's album", [&] {
        return uitest::meanBrightness(journey.driver().capture({0, 22, kWindowWidth, 40})) > 240 &&
               albumRowsShown(journey.driver()) >= 1;
    }));
    journey.stillScreen();
    journey.finalShot("display-choose-picture");
}

// ---- Lifted ink, a fast drag, and the desktop's keys -----------------------------------------------------------

TEST_F(Journeys, ALassoLoopLiftsTheHeadingWhateverItsNumberOfPoints) {
    ASSERT_TRUE(openNote(journey, spot::cards[0]));
    uitest::PixelRect page;
    gfx::ImageRef ink;
    ASSERT_TRUE(takeTheLasso(journey, &page, &ink));
    const InkBox heading = headingOf(ink);
    ASSERT_GT(heading.height(), 0) << "the note has no ink";
    // A finger's loop has as many samples as the window reads while it moves: many for a slow loop, few for a quick
    // one. The loop lifts the ink inside it either way.
    for (const int points : {48, 9}) {
        SCOPED_TRACE(std::to_string(points) + " points");
        drawLoopAround(journey, onScreen(ink, page, heading), points);
        EXPECT_TRUE(journey.waitUntil("the heading lifted by a loop of " + std::to_string(points) +
                                          " points around it: its ink black, the rest of the page's ink grey",
                                      [&] { return showsLifted(journey.driver(), ink, page, heading); }));
        if (points == 9) {
            break;
        }
        // A tap puts it down where it is: on the empty page under the ink, above the selection's slider panel at the
        // foot of the window.
        journey.tap({"the page below the ink", page.x + page.width * 3 / 4, page.y + page.height * 3 / 4});
        ASSERT_TRUE(journey.waitUntil("the heading put down again: all of the page's ink black",
                                      [&] { return shareOfInkShown(ink, journey.driver().capture(), page) > 0.9; }));
    }
    journey.finalShot("lasso-lifted-heading");
}

TEST_F(Journeys, LiftedInkMovedInEditIsStoredWhenTheWindowCloses) {
    const auto stamps = imageStamps(journey);
    MovedHeading moved;
    ASSERT_TRUE(liftAndMoveTheHeading(journey, &moved));
    journey.finalShot("lifted-ink-moved");
    ASSERT_TRUE(journey.closeWindow());
    const std::string changed = changedImage(journey, stamps);
    ASSERT_FALSE(changed.empty()) << "no note's image file was written when the window was closed with the heading "
                                     "lifted and moved: the move is lost";
    const gfx::ImageRef saved = decodeFile(journey.notesFolder() / (changed + "-image.png"));
    ASSERT_TRUE(saved);
    const std::size_t before = inkIn(moved.ink, moved.heading);
    EXPECT_LT(inkIn(saved, moved.heading), before / 10) << "the heading is still where it was";
    EXPECT_GT(inkIn(saved, moved.below), before / 2) << "the heading is not where it was moved to";
}

TEST_F(Journeys, EscapePutsLiftedInkDownAndDeleteTakesItAway) {
    const auto stamps = imageStamps(journey);
    MovedHeading moved;
    ASSERT_TRUE(liftAndMoveTheHeading(journey, &moved));
    const auto restShown = [&] {
        return shareOfInkShown(moved.ink, journey.driver().capture(), moved.page,
                               [&](std::size_t x, std::size_t y) { return !moved.heading.contains(x, y); });
    };
    const auto darkWhereMoved = [&] { return uitest::darkPixels(journey.driver().capture(moved.to)); };
    ASSERT_TRUE(journey.driver().pressKeys("Escape"));
    ASSERT_TRUE(journey.waitUntil("the heading put down where it was moved by Escape: the rest of the ink black again",
                                  [&] { return restShown() > 0.9; }));
    EXPECT_GT(darkWhereMoved(), moved.headingDark / 2) << "the heading went back or away";

    drawLoopAround(journey, moved.to, 48);
    ASSERT_TRUE(journey.waitUntil("the moved heading lifted again: the rest of the ink grey",
                                  [&] { return restShown() < 0.2; }));
    ASSERT_TRUE(journey.driver().pressKeys("Delete"));
    ASSERT_TRUE(journey.waitUntil("the lifted heading gone after Delete, the rest of the ink black again",
                                  [&] { return darkWhereMoved() < moved.headingDark / 10 && restShown() > 0.9; }));
    journey.finalShot("lifted-ink-deleted");
    ASSERT_TRUE(tapAndWait(journey, spot::editDone, "the note viewed again"));
    std::string changed;
    ASSERT_TRUE(journey.waitUntil("the note's image file written again after Done", [&] {
        changed = changedImage(journey, stamps);
        return !changed.empty();
    }));
    const gfx::ImageRef saved = decodeFile(journey.notesFolder() / (changed + "-image.png"));
    ASSERT_TRUE(saved);
    EXPECT_LT(inkIn(saved, moved.heading) + inkIn(saved, moved.below), inkIn(moved.ink, moved.heading) / 10)
        << "the deleted heading is still in the stored page";
}

TEST_F(Journeys, AFastDragOrZoomInEditKeepsThePageOnTheScreen) {
    ASSERT_TRUE(openNote(journey, spot::cards[0]));
    ASSERT_TRUE(tapAndWait(journey, spot::noteEdit, "Edit's tools and Done"));
    uitest::PixelRect page;
    ASSERT_TRUE(waitForTheNotesInk(journey, "in Edit", &page));
    // Every picture for a while after a gesture: the white page must fill at least half of the area it fills at rest
    // (the page may stretch past an edge and spring back, never fly off and leave the canvas empty).
    const auto watch = [&](const std::string& gesture) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
            const gfx::ImageRef screen = journey.driver().capture();
            const uitest::PixelRect shown = pageOnScreen(screen);
            if (shown.width * shown.height < page.width * page.height / 2) {
                return ::testing::AssertionFailure()
                       << "after " << gesture << " the page left the screen: " << shown.width << " x " << shown.height
                       << " pixels of it showed, " << page.width << " x " << page.height << " at rest; the window "
                       << "then: " << journey.saveShot("page-gone");
            }
        }
        return ::testing::AssertionSuccess();
    };
    // Back where it rests, with its ink, once the gesture has played out.
    const uitest::PixelRect rest = page;
    const auto backInPlace = [&](const std::string& gesture) {
        uitest::PixelRect now;
        auto shown = waitForTheNotesInk(journey, "with its ink after " + gesture, &now);
        if (!shown) {
            return shown;
        }
        return journey.waitUntil("the page back where it rests after " + gesture, [&] {
            now = pageOnScreen(journey.driver().capture());
            return std::abs(now.x - rest.x) <= 2 && std::abs(now.y - rest.y) <= 2 &&
                   std::abs(now.width - rest.width) <= 2 && std::abs(now.height - rest.height) <= 2;
        });
    };
    // With the move tool a fast drag down, read by the window nearly at once.
    journey.driver().drag(384, 300, 384, 900, 2, 0.02);
    EXPECT_TRUE(watch("a fast drag"));
    EXPECT_TRUE(backInPlace("the fast drag"));
    // A quick zoom in with the wheel and Control, and out again past the smallest zoom.
    journey.driver().wheel(384, 500, -8, true);
    EXPECT_TRUE(watch("a quick zoom in"));
    journey.driver().wheel(384, 500, 12, true);
    EXPECT_TRUE(watch("a quick zoom out"));
    EXPECT_TRUE(backInPlace("the zoom"));
    journey.finalShot("edit-after-fast-drag");
}

// The keys on the notes list: each case starts from the list at rest, prepares what the key acts on, presses it and
// checks what the screen shows, then leaves the list as it was.
TEST_F(Journeys, TheDesktopsKeysActOnTheNotesList) {
    auto& driver = journey.driver();
    const gfx::ImageRef list = journey.stillScreen();
    ASSERT_TRUE(list);
    const auto listAsBefore = [&] { return uitest::differingPixels(driver.capture(kBelowStatusBar), list) < 200; };
    const auto none = [] { return ::testing::AssertionSuccess(); };
    const auto escape = [&] { (void)driver.pressKeys("Escape"); };
    gfx::ImageRef prepared, month, year;
    struct Case {
        std::string what;
        std::function<::testing::AssertionResult()> prepare;
        std::function<void()> act;
        std::string expectation;
        std::function<bool()> shows;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"Control+F", none,
         [&] {
             (void)driver.pressKeys("ctrl+f");
             journey.stillScreen();
             driver.typeText("work");
         },
         "the search started by Control+F, narrowed by \"work\" to fewer cards",
         [&] {
             const int shown = cardsShown(driver);
             return shown > 0 && shown < 4;
         },
         escape},
        {"Escape in selection mode", [&] { return startSelection(journey); }, escape,
         "selection mode left by Escape: the list as before", listAsBefore, [] {}},
        {"Backspace in selection mode", [&] { return startSelection(journey); },
         [&] { (void)driver.pressKeys("BackSpace"); }, "the delete alert for the selected note over the dimmed list",
         [&] { return dimmed(driver); },
         [&] {
             (void)driver.pressKeys("Return"); // the alert's Cancel
             journey.waitUntil("the delete alert gone", [&] { return !dimmed(driver); });
             escape();
         }},
        {"Control+N", none, [&] { (void)driver.pressKeys("ctrl+n"); },
         "the new-note popover under the add button (its sources on white)",
         [&] { return uitest::meanBrightness(driver.capture(area::newNotePopover)) > 240; }, escape},
        {"Escape on the settings",
         [&] {
             if (auto sidebar = tapAndWait(journey, spot::sidebarToggle, "the sidebar"); !sidebar) {
                 return sidebar;
             }
             prepared = journey.stillScreen();
             return tapAndWait(journey, spot::sidebarSettings, "the settings");
         },
         escape, "the settings closed by Escape: the sidebar as before they opened",
         [&] { return uitest::differingPixels(driver.capture(kBelowStatusBar), prepared) < 200; },
         [&] { journey.tap(spot::listBesideSidebar); }},
        {"the wheel on the date sheet",
         [&] {
             if (auto selecting = startSelection(journey); !selecting) {
                 return selecting;
             }
             auto sheet = tapAndWait(journey, spot::selectionDate, "the date sheet");
             prepared = driver.capture(area::dayWheel);
             month = driver.capture(area::monthWheel);
             year = driver.capture(area::yearWheel);
             return sheet;
         },
         [&] { driver.wheel(spot::dayWheel.x, spot::dayWheel.y, 2); },
         "the day wheel turned by the mouse wheel, the month and year wheels as they were",
         [&] {
             return uitest::differingPixels(driver.capture(area::dayWheel), prepared) > 50 &&
                    uitest::differingPixels(driver.capture(area::monthWheel), month) == 0 &&
                    uitest::differingPixels(driver.capture(area::yearWheel), year) == 0;
         },
         [&] {
             escape(); // the sheet's Cancel
             journey.stillScreen();
             escape(); // selection mode
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.prepare());
        c.act();
        EXPECT_TRUE(journey.waitUntil(c.expectation, c.shows));
        journey.stillScreen();
        c.leave();
        ASSERT_TRUE(journey.waitUntil("the list at rest as before, after " + c.what, listAsBefore));
    }
    EXPECT_EQ(journey.noteNames().size(), 4u) << "a note went while only looking at the keys";

    // Return in the tag sheet's field adds the tag typed there; Done gives it to the selected note.
    ASSERT_TRUE(startSelection(journey));
    ASSERT_TRUE(tapAndWait(journey, spot::selectionTags, "the tag sheet"));
    journey.tap(spot::tagSearchField);
    journey.stillScreen();
    driver.typeText("errands");
    const gfx::ImageRef typed = journey.stillScreen();
    ASSERT_TRUE(driver.pressKeys("Return"));
    ASSERT_TRUE(journey.waitForChange("the typed tag added by Return", typed));
    journey.finalShot("return-added-tag");
    journey.tap(spot::tagSheetDone);
    EXPECT_TRUE(journey.waitUntil("the tag \"errands\" in a note's meta.json after Done", [&] {
        for (const std::string& name : journey.noteNames()) {
            if (fileText(journey.notesFolder() / (name + "-meta.json")).find("errands") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
}

TEST_F(Journeys, TheDesktopsKeysActOnTheNoteScreen) {
    auto& driver = journey.driver();
    ASSERT_TRUE(openNote(journey, spot::cards[0]));
    const gfx::ImageRef viewed = journey.stillScreen();
    ASSERT_TRUE(tapAndWait(journey, spot::noteTemplate, "template editing with its style strip"));
    ASSERT_TRUE(driver.pressKeys("Escape"));
    EXPECT_TRUE(journey.waitUntil("template editing ended by Escape: the note viewed as before", [&] {
        return uitest::differingPixels(driver.capture(kBelowStatusBar), viewed) < 200;
    }));
    journey.stillScreen();
    // Tab takes the keyboard to the annotation, the screen's one text.
    ASSERT_EQ(uitest::darkPixels(driver.capture(area::annotationRight)), 0u);
    ASSERT_TRUE(driver.pressKeys("Tab"));
    journey.stillScreen();
    driver.typeText(" typed after Tab into the annotation");
    EXPECT_TRUE(journey.waitUntil("the text typed after Tab in the annotation strip",
                                  [&] { return uitest::darkPixels(driver.capture(area::annotationRight)) > 20; }));
    journey.finalShot("tab-to-annotation");
}

TEST(JourneysFromTheFirstLaunch, EscapeSkipsTheWelcomeSheetForGood) {
    Journey journey;
    JOURNEY_NEEDS_DISPLAY(journey);
    ASSERT_TRUE(journey.launch());
    ASSERT_TRUE(waitForTheWelcomeSheet(journey));
    ASSERT_TRUE(journey.driver().pressKeys("Escape"));
    ASSERT_TRUE(waitForTheSampleCards(journey));
    journey.finalShot("escape-skipped-welcome");
    ASSERT_TRUE(journey.closeWindow());
    // As Skip does, Escape keeps the sheet away at the next launch.
    ASSERT_TRUE(journey.launch());
    ASSERT_TRUE(waitForTheList(journey, 4));
    journey.stillScreen();
    EXPECT_FALSE(dimmed(journey.driver())) << "the welcome sheet came back: " << journey.saveShot("second-launch");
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
