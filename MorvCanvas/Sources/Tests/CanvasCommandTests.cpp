// Snapshots of the page and command batches: checks of snapshot data, loading a snapshot as an undoable edit,
// capture and its failure, batches run in one step and refused whole, and command archives.
#include <gtest/gtest.h>

#include "CanvasTestSupport.h"
#include "Foundation/Archiver.h"
#include "Foundation/MainLoop.h"
#include "Graphics/ImageIO.h"
#include "ImageIO.h"
#include "VDPathDelta.h"

using canvastest::Page;
using canvastest::preparedCanvas;
using canvastest::reasonOf;
using canvastest::settle;

namespace {

fnd::Data pngOf(const Page& page) {
    return *CGImageDataWithType_MorvBase(page.image(), gfx::kUTTypePNG, std::nullopt, 0.0);
}

gfx::Path square(double x, double y, double side) {
    gfx::Path p;
    p.moveTo({x, y});
    p.lineTo({x + side, y});
    p.lineTo({x + side, y + side});
    p.lineTo({x, y + side});
    p.close();
    return p;
}

Page inkedPage() {
    Page page(100, 80);
    page.fill(20, 20, 60, 26, 0);
    return page;
}

} // namespace

TEST(CanvasCommandTests, SnapshotDataMustBeAPNGOfTheFrameSize) {
    const fnd::Data png = pngOf(Page(100, 100));
    EXPECT_EQ(reasonOf([&] { VDSnapshot::snapshotWithImageData(png, gfx::Rect(0, 0, 100, 99)); }),
              "!__CGSizeEqualToSize(size, frame.size)");
    EXPECT_EQ(reasonOf([&] {
                  VDSnapshot::snapshotWithImageData(fnd::Data{1, 2, 3}, gfx::Rect(0, 0, 1, 1));
              }),
              "props == ((void *)0)");
    EXPECT_EQ(VDSnapshot::snapshotWithImageData(png).frame(), gfx::Rect(0, 0, 100, 100));
    auto canvas = preparedCanvas(Page(100, 80));
    EXPECT_EQ(reasonOf([&] { canvas->loadSnapshot(std::nullopt, nullptr); }),
              "snapshot == ((void *)0) || snapshot.imageData == ((void *)0)");
}

TEST(CanvasCommandTests, SnapshotRoundTripIsOneUndoableEdit) {
    auto canvas = preparedCanvas(inkedPage());
    std::optional<VDSnapshot> taken;
    canvas->createSnapshot({}, [&](const std::optional<VDSnapshot>& snapshot, const std::optional<fnd::Error>& error) {
        EXPECT_FALSE(error);
        taken = snapshot;
    });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return taken.has_value(); }, 20));
    EXPECT_EQ(taken->frame(), gfx::Rect(0, 0, 100, 80));
    const fnd::Data inked = canvas->bitmapData();

    canvas->eraseContentsWithPath(square(0, 0, 100), nullptr);
    settle(*canvas);
    bool loaded = false;
    canvas->loadSnapshot(taken, [&] { loaded = true; });
    settle(*canvas);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(canvas->bitmapData(), inked);
    EXPECT_EQ(canvas->changeCounter(), 2);
    canvas->undoManager()->undo();
    settle(*canvas);
    EXPECT_EQ(canvas->changeCounter(), 1);
    for (auto value : canvas->bitmapData()) {
        ASSERT_EQ(value, 255);
    }
}

TEST(CanvasCommandTests, SnapshotOfAnUnpreparedCanvasAnswersAnError) {
    auto canvas = VDCanvas::create();
    std::optional<fnd::Error> failure;
    bool called = false;
    canvas->createSnapshot({}, [&](const std::optional<VDSnapshot>& snapshot, const std::optional<fnd::Error>& error) {
        EXPECT_FALSE(snapshot);
        failure = error;
        called = true;
    });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return called; }, 20));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain, kVDCanvasErrorDomain);
}

