// The note screen's annotation: the text view holds the note's annotation byte for byte whatever it contains, only
// the user's edits change it, a long one is shown in at most ten lines (five in compact width) and stored whole, and
// a refused write keeps the text in the view behind the alert; what was typed is stored when its editing ends (Back,
// a tap on the page) or the program ends; the page stays fitted above the strip as it grows and shrinks.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "Foundation/Bundle.h"
#include "Foundation/Device.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "MorvUI/UITextAdditions.h"
#include "NoteStoreConstants.h"
#include "UI/AlertController.h"
#include "UI/Application.h"
#include "UI/ApplicationTermination.h"
#include "UI/NavigationController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDAnnotationView.h"
#include "VDNoteView.h"
#include "VDNoteViewController.h"
#include "VDNotesListTestCase.h"

using namespace ui;

namespace {

fnd::Data readAnnotationFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return fnd::Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class NoteAnnotation : public VDNotesListTestCase {
protected:
    NoteAnnotation() : VDNotesListTestCase("note-annotation") {}
    std::shared_ptr<NavigationController> navigation;

    void SetUp() override {
        VDNotesListFixtureOptions options;
        options.months = 1;
        options.notesPerMonth = 1;
        ASSERT_NO_FATAL_FAILURE(makeStores(options, /*announceChanges=*/true));
    }
    VDNotePtr note() { return fixture->notes[0]; }
    // The note screen pushed over a plain root in a window of that size, its canvas prepared.
    std::shared_ptr<VDNoteViewController> show(double width = 768, double height = 1024) {
        makeWindow(Rect(0, 0, width, height));
        auto screen = ViewController::make<VDNoteViewController>(note(), imageDataOf(note()).value_or(fnd::Data()),
                                                                 VDNoteSourceHintOpened, fixture->controller);
        navigation = std::make_shared<NavigationController>(ViewController::make<ViewController>());
        showRoot(navigation);
        navigation->pushViewController(screen, false);
        driver->advance(1.0);
        // The canvas prepares on background queues; none of that work may still run when the test ends.
        for (int i = 0; i < 600 && !screen->canvasPrepared(); ++i) {
            fnd::MainLoop::runUntil([&] { return screen->canvasPrepared(); }, 0.05);
            driver->advance(0.05);
        }
        EXPECT_TRUE(screen->canvasPrepared());
        window->layoutIfNeeded();
        window->layoutIfNeeded();
        return screen;
    }
    // The annotation as the store's database holds it.
    std::optional<std::string> storedAnnotation() {
        const auto& store = note()->store();
        auto rows = store->databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
            return db
                .executeQuery("SELECT annotation FROM notes WHERE storeId = ? ORDER BY rowId",
                              {fnd::Value(note()->storeId())})
                .value_or(std::vector<fnd::SQLiteRow>{});
        });
        // The newest row is the note as changed here.
        return rows.empty() ? std::nullopt : rows.back().stringForColumn("annotation");
    }
    // How many changes setting the note's annotation to `text` the store has recorded.
    std::int64_t annotationChanges(const std::string& text) {
        return note()->store()->databaseQueue()->sync([&](fnd::SQLiteConnection& db) {
            const auto rows =
                db.executeQuery("SELECT COUNT(*) AS n FROM transactions WHERE noteId = ? AND annotation = ?",
                                {fnd::Value(note()->storeId()), fnd::Value(text)});
            return rows && !rows->empty() ? rows->front().integerForColumn("n") : std::int64_t(-1);
        });
    }
    AlertController* presentedAlert() {
        auto* presented = navigation->presentedViewController();
        return presented ? dynamic_cast<AlertController*>(presented) : nullptr;
    }
};

std::string longAnnotation() {
    std::string text;
    for (int i = 0; text.size() < 100000; ++i) {
        text += "word" + std::to_string(i % 10) + (i % 40 == 39 ? "\n" : " ");
    }
    return text.substr(0, 100000);
}

} // namespace

