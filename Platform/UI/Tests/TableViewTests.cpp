/*
 * Drives a table in a 320 by 480 window against a data source whose row counts the tests rewrite,
 * and checks cell reuse, batch updates, selection, measured heights and cell registration. The
 * table asks the source for counts and cells and reports selections back to it as its delegate.
 * Rewriting the counts tells the table nothing, so each change has to be paired with a reload or
 * an update call, and an update is checked against the new counts. Tests force a layout, or
 * advance the driver's time past an animation, before they read cells and frames.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "UI/TableView.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

#include "UITestSupport.h"

using namespace ui;
using uitest::reasonOf;

namespace {

// Sections of rows whose counts the test changes; cells dequeued by one reuse identifier.
class TableSource : public TableViewDataSource, public TableViewDelegate {
public:
    // One entry for each section: {3, 4} means three rows in section 0 and four in section 1.
    std::vector<std::size_t> counts{10000};
    std::vector<IndexPath> selections;
    // Only whether a value is present matters; the number is not read. When set, row 1 of each
    // section gets a longer detail text.
    std::optional<double> automaticTextHeight;
    std::size_t numberOfSectionsInTableView(TableView&) override { return counts.size(); }
    std::size_t tableViewNumberOfRowsInSection(TableView&, std::size_t s) override { return counts[s]; }
    TableViewCellRef tableViewCellForRowAtIndexPath(TableView& t, const IndexPath& p) override {
        auto cell = t.dequeueReusableCellWithIdentifier("Row");
        // Without an index path, dequeuing gives null when no cell is free, and a new one is made
        // under the same identifier so that it can be reused later.
        if (!cell) {
            cell = View::make<TableViewCell>(TableViewCellStyle::Subtitle, "Row");
        }
        cell->textLabel()->setText("Row " + std::to_string(p.row));
        if (automaticTextHeight && p.row == 1) {
            cell->detailTextLabel()->setText("a second line\nand a third\nand a fourth");
        } else {
            // A reused cell may come from row 1 and still carry its long text, so the detail is
            // cleared explicitly.
            cell->detailTextLabel()->setText(std::nullopt);
        }
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(TableView&, const IndexPath& p) override { selections.push_back(p); }
};

struct TableScene {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    std::shared_ptr<TableView> table = View::make<TableView>(Rect(0, 0, 320, 480));
    std::shared_ptr<TableSource> source = std::make_shared<TableSource>();
    TestDriver driver{window};
    TableScene() {
        window->makeKeyAndVisible();
        window->addSubview(table);
        table->setDataSource(source);
        table->setDelegate(source);
        // Creates the first visible cells, so tests can read them straight away.
        table->layoutIfNeeded();
    }
};

} // namespace

TEST(TableView, TenThousandRowsMakeCellsOnlyForWhatIsInView) {
    TableScene s;
    EXPECT_EQ(s.table->contentSize().height, 10000 * 44);
    const std::size_t onScreen = s.table->visibleCells().size();
    EXPECT_EQ(onScreen, 11); // 480 / 44, the last one cut
    s.table->scrollToRowAtIndexPath({0, 9999}, TableViewScrollPosition::Bottom, false);
    EXPECT_EQ(s.table->indexPathsForVisibleRows().back(), (IndexPath{0, 9999}));
    // Scrolling a screen at a time through the whole content reuses the cells.
    s.table->setContentOffset({0, 0});
    // Each step of 40 points is less than a row of 44, so no row is jumped over: 440000 / 40 makes
    // 11000 layouts. The last steps would pass the end and are held at the maximum offset.
    for (double y = 0; y < s.table->contentSize().height; y += 40) {
        s.table->setContentOffset({0, std::min(y, s.table->maximumContentOffset().y)});
        s.table->layoutIfNeeded();
    }
    // The limit covers the jump to the last row as well as the whole scroll: at most 22 cells for
    // 10000 rows.
    EXPECT_LE(s.table->numberOfCellsCreated(), 2 * onScreen);
    EXPECT_EQ(s.table->cellForRowAtIndexPath({0, 9999})->textLabel()->text(), "Row 9999");
    // The loop ends at the bottom, so row 0 is out of view and has no cell.
    EXPECT_EQ(s.table->cellForRowAtIndexPath({0, 0}), nullptr);
}

TEST(TableView, BatchUpdatesAreCheckedAgainstTheCounts) {
    TableScene s;
    s.source->counts = {3, 4};
    s.table->reloadData();
    s.table->layoutIfNeeded();

    // Rows before plus inserted minus deleted must be the rows after.
    s.source->counts = {3, 6};
    // The table knows 4 rows in section 1 and is told of one insertion, which makes 5, while the
    // source now says 6.
    EXPECT_EQ(reasonOf([&] {
                  s.table->insertRowsAtIndexPaths({{1, 0}}, TableViewRowAnimation::Automatic);
              }),
              "Invalid update: invalid number of rows in section 1. The number of rows in the section after the update "
              "(6) must equal the number before the update (4), plus the rows inserted (1), minus the rows deleted "
              "(0).");
    // Each update is wrong in one way. Deletions are judged by the rows before the update,
    // insertions and move targets by the rows after it.
    struct Case {
        const char* what;
        std::function<void()> update;
        const char* reason;
    } cases[] = {
        {"delete past the end",
         [&] {
             s.table->deleteRowsAtIndexPaths({{0, 3}}, TableViewRowAnimation::Fade);
         },
         "attempt to delete row 3 from section 0 which contains only 3 rows before the update"},
        {"insert past the end",
         [&] {
             // Row 4 is fine among the 6 rows after the update, so the message must name row 9.
             s.table->insertRowsAtIndexPaths({{1, 4}, {1, 9}}, TableViewRowAnimation::Fade);
         },
         "attempt to insert row 9 into section 1, but there are only 6 rows in that section after the update"},
        {"move past the end", [&] { s.table->moveRowAtIndexPath({0, 0}, {1, 6}); },
         "attempt to move row 0 of section 0 to row 6 of section 1, which does not exist"},
        {"sections", [&] { s.table->insertSections({1}, TableViewRowAnimation::Fade); },
         "Invalid update: invalid number of sections. The number of sections after the update (2) must equal the "
         "number before the update (2), plus the sections inserted (1), minus the sections deleted (0)."},
    };
    // The cases share one table and run in turn, so a refused update must leave it fit for the
    // next one.
    for (const auto& c : cases) {
        EXPECT_EQ(reasonOf(c.update), c.reason) << c.what;
    }

    // A valid update: two rows inserted at the top of section 1; the cells below move down, animated.
    s.table->reloadData();
    // The valid update needs 4 rows as its starting point: 4 + 2 inserted = 6. The counts change
    // after the reload call, so the table must not have settled on them before this line.
    s.source->counts = {3, 4};
    s.table->layoutIfNeeded();
    // Kept to follow one cell by identity: it must be moved along with its row, not replaced.
    auto cellOfRow0 = s.table->cellForRowAtIndexPath({1, 0});
    ASSERT_TRUE(cellOfRow0);
    s.source->counts = {3, 6};
    bool done = false;
    s.table->performBatchUpdates(
        [&] {
            s.table->insertRowsAtIndexPaths({{1, 0}, {1, 1}}, TableViewRowAnimation::Automatic);
        },
        [&](bool finished) { done = finished; });
    // Counts and index paths change as soon as the call returns, so old row 0 is already row 2.
    // The completion waits for the animation, which the half second below carries to its end.
    EXPECT_EQ(s.table->numberOfRowsInSection(1), 6u);
    EXPECT_EQ(s.table->cellForRowAtIndexPath({1, 2}), cellOfRow0);
    EXPECT_FALSE(done);
    s.driver.advance(0.5);
    EXPECT_TRUE(done);
    EXPECT_TRUE(rectsNearlyEqual(cellOfRow0->frame(), s.table->rectForRowAtIndexPath({1, 2})));

    // Deleting the first section moves the other up, with its rows.
    s.source->counts = {6};
    // Section 1 becomes section 0 with its 6 rows, so the cell last seen at {1, 2} is now found at
    // {0, 2}.
    s.table->deleteSections({0}, TableViewRowAnimation::Fade);
    s.driver.advance(0.5);
    EXPECT_EQ(s.table->numberOfSections(), 1u);
    EXPECT_EQ(s.table->cellForRowAtIndexPath({0, 2}), cellOfRow0);
}

TEST(TableView, TapSelectsARowAndCellsOfAutomaticHeightMeasureThemselves) {
    TableScene s;
    s.source->counts = {5};
    s.source->automaticTextHeight = true;
    s.table->setRowHeight(kTableViewAutomaticDimension);
    // Row 0 has no detail text and stays at 44, while row 1 with three detail lines must outgrow
    // the estimate.
    s.table->setEstimatedRowHeight(44);
    s.table->reloadData();
    s.table->layoutIfNeeded();
    EXPECT_EQ(s.table->rectForRowAtIndexPath({0, 0}).height(), 44);
    EXPECT_GT(s.table->rectForRowAtIndexPath({0, 1}).height(), 60);
    // Rows below a measured one start at its real end, not where the estimate would put them.
    EXPECT_EQ(s.table->rectForRowAtIndexPath({0, 2}).y(), s.table->rectForRowAtIndexPath({0, 1}).maxY());

    // Row 1's height comes from measuring, so the tap point is taken from the table. The table
    // fills the window and is not scrolled, so its coordinates serve for the tap.
    const Rect row2 = s.table->rectForRowAtIndexPath({0, 2});
    s.driver.tap({100, row2.midY()});
    EXPECT_EQ(s.source->selections, (std::vector<IndexPath>{{0, 2}}));
    EXPECT_TRUE(s.table->cellForRowAtIndexPath({0, 2})->isSelected());
    // y = 10 lies in row 0. Selecting it must also deselect row 2.
    s.driver.tap({100, 10});
    EXPECT_EQ(s.table->indexPathForSelectedRow(), (IndexPath{0, 0}));
    EXPECT_FALSE(s.table->cellForRowAtIndexPath({0, 2})->isSelected());
}

TEST(TableView, RegisteredCellsAndHeaders) {
    TableScene s;
    // Unlike the form without an index path, this one throws for an identifier that was never
    // registered.
    EXPECT_THROW(s.table->dequeueReusableCellWithIdentifier("Custom", {0, 0}), fnd::Exception);
    // The factory is handed the identifier, and the new cell must carry both it and the style
    // chosen here.
    s.table->registerClassForCellReuseIdentifier(
        [](const std::string& id) { return View::make<TableViewCell>(TableViewCellStyle::Value1, id); }, "Custom");
    auto cell = s.table->dequeueReusableCellWithIdentifier("Custom", {0, 0});
    EXPECT_EQ(cell->style(), TableViewCellStyle::Value1);
    EXPECT_EQ(cell->reuseIdentifier(), "Custom");
    // An accessory narrows the content view.
    cell->setAccessoryType(TableViewCellAccessoryType::Checkmark);
    // The cell is 320 wide, so a content view narrower than that shows the room taken by the
    // checkmark.
    cell->setFrame(Rect(0, 0, 320, 44));
    cell->layoutIfNeeded();
    EXPECT_LT(cell->contentView()->frame().width(), 320);
}
