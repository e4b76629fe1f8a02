// The crawl: one journey through every screen a person reaches by clicking from the notes list (the list's bar
// buttons, search, the new-note popover, the sidebar and its tag rows, Settings and each of its screens, Note Stores
// with its three service switches signed in against the loopback emulators through the browser stand-in, a note, its
// edit and template screens and the share sheet), made in portrait, in landscape (the window resized before), and with
// the window turned to landscape and back on every screen. On every screen the program must still run with no queue
// check failed in what it printed, and every text the screen's rows and bars hold must show in the window's pixels as
// read from the X server. Where each text lies the program says itself: the journey's launches let it describe its
// screen (Journey::describeScreen), and the places clicked are those of the views it names, so the crawl finds them in
// either orientation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Journey.h"
#include "ServiceEmulators.h"

using namespace journeys;
namespace fs = std::filesystem;

namespace {

// A text shows when at least this many pixels of ink (Journey.h's inkPixels) lie in its rectangle. Texts under the
// dimming of a sheet keep well above it.
constexpr std::size_t kTextPixels = 4;
// Texts shown in less than this (cut off by a scroll view's edge, say) are too small a part to judge.
constexpr int kSmallestText = 6;

// The item's shown rectangle within the window.
uitest::PixelRect withinWindow(const uitest::PixelRect& r, const gfx::ImageRef& window) {
    const int left = std::max(0, r.x), top = std::max(0, r.y);
    const int right = std::min(int(window->width()), r.x + r.width);
    const int bottom = std::min(int(window->height()), r.y + r.height);
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

class Crawl : public ::testing::Test {
protected:
    void SetUp() override {
        JOURNEY_NEEDS_DISPLAY(journey);
        journey.useBrowserStandIn();
        std::vector<std::string> arguments = services.evernote();
        for (const auto& more : {services.dropbox(), services.iCloud(true)}) {
            arguments.insert(arguments.end(), more.begin(), more.end());
        }
        ASSERT_TRUE(launchToTheList(journey, arguments));
    }

    // The journey's steps, with where the crawl is (the orientation) in their failure messages.
    ::testing::AssertionResult waitForScreen(const std::string& expectation, const ScreenTest& arrived) {
        return journey.waitForScreen(expectation + " (" + where + ")", arrived);
    }
    ::testing::AssertionResult click(const Target& target, const std::string& expectation, const ScreenTest& arrived) {
        return journey.click(target, expectation + " (" + where + ")", arrived);
    }
    ::testing::AssertionResult press(const std::string& keys, const std::string& expectation,
                                     const ScreenTest& arrived) {
        return journey.press(keys, expectation + " (" + where + ")", arrived);
    }

    // The checks made on every screen: the program runs and has reported no queue check failed, and every text of the
    // screen that nothing covers shows in the window's pixels. The window's picture is kept under `name`.
    // `more` is a check of the screen's own, made each time the screen is checked.
    void check(const std::string& name, const std::function<void(const std::string& shot)>& more = {}) {
        const auto checkAll = [&](const std::string& shot) {
            checkScreen(shot);
            if (more && !HasFatalFailure()) {
                more(where + "-" + shot);
            }
        };
        checkAll(name);
        if (turnOnEveryScreen && !HasFatalFailure()) {
            // The window turned to the other orientation and back, as a person turns a tablet, on this screen.
            const bool portrait = journey.driver().place().height > journey.driver().place().width;
            resize(portrait ? kWindowHeight : kWindowWidth, portrait ? kWindowWidth : kWindowHeight);
            checkAll(name + "-turned");
            resize(portrait ? kWindowWidth : kWindowHeight, portrait ? kWindowHeight : kWindowWidth);
            checkAll(name + "-turned-back");
        }
    }

    // Edit shows the page centred across the window, the margins on either side as wide, whatever size the window
    // had when Edit opened: the page's white along a row below its middle.
    void expectThePageCentred(const std::string& shot) {
        const gfx::ImageRef window = journey.driver().capture();
        ASSERT_TRUE(window);
        const std::vector<std::uint8_t> rgba = window->rgbaPixels();
        const int width = int(window->width()), y = int(window->height()) * 6 / 10;
        int first = -1, last = -1;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            if (p[0] >= 250 && p[1] >= 250 && p[2] >= 250) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        ASSERT_GE(first, 0) << "no page on " << shot;
        EXPECT_LE(std::abs(first - (width - 1 - last)), 3)
            << "on " << shot << " the page spans " << first << " to " << last << " of " << width << " pixels";
    }

    // The texts of the screen that nothing covers and that do not show in the window's pixels, described.
    std::vector<std::string> missingTexts(const ScreenContents& screen) {
        const gfx::ImageRef window = journey.driver().capture();
        if (!window) {
            return {"(the window could not be read)"};
        }
        const std::vector<std::uint8_t> rgba = window->rgbaPixels();
        std::vector<std::string> missing;
        for (const ShownItem& item : screen.items) {
            if (item.text.empty() || item.tappable || item.covered ||
                item.text.find_first_not_of(" \t\n") == std::string::npos) {
                continue;
            }
            const uitest::PixelRect r = withinWindow(item.frame, window);
            if (r.width < kSmallestText || r.height < kSmallestText) {
                continue;
            }
            if (const std::size_t ink = inkPixels(rgba, window->width(), r); ink < kTextPixels) {
                missing.push_back("\"" + item.text + "\" (" + item.kind + " at " + std::to_string(r.x) + "," +
                                  std::to_string(r.y) + " " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                                  ": " + std::to_string(ink) + " pixels of ink)");
            }
        }
        return missing;
    }

    void checkScreen(const std::string& name) {
        if (HasFatalFailure()) {
            return;
        }
        const std::string shot = where + "-" + name;
        ASSERT_TRUE(journey.running()) << "the program ended on " << shot << "\n" << journey.outputTail();
        const std::string output = fileText(journey.folder() / "program.log");
        ASSERT_EQ(output.find("Queue check failed"), std::string::npos) << "a queue check failed by " << shot << "\n"
                                                                        << journey.outputTail();
        // A screen whose last frame is not up yet (the program was busy as it held still) gets a step's time to show
        // it: each look takes the description and the pixels afresh.
        std::vector<std::string> missing;
        std::string error;
        bool first = true;
        journey.driver().waitUntil(
            [&] {
                if (!first) {
                    journey.screenMoved();
                }
                first = false;
                const auto screen = journey.screen(&error);
                missing = screen ? missingTexts(*screen) : std::vector<std::string>{"(no description: " + error + ")"};
                return missing.empty();
            },
            kStepSeconds);
        const std::string picture = journey.saveShot(shot);
        for (const auto& text : missing) {
            ADD_FAILURE() << "on " << shot << " a text does not show: " << text << "\nthe window: " << picture;
        }
    }

    // The list as it shows with nothing over it: its search button clickable.
    ScreenTest theList() { return both(controllerShown("VDNotesViewController"), showing(byImage("barItemSearch"))); }

    // The list's filter button, plain or filled (a tag chosen).
    static Target filterButton() {
        return {"the filter button", [](const ShownItem& i) {
                    return (i.image == "barItemFilter" || i.image == "barItemFilterFilled") &&
                           (i.tappable || !i.in.empty());
                }};
    }
    bool sidebarIsOpen() {
        std::string error;
        const auto screen = journey.screen(&error);
        return screen && showing(byIdentifier("axSidebarSettings"))(*screen);
    }
    // Opens the sidebar with the filter button unless it is open.
    ::testing::AssertionResult openSidebar() {
        if (sidebarIsOpen()) {
            return ::testing::AssertionSuccess();
        }
        return click(filterButton(), "the sidebar", showing(byIdentifier("axSidebarSettings")));
    }

    // The switch in the Note Stores row of a kind, and whether it is on, once no progress covers the screen.
    static std::optional<bool> switchOf(const ScreenContents& screen, const std::string& kind) {
        const ShownItem* toggle = switchInRow(screen, kind);
        return toggle ? toggle->on : std::nullopt;
    }

    // Switches a service on or off on the Note Stores screen: on, it signs in through the browser stand-in and makes
    // its store; off, its store goes. Either way the screen ends with the switch as asked and nothing over it.
    void turn(const std::string& kind, bool on) {
        const std::string expectation = kind + "'s switch " + (on ? "on" : "off") + " with nothing over the screen";
        const Target toggle{kind + "'s switch",
                            [&](const ShownItem& i) { return i.kind == "Switch" && i.tappable && i.on == !on; }};
        std::string error;
        const auto screen = journey.screen(&error);
        ASSERT_TRUE(screen) << error;
        const auto state = switchOf(*screen, kind);
        ASSERT_TRUE(state.has_value()) << "no switch for " << kind << " on Note Stores\n" << screen->summary();
        if (*state != on) {
            const ShownItem* row = screen->find(byText(kind).match);
            const Target rowSwitch{toggle.what, [row, toggle](const ShownItem& i) {
                                       const int middle = i.frame.y + i.frame.height / 2;
                                       return toggle.match(i) && middle > row->frame.y &&
                                              middle < row->frame.y + row->frame.height;
                                   }};
            if (on) {
                ASSERT_TRUE(click(rowSwitch, expectation, [&](const ScreenContents& s) {
                    return switchOf(s, kind) == std::optional<bool>(on);
                }));
            } else {
                // Off, the program says what becomes of the store's notes; OK leaves the screen with the switch off.
                const std::string told = kind + " Turned Off";
                ASSERT_TRUE(click(rowSwitch, "the alert titled " + told, alertShown(told, {"OK"})));
                ASSERT_TRUE(click(byText("OK"), expectation, [&](const ScreenContents& s) {
                    return !s.find(text(told)) && switchOf(s, kind) == std::optional<bool>(on);
                }));
            }
        }
        if (on) {
            ASSERT_TRUE(journey.waitUntil(kind + "'s store made (" + where + ")",
                                          [&] { return hasStoreOfType(journey, kind); }));
        }
        ASSERT_TRUE(waitForScreen(
            expectation, [&](const ScreenContents& s) { return switchOf(s, kind) == std::optional<bool>(on); }));
        check(std::string("note-stores-") + kind + (on ? "-on" : "-off"));
    }

    // One pass over every screen, from the list back to it. On Note Stores the three services are switched to each
    // state of `services` in turn (none: left as they are).
    void crawl(const std::vector<bool>& services) {
        SCOPED_TRACE(where);
        ASSERT_TRUE(waitForScreen("the notes list", theList()));
        check("list");

        // Search, with a word typed and Done.
        ASSERT_TRUE(click(byImage("barItemSearch"), "the search field", showing(byIdentifier("axNotesSearchField"))));
        check("search");
        journey.driver().typeText("work");
        journey.screenMoved();
        ASSERT_TRUE(waitForScreen("the search for \"work\"", [](const ScreenContents& s) {
            return s.find([](const ShownItem& i) { return i.identifier == "axNotesSearchField" && i.text == "work"; });
        }));
        check("search-work");
        ASSERT_TRUE(click(byIdentifier("axNotesSearchDone"), "the list after the search", theList()));

        // The new-note popover, closed by Escape.
        ASSERT_TRUE(
            click(byIdentifier("axAddNote"), "the new-note popover", controllerShown("VDNoteCreationViewController")));
        check("new-note");
        ASSERT_TRUE(press("Escape", "the popover gone",
                          both(controllerShown("VDNoteCreationViewController", false), theList())));

        // The sidebar, its tag rows, Settings and its screens.
        ASSERT_TRUE(openSidebar());
        check("sidebar");
        // A tag row filters the list (the filter button fills; the sidebar, over the list in portrait, closes) and
        // All Tags shows every note again.
        for (const char* tag : {"ideas", "All Tags"}) {
            ASSERT_TRUE(openSidebar());
            const bool filtered = std::string(tag) != "All Tags";
            ASSERT_TRUE(click(byText(tag), std::string("the list of ") + tag, [&](const ScreenContents& s) {
                return s.find([&](const ShownItem& i) {
                    return !i.covered && i.image == (filtered ? "barItemFilterFilled" : "barItemFilter");
                });
            }));
            check(std::string("tag-") + tag);
        }
        ASSERT_TRUE(openSidebar());
        const auto settings = both(controllerShown("VDSettingsViewController"), showing(byText("Note Stores")));
        ASSERT_TRUE(click(byIdentifier("axSidebarSettings"), "the settings", settings));
        check("settings");
        const auto backShown = showing(byImage("systemBackChevron"));
        for (const char* row : {"General", "Display", "Help & Support", "About Vindel"}) {
            ASSERT_TRUE(click(byText(row), std::string("the settings' ") + row, backShown));
            check(std::string("settings-") + row);
            ASSERT_TRUE(click(byImage("systemBackChevron"), "the settings again", settings));
        }
        ASSERT_TRUE(click(byText("Note Stores"), "Note Stores", controllerShown("VDSettingsStoresViewController")));
        check("note-stores");
        for (const bool on : services) {
            for (const char* kind : {"iCloud", "Evernote", "Dropbox"}) {
                turn(kind, on);
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
        ASSERT_TRUE(click(byImage("systemBackChevron"), "the settings again", settings));
        ASSERT_TRUE(click(byText("Done"), "the settings closed", controllerShown("VDSettingsViewController", false)));
        if (sidebarIsOpen()) {
            ASSERT_TRUE(click(filterButton(), "the sidebar closed", [](const ScreenContents& s) {
                return !s.find([](const ShownItem& i) { return i.identifier == "axSidebarSettings" && !i.covered; });
            }));
        }

        // A note, its edit and template screens, the share sheet.
        const Target firstCard{"the first card", [](const ShownItem& i) {
                                   return i.kind == "VDNotesCollectionCell" && i.tappable && !i.clipped;
                               }};
        const auto note = both(controllerShown("VDNoteViewController"), showing(byIdentifier("axEditDrawing")));
        ASSERT_TRUE(click(firstCard, "the note", note));
        check("note");
        ASSERT_TRUE(click(byIdentifier("axEditDrawing"), "the note's edit screen", [](const ScreenContents& s) {
            return !s.find([](const ShownItem& i) { return i.identifier == "axEditDrawing"; }) &&
                   s.find([](const ShownItem& i) { return i.tappable && i.text == "Done"; });
        }));
        check("edit", [&](const std::string& shot) { expectThePageCentred(shot); });
        ASSERT_TRUE(click(byText("Done"), "the note after edit", note));
        const auto templates = showing(byIdentifier("axEditCanvasDone"));
        ASSERT_TRUE(click(byIdentifier("axEditTemplate"), "the template screen", templates));
        check("template");
        ASSERT_TRUE(click(byImage("systemAction"), "the share sheet", controllerShown("VDActivityViewController")));
        check("share");
        ASSERT_TRUE(press("Escape", "the share sheet gone",
                          both(controllerShown("VDActivityViewController", false), templates)));
        ASSERT_TRUE(click(byIdentifier("axEditCanvasDone"), "the note after the template screen", note));
        ASSERT_TRUE(click(byImage("systemBackChevron"), "the list again", theList()));
    }

    // Resizes the window as a person does, and waits for the screen to take the new size.
    void resize(int width, int height) {
        journey.screenMoved();
        ASSERT_TRUE(journey.driver().resize(width, height)) << "the window did not take " << width << " x " << height;
        ASSERT_TRUE(
            waitForScreen("the window at " + std::to_string(width) + " x " + std::to_string(height),
                          [&](const ScreenContents& s) { return int(s.width) == width && int(s.height) == height; }));
    }

    Journey journey;
    ServiceEmulators services{journey};
    bool turnOnEveryScreen = false;
    std::string where = "portrait";
};

} // namespace

// The window as it opens, the three services signed in.
TEST_F(Crawl, EveryScreenShowsItsTextsInPortrait) {
    crawl({true});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(journey.closeWindow());
}

// The window resized to landscape before the crawl, the services signed in and out again.
TEST_F(Crawl, EveryScreenShowsItsTextsInLandscape) {
    where = "landscape";
    resize(kWindowHeight, kWindowWidth);
    crawl({true, false});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(journey.closeWindow());
}

// The window turned to landscape and back on every screen, the screen checked each way.
TEST_F(Crawl, EveryScreenShowsItsTextsWhenTheWindowTurnsAndTurnsBack) {
    where = "turning";
    turnOnEveryScreen = true;
    crawl({});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(journey.closeWindow());
}
