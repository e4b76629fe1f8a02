// Journeys: the program in its real window, driven by X input as a person drives it, checked by what the screen
// shows and what lands in the sandbox. Each starts from a fresh sandbox. What a journey taps and waits for it finds
// in the program's own description of its screen (Journey::describeScreen): a row by its text, a button by its
// icon or identifier, an alert by its title. The window's pixels are read only where they are the point: the ink
// on a page, a text or a picture really drawn, a frame never black, and there inside the rectangle described.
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

// The line across the preparation screen's page, through the crop frame's left middle handle, with the sample photo:
// read as fast as the window can be read while the screen slides in, to see what its first frames show.
constexpr uitest::PixelRect kPageMiddleLine{0, 499, kWindowWidth, 1};

// ---- What a person looks for ----------------------------------------------------------------------------------

// The notes list's cards, the list's bar buttons, and the list with nothing over it.
const Target kCard = byKind("VDNotesCollectionCell");
const Target kListSearch = byImage("barItemSearch");

// The controllers of what shows over the list or a note: a sheet, an alert, a popover, a picker.
const char* const kOverScreen[] = {"AlertController",
                                   "VDWelcomeViewController",
                                   "VDActivityViewController",
                                   "VDArchiveViewController",
                                   "VDNoteActivityPDFViewController",
                                   "VDNoteActivityImageViewController",
                                   "PrintPanelController",
                                   "DocumentPickerViewController",
                                   "VDSettingsViewController",
                                   "VDDatePickerViewController",
                                   "VDTagPickerViewController",
                                   "VDNoteCreationViewController"};

// Nothing shows over the screen: no sheet, alert or popover, and no window over the program's.
bool nothingOver(const ScreenContents& screen) {
    for (const char* kind : kOverScreen) {
        if (screen.showsController(kind)) {
            return false;
        }
    }
    return !screen.find([](const ShownItem& i) { return i.window > 0; });
}

// The notes list at rest with nothing over it (its search button taking taps) and, when given, `cards` cards.
ScreenTest theList(std::optional<std::size_t> cards = std::nullopt) {
    return [cards](const ScreenContents& screen) {
        return screen.showsController("VDNotesViewController") && screen.find(kListSearch) && nothingOver(screen) &&
               (!cards || screen.all(kCard).size() == *cards);
    };
}

// The note screen, viewed: its Edit button in the bar, nothing over it.
ScreenTest theNote() {
    return [](const ScreenContents& screen) {
        return screen.showsController("VDNoteViewController") && screen.find(byIdentifier("axEditDrawing")) &&
               nothingOver(screen);
    };
}

// Edit: its Done in the bar and its tools.
ScreenTest inEdit() {
    return [](const ScreenContents& screen) {
        return screen.find(byIdentifier("axEditDrawingDone")) && screen.find(byImage("toolPen2"));
    };
}

// A tool of Edit (its icon) chosen: its button selected.
ScreenTest toolChosen(const std::string& image) {
    return [image](const ScreenContents& screen) {
        const ShownItem* tool = screen.find([&](const ShownItem& i) { return i.image == image && i.tappable; });
        return tool && tool->on == std::optional<bool>(true);
    };
}

// Edit's undo and redo buttons as enabled or not.
ScreenTest undoAndRedo(bool undo, bool redo) {
    return [undo, redo](const ScreenContents& screen) {
        const ShownItem* u =
            screen.find([](const ShownItem& i) { return i.kind == "Button" && i.image == "barItemUndo"; });
        const ShownItem* r =
            screen.find([](const ShownItem& i) { return i.kind == "Button" && i.image == "barItemRedo"; });
        return u && r && u->enabled == undo && r->enabled == redo;
    };
}

// Template editing: its Done, and its Action button.
ScreenTest templateEditing() {
    return [](const ScreenContents& screen) {
        return screen.find(byIdentifier("axEditCanvasDone")) && screen.find(byImage("systemAction")) &&
               nothingOver(screen);
    };
}

// The card at `index` in reading order, tapped once the list shows it.
::testing::AssertionResult tapCard(Journey& journey, std::size_t index, bool longPress = false) {
    ShownItem card;
    const std::string what = "card " + std::to_string(index + 1) + " of the list";
    if (auto shown = journey.waitForScreen(what,
                                           [&](const ScreenContents& screen) {
                                               const auto cards = screen.all(kCard);
                                               if (cards.size() <= index || screen.ignoringTaps) {
                                                   return false;
                                               }
                                               card = *cards[index];
                                               return true;
                                           });
        !shown) {
        return shown;
    }
    const Target target{what, [card](const ShownItem& i) {
                            return i.kind == card.kind && i.tappable && i.frame.x == card.frame.x &&
                                   i.frame.y == card.frame.y;
                        }};
    return longPress ? journey.longPress(target) : journey.tap(target);
}

// Opens the card's note and waits for the note screen, still.
::testing::AssertionResult openNote(Journey& journey, std::size_t card = 0) {
    if (auto tapped = tapCard(journey, card); !tapped) {
        return tapped;
    }
    return journey.waitForScreen("the note screen after tapping card " + std::to_string(card + 1), theNote());
}

// The text of the annotation strip of the note screen (nullopt when the strip does not show).
const Target kAnnotation{"the annotation strip", [](const ShownItem& i) { return i.kind == "VDFitTextView"; }};
// The annotation's text as the strip draws it.
Target annotationText(const std::string& text) {
    return {"the annotation \"" + text + "\"", [text](const ShownItem& i) { return !i.tappable && i.text == text; }};
}

