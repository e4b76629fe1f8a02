// Journeys: the program in its real window, driven by X input as a person drives it, checked by what the screen
// shows (read from the X server) and what lands in the sandbox. Each starts from a fresh sandbox; the places tapped
// are in the one table below, measured on the window at --scale 0.5 (one pixel per point).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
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
// The notes list: the cards of the grid in reading order, the bar's search, and a swiped card's Delete.
constexpr Spot cards[] = {{"the first card", 133, 220},
                          {"the second card", 384, 220},
                          {"the third card", 635, 220},
                          {"the fourth card", 384, 471}};
constexpr Spot listSearch{"the list's search button", 718, 42};
constexpr Spot searchClear{"the search field's clear button", 590, 42};
constexpr Spot searchDone{"the search bar's Done", 730, 42};
constexpr Spot swipedDelete{"the swiped card's Delete", 230, 220};
// The selection bar of the list (after a long press on a card).
constexpr Spot selectionArchive{"the selection bar's archive button", 560, 42};
constexpr Spot createArchive{"the archive sheet's Create Archive", 384, 560};
constexpr Spot saveToFolder{"the share sheet's Save to Folder…", 384, 300};
constexpr Spot exportHere{"the folder chooser's Export Here", 560, 800};
// The note screen: the bar, the annotation strip, the tools of Edit, and the template editing's Action.
constexpr Spot noteBack{"the note's back button", 15, 42};
constexpr Spot noteEdit{"the note's Edit (pencil) button", 717, 42};
constexpr Spot noteTemplate{"the note's template button", 748, 42};
constexpr Spot editDone{"Edit's Done", 733, 42};
constexpr Spot annotation{"the annotation strip (\"Add an annotation\")", 300, 1006};
constexpr Spot templateAction{"template editing's Action button", 690, 42};
constexpr Spot sharePDF{"the share sheet's PDF Document", 560, 200};
constexpr Spot pdfCancel{"the PDF sheet's Cancel", 200, 150};
// The preparation screen's Done.
constexpr Spot preparationDone{"the preparation screen's Done", 733, 42};
} // namespace spot

// Regions a person looks at, in window pixels.
namespace area {
// The welcome sheet in the middle of the window, and a strip of the dimmed list below it.
constexpr uitest::PixelRect welcomeSheet{180, 320, 408, 380};
constexpr uitest::PixelRect belowSheet{100, 800, 568, 150};
// The cards of the list.
constexpr uitest::PixelRect cards[] = {
    {20, 105, 232, 230}, {265, 105, 232, 230}, {516, 105, 232, 230}, {265, 356, 232, 230}};
// A new fifth card, in the second row's first column.
constexpr uitest::PixelRect fifthCard{20, 356, 232, 230};
// The page on the note screen (viewing), and in Edit.
constexpr uitest::PixelRect viewedPage{59, 64, 648, 924};
constexpr uitest::PixelRect editedPage{47, 64, 674, 960};
// The annotation strip at the bottom of the note screen.
constexpr uitest::PixelRect annotationStrip{0, 990, 768, 34};
} // namespace area

// ---- What a person sees ----------------------------------------------------------------------------------------

// A card shows a note: a white face with ink on it.
bool showsACard(const gfx::ImageRef& face) {
    return face && uitest::meanBrightness(face) > 200 && uitest::darkPixels(face, 110) > 100;
}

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
constexpr Stroke kStroke{0.25, 0.86, 0.75, 0.9};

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
        "the welcome sheet gone and the notes list showing the four sample notes' cards",
        [&] {
            if (uitest::meanBrightness(driver.capture(area::belowSheet)) < 200) {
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

// Opens the card and waits for its note screen to show ink on the page.
::testing::AssertionResult openNote(Journey& journey, const Spot& card) {
    const gfx::ImageRef list = journey.stillScreen();
    journey.tap(card);
    if (auto opened = journey.waitForChange("the note screen after tapping " + std::string(card.what), list); !opened) {
        return opened;
    }
    return journey.waitUntil("ink on the note's page",
                             [&] { return uitest::darkPixels(journey.driver().capture(area::viewedPage)) > 500; });
}

// The ink bitmap (of the sandbox's notes) that the window shows on `page`, with the share of its ink shown.
std::pair<std::string, double> noteOnScreen(Journey& journey, const uitest::PixelRect& page) {
    const gfx::ImageRef screen = journey.driver().capture();
    std::pair<std::string, double> best{"", 0};
    for (const std::string& name : journey.noteNames()) {
        const gfx::ImageRef ink = decodeFile(journey.notesFolder() / (name + "-image.png"));
        if (!ink) {
            continue;
        }
        const double share = shareOfInkShown(ink, screen, page);
        if (share > best.second) {
            best = {name, share};
        }
    }
    return best;
}

} // namespace

// ---- The journeys ----------------------------------------------------------------------------------------------

TEST(Journeys, AFirstLaunchShowsTheWelcomeSheetAndSkipShowsTheSampleNotes) {
    Journey journey;
    JOURNEY_NEEDS_DISPLAY(journey);
    ASSERT_TRUE(launchToTheList(journey));
    for (const std::string& name : journey.noteNames()) {
        for (const char* part : {"-image.png", "-thumb.jpg", "-meta.json"}) {
            EXPECT_TRUE(fs::exists(journey.notesFolder() / (name + part))) << name << part;
        }
    }
    journey.finalShot("first-launch-list");
    EXPECT_TRUE(journey.closeWindow());
}
