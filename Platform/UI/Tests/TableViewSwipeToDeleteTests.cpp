// Swipe-to-delete driven by the data source: rows the delegate gives the delete editing style swipe open on one
// destructive "Delete" button that commits the deletion; other rows, and tables that say nothing, do not swipe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UI/Button.h"
#include "UI/TableView.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// Rows named by letters; `styles` gives each row's editing style (none: the delegate answers nothing).
class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    // The model behind the table: row count, cell text and the committed names all come from it.
    std::vector<std::string> names{"a", "b", "c"};
    std::vector<std::optional<TableViewCellEditingStyle>> styles;
    // Empty by default, so the table falls back on the editing style; only the last test fills it.
    std::optional<SwipeActionsConfiguration> ownActions;
    std::vector<std::string> committed;
    bool refuseDeletion = false;

    std::size_t tableViewNumberOfRowsInSection(TableView&, std::size_t) override { return names.size(); }
    TableViewCellRef tableViewCellForRowAtIndexPath(TableView&, const IndexPath& p) override {
        auto cell = View::make<TableViewCell>(TableViewCellStyle::Default, "Row");
        cell->textLabel()->setText(names[p.row]);
        return cell;
    }
    // The order matters. The name is recorded before the erase, since afterwards names[p.row]
    // would be the next row or past the end. The name is erased before the table is told, so that
    // the row count it asks for already matches the deletion: 3 rows before, 1 deleted, 2 after.
    void tableViewCommitEditingStyleForRowAtIndexPath(TableView& table, TableViewCellEditingStyle style,
                                                      const IndexPath& p) override {
        // A fatal assertion returns from this method only, so a wrong style commits nothing while
        // the calling test carries on.
        ASSERT_EQ(style, TableViewCellEditingStyle::Delete);
        committed.push_back(names[p.row]);
        if (!refuseDeletion) {
            names.erase(names.begin() + static_cast<std::ptrdiff_t>(p.row));
            table.deleteRowsAtIndexPaths({p}, TableViewRowAnimation::Automatic);
        }
    }
    // Rows past the end of styles get no answer, so a test may list only the first rows it cares
    // about, or none.
    std::optional<TableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(TableView&,
                                                                                    const IndexPath& p) override {
        return p.row < styles.size() ? styles[p.row] : std::nullopt;
    }
    std::optional<SwipeActionsConfiguration>
    tableViewTrailingSwipeActionsConfigurationForRowAtIndexPath(TableView&, const IndexPath&) override {
        return ownActions;
    }
};

// Each scene builds its own window, table and rows. The window is declared before the driver
// because members are initialised in that order and the driver is built from it.
struct SwipeScene {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    std::shared_ptr<TableView> table = View::make<TableView>(Rect(0, 0, 320, 480));
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    TestDriver driver{window};
    SwipeScene() {
        window->makeKeyAndVisible();
        window->addSubview(table);
        table->setDataSource(rows);
        table->setDelegate(rows);
        // Lays the rows out now, so that a test can swipe or tap at once.
        table->layoutIfNeeded();
    }
    std::vector<std::string> buttonTitles() const {
        std::vector<std::string> titles;
        for (const auto& b : table->swipeActionButtons()) {
            // The cast is unchecked and relies on the swipe buttons being Button objects. A button
            // without a title yields an empty string instead of being dropped, so the list has one
            // entry for each button.
            titles.push_back(std::static_pointer_cast<Button>(b)->titleForState(kControlStateNormal).value_or(""));
        }
        return titles;
    }
};

} // namespace

