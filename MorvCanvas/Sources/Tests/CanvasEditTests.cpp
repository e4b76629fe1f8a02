// Edits of the ink bitmap: drawing and erasing with undo records, applying records (also corrupt ones), lifting a
// selection with a lasso and baking it back.
#include <gtest/gtest.h>

#include <leptonica/allheaders.h>

#include "CanvasTestSupport.h"
#include "Foundation/MainLoop.h"

using canvastest::hashOf;
using canvastest::Page;
using canvastest::preparedCanvas;
using canvastest::settle;

namespace {

struct State {
    std::uint64_t bitmap, retina;
    std::int64_t counter;
    bool operator==(const State&) const = default;
};

State stateOf(const VDCanvas& canvas) {
    return {hashOf(canvas.bitmapData()), hashOf(canvas.retinaData()), canvas.changeCounter()};
}

// A rectangle in page coordinates, origin at the top left.
gfx::Path rectPath(double x, double y, double w, double h) {
    gfx::Path p;
    p.moveTo({x, y});
    p.lineTo({x + w, y});
    p.lineTo({x + w, y + h});
    p.lineTo({x, y + h});
    p.close();
    return p;
}

// A page with two words: dark strokes with soft grey edges.
Page wordsPage() {
    Page page(200, 120);
    page.fill(20, 30, 80, 36, 0);
    page.fill(20, 29, 80, 30, 140); // a blurred upper edge
    page.fill(120, 70, 180, 76, 0);
    page.fill(150, 60, 153, 90, 0);
    return page;
}

} // namespace

TEST(CanvasEditTests, UndoAndRedoGiveBackTheExactBitmapMapAndCounter) {
    struct Case {
        const char* name;
        bool erase;
        gfx::Path path;
    };
    const Case cases[] = {
        {"pen stroke", false, gfx::Path::ovalInRect({40, 50, 60.5, 9.3})},
        {"eraser over a blurred stroke", true, rectPath(30.3, 26.6, 20.2, 12.1)},
    };
    for (const auto& c : cases) {
        auto canvas = preparedCanvas(wordsPage());
        const State before = stateOf(*canvas);
        if (c.erase) {
            canvas->eraseContentsWithPath(c.path, nullptr);
        } else {
            canvas->drawWithPath(c.path, nullptr);
        }
        settle(*canvas);
        const State edited = stateOf(*canvas);
        EXPECT_NE(edited.bitmap, before.bitmap) << c.name;
        EXPECT_EQ(edited.counter, before.counter + 1) << c.name;
        canvas->undoManager()->undo();
        settle(*canvas);
        EXPECT_EQ(stateOf(*canvas), before) << c.name;
        canvas->undoManager()->redo();
        settle(*canvas);
        EXPECT_EQ(stateOf(*canvas), edited) << c.name;
    }
}

TEST(CanvasEditTests, CounterFollowsEditsUndoAndRedo) {
    auto canvas = preparedCanvas(wordsPage());
    int handled = 0;
    canvas->drawWithPath(rectPath(10, 10, 30, 4), [&] { ++handled; });
    settle(*canvas);
    canvas->drawWithPath(rectPath(10, 90, 30, 4), [&] { ++handled; });
    settle(*canvas);
    canvas->drawWithPath(std::nullopt, [&] { ++handled; }); // ignored, no handler call
    settle(*canvas);
    EXPECT_EQ(handled, 2);
    canvas->undoManager()->undo();
    settle(*canvas);
    EXPECT_EQ(canvas->changeCounter(), 1);
    canvas->undoManager()->redo();
    settle(*canvas);
    EXPECT_EQ(canvas->changeCounter(), 2);

    auto silent = VDCanvas::create({{"disableUndoRegistration", true}});
    fnd::Error error;
    ASSERT_TRUE(silent->prepareWithInputImage(wordsPage().image(), {}, &error));
    silent->drawWithPath(rectPath(10, 10, 30, 4), nullptr);
    silent->eraseContentsWithPath(rectPath(10, 10, 30, 4), nullptr);
    settle(*silent);
    EXPECT_EQ(silent->changeCounter(), 2);
    EXPECT_FALSE(silent->undoManager()->canUndo());
}

TEST(CanvasEditTests, UndoGivesBackFaintGreyThatTheWipeRemovedBeyondTheTouchedRectangle) {
    Page page(120, 60);
    page.fill(20, 20, 100, 23, 0);   // a stroke, rows 20 to 22
    page.fill(20, 24, 100, 25, 200); // faint grey two rows below it: kept while the stroke is there
    auto canvas = preparedCanvas(page);
    ASSERT_EQ(canvas->bitmapData()[24 * 120 + 50], 200);
    const State before = stateOf(*canvas);
    // The eraser covers the stroke's rows only; its touched rectangle ends at row 23.
    canvas->eraseContentsWithPath(rectPath(10, 20, 100, 3), nullptr);
    settle(*canvas);
    EXPECT_EQ(canvas->bitmapData()[24 * 120 + 50], 255); // wiped: no ink near it any more
    canvas->undoManager()->undo();
    settle(*canvas);
    EXPECT_EQ(canvas->bitmapData()[24 * 120 + 50], 200);
    EXPECT_EQ(stateOf(*canvas), before);
}