TEST_F(NoteAnnotation, TheViewHoldsTheAnnotationByteForByteUntilTheUserEdits) {
    const std::string cases[] = {
        "plain words",
        std::string("bytes \xFF\xFE not UTF-8, caf\xC3\xA9"),
        std::string("nul ") + std::string(1, '\0') + " escape \x1B lone\rcr\ttab \xE2\x80\xAE right-to-left",
        longAnnotation(),
    };
    for (const auto& annotation : cases) {
        SCOPED_TRACE(annotation.substr(0, 40));
        ASSERT_TRUE(note()->store()->setAnnotation(annotation, note()));
        auto screen = show();
        const auto& textView = screen->annotationView()->textView();
        EXPECT_EQ(textView->text(), annotation);
        // Editing begins and ends without a key: the text written back is the one read.
        ASSERT_TRUE(textView->becomeFirstResponder());
        driver->advance(0.5);
        ASSERT_TRUE(textView->resignFirstResponder());
        driver->advance(0.5);
        EXPECT_EQ(note()->annotation(), annotation);
        EXPECT_EQ(storedAnnotation(), annotation);
        window->setRootViewController(nullptr);
        driver->advance(0.5);
    }
}

TEST_F(NoteAnnotation, ALongAnnotationShowsInItsLineLimitScrollsAndIsStoredWhole) {
    const std::string annotation = longAnnotation();
    ASSERT_TRUE(note()->store()->setAnnotation(annotation, note()));
    struct Case {
        double width, height;
        std::size_t lines;
    };
    for (const auto& c : {Case{768, 1024, 10}, Case{375, 667, 5}}) {
        SCOPED_TRACE(c.lines);
        fnd::Device device;
        if (c.lines == 5) {
            device.userInterfaceIdiom = fnd::UserInterfaceIdiom::Phone;
            device.model = "iPhone";
        }
        fnd::Device::setCurrentForTesting(device);
        auto screen = show(c.width, c.height);
        const auto& strip = screen->annotationView();
        const auto& textView = strip->textView();
        ASSERT_TRUE(screen->noteView()->noteDetailsVisible());
        TextAttributes attributes;
        attributes.font = textView->font();
        const double line = ex_lineHeightForTextWithAttributes(attributes);
        EXPECT_EQ(textView->maximumNumberOfLines(), c.lines);
        EXPECT_EQ(textView->frame().height(), std::round(8 + line * double(c.lines)));
        EXPECT_EQ(strip->frame().height(), textView->frame().height() + 2);
        EXPECT_GT(textView->contentSize().height, 100 * textView->frame().height());

        // A character typed at the end scrolls there and is stored with all the rest.
        ASSERT_TRUE(textView->becomeFirstResponder());
        textView->setSelectedRange({textView->attributedText().length(), 0});
        driver->typeText("!");
        EXPECT_GT(textView->contentOffset().y, 0);
        EXPECT_NEAR(textView->contentOffset().y + textView->bounds().height(), textView->contentSize().height, 1);
        ASSERT_TRUE(textView->resignFirstResponder());
        driver->advance(0.5);
        EXPECT_EQ(storedAnnotation(), annotation + "!");
        ASSERT_TRUE(note()->store()->setAnnotation(annotation, note()));
        window->setRootViewController(nullptr);
        driver->advance(0.5);
    }
    fnd::Device::setCurrentForTesting(std::nullopt);
}