TEST(TableViewSwipeToDelete, OnlyRowsGivenTheDeleteStyleSwipeOpenOnOneDeleteButton) {
    using S = TableViewCellEditingStyle;
    // The style is what the delegate answers for the row, and opens is whether the swipe should
    // then show. The first and last cases share the delete style and differ only in editing mode.
    struct Case {
        const char* what;
        std::optional<S> style;
        bool editing;
        bool opens;
    } cases[] = {
        {"delete style", S::Delete, false, true},
        {"no style", S::None, false, false},
        {"insert style", S::Insert, false, false},
        {"the delegate says nothing (existing tables)", std::nullopt, false, false},
        {"editing mode has its own delete control", S::Delete, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new scene for each case, so no open swipe or editing state carries over to the next.
        SwipeScene s;
        s.rows->styles = {c.style, c.style, c.style};
        s.table->setEditing(c.editing);
        s.table->layoutIfNeeded();
        // Asks for the swipe directly, without a finger, so a case turns on the row's style and
        // the editing mode and not on gesture handling.
        s.table->showSwipeActionsForRowAtIndexPath({0, 1});
        EXPECT_EQ(s.table->swipedRow().has_value(), c.opens);
        EXPECT_EQ(s.buttonTitles(), c.opens ? std::vector<std::string>{"Delete"} : std::vector<std::string>{});
        // Opening the row must not delete it; the commit waits for the button.
        EXPECT_TRUE(s.rows->committed.empty());
    }
}

TEST(TableViewSwipeToDelete, ASwipeLeftThenTheButtonCommitsTheDeletionOfThatRow) {
    SwipeScene s;
    using S = TableViewCellEditingStyle;
    s.rows->styles = {S::None, S::Delete, S::Delete};
    // A finger drawn to the left over the middle row opens it; the first row, not deletable, stays shut.
    s.driver.drag({{250, 22}, {200, 22}, {120, 22}});
    EXPECT_FALSE(s.table->swipedRow());
    // Rows are 44 points high, so y = 22 is the middle of row 0 and y = 66 the middle of row 1.
    // Both drags cover the same 130 points to the left, which leaves the row's style as the only
    // difference.
    s.driver.drag({{250, 66}, {200, 66}, {120, 66}});
    ASSERT_EQ(s.table->swipedRow(), (IndexPath{0, 1}));
    ASSERT_EQ(s.buttonTitles(), std::vector<std::string>{"Delete"});
    // Indexing is in range because the assertion above stops the test unless there is exactly one
    // button.
    auto button = s.table->swipeActionButtons()[0];
    // The table is 320 points wide, so the button stands in its right-hand part, on the side the
    // row was drawn away from.
    EXPECT_GT(button->frame().minX(), 200);

    s.driver.tap({button->frame().midX(), button->frame().midY()});
    EXPECT_EQ(s.rows->committed, std::vector<std::string>{"b"});
    EXPECT_EQ(s.table->numberOfRowsInSection(0), 2u);
    EXPECT_FALSE(s.table->swipedRow());
    // The buttons must go along with the swiped row, or one would be left over a row it does not
    // belong to.
    EXPECT_TRUE(s.table->swipeActionButtons().empty());

    // A data source that keeps the row (its deletion failed) leaves it listed, and the swipe shut.
    s.rows->refuseDeletion = true;
    // With "b" gone, index 1 now names "c". Styles go by index and are not shifted, and entry 1 is
    // still the delete style.
    s.table->showSwipeActionsForRowAtIndexPath({0, 1});
    // Sends the button's action straight to its targets, without a touch.
    std::static_pointer_cast<Button>(s.table->swipeActionButtons()[0])
        ->sendActionsForControlEvents(kControlEventTouchUpInside);
    // "c" is recorded because the commit reaches the data source before it refuses; the count
    // below stays at 2.
    EXPECT_EQ(s.rows->committed, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(s.table->numberOfRowsInSection(0), 2u);
    EXPECT_FALSE(s.table->swipedRow());
}

TEST(TableViewSwipeToDelete, TheDelegatesOwnTrailingActionsWin) {
    SwipeScene s;
    // Row 0 could be deleted by its style alone, so without the actions set next it would open on
    // "Delete".
    s.rows->styles = {TableViewCellEditingStyle::Delete};
    s.rows->ownActions =
        SwipeActionsConfiguration{{ContextualAction::contextualActionWithStyle(
                                      ContextualAction::Style::Normal, "Flag",
                                      [](ContextualAction&, View&, std::function<void(bool)> done) { done(true); })},
                                  true};
    s.table->showSwipeActionsForRowAtIndexPath({0, 0});
    EXPECT_EQ(s.buttonTitles(), std::vector<std::string>{"Flag"});
    std::static_pointer_cast<Button>(s.table->swipeActionButtons()[0])
        ->sendActionsForControlEvents(kControlEventTouchUpInside);
    // "Flag" runs its own handler, and the data source is never asked to commit anything.
    EXPECT_TRUE(s.rows->committed.empty());
}