// Whether the text the target finds is drawn: ink (pixels clearly off the background) inside its rectangle.
::testing::AssertionResult textDrawn(Journey& journey, const Target& target) {
    ShownItem item;
    if (auto shown = journey.waitForScreen(target.what,
                                           [&](const ScreenContents& screen) {
                                               const ShownItem* found = screen.find(target);
                                               if (found) {
                                                   item = *found;
                                               }
                                               return found != nullptr;
                                           });
        !shown) {
        return shown;
    }
    return journey.waitUntil(target.what + " drawn in the window, in its rectangle",
                             [&] { return inkPixels(journey.driver().capture(item.frame)) >= 20; });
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

// A first launch's welcome sheet over the list, its Skip taking taps.
::testing::AssertionResult waitForTheWelcomeSheet(Journey& journey) {
    return journey.waitForScreen("the welcome sheet over the list, with Skip",
                                 both(controllerShown("VDWelcomeViewController"), showing(byText("Skip"))),
                                 kLaunchSeconds);
}

// The welcome sheet gone and the sample notes' four cards on the list, their notes in the local store.
::testing::AssertionResult waitForTheSampleCards(Journey& journey) {
    if (auto list = journey.waitForScreen("the welcome sheet gone and the notes list showing the four sample notes' "
                                          "cards, nothing over them",
                                          theList(4), kLaunchSeconds);
        !list) {
        return list;
    }
    return journey.waitUntil(
        "the four sample notes in the local store", [&] { return journey.noteNames().size() == 4; }, kLaunchSeconds);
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
    if (auto skipped = journey.tap(byText("Skip")); !skipped) {
        return skipped;
    }
    return waitForTheSampleCards(journey);
}

namespace {

// Waits for the list with `cards` cards and nothing over it, once a later launch (past the welcome sheet) shows it.
::testing::AssertionResult waitForTheList(Journey& journey, std::size_t cards) {
    return journey.waitForScreen("the notes list with " + std::to_string(cards) + " cards, nothing over it",
                                 theList(cards), kLaunchSeconds);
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

// On the note screen: goes into Edit and takes a tool (its icon), and waits until the description shows it chosen.
::testing::AssertionResult takeTheTool(Journey& journey, const std::string& tool) {
    if (auto edit = journey.click(byIdentifier("axEditDrawing"), "Edit's tools and Done", inEdit()); !edit) {
        return edit;
    }
    return journey.click(byImage(tool), "Edit's " + tool + " tool chosen", toolChosen(tool));
}

// On the note screen: goes into Edit, takes the pen and waits for the page in Edit with the note's ink, giving
// that page.
::testing::AssertionResult takeThePen(Journey& journey, uitest::PixelRect* page) {
    if (auto pen = takeTheTool(journey, "toolPen2"); !pen) {
        return pen;
    }
    return waitForTheNotesInk(journey, "in Edit", page);
}

// Opens the card's note, goes into Edit and takes the pen; the page in Edit in `page`.
::testing::AssertionResult editWithThePen(Journey& journey, std::size_t card, uitest::PixelRect* page) {
    if (auto opened = openNote(journey, card); !opened) {
        return opened;
    }
    return takeThePen(journey, page);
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

// Selection mode: the selection bar's archive button, enabled once a card is selected.
ScreenTest selecting() {
    return [](const ScreenContents& screen) {
        const ShownItem* archive = screen.find(byImage("barItemArchive"));
        return archive && archive->enabled && nothingOver(screen);
    };
}

// The list shows from `least` to `most` cards.
ScreenTest cardsBetween(std::size_t least, std::size_t most) {
    return [least, most](const ScreenContents& screen) {
        const std::size_t cards = screen.all(kCard).size();
        return cards >= least && cards <= most;
    };
}

// The cards shown, in reading order: each one's texts and frame.
std::vector<std::string> cardsOf(const ScreenContents& screen) {
    std::vector<std::string> cards;
    for (const ShownItem* card : screen.all(kCard)) {
        const uitest::PixelRect& f = card->frame;
        cards.push_back(card->text + " at " + std::to_string(f.x) + "," + std::to_string(f.y) + " " +
                        std::to_string(f.width) + "x" + std::to_string(f.height));
    }
    return cards;
}

// A long press on the first card: selection mode, that card selected.
::testing::AssertionResult startSelection(Journey& journey) {
    if (auto pressed = tapCard(journey, 0, true); !pressed) {
        return pressed;
    }
    return journey.waitForScreen("selection mode after a long press on the first card", selecting());
}

// The delete alert: its title and its two buttons.
ScreenTest deleteAlert() {
    return [](const ScreenContents& screen) {
        return screen.showsController("AlertController") && alertShown("Delete Note", {"Cancel", "Delete"})(screen);
    };
}

// The first card swiped left open on its buttons, and its Delete tapped: the delete alert.
::testing::AssertionResult askToDeleteTheFirstCard(Journey& journey) {
    ScreenContents list;
    if (auto shown = journey.waitForScreen("the notes list", theList(), kStepSeconds, &list); !shown) {
        return shown;
    }
    const auto cards = list.all(kCard);
    const uitest::PixelRect& card = cards.front()->frame;
    // From the card's right part to its left edge.
    const int y = card.y + card.height / 2;
    journey.driver().drag(card.x + card.width * 9 / 10, y, card.x + card.width / 10, y, 12, 0.3);
    journey.screenMoved();
    return journey.click(byImage("noteCellTrash"), "the delete alert, with Cancel and Delete", deleteAlert());
}

// The share sheet of a note's template editing.
ScreenTest theShareSheet() {
    return both(controllerShown("VDActivityViewController"), showing(byText("Save Image")));
}

// Opens the first note's template editing and its share sheet.
::testing::AssertionResult openTheShareSheet(Journey& journey) {
    if (auto opened = openNote(journey); !opened) {
        return opened;
    }
    if (auto editing = journey.click(byIdentifier("axEditTemplate"), "template editing", templateEditing()); !editing) {
        return editing;
    }
    return journey.click(byImage("systemAction"), "the share sheet", theShareSheet());
}

// The texts of the open sidebar's rows: those in the sidebar's table.
std::vector<ShownItem> sidebarTexts(const ScreenContents& screen) {
    const ShownItem* table = screen.find([](const ShownItem& i) { return i.identifier == "axSidebarTableView"; });
    std::vector<ShownItem> texts;
    if (!table) {
        return texts;
    }
    const uitest::PixelRect& t = table->frame;
    for (const ShownItem& item : screen.items) {
        const uitest::PixelRect& f = item.frame;
        if (!item.tappable && !item.covered && !item.text.empty() && f.x >= t.x && f.y >= t.y &&
            f.x + f.width <= t.x + t.width && f.y + f.height <= t.y + t.height) {
            texts.push_back(item);
        }
    }
    return texts;
}

// The date sheet's picked month, day and year, as its wheels show them.
std::vector<const ShownItem*> pickedRows(const ScreenContents& screen) {
    std::vector<const ShownItem*> picked;
    for (const ShownItem& item : screen.items) {
        if (item.in == "DatePicker" && !item.text.empty()) {
            picked.push_back(&item);
        }
    }
    return picked;
}
std::vector<std::string> pickedDate(const ScreenContents& screen) {
    std::vector<std::string> picked;
    for (const ShownItem* row : pickedRows(screen)) {
        picked.push_back(row->text);
    }
    return picked;
}
ScreenTest datePicked(std::size_t wheels) {
    return [wheels](const ScreenContents& screen) { return pickedDate(screen).size() == wheels; };
}

// The entries of a zip file whose names end with `suffix`, counted in its central directory.
std::size_t zipEntriesEndingWith(const fs::path& zip, const std::string& suffix) {
    const std::string data = fileText(zip);
    const std::string header("PK\x01\x02", 4);
    std::size_t count = 0;
    for (std::size_t at = data.find(header); at != std::string::npos && at + 46 <= data.size();
         at = data.find(header, at + 4)) {
        const std::size_t length = std::uint8_t(data[at + 28]) | std::uint8_t(data[at + 29]) << 8;
        count += length >= suffix.size() && at + 46 + length <= data.size() &&
                 data.compare(at + 46 + length - suffix.size(), suffix.size(), suffix) == 0;
    }
    return count;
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
    if (auto lasso = takeTheTool(journey, "toolSelect"); !lasso) {
        return lasso;
    }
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
    if (auto opened = openNote(journey); !opened) {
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
    EXPECT_TRUE(journey.waitForScreen("four cards on the list, nothing over them", theList(4)));
    journey.finalShot("first-launch-list");
    EXPECT_TRUE(journey.closeWindow());
}

TEST_F(Journeys, ANoteShowsItsInkAndAStrokeDrawnInEditIsSavedByDone) {
    ASSERT_TRUE(openNote(journey));
    uitest::PixelRect viewed, edited;
    EXPECT_TRUE(waitForTheNotesInk(journey, "viewed", &viewed));

    ASSERT_TRUE(takeThePen(journey, &edited));
    const auto stamps = imageStamps(journey);
    const auto before = inkBitmaps(journey);
    drawStroke(journey, edited, kStroke);
    ASSERT_TRUE(journey.waitForScreen("undo enabled once the stroke is drawn", undoAndRedo(true, false)));
    ASSERT_TRUE(journey.click(byIdentifier("axEditDrawingDone"), "the note viewed again", theNote()));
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
        ASSERT_TRUE(tapCard(journey, 0));
        ASSERT_TRUE(journey.waitUntil("the window changing after tapping the first card", watch(before)));
        ASSERT_TRUE(journey.waitForScreen("the note screen after tapping the first card", theNote()));
        const gfx::ImageRef note = journey.stillScreen();
        ASSERT_TRUE(note) << "the note screen never held still";
        EXPECT_GT(uitest::meanBrightness(note), 100) << "the note screen is black or nearly: " << describe(note);
        ASSERT_TRUE(journey.tap(byImage("systemBackChevron")));
        ASSERT_TRUE(journey.waitUntil("the window changing after tapping the back button", watch(note)));
        ASSERT_TRUE(journey.waitForScreen("the list with its four cards again", theList(4)));
    }
    ASSERT_TRUE(tapCard(journey, 0));
    journey.waitUntil("the note screen opened a fourth time", watch(list));
    EXPECT_TRUE(journey.waitForScreen("the note screen opened a fourth time", theNote()));
    journey.finalShot("note-reopened");
}

TEST_F(Journeys, AnAnnotationTypedOnANoteIsSavedAndShownWhenReopened) {
    ASSERT_TRUE(openNote(journey));
    const std::string text = "Journey annotation: bring the market list";
    ASSERT_TRUE(journey.tap(kAnnotation));
    journey.stillScreen();
    ASSERT_TRUE(journey.driver().pressKeys("ctrl+a"));
    journey.driver().typeText(text);
    ASSERT_TRUE(journey.waitForScreen("the typed annotation in the strip", showing(annotationText(text))));
    EXPECT_TRUE(textDrawn(journey, annotationText(text)));
    ASSERT_TRUE(journey.click(byImage("systemBackChevron"), "the list", theList(4)));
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
    ASSERT_TRUE(openNote(journey));
    EXPECT_TRUE(journey.waitForScreen("the annotation shown again in the note's strip after a new launch",
                                      showing(annotationText(text))));
    EXPECT_TRUE(textDrawn(journey, annotationText(text)));
    journey.finalShot("note-annotation-reopened");
}

TEST_F(Journeys, ClosingTheWindowOrQuittingInEditKeepsTheStrokeDrawn) {
    // Closing the window and the desktop's Quit key end the program the same way.
    struct Case {
        const char* how;
        std::size_t card;
        std::function<::testing::AssertionResult()> end;
    };
    const Case cases[] = {
        {"the window closed", 0, [&] { return journey.closeWindow(); }},
        {"Control+Q", 1,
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
        ASSERT_TRUE(journey.waitForScreen("undo enabled once the stroke is drawn", undoAndRedo(true, false)));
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
    ASSERT_TRUE(journey.tap(byText("Done")));
    ASSERT_TRUE(journey.waitUntil(
        "a fifth note in the local store after Done", [&] { return journey.noteNames().size() == 5; }, kLaunchSeconds));
    ASSERT_TRUE(waitForTheList(journey, 5));
    journey.finalShot("preparation-done-list");
}

TEST_F(Journeys, ThePDFSheetOpensFromTheTemplatesActionAndCancelClosesIt) {
    ASSERT_TRUE(openTheShareSheet(journey));
    ASSERT_TRUE(journey.click(byText("PDF Document"), "the PDF sheet, with Cancel",
                              both(controllerShown("VDNoteActivityPDFViewController"), showing(byText("Cancel")))));
    EXPECT_TRUE(journey.click(byText("Cancel"),
                              "the PDF sheet gone after Cancel, template editing with nothing over it",
                              both(controllerShown("VDNoteActivityPDFViewController", false), templateEditing())));
    journey.finalShot("pdf-sheet-cancelled");
}

TEST_F(Journeys, SelectedNotesAreArchivedIntoAFolder) {
    ASSERT_TRUE(startSelection(journey));
    // The second card selected too: the archive holds both (the selection's mark is a plain frame that the screen's
    // description does not tell).
    ASSERT_TRUE(tapCard(journey, 1));
    ASSERT_TRUE(journey.click(byImage("barItemArchive"), "the archive sheet with Create Archive",
                              both(controllerShown("VDArchiveViewController"), showing(byText("Create Archive")))));
    ScreenContents share;
    ASSERT_TRUE(journey.click(byText("Create Archive"), "the share sheet for the archive, with Save to Folder…",
                              showing(byText("Save to Folder…"))));
    ASSERT_TRUE(journey.waitForScreen(
        "the archive's share sheet: Open in…, Save to Folder… and Mail",
        [](const ScreenContents& screen) { return screen.find(byText("Open in…")) && screen.find(byText("Mail")); },
        kStepSeconds, &share));
    // Save to Folder… stands between Open in… and Mail.
    const int openIn = share.find(byText("Open in…"))->frame.y, save = share.find(byText("Save to Folder…"))->frame.y,
              mail = share.find(byText("Mail"))->frame.y;
    EXPECT_TRUE(openIn < save && save < mail)
        << "Open in… at y " << openIn << ", Save to Folder… at " << save << ", Mail at " << mail;
    ASSERT_TRUE(journey.click(byText("Save to Folder…"), "the folder chooser with Export Here",
                              both(controllerShown("DocumentPickerViewController"), showing(byText("Export Here")))));
    ASSERT_TRUE(journey.tap(byText("Export Here")));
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
        EXPECT_EQ(zipEntriesEndingWith(archive, ".note"), 2u) << "the archive does not hold the two notes selected";
    }
    // The save ends with a confirmation that names the file and its folder.
    EXPECT_TRUE(journey.waitForScreen(
        "the confirmation \"Saved\" naming the archive, with Show in Folder and OK",
        both(alertShown("Saved", {"Show in Folder", "OK"}), showing(textHolding(".vindelpack")))));
    journey.finalShot("archive-saved");
}

TEST_F(Journeys, SearchNarrowsTheListAndClearingItBringsTheListBack) {
    ScreenContents before;
    ASSERT_TRUE(journey.waitForScreen("the list with its four cards", theList(4), kStepSeconds, &before));
    ASSERT_TRUE(journey.click(kListSearch, "the search field", showing(byIdentifier("axNotesSearchField"))));
    journey.driver().typeText("work");
    journey.screenMoved();
    ASSERT_TRUE(journey.waitForScreen("fewer than four cards (and some) for \"work\"", cardsBetween(1, 3)));
    journey.finalShot("search-work");
    ASSERT_TRUE(journey.click(byIdentifier("axNotesSearchClear"), "the search cleared: the four cards again",
                              cardsBetween(4, 4)));
    ASSERT_TRUE(journey.click(byIdentifier("axNotesSearchDone"), "the list after the search", theList(4)));
    // The cards are those of before, where they were: each card's texts and frame.
    ScreenContents after;
    ASSERT_TRUE(journey.waitForScreen("the list at rest", theList(4), kStepSeconds, &after));
    EXPECT_EQ(cardsOf(after), cardsOf(before));
}

TEST_F(Journeys, SearchFromAScrolledListShowsItsResultsAtTheTop) {
    // A short window, so that the four cards' two rows scroll, scrolled to the end: the first row out of view, the
    // second (one card, at the left) in it, nothing in the second column.
    auto& driver = journey.driver();
    constexpr int kShortHeight = 300;
    ASSERT_TRUE(driver.resize(kWindowWidth, kShortHeight, kStepSeconds));
    ASSERT_TRUE(journey.waitForScreen("the list in the short window", [](const ScreenContents& screen) {
        return int(screen.height) == kShortHeight && !screen.all(kCard).empty();
    }));
    // A card of the second column, as much of it shown as of a card under the bar.
    const auto inTheSecondColumn = [](const ShownItem* card) {
        const int middle = card->frame.x + card->frame.width / 2;
        return middle > kWindowWidth / 3 && middle < kWindowWidth * 2 / 3 && card->frame.height > 150;
    };
    // The cards shown, under the bar or not.
    const auto cardsShown = [](const ScreenContents& screen) {
        std::vector<const ShownItem*> cards;
        for (const ShownItem& item : screen.items) {
            if (kCard.match(item)) {
                cards.push_back(&item);
            }
        }
        return cards;
    };
    driver.wheel(384, 200, 15);
    journey.screenMoved();
    ASSERT_TRUE(journey.waitForScreen("the list scrolled to its end, nothing in the second column", [&](const auto& s) {
        const auto cards = cardsShown(s);
        return !cards.empty() && std::none_of(cards.begin(), cards.end(), inTheSecondColumn);
    }));
    ASSERT_TRUE(journey.click(kListSearch, "the search field", showing(byIdentifier("axNotesSearchField"))));
    // "work" tags the two newest sample notes, the first row's first two cards.
    driver.typeText("work");
    journey.screenMoved();
    EXPECT_TRUE(journey.waitForScreen(
        "the two notes found, side by side at the top of the list under the bar", [&](const ScreenContents& s) {
            const auto cards = s.all(kCard);
            return cards.size() == 2 && cardsShown(s).size() == 2 && inTheSecondColumn(cards[1]) &&
                   cards[0]->frame.height > 150 && cards[0]->frame.y == cards[1]->frame.y;
        }));
    ASSERT_TRUE(driver.resize(kWindowWidth, kWindowHeight, kStepSeconds));
    journey.screenMoved();
    journey.finalShot("search-from-scrolled-list");
}

TEST_F(Journeys, ACardSwipedLeftAndDeletedTakesItsNotesFilesAway) {
    const std::vector<std::string> before = journey.noteNames();
    ASSERT_TRUE(askToDeleteTheFirstCard(journey));
    ASSERT_TRUE(journey.tap(byText("Delete")));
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
    ASSERT_TRUE(journey.click(byImage("barItemArchive"), "the archive sheet",
                              both(controllerShown("VDArchiveViewController"), showing(byText("Create Archive")))));
    EXPECT_TRUE(journey.press("Escape", "the archive sheet closed, the list in selection mode with nothing over it",
                              both(controllerShown("VDArchiveViewController", false), selecting())));
    journey.finalShot("escape-closed-sheet");
}

TEST_F(Journeys, EscapeGoesBackFromANoteToTheList) {
    ASSERT_TRUE(openNote(journey));
    EXPECT_TRUE(journey.press("Escape", "the list again with its four cards", theList(4)));
    journey.finalShot("escape-back-to-list");
}

TEST_F(Journeys, ReturnPressesTheAlertsDefaultButton) {
    ASSERT_TRUE(askToDeleteTheFirstCard(journey));
    // The alert's default button is Cancel: the alert goes and the note stays.
    EXPECT_TRUE(journey.press("Return", "the delete alert closed (its default button is Cancel), the list's four cards",
                              theList(4)));
    EXPECT_EQ(journey.noteNames().size(), 4u) << "Return deleted the note; the alert's default button is Cancel";
    journey.finalShot("return-cancelled-alert");
}

TEST_F(Journeys, ControlZUndoesAStrokeInEditAndControlShiftZOrControlYRedoesIt) {
    uitest::PixelRect page;
    ASSERT_TRUE(editWithThePen(journey, 0, &page));
    ASSERT_TRUE(journey.waitForScreen("nothing to undo or redo before drawing", undoAndRedo(false, false)));
    drawStroke(journey, page, kStroke);
    journey.screenMoved();
    ASSERT_TRUE(journey.waitForScreen("undo enabled once the stroke is drawn", undoAndRedo(true, false)));
    // Each key and what it leaves enabled: undo, redo.
    const struct {
        const char* keys;
        bool undo, redo;
    } keys[] = {
        {"ctrl+z", false, true}, {"ctrl+shift+z", true, false}, {"ctrl+z", false, true}, {"ctrl+y", true, false}};
    for (const auto& k : keys) {
        EXPECT_TRUE(journey.press(k.keys,
                                  std::string("the stroke ") + (k.undo ? "redone" : "undone") + ": undo " +
                                      (k.undo ? "enabled" : "disabled") + ", redo " + (k.redo ? "enabled" : "disabled"),
                                  undoAndRedo(k.undo, k.redo)));
    }
    journey.finalShot("edit-undo-redo");
}

TEST_F(Journeys, CopyAndPasteInATextFieldGoThroughTheDesktopClipboard) {
    ASSERT_TRUE(journey.click(kListSearch, "the search field", showing(byIdentifier("axNotesSearchField"))));
    auto& driver = journey.driver();
    driver.typeText("work");
    journey.screenMoved();
    ASSERT_TRUE(journey.waitForScreen("fewer cards for \"work\"", cardsBetween(1, 3)));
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
    EXPECT_TRUE(journey.press("ctrl+v", "the search field holding \"kitchen\", pasted from the desktop clipboard",
                              [](const ScreenContents& screen) {
                                  return screen.find([](const ShownItem& i) {
                                      return i.identifier == "axNotesSearchField" && i.text == "kitchen";
                                  });
                              }));
    journey.finalShot("search-pasted");
}

TEST_F(Journeys, TheSidebarShowsItsRowsAfterTheWindowWasLandscape) {
    auto& driver = journey.driver();
    // Maximised on a wide screen, then back to its first size.
    ASSERT_TRUE(driver.resize(1400, 900, kStepSeconds)) << "the window did not take the size 1400 x 900";
    journey.stillScreen();
    ASSERT_TRUE(driver.resize(kWindowWidth, kWindowHeight, kStepSeconds)) << "the window did not take its first size";
    ASSERT_TRUE(waitForTheList(journey, 4));
    ScreenContents sidebar;
    ASSERT_TRUE(journey.click(byImage("barItemFilter"), "the sidebar open beside the list",
                              showing(byIdentifier("axSidebarSettings"))));
    // Its rows' texts (stores and tags), each drawn in its rectangle.
    ASSERT_TRUE(journey.waitForScreen("the sidebar's rows", [&](const ScreenContents& screen) {
        sidebar = screen;
        return !sidebarTexts(screen).empty();
    }));
    for (const ShownItem& text : sidebarTexts(sidebar)) {
        EXPECT_TRUE(journey.waitUntil("the sidebar's \"" + text.text + "\" drawn in its rectangle",
                                      [&] { return inkPixels(journey.driver().capture(text.frame)) >= 20; }));
    }
    journey.finalShot("sidebar-after-landscape");
}

TEST_F(Journeys, ANotesPageStaysCentredWhenTheWindowTurnsAndTurnsBack) {
    ASSERT_TRUE(openNote(journey));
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
            first = driver.capture(kPageMiddleLine);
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

// The confirmation that a file was saved: titled Saved, naming the file, with Show in Folder and OK.
ScreenTest savedAlert(const std::string& file) {
    return both(alertShown("Saved", {"Show in Folder", "OK"}), showing(textHolding(file)));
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
    ASSERT_TRUE(journey.click(byText("Print"), "the printer chooser with its printers and Print",
                              both(controllerShown("PrintPanelController"),
                                   both(showing(textHolding("Hall Inkjet")), showing(byText("Print"))))));
    journey.finalShot("print-chooser");
    // The default printer is ticked: Print sends the page there.
    ASSERT_TRUE(journey.tap(byText("Print")));
    EXPECT_TRUE(journey.waitUntil(
        "the page printed: a PDF in the default printer's output " + printers.hall.string(),
        [&] { return fileText(printers.hall).starts_with("%PDF"); }, kLaunchSeconds))
        << printers.server.log();
    EXPECT_TRUE(journey.waitForScreen("the chooser gone once the job was sent, template editing with nothing over it",
                                      templateEditing()));
}

TEST_F(HandOffJourneys, SaveImageEndsWithTheFileNamedAndShowInFolderOpensItsFolder) {
    ASSERT_TRUE(openTheShareSheet(journey));
    ASSERT_TRUE(journey.tap(byText("Save Image")));
    std::optional<fs::path> saved;
    ASSERT_TRUE(journey.waitUntil("a picture saved in the pictures folder " + pictures().string(), [&] {
        saved = fileEndingWith(pictures(), ".png");
        if (!saved) {
            saved = fileEndingWith(pictures(), ".jpeg");
        }
        return saved.has_value();
    }));
    ASSERT_TRUE(journey.waitForScreen("the confirmation naming the saved picture " + saved->filename().string(),
                                      savedAlert(saved->filename().string())));
    journey.finalShot("save-image-saved");
    ASSERT_TRUE(journey.tap(byText("Show in Folder")));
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
    ASSERT_TRUE(
        journey.click(byText("Custom Image"), "the Custom Image sheet with Save to Folder…",
                      both(controllerShown("VDNoteActivityImageViewController"), showing(byText("Save to Folder…")))));
    const fs::path rendered = journey.sandbox() / "tmp" / "com.morvane.note-activity";
    ASSERT_TRUE(journey.tap(byText("Save to Folder…")));
    // Looked at without waiting for the window to hold still: the chooser must be there while the note renders.
    bool renderedFirst = false;
    ASSERT_TRUE(journey.waitUntil("the folder chooser with Export Here", [&] {
        renderedFirst = fileEndingWith(rendered, ".png").has_value();
        const auto screen = journey.describeScreen();
        return screen && screen->find(byText("Export Here"));
    }));
    EXPECT_FALSE(renderedFirst) << "the chooser came only once the note was rendered: clicks made meanwhile are lost";
    ASSERT_TRUE(journey.tap(byText("Export Here")));
    std::optional<fs::path> placed;
    EXPECT_TRUE(journey.waitUntil(
        "the PNG in the folder chosen, " + journey.documents().string(),
        [&] { return (placed = fileEndingWith(journey.documents(), ".png")).has_value(); }, kLaunchSeconds));
    ASSERT_TRUE(placed.has_value());
    ASSERT_TRUE(journey.waitForScreen("the confirmation naming the file " + placed->filename().string(),
                                      savedAlert(placed->filename().string())));
    journey.finalShot("png-saved-to-folder");
    ASSERT_TRUE(journey.tap(byText("Show in Folder")));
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
    EXPECT_TRUE(journey.waitForScreen("an alert saying why the dropped text file cannot be opened, with OK",
                                      alertShown("“shopping list.txt” Cannot Be Opened", {"OK"})));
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
    ASSERT_TRUE(waitForTheList(journey, 8));
    journey.finalShot("desktop-entry-archive");
}

// ---- Words and screens of a desktop, not of a phone
// ------------------------------------------------------------------

namespace {

// The sidebar opened and its settings button tapped: the settings in their sheet.
::testing::AssertionResult openTheSettings(Journey& journey) {
    if (auto sidebar =
            journey.click(byImage("barItemFilter"), "the sidebar", showing(byIdentifier("axSidebarSettings")));
        !sidebar) {
        return sidebar;
    }
    return journey.click(byIdentifier("axSidebarSettings"), "the settings",
                         both(controllerShown("VDSettingsViewController"), showing(byText("Help & Support"))));
}

// The photo picker's albums: the rows named `albums` and no row of the albums a picker may offer besides, each row
// showing its pictures (ink in its rectangle, where an empty row is plain).
ScreenTest albumsShown(const std::vector<std::string>& albums) {
    return [albums](const ScreenContents& screen) {
        for (const char* other : {"Favorites", "Panoramas", "Videos", "Hidden", "Recently Deleted"}) {
            if (std::find(albums.begin(), albums.end(), other) == albums.end() && screen.find(byText(other))) {
                return false;
            }
        }
        return std::all_of(albums.begin(), albums.end(),
                           [&](const std::string& album) { return screen.find(byText(album)) != nullptr; });
    };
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
    ASSERT_TRUE(
        journey.click(byText("Help & Support"), "Help & Support with Send Feedback", showing(byText("Send Feedback"))));
    ASSERT_TRUE(journey.tap(byText("Send Feedback")));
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
    ASSERT_TRUE(journey.tap(byText("Write a Review")));
    EXPECT_TRUE(journey.waitUntil(
        "the review page set handed to the browser",
        [&] { return fileText(journey.opened()).find("https://vindel.example.org/review") != std::string::npos; }))
        << "xdg-open was given: " << fileText(journey.opened());
}

TEST_F(HandOffJourneys, ThePhotoPickerListsOnlyAlbumsThatHoldPictures) {
    fs::copy_file(VINDEL_SAMPLE_PICTURE, pictures() / "page.jpg");
    fs::create_directories(pictures() / "Trip");
    fs::copy_file(VINDEL_SAMPLE_PICTURE, pictures() / "Trip" / "page.jpg");
    ASSERT_TRUE(journey.click(byIdentifier("axAddNote"), "the create-note popover with Photo Library",
                              showing(byText("Photo Library"))));
    // All Photos and the album Trip; no empty Favorites, Panoramas, Videos or Hidden.
    ScreenContents picker;
    ASSERT_TRUE(journey.tap(byText("Photo Library")));
    ASSERT_TRUE(journey.waitForScreen("the photo picker's albums: All Photos and Trip, no empty album",
                                      albumsShown({"All Photos", "Trip"}), kStepSeconds, &picker));
    // Each row shows its pictures.
    for (const char* album : {"All Photos", "Trip"}) {
        const uitest::PixelRect row = picker.find(byText(album))->frame;
        EXPECT_TRUE(journey.waitUntil(std::string("the row of ") + album + " showing its pictures",
                                      [&] { return uitest::darkPixels(journey.driver().capture(row), 200) > 200; }));
    }
    journey.finalShot("photo-picker-albums");
}

TEST_F(HandOffJourneys, DisplaysChoosePictureShowsThePhotoPicker) {
    fs::copy_file(VINDEL_SAMPLE_PICTURE, pictures() / "page.jpg");
    ASSERT_TRUE(openTheSettings(journey));
    ASSERT_TRUE(journey.click(byText("Display"), "the display settings with Choose Picture…",
                              showing(byText("Choose Picture…"))));
    // The photo picker over the whole window, as from the notes list, with the albums; not a list of file names
    // beside the settings.
    ASSERT_TRUE(journey.click(byText("Choose Picture…"), "the photo picker over the whole window with All Photos",
                              both(albumsShown({"All Photos"}), [](const ScreenContents& screen) {
                                  const ShownItem* album = screen.find(byText("All Photos"));
                                  return album->frame.x < 40 && album->frame.width > kWindowWidth * 3 / 4;
                              })));
    journey.finalShot("display-choose-picture");
}

// ---- Lifted ink, a fast drag, and the desktop's keys -----------------------------------------------------------

TEST_F(Journeys, ALassoLoopLiftsTheHeadingWhateverItsNumberOfPoints) {
    ASSERT_TRUE(openNote(journey));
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
    ASSERT_TRUE(journey.click(byIdentifier("axEditDrawingDone"), "the note viewed again", theNote()));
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
    ASSERT_TRUE(openNote(journey));
    ASSERT_TRUE(journey.click(byIdentifier("axEditDrawing"), "Edit's tools and Done", inEdit()));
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
    const auto none = [] { return ::testing::AssertionSuccess(); };
    const auto escape = [&] { return journey.press("Escape", "the list again", theList(4)); };
    // The date sheet's wheels as picked before the mouse wheel turned one.
    std::vector<std::string> picked;
    struct Case {
        std::string what;
        std::function<::testing::AssertionResult()> prepare;
        std::function<void()> act;
        std::string expectation;
        ScreenTest shows;
        std::function<::testing::AssertionResult()> leave;
    };
    const Case cases[] = {
        {"Control+F", none,
         [&] {
             ASSERT_TRUE(journey.press("ctrl+f", "the search field", showing(byIdentifier("axNotesSearchField"))));
             driver.typeText("work");
         },
         "the search started by Control+F, narrowed by \"work\" to fewer cards", cardsBetween(1, 3), escape},
        {"Escape in selection mode", [&] { return startSelection(journey); }, [&] { (void)driver.pressKeys("Escape"); },
         "selection mode left by Escape: the list as before", theList(4), none},
        {"Backspace in selection mode", [&] { return startSelection(journey); },
         [&] { (void)driver.pressKeys("BackSpace"); }, "the delete alert for the selected note", deleteAlert(),
         [&] {
             // The alert's Cancel, then selection mode left.
             if (auto cancelled = journey.press("Return", "the delete alert gone", selecting()); !cancelled) {
                 return cancelled;
             }
             return escape();
         }},
        {"Control+N", none, [&] { (void)driver.pressKeys("ctrl+n"); }, "the new-note popover under the add button",
         both(controllerShown("VDNoteCreationViewController"), showing(byText("Photo Library"))), escape},
        {"Escape on the settings", [&] { return openTheSettings(journey); }, [&] { (void)driver.pressKeys("Escape"); },
         "the settings closed by Escape: the sidebar as before they opened",
         both(controllerShown("VDSettingsViewController", false), showing(byIdentifier("axSidebarSettings"))),
         [&] { return journey.click(byImage("barItemFilter"), "the sidebar closed", theList(4)); }},
        {"the wheel on the date sheet",
         [&] {
             if (auto selection = startSelection(journey); !selection) {
                 return selection;
             }
             ScreenContents sheet;
             auto shown = journey.click(byImage("barItemCalendar"), "the date sheet with its wheels", datePicked(3));
             if (shown) {
                 shown = journey.waitForScreen("the date sheet", datePicked(3), kStepSeconds, &sheet);
                 picked = pickedDate(sheet);
             }
             return shown;
         },
         [&] {
             ScreenContents sheet;
             ASSERT_TRUE(journey.waitForScreen("the date sheet", datePicked(3), kStepSeconds, &sheet));
             // The day wheel's picked row, the second of three.
             const ShownItem* day = pickedRows(sheet)[1];
             driver.wheel(day->frame.x + day->frame.width / 2, day->frame.y + day->frame.height / 2, 2);
             journey.screenMoved();
         },
         "the day wheel turned by the mouse wheel, the month and year wheels as they were",
         [&](const ScreenContents& screen) {
             const auto now = pickedDate(screen);
             return now.size() == 3 && picked.size() == 3 && now[0] == picked[0] && now[1] != picked[1] &&
                    now[2] == picked[2];
         },
         [&] {
             // The sheet's Cancel, then selection mode left.
             if (auto cancelled = journey.press("Escape", "the date sheet gone", selecting()); !cancelled) {
                 return cancelled;
             }
             return escape();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.prepare());
        c.act();
        journey.screenMoved();
        EXPECT_TRUE(journey.waitForScreen(c.expectation, c.shows));
        ASSERT_TRUE(c.leave());
        ASSERT_TRUE(journey.waitForScreen("the list at rest as before, after " + c.what, theList(4)));
    }
    EXPECT_EQ(journey.noteNames().size(), 4u) << "a note went while only looking at the keys";

    // Return in the tag sheet's field adds the tag typed there; Done gives it to the selected note.
    ASSERT_TRUE(startSelection(journey));
    ASSERT_TRUE(journey.click(byImage("barItemTag"), "the tag sheet with its search field",
                              both(controllerShown("VDTagPickerViewController"), showing(byLabel("Search")))));
    ASSERT_TRUE(journey.tap(byLabel("Search")));
    journey.stillScreen();
    driver.typeText("errands");
    EXPECT_TRUE(
        journey.press("Return", "the typed tag added by Return: a row \"errands\"", showing(byText("errands"))));
    journey.finalShot("return-added-tag");
    // The sheet's Done, in front of the selection bar's.
    ASSERT_TRUE(journey.tap(byText("Done")));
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
    ASSERT_TRUE(openNote(journey));
    ASSERT_TRUE(journey.click(byIdentifier("axEditTemplate"), "template editing", templateEditing()));
    EXPECT_TRUE(journey.press("Escape", "template editing ended by Escape: the note viewed", theNote()));
    // Tab takes the keyboard to the annotation, the screen's one text.
    ASSERT_TRUE(driver.pressKeys("Tab"));
    journey.stillScreen();
    const std::string typed = " typed after Tab into the annotation";
    driver.typeText(typed);
    journey.screenMoved();
    EXPECT_TRUE(journey.waitForScreen("the text typed after Tab in the annotation strip", showing(textHolding(typed))));
    EXPECT_TRUE(textDrawn(journey, textHolding(typed)));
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
    EXPECT_TRUE(
        journey.waitForScreen("the list with no welcome sheet", controllerShown("VDWelcomeViewController", false)));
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
    ASSERT_TRUE(journey.tap(byText("Done")));
    EXPECT_TRUE(journey.waitUntil(
        "a fifth note, the picture's, after Done", [&] { return journey.noteNames().size() == 5; }, kLaunchSeconds));
    journey.stillScreen();
    journey.finalShot("first-launch-with-picture");
}