TEST(CanvasEditTests, TouchedRectanglesAndRecordsUseBitmapCoordinates) {
    auto canvas = preparedCanvas(Page(100, 80));
    // Line width 1: the bounds grown by 0.5 and made integral; page y 10.2 to 15.4 is bitmap y 64.6 to 69.8,
    // grown to 64.1 to 70.3.
    gfx::Path thin = rectPath(10.7, 10.2, 20, 5.2);
    EXPECT_EQ(canvas->_boundsForPath(thin), gfx::Rect(10, 64, 22, 7));
    thin.setLineWidth(6);
    EXPECT_EQ(canvas->_boundsForPath(thin), gfx::Rect(7, 61, 27, 12));

    // A stroke at the top of the page changes the first rows of memory; its record reaches up to `height`.
    auto record = canvas->_drawWithPath(rectPath(10, 0, 30, 3), 0, true);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->rect().maxY(), 80);
    EXPECT_EQ(record->rect(), gfx::Rect(1, 68, 48, 12)); // touched (9, 76, 32, 4) grown by 8, on the page
    EXPECT_EQ(canvas->bitmapData()[0 * 100 + 20], 0);
    EXPECT_EQ(canvas->bitmapData()[79 * 100 + 20], 255);
}

TEST(CanvasEditTests, ErasingCountsEvenOnWhitePaperAndTheWholePageIsOneStep) {
    auto canvas = preparedCanvas(Page(64, 48));
    const State white = stateOf(*canvas);
    canvas->eraseContentsWithPath(rectPath(5, 5, 10, 10), nullptr);
    settle(*canvas);
    EXPECT_EQ(canvas->changeCounter(), 1);
    EXPECT_EQ(hashOf(canvas->bitmapData()), white.bitmap);
    EXPECT_TRUE(canvas->undoManager()->canUndo());

    auto inked = preparedCanvas(wordsPage());
    const State before = stateOf(*inked);
    inked->eraseContentsWithPath(rectPath(0, 0, 200, 120), nullptr);
    settle(*inked);
    for (auto value : inked->bitmapData()) {
        ASSERT_EQ(value, 255);
    }
    inked->undoManager()->undo();
    settle(*inked);
    EXPECT_EQ(stateOf(*inked), before);
    EXPECT_FALSE(inked->undoManager()->canUndo());
}

TEST(CanvasEditTests, CorruptRecordChangesNothingAndTheNextUndoWorks) {
    auto canvas = preparedCanvas(wordsPage());
    canvas->drawWithPath(rectPath(30, 80, 40, 6), nullptr);
    settle(*canvas);
    const State drawn = stateOf(*canvas);
    auto good = canvas->modForRect(gfx::Rect(0, 0, 10, 10));
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return good->compressedImageData().has_value(); }, 10));
    struct Case {
        const char* name;
        VDCanvasModRef record;
    };
    const Case cases[] = {
        {"no PNG", VDCanvasMod::createWithCompressedData(fnd::Data{1, 2, 3}, gfx::Rect(0, 0, 10, 10))},
        {"size differs", VDCanvasMod::createWithCompressedData(*good->compressedImageData(), {0, 0, 10, 11})},
        {"off the page", VDCanvasMod::createWithCompressedData(*good->compressedImageData(), {195, 0, 10, 10})},
    };
    for (const auto& c : cases) {
        bool completed = false;
        canvas->applyMod(c.record, [&] { completed = true; });
        settle(*canvas);
        EXPECT_TRUE(completed) << c.name;
        EXPECT_EQ(stateOf(*canvas), drawn) << c.name;
    }
    canvas->undoManager()->undo();
    settle(*canvas);
    EXPECT_EQ(canvas->changeCounter(), 0);
    EXPECT_EQ(hashOf(canvas->bitmapData()), hashOf(preparedCanvas(wordsPage())->bitmapData()));
}