TEST(CanvasCommandTests, BatchRunsInOneStepWithoutUndoOrCounting) {
    Page opaque(100, 80, 255);
    opaque.fill(70, 50, 90, 60, 0);
    auto canvas = preparedCanvas(inkedPage());
    std::optional<fnd::Data> captured;
    bool done = false;
    const std::vector<VDCanvasCommand> batch = {
        VDCanvasCommand::captureCommandWithBlock([&](const std::optional<fnd::Data>& data) { captured = data; }),
        VDCanvasCommand::drawCommandWithPath(square(5, 5, 10)),
        VDCanvasCommand::eraseCommandWithPath(square(20, 20, 40)),
        VDCanvasCommand::restoreCommandWithImageData(pngOf(opaque)),
    };
    canvas->executeCommands(batch, {}, [&] { done = true; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return done && captured.has_value(); }, 20));
    EXPECT_EQ(canvas->bitmapData(), preparedCanvas(opaque)->bitmapData());
    EXPECT_EQ(VDSnapshot::snapshotWithImageData(*captured).image()->height(), 80u); // the page before the batch
    EXPECT_EQ(canvas->changeCounter(), 0);
    EXPECT_FALSE(canvas->undoManager()->canUndo());

    // Two draws at opposite corners: one update, for their union grown by the stop distance.
    const auto updates = canvas->derivedImageUpdateCount();
    done = false;
    canvas->executeCommands({VDCanvasCommand::drawCommandWithPath(square(10, 10, 5)),
                             VDCanvasCommand::drawCommandWithPath(square(80, 60, 5))},
                            {}, [&] { done = true; });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 20));
    EXPECT_EQ(canvas->derivedImageUpdateCount(), updates + 1);
    // Page squares (10, 10)-(15, 15) and (80, 60)-(85, 65) are bitmap (9, 64)-(16, 71) and (79, 14)-(86, 21).
    EXPECT_EQ(canvas->lastDerivedImageUpdateRect(), gfx::Rect(1, 6, 93, 73));
}

TEST(CanvasCommandTests, BadBatchIsRefusedBeforeAnythingRuns) {
    auto canvas = preparedCanvas(inkedPage());
    const fnd::Data before = canvas->bitmapData();
    const auto draw = VDCanvasCommand::drawCommandWithPath(square(5, 5, 10));
    struct Case {
        VDCanvasCommand last;
        const char* reason;
    };
    const Case cases[] = {
        {VDCanvasCommand::clearCommandWithOptions(), "Not implemented"},
        {VDCanvasCommand::restoreCommandWithImageData(pngOf(Page(100, 79))), "!__CGSizeEqualToSize(size, frame.size)"},
        {VDCanvasCommand::restoreCommandWithImageData(fnd::Data{0x89, 'P', 'N', 'G'}), "props == ((void *)0)"},
    };
    for (const auto& c : cases) {
        bool done = false;
        EXPECT_EQ(reasonOf([&] { canvas->executeCommands({draw, c.last}, {}, [&] { done = true; }); }), c.reason);
        settle(*canvas);
        EXPECT_FALSE(done) << c.reason;
        EXPECT_EQ(canvas->bitmapData(), before) << c.reason;
    }
}

TEST(CanvasCommandTests, CommandsArchiveAndRefuseWhatTheyCannotHold) {
    gfx::Path path = square(1, 2, 3);
    path.quadCurveTo({7, 7}, {9, 1});
    path.setLineWidth(2);
    auto draw = VDCanvasCommand::drawCommandWithPath(path, {{"identifier", std::string("stroke-1")}});
    auto back = VDCanvasCommand::fromDataRepresentation(draw.dataRepresentation());
    EXPECT_EQ(back.type(), MXCanvasCommandTypeDraw);
    EXPECT_EQ(back.identifier(), "stroke-1");
    EXPECT_EQ(back.path(), path);
    EXPECT_EQ(back.description(), "<VDCanvasCommand: stroke-1, type=draw, data size=0>");

    auto capture = VDCanvasCommand::captureCommandWithBlock([](const std::optional<fnd::Data>&) {});
    EXPECT_EQ(reasonOf([&] { capture.dataRepresentation(); }), "self.type == MXCanvasCommandTypeCapture");
    EXPECT_EQ(reasonOf([] { VDCanvasCommand::drawCommandWithPath(std::nullopt); }), "path == ((void *)0)");
    EXPECT_EQ(reasonOf([] { VDCanvasCommand::restoreCommandWithImageData(std::nullopt); }), "data == ((void *)0)");

    auto a = VDCanvasCommand::clearCommandWithOptions(), b = VDCanvasCommand::clearCommandWithOptions();
    EXPECT_EQ(a.identifier().size(), 36u);
    EXPECT_NE(a.identifier(), b.identifier());

    const fnd::Data good = draw.dataRepresentation();
    const std::pair<const char*, fnd::Data> damaged[] = {
        {"truncated", fnd::Data(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2))},
        {"empty", fnd::Data{}},
        {"a path delta", VDPathDelta::pathDeltaWithCaps(path, std::nullopt).dataRepresentation()},
    };
    for (const auto& [name, data] : damaged) {
        try {
            VDCanvasCommand::fromDataRepresentation(data);
            ADD_FAILURE() << name << " was read";
        } catch (const fnd::Exception& e) {
            EXPECT_EQ(e.name(), fnd::kInvalidArgumentException) << name;
        }
    }
}
