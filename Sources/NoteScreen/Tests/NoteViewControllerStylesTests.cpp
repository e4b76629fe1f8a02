// Template editing on the note screen: which style it opens on, picking a style and remembering it for the next
// note, opening, closing and resetting the style's settings (with the bar that goes with them), and the pixel view
// a magic tap switches.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "Foundation/Bundle.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "UI/NavigationController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDCanvasStyles.h"
#include "VDNoteView.h"
#include "VDNoteViewController.h"
#include "VDNotesListTestCase.h"
#include "VDRetinaView.h"

using namespace ui;

namespace {

// The defaults key under which the screen keeps the class name of the chosen style. The tests
// write it before template editing begins and read it back after a pick, so it has to match the
// key the screen itself uses.
constexpr const char* kKey = "selectedCanvasStyle";

// SetUp gives each test two notes and a window. show and showInTemplateEditing then put a screen
// on that window, and the remaining helpers act on it or read its bar. The acting helpers move the
// driver's clock on by a second afterwards, so that animations have ended before a test looks at
// the result.
class NoteScreenStyles : public VDNotesListTestCase {
protected:
    NoteScreenStyles() : VDNotesListTestCase("note-styles") {}
    // The stack of the screen shown last. show replaces it, so a test that shows a second note
    // must keep its own pointer to the first screen if it still needs it.
    std::shared_ptr<NavigationController> navigation;

    void SetUp() override {
        VDNotesListFixtureOptions options;
        options.months = 1;
        options.notesPerMonth = 2;
        // A fatal failure inside makeStores returns only from makeStores. The macro makes SetUp
        // return as well, so no window is built over stores that were not made.
        ASSERT_NO_FATAL_FAILURE(makeStores(options));
        makeWindow();
    }