TEST_F(NoteAnnotation, TypedTextIsStoredHoweverTheEditingEndsAndShownWhenTheNoteOpensAgain) {
    struct Case {
        const char* way;
        std::function<void(VDNoteViewController&)> end;
        bool stillEditing;
    };
    const Case cases[] = {
        {"Back", [this](VDNoteViewController&) { navigation->popViewControllerAnimated(true); }, false},
        {"a tap on the page",
         [this](VDNoteViewController& screen) {
             const auto& canvasView = screen.canvasView();
             const Rect page = canvasView->convertRectToView(canvasView->bounds(), nullptr);
             driver->tap({page.midX(), page.midY()});
         },
         false},
        // Closing the window ends the program with the screen where it is; the end then enters the background.
        {"the program ending",
         [](VDNoteViewController&) {
             terminateApplication(Application::sharedApplication());
             Application::sharedApplication().enterBackground();
             resetApplicationTerminationForTesting();
             Application::sharedApplication().resetForTesting();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        ASSERT_TRUE(note()->store()->setAnnotation(std::nullopt, note()));
        auto screen = show();
        const auto& textView = screen->annotationView()->textView();
        ASSERT_TRUE(textView->becomeFirstResponder());
        driver->typeText("typed on the page");
        const auto changesBefore = annotationChanges("typed on the page");
        c.end(*screen);
        driver->advance(1.0);
        EXPECT_EQ(annotationChanges("typed on the page"), changesBefore + 1) << "stored once";
        EXPECT_EQ(textView->isFirstResponder(), c.stillEditing);
        EXPECT_FALSE(screen->canvasInFullscreen()) << "a tap on the page ends the typing instead";
        EXPECT_EQ(note()->annotation(), "typed on the page");
        EXPECT_EQ(storedAnnotation(), "typed on the page");
        window->setRootViewController(nullptr);
        driver->advance(0.5);

        auto reopened = show();
        EXPECT_EQ(reopened->annotationView()->textView()->text(), "typed on the page");
        EXPECT_EQ(reopened->annotationView()->textView()->placeholderLabel()->alpha(), 0);
        window->setRootViewController(nullptr);
        driver->advance(0.5);
    }
}

TEST_F(NoteAnnotation, ARefusedWriteShowsTheAlertAndKeepsTheText) {
    ASSERT_TRUE(note()->store()->setAnnotation(std::string("before"), note()));
    auto screen = show();
    const auto& textView = screen->annotationView()->textView();
    ASSERT_TRUE(textView->becomeFirstResponder());
    textView->setSelectedRange({textView->attributedText().length(), 0});
    driver->typeText(" and after");
    // The store's database refuses every change of a note from now on.
    const bool refused = note()->store()->databaseQueue()->sync([](fnd::SQLiteConnection& db) {
        return db.executeUpdate("CREATE TRIGGER refuse_update BEFORE UPDATE ON notes BEGIN "
                                "SELECT RAISE(ABORT, 'refused'); END") &&
               db.executeUpdate("CREATE TRIGGER refuse_insert BEFORE INSERT ON notes BEGIN "
                                "SELECT RAISE(ABORT, 'refused'); END");
    });
    ASSERT_TRUE(refused);
    ASSERT_TRUE(textView->resignFirstResponder());
    driver->advance(1.0);
    ASSERT_TRUE(presentedAlert());
    EXPECT_EQ(presentedAlert()->title(), "The Annotation Could Not Be Saved");
    EXPECT_EQ(textView->text(), "before and after");
    EXPECT_EQ(storedAnnotation(), "before");
    EXPECT_EQ(screen->annotationView()->textView()->placeholderLabel()->alpha(), 0);
}

TEST_F(NoteAnnotation, TheScreenGivesTheFootnoteStyleAndThePlaceholder) {
    ASSERT_TRUE(note()->store()->setAnnotation(std::nullopt, note()));
    auto screen = show();
    const auto& textView = screen->annotationView()->textView();
    EXPECT_EQ(*textView->font(), *Font::preferredFontForTextStyle(FontTextStyle::Footnote));
    const auto paragraph = textView->typingAttributes().paragraphStyle;
    ASSERT_TRUE(paragraph);
    EXPECT_EQ(paragraph->headIndent, 8.0);
    EXPECT_EQ(paragraph->firstLineHeadIndent, 8.0);
    ASSERT_TRUE(textView->attributedPlaceholder());
    EXPECT_EQ(textView->attributedPlaceholder()->string(), "Add an annotation");
    EXPECT_EQ(textView->attributedPlaceholder()->attributesAtIndex(0).foregroundColor,
              gfx::Color::colorWithWhite(2.0 / 3.0, 1));
    EXPECT_EQ(textView->placeholderLabel()->alpha(), 1);
    EXPECT_EQ(textView->minimumNumberOfLines(), 1u);
    // Typed text starts at the head indent, right of where the placeholder stood.
    ASSERT_TRUE(textView->becomeFirstResponder());
    driver->typeText("a");
    EXPECT_EQ(textView->placeholderLabel()->alpha(), 0);
    EXPECT_GE(textView->caretRectForPosition(0).x(), textView->placeholderLabel()->frame().x() + 8);
}

TEST_F(NoteAnnotation, TheBottomEdgeShowsOnlyWhileTheDetailsSpringIn) {
    auto screen = show();
    const auto& strip = screen->annotationView();
    const auto view = screen->noteView();
    ASSERT_TRUE(view->noteDetailsVisible());
    EXPECT_FALSE(strip->bottomEdgeViewVisible());
    view->setNoteDetailsVisible(false);
    bool finished = false;
    view->setNoteDetailsVisible(true, true, nullptr, [&](bool) { finished = true; });
    EXPECT_TRUE(strip->bottomEdgeViewVisible());
    EXPECT_FALSE(strip->bottomEdgeView()->isHidden());
    window->layoutIfNeeded();
    EXPECT_EQ(strip->bottomEdgeView()->frame(),
              Rect(0, strip->bounds().height(), strip->bounds().width(), VDAnnotationView::kBottomEdgeHeight));
    driver->advance(1.0);
    ASSERT_TRUE(finished);
    EXPECT_FALSE(strip->bottomEdgeViewVisible());
    EXPECT_TRUE(strip->bottomEdgeView()->isHidden());
    // Shown without animation, there is no spring to cover.
    view->setNoteDetailsVisible(false);
    view->setNoteDetailsVisible(true);
    EXPECT_FALSE(strip->bottomEdgeViewVisible());
}

TEST_F(NoteAnnotation, ThePageRefitsAboveTheStripWhenTheAnnotationGrowsOrShrinks) {
    ASSERT_TRUE(note()->store()->setAnnotation(std::string("one line"), note()));
    // A page larger than the window, so that its fitting zoom is below 1 and follows the room it is given.
    const std::filesystem::path bundle = std::filesystem::path(VINDEL_RESOURCES_DIR) / "Vindel.bundle";
    ASSERT_TRUE(note()->store()->setImageData(readAnnotationFile(bundle / "emptyNotePortrait.png"),
                                              readAnnotationFile(bundle / "emptyNoteThumbnail.jpg"), note()));
    auto screen = show();
    const auto view = screen->noteView();
    const auto& strip = screen->annotationView();
    const auto& textView = strip->textView();
    // The page at its fitting zoom: inside the room between the bar and the strip, as tall or as wide as it.
    auto expectPageFitsAboveTheStrip = [&] {
        const auto canvasView = screen->canvasView();
        ASSERT_TRUE(canvasView);
        const auto t = canvasView->viewFromCanvasTransform();
        const Rect page = canvasView->convertRectToView(
            Rect(t.tx, t.ty, t.a * double(screen->canvas()->width()), t.d * double(screen->canvas()->height())),
            view.get());
        const double top = screen->canvasInsets(false, VDNoteInsetTransitionNone).top;
        const double stripTop = strip->convertPointToView({0, 0}, view.get()).y;
        EXPECT_GE(page.minY(), top - 0.5);
        EXPECT_LE(page.maxY(), stripTop + 0.5);
        EXPECT_TRUE(std::fabs(page.height() - (stripTop - top)) < 1 ||
                    std::fabs(page.width() - view->bounds().width()) < 1)
            << "page " << page.width() << " x " << page.height() << ", room " << view->bounds().width() << " x "
            << stripTop - top;
    };
    // Two layouts, as two frames of the window would make: the first measures the text, the second places the strip.
    auto layOut = [&] {
        window->layoutIfNeeded();
        window->layoutIfNeeded();
    };
    const double oneLine = strip->frame().height();
    expectPageFitsAboveTheStrip();

    // Lines typed into the strip make it taller.
    ASSERT_TRUE(textView->becomeFirstResponder());
    textView->setSelectedRange({textView->attributedText().length(), 0});
    driver->typeText("\nsecond\nthird");
    ASSERT_TRUE(textView->resignFirstResponder());
    driver->advance(0.5);
    layOut();
    EXPECT_GT(strip->frame().height(), oneLine);
    expectPageFitsAboveTheStrip();

    // The annotation changed elsewhere: five lines, then one again.
    for (const std::string annotation : {"1\n2\n3\n4\n5", "one line"}) {
        SCOPED_TRACE(annotation);
        ASSERT_TRUE(note()->store()->setAnnotation(annotation, note()));
        driver->advance(0.5);
        layOut();
        ASSERT_EQ(textView->text(), annotation);
        expectPageFitsAboveTheStrip();
    }
    EXPECT_EQ(strip->frame().height(), oneLine);
}