TEST(CanvasEditTests, LassoLiftsConnectedInkIntoTheForeground) {
    auto canvas = preparedCanvas(wordsPage());
    const State before = stateOf(*canvas);
    // An open lasso of width 20 whose line crosses only the second word's vertical bar.
    gfx::Path line;
    line.moveTo({140, 100});
    line.lineTo({165, 100});
    line.setLineWidth(20);
    canvas->extractForegroundWithPath(line, false);
    ASSERT_TRUE(canvas->hasExtractedForeground());
    Pix* selection = canvas->selectionMaskPix()->pix();
    auto selected = [&](int x, int y) {
        return GET_DATA_BYTE(pixGetData(selection) + y * pixGetWpl(selection), x ^ 3) != 0; // memory order
    };
    EXPECT_TRUE(selected(151, 80));
    EXPECT_TRUE(selected(125, 72)); // the whole second word, through the connected ink
    EXPECT_FALSE(selected(50, 32)); // not the first word
    // The box is whole 32-pixel words across before its growth by 8 (the page clips neither side here).
    const gfx::Rect rect = canvas->foregroundExtractionRect();
    EXPECT_EQ(int(rect.width() - 16) % 32, 0);
    EXPECT_EQ(rect.y(), 120 - (90 + 2 + 8)); // bitmap coordinates: the bottom of the bar, its mask, the growth
    // The foreground holds the selected ink and 191 elsewhere; the page itself is unchanged.
    EXPECT_EQ(canvas->foregroundBitmapData()[72 * 200 + 125], 0);
    EXPECT_EQ(canvas->foregroundBitmapData()[32 * 200 + 50], 191);
    EXPECT_EQ(canvas->foregroundBitmapData()[5 * 200 + 5], 191);
    EXPECT_EQ(stateOf(*canvas), before);

    // A lasso over blank paper lifts nothing.
    canvas->extractForegroundWithPath(rectPath(10, 80, 40, 30), true);
    EXPECT_FALSE(canvas->hasExtractedForeground());
    EXPECT_EQ(canvas->foregroundExtractionRect(), gfx::Rect());
}

TEST(CanvasEditTests, BakingMovesOrDeletesTheSelectionAsOneUndoStep) {
    auto canvas = preparedCanvas(wordsPage());
    const gfx::Path lasso = rectPath(110, 55, 80, 40);
    const State before = stateOf(*canvas);

    // Nothing moved, no thickness: no change and no record.
    canvas->extractForegroundWithPath(lasso, true);
    canvas->bakeForegroundIntoBackground();
    settle(*canvas);
    EXPECT_EQ(stateOf(*canvas), before);
    EXPECT_FALSE(canvas->hasExtractedForeground());
    EXPECT_FALSE(canvas->undoManager()->canUndo());

    // Moved 30 pixels left: the old place is paper, the new place ink.
    canvas->extractForegroundWithPath(lasso, true);
    canvas->setForegroundTranslation({-30, 0});
    canvas->bakeForegroundIntoBackground();
    settle(*canvas);
    const auto at = [&](int x, int y) { return canvas->bitmapData()[std::size_t(y) * 200 + std::size_t(x)]; };
    EXPECT_GT(at(175, 73), 200);
    EXPECT_LT(at(140, 73), 60);
    EXPECT_LT(at(121, 80), 60); // the bar, moved from column 151
    EXPECT_EQ(canvas->changeCounter(), 1);
    EXPECT_EQ(canvas->foregroundTranslation(), (gfx::Point{0, 0}));
    canvas->undoManager()->undo();
    settle(*canvas);
    EXPECT_EQ(stateOf(*canvas), before);

    // Deleting: the untransformed selection is still baked, without itself.
    canvas->extractForegroundWithPath(lasso, true);
    canvas->bakeErasedForegroundIntoBackground();
    settle(*canvas);
    EXPECT_GT(at(151, 80), 200);
    EXPECT_GT(at(130, 73), 200);
    EXPECT_LT(at(50, 33), 60); // the other word stays
}

TEST(CanvasEditTests, MaskOfTheChangedRectangleMatchesTheWholePageForm) {
    Page page = wordsPage();
    page.fill(85, 31, 95, 34, 225);   // faint grey beside the first word: kept while the word is near
    page.fill(20, 100, 200, 101, 90); // a stroke at the page edge
    // Ink one and two pixels past the right and the bottom edge of the first edit's area, with paper inside it:
    // the mask's dilation must read past the area to set the area's edge pixels.
    page.fill(101, 25, 103, 38, 0);
    page.fill(60, 48, 90, 50, 0);
    auto canvas = preparedCanvas(page);
    const gfx::Path edits[] = {rectPath(60, 25, 30, 12), gfx::Path::ovalInRect({150, 90, 60, 40}),
                               rectPath(148, 58, 8, 8)};
    for (std::size_t k = 0; k < 3; ++k) {
        if (k == 1) {
            canvas->drawWithPath(edits[k], nullptr);
        } else {
            canvas->eraseContentsWithPath(edits[k], nullptr);
        }
        settle(*canvas);
        const fnd::Data incremental = canvas->bitmapData();
        Pix* mask = pixCopy(nullptr, canvas->binaryMaskPix()->pix());
        canvas->updateMasks();
        l_int32 same = 0;
        pixEqual(mask, canvas->binaryMaskPix()->pix(), &same);
        EXPECT_TRUE(same) << "edit " << k;
        EXPECT_EQ(incremental, canvas->bitmapData()) << "edit " << k;
        pixDestroy(&mask);
    }
}