    // The screen of a note pushed over a plain root, shown and prepared.
    std::shared_ptr<VDNoteViewController> show(const VDNotePtr& note) {
        // A note without stored picture data gets empty data here, and the wait for a prepared
        // canvas below then reports the failure.
        auto screen = ViewController::make<VDNoteViewController>(note, imageDataOf(note).value_or(fnd::Data{}),
                                                                 VDNoteSourceHintOpened, fixture->controller);
        navigation = std::make_shared<NavigationController>(ViewController::make<ViewController>());
        showRoot(navigation);
        navigation->pushViewController(screen, false);
        driver->advance(0.1);
        window->layoutIfNeeded();
        // The canvas is prepared in the background, so advancing the clock alone would not bring
        // it in. EXPECT is used because the ASSERT macros return without a value and cannot stand
        // in a function that returns the screen.
        EXPECT_TRUE(waitFor([&] { return screen->canvasPrepared(); }));
        driver->advance(1.0);
        return screen;
    }
    // Goes through the same action as the screen's own template button and checks the mode at
    // once, so a failure to enter template editing is not mistaken for a wrong style later.
    std::shared_ptr<VDNoteViewController> showInTemplateEditing(const VDNotePtr& note) {
        auto screen = show(note);
        screen->activateStylingPresentationAction();
        driver->advance(1.0);
        EXPECT_EQ(screen->presentationMode(), VDNotePresentationModeEditTemplate);
        return screen;
    }
    static std::string selectedName(const VDNoteViewController& screen) {
        return screen.selectedCanvasStyle() ? screen.selectedCanvasStyle()->className() : "(none)";
    }
    // A tap on the style's cell in the picker.
    void tapStyle(const VDNoteViewController& screen, const std::string& className) {
        const auto& picker = screen.noteView()->canvasStylePicker();
        const auto& styles = picker->canvasStyles();
        std::size_t index = 0;
        // The walk stops at the end of the list when no style has the name. The assertion below
        // then fails instead of an index past the last cell being used.
        while (index < styles.size() && styles[index]->className() != className) {
            ++index;
        }
        ASSERT_LT(index, styles.size()) << className;
        // The picker's own answer to a tap on the cell (its cell taps are the picker's tests).
        picker->collectionViewDidSelectItemAtIndexPath(*picker->collectionView(), IndexPath{0, index});
        driver->advance(1.0);
    }
    // Taps through the driver, so the touch takes the ordinary way to the canvas. The canvas
    // bounds are converted out of its own coordinates first, and the taps land 100 points above
    // the middle.
    void magicTap(const VDNoteViewController& screen) {
        const auto frame = screen.canvasView()->convertRectToView(screen.canvasView()->bounds(), nullptr);
        driver->twoFingerTap(Point{frame.midX(), frame.midY() - 100}, 2);
        driver->advance(1.0);
    }
    // Each bar item carries its kind in its tag. The kinds come back in bar order, so comparing
    // the whole vector checks order and number as well as presence.
    static std::vector<VDNoteBarItemKind> leftItems(VDNoteViewController& screen) {
        std::vector<VDNoteBarItemKind> kinds;
        for (const auto& item : screen.navigationItem().leftBarButtonItems()) {
            kinds.push_back(static_cast<VDNoteBarItemKind>(item->tag()));
        }
        return kinds;
    }
    // Only the first left item is looked at. An empty bar and an item without a Button as its
    // custom view also give false, so false alone does not prove that the button is there; the
    // tests check leftItems beside it.
    static bool adjustSelected(VDNoteViewController& screen) {
        const auto& items = screen.navigationItem().leftBarButtonItems();
        auto button = items.empty() ? nullptr : std::dynamic_pointer_cast<Button>(items[0]->customView());
        return button && button->isSelected();
    }
};

// The stored text must equal a style's class name exactly: a different case, the base class, a
// path or an unknown name each lead to the default style.
TEST_F(NoteScreenStyles, OnlyAClassNameOfTheEightStylesChoosesTheStyleTheScreenOpensOn) {
    // An unset optional leaves the key out of the defaults altogether, which is a different case
    // from storing an empty string.
    struct Case {
        std::optional<std::string> stored;
        std::string expected;
    } cases[] = {
        {std::nullopt, VDDefaultCanvasStyle::kClassName},
        {"", VDDefaultCanvasStyle::kClassName},
        {"VDNoSuchStyle", VDDefaultCanvasStyle::kClassName},
        {"../x", VDDefaultCanvasStyle::kClassName},
        {"VDCanvasStyle", VDDefaultCanvasStyle::kClassName}, // the base class offers no style
        {"vdpapercanvasstyle", VDDefaultCanvasStyle::kClassName},
        {"VDPaperCanvasStyle", VDPaperCanvasStyle::kClassName},
        {"VDZindraCanvasStyle", VDZindraCanvasStyle::kClassName},
    };
    for (const auto& c : cases) {
        // The unset case depends on this reset, since a name left from before would take the place
        // of the missing value.
        fnd::UserDefaults::resetStandard();
        if (c.stored) {
            fnd::UserDefaults::standard().setObject(kKey, fnd::Value(*c.stored));
        }
        // The screen is made but never pushed, so empty picture data will do: only the choice of
        // style is asked for.
        auto screen = ViewController::make<VDNoteViewController>(fixture->notes[0], fnd::Data{}, VDNoteSourceHintOpened,
                                                                 fixture->controller);
        ASSERT_EQ(screen->canvasStyles().size(), 8u);
        const auto style = screen->rememberedCanvasStyle();
        ASSERT_TRUE(style);
        EXPECT_EQ(style->className(), c.expected) << c.stored.value_or("(unset)");
        EXPECT_FALSE(screen->selectedCanvasStyle()) << "nothing is selected before template editing";
    }
}

// Follows the stored name through a whole round: read on entering, written on a pick, kept on
// leaving, read by the next screen, and overwritten when it names no style.
TEST_F(NoteScreenStyles, TemplateEditingOpensOnTheRememberedStyleAndAPickedStyleIsRememberedForTheNextNote) {
    fnd::UserDefaults::standard().setObject(kKey, fnd::Value("VDPaperCanvasStyle"));
    auto screen = showInTemplateEditing(fixture->notes[0]);
    ASSERT_EQ(selectedName(*screen), VDPaperCanvasStyle::kClassName);
    const auto& picker = screen->noteView()->canvasStylePicker();
    EXPECT_EQ(picker->selectedCanvasStyle(), screen->selectedCanvasStyle());
    // Selecting the style must also mark its cell. The paper style is the fifth in the picker,
    // hence item 4 of section 0; the blueprint style checked below is the third, item 2.
    EXPECT_EQ(picker->collectionView()->indexPathsForSelectedItems(), (std::vector<IndexPath>{IndexPath{0, 4}}));
    EXPECT_EQ(screen->canvasView()->displayTemplate(), screen->selectedCanvasStyle()->canvasTemplate());
    EXPECT_EQ(screen->canvasStylePickerMode(), 0);
    EXPECT_FALSE(picker->settingsVisible());

    // A first tap on another style picks it, shows the ink through it and stores its class name.
    tapStyle(*screen, VDBlueprintCanvasStyle::kClassName);
    EXPECT_EQ(selectedName(*screen), VDBlueprintCanvasStyle::kClassName);
    EXPECT_EQ(screen->canvasView()->displayTemplate(), screen->selectedCanvasStyle()->canvasTemplate());
    EXPECT_EQ(fnd::UserDefaults::standard().stringForKey(kKey), VDBlueprintCanvasStyle::kClassName);
    EXPECT_EQ(screen->canvasStylePickerMode(), 0) << "a first tap does not open the settings";

    // Leaving keeps the style (sharing uses it) but shows the plain ink.
    screen->deactivateStylingPresentationAction();
    // Leaving is animated, so the template on the canvas is looked at only after the clock has
    // moved on.
    driver->advance(1.0);
    EXPECT_EQ(screen->canvasView()->displayTemplate(), nullptr);
    EXPECT_EQ(selectedName(*screen), VDBlueprintCanvasStyle::kClassName);
    // The style's template stays available although the canvas no longer shows it, which is why
    // the two are checked apart.
    EXPECT_EQ(screen->selectedCanvasStyleTemplate(), screen->selectedCanvasStyle()->canvasTemplate());

    // The next note's template editing opens on it.
    auto next = showInTemplateEditing(fixture->notes[1]);
    // No call hands the pick to the new screen; the stored name is what carries it over.
    EXPECT_EQ(selectedName(*next), VDBlueprintCanvasStyle::kClassName);
    EXPECT_EQ(next->noteView()->canvasStylePicker()->collectionView()->indexPathsForSelectedItems(),
              (std::vector<IndexPath>{IndexPath{0, 2}}));

    // A name that is none of the styles opens on the default style, which is then stored.
    fnd::UserDefaults::standard().setObject(kKey, fnd::Value("../x"));
    auto third = showInTemplateEditing(fixture->notes[0]);
    EXPECT_EQ(selectedName(*third), VDDefaultCanvasStyle::kClassName);
    EXPECT_EQ(fnd::UserDefaults::standard().stringForKey(kKey), VDDefaultCanvasStyle::kClassName);
}

// One style object goes through the whole test. A tap on the style that is already chosen toggles
// its settings, where a tap on another style would select that one.
TEST_F(NoteScreenStyles, TapsOnTheChosenStyleOpenAndCloseItsSettingsWhoseChangesRedrawAndResetRestoresThem) {
    fnd::UserDefaults::standard().setObject(kKey, fnd::Value("VDPaperCanvasStyle"));
    auto screen = showInTemplateEditing(fixture->notes[0]);
    const auto style = screen->selectedCanvasStyle();
    ASSERT_TRUE(style);
    const auto& picker = screen->noteView()->canvasStylePicker();
    using K = VDNoteBarItemKind;
    EXPECT_EQ(leftItems(*screen), std::vector<K>{K::Adjust});
    EXPECT_FALSE(adjustSelected(*screen));

    // Second tap: the settings open, with the fixed space and Reset beside the selected adjust button.
    tapStyle(*screen, VDPaperCanvasStyle::kClassName);
    EXPECT_EQ(screen->canvasStylePickerMode(), 1);
    EXPECT_TRUE(picker->settingsVisible());
    EXPECT_TRUE(picker->settingsContentViewControllerInViewHierarchy());
    ASSERT_EQ(leftItems(*screen), (std::vector<K>{K::Adjust, K::FixedSpace, K::Reset}));
    // A copy of the item list, so the Reset item is still at hand for its action further down even
    // if the bar is rebuilt.
    const auto items = screen->navigationItem().leftBarButtonItems();
    EXPECT_EQ(items[1]->width(), 16.0);
    EXPECT_EQ(items[2]->title(), "Reset");
    EXPECT_TRUE(adjustSelected(*screen));
    EXPECT_EQ(selectedName(*screen), VDPaperCanvasStyle::kClassName);

    // A settings change draws the page again at once; nothing else does meanwhile.
    const auto& retina = screen->canvasView()->retinaView();
    // The first render takes care of whatever is still waiting to be drawn. The second must add
    // nothing, which makes the count between them a sound base for the checks that follow.
    driver->render();
    const auto drawn = retina->displayCount();
    driver->render();
    EXPECT_EQ(retina->displayCount(), drawn);
    ASSERT_TRUE(style->performStyleSetter("setPaperDecorationName:", fnd::Value("plainPaper")));
    // The setter only marks the page as needing display; the drawing itself comes with the next
    // render and raises the count by exactly one.
    EXPECT_TRUE(retina->needsGLDisplay());
    driver->render();
    EXPECT_EQ(retina->displayCount(), drawn + 1);

    // Reset (the bar item's action) restores the defaults and draws them.
    ASSERT_TRUE(items[2]->action());
    items[2]->action()(*items[2]);
    // The default decoration is altGrid, so finding it again shows that the plainPaper set above
    // was undone in the style itself and not just on the page.
    EXPECT_EQ(style->valueForStyleAccessor("paperDecorationName"), fnd::Value("altGrid"));
    EXPECT_TRUE(retina->needsGLDisplay());
    driver->render();
    // One drawing for the changed setting and one for the reset make two over the base count.
    EXPECT_EQ(retina->displayCount(), drawn + 2);

    // Third tap: closed again.
    tapStyle(*screen, VDPaperCanvasStyle::kClassName);
    EXPECT_EQ(screen->canvasStylePickerMode(), 0);
    EXPECT_FALSE(picker->settingsVisible());
    EXPECT_EQ(leftItems(*screen), std::vector<K>{K::Adjust});
    EXPECT_FALSE(adjustSelected(*screen));

    // The adjust button does the same.
    screen->toggleStylingSettingsAction();
    driver->advance(1.0);
    EXPECT_TRUE(picker->settingsVisible());
    EXPECT_EQ(leftItems(*screen).size(), 3u);
    screen->toggleStylingSettingsAction();
    driver->advance(1.0);
    EXPECT_FALSE(picker->settingsVisible());
    // The settings were opened and closed twice by now. A count other than zero would mean that
    // one of these changes raised it without lowering it again.
    EXPECT_EQ(screen->ignoreAdjustingInsetsCounter(), 0u);
    EXPECT_FALSE(screen->canvasView()->usesDisplayLink());
}

// The pixel view replaces only what the canvas displays. The chosen style stays selected beneath
// it, so ending the view has a template to return to.
TEST_F(NoteScreenStyles, AMagicTapInTemplateEditingSwitchesThePixelViewWhichAnotherStyleOrLeavingEnds) {
    fnd::UserDefaults::standard().setObject(kKey, fnd::Value("VDPaperCanvasStyle"));
    auto screen = show(fixture->notes[0]);
    const auto& toast = screen->noteView()->toastView();

    // Outside template editing a magic tap does nothing.
    magicTap(*screen);
    // The screen's handler is also called directly, so the check does not depend on how the taps
    // above were recognised: the handler itself must refuse outside template editing.
    screen->canvasViewDidPerformMagicTap(*screen->canvasView());
    EXPECT_FALSE(screen->canvasPixelsVisible());
    EXPECT_FALSE(screen->noteView()->toastVisible());
    EXPECT_EQ(screen->canvasView()->displayTemplate(), nullptr);
    if (screen->canvasInFullscreen()) { // the two-finger taps may have toggled full screen
        screen->exitFullscreenAction();
        driver->advance(1.0);
    }

    screen->activateStylingPresentationAction();
    driver->advance(1.0);
    // Kept to show below that the pixel view leaves the style's template alone and that the second
    // magic tap brings the same one back.
    const auto paper = screen->selectedCanvasStyleTemplate();
    ASSERT_TRUE(paper);
    magicTap(*screen);
    ASSERT_TRUE(screen->canvasPixelsVisible());
    EXPECT_EQ(screen->canvasView()->displayTemplate(), screen->pixelTemplate());
    const auto scale = screen->pixelTemplate()->valueForParameterKey("pixellateScale");
    ASSERT_TRUE(scale);
    EXPECT_EQ(VDTemplateNumberValue(*scale), 1.0);
    EXPECT_TRUE(screen->noteView()->toastVisible());
    EXPECT_EQ(toast->titleForState(kControlStateNormal), "Pixel Mode Enabled");
    EXPECT_EQ(toast->alpha(), 1.0);
    EXPECT_EQ(screen->selectedCanvasStyleTemplate(), paper) << "sharing still sees the style's template";

    magicTap(*screen);
    EXPECT_FALSE(screen->canvasPixelsVisible());
    EXPECT_EQ(screen->canvasView()->displayTemplate(), paper);
    EXPECT_FALSE(screen->noteView()->toastVisible());

    // Choosing another style ends it.
    magicTap(*screen);
    ASSERT_TRUE(screen->canvasPixelsVisible());
    // This style is not the chosen one, so the tap selects it rather than opening settings, and
    // the canvas goes straight to the new style's template.
    tapStyle(*screen, VDBlackboardCanvasStyle::kClassName);
    EXPECT_FALSE(screen->canvasPixelsVisible());
    EXPECT_FALSE(screen->noteView()->toastVisible());
    EXPECT_EQ(screen->canvasView()->displayTemplate(), screen->selectedCanvasStyle()->canvasTemplate());

    // So does leaving template editing.
    magicTap(*screen);
    ASSERT_TRUE(screen->canvasPixelsVisible());
    screen->deactivateStylingPresentationAction();
    driver->advance(1.0);
    EXPECT_FALSE(screen->canvasPixelsVisible());
    EXPECT_FALSE(screen->noteView()->toastVisible());
    EXPECT_EQ(screen->canvasView()->displayTemplate(), nullptr);
}

} // namespace
