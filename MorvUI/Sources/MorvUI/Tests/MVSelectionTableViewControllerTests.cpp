#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MorvUI/MVSelectionTableViewController.h"
#include "UI/BarButtonItem.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

struct Report {
    IndexSet indexes;
    std::optional<fnd::Array> objects;
};

fnd::Array selectionNames(std::initializer_list<const char*> list) {
    fnd::Array array;
    for (const char* name : list) {
        array.emplace_back(std::string(name));
    }
    return array;
}

// A window whose root is a navigation controller over a plain controller; the list is pushed on it or presented
// in a navigation controller of its own.
class SelectionListTest : public ::testing::Test {
protected:
    std::shared_ptr<Window> window = View::make<Window>(Rect(0, 0, 768, 1024));
    TestDriver driver{window};
    std::shared_ptr<NavigationController> navigation =
        std::make_shared<NavigationController>(std::make_shared<ViewController>());
    std::shared_ptr<MVSelectionTableViewController> list =
        std::make_shared<MVSelectionTableViewController>(TableViewStyle::Grouped);
    std::vector<Report> completions, changes;

    void SetUp() override {
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        list->setDataSource(selectionNames({"Small", "Medium", "Large"}));
        list->setCompletionHandler([this](const IndexSet& i, const std::optional<fnd::Array>& o) {
            completions.push_back({i, o});
        });
        list->setSelectionChangedHandler([this](const IndexSet& i, const std::optional<fnd::Array>& o) {
            changes.push_back({i, o});
        });
    }
    void TearDown() override { window->setRootViewController(nullptr); }

    void presentModally(bool doneHidden) {
        list->setDoneButtonHidden(doneHidden);
        navigation->presentViewController(std::make_shared<NavigationController>(list), false);
        driver.advance(0.5);
    }
    // A tap on the row's cell (the bars may cover the first rows, so the cell is told directly).
    void tapRow(std::size_t row) { list->tableView()->cellWasTapped(*cell(row)); }
    // The cell on screen for a row of a list (this one by default).
    TableViewCellRef cell(std::size_t row, MVSelectionTableViewController* of = nullptr) {
        auto table = (of ? of : list.get())->tableView();
        table->layoutIfNeeded();
        auto c = table->cellForRowAtIndexPath({0, row});
        EXPECT_NE(c, nullptr) << "row " << row << " is not on screen";
        return c ? c : View::make<TableViewCell>();
    }
    TableViewCellAccessoryType accessory(std::size_t row) { return cell(row)->accessoryType(); }
};

} // namespace

TEST_F(SelectionListTest, PushedItReportsEachChangeAndTheChoiceWhenItDisappears) {
    list->setSelectedIndexes({0});
    navigation->pushViewController(list, false);
    driver.advance(0.5);
    EXPECT_EQ(list->navigationItem().rightBarButtonItem(), nullptr);
    EXPECT_FALSE(list->shouldCallBackAfterSelection());
    EXPECT_EQ(list->tableView()->estimatedRowHeight(), 44);
    EXPECT_EQ(cell(1)->textLabel()->text(), "Medium");
    EXPECT_EQ(accessory(0), TableViewCellAccessoryType::Checkmark);

    tapRow(2);
    EXPECT_EQ(accessory(0), TableViewCellAccessoryType::None);
    EXPECT_EQ(accessory(2), TableViewCellAccessoryType::Checkmark);
    EXPECT_FALSE(list->tableView()->indexPathForSelectedRow());
    tapRow(2); // a second tap keeps the row checked and still reports
    EXPECT_EQ(accessory(2), TableViewCellAccessoryType::Checkmark);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].indexes, (IndexSet{2}));
    EXPECT_EQ(changes[1].objects, selectionNames({"Large"}));
    EXPECT_TRUE(completions.empty());

    navigation->popViewControllerAnimated(false);
    driver.advance(0.5);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].indexes, (IndexSet{2}));
    EXPECT_EQ(completions[0].objects, selectionNames({"Large"}));
}

TEST_F(SelectionListTest, ModalWithoutDoneReportsAFifthOfASecondAfterEachTap) {
    presentModally(true);
    EXPECT_TRUE(list->isModal());
    EXPECT_TRUE(list->shouldCallBackAfterSelection());
    EXPECT_EQ(list->navigationItem().rightBarButtonItem(), nullptr);

    tapRow(1);
    driver.advance(0.15);
    EXPECT_TRUE(completions.empty());
    driver.advance(0.1);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].objects, selectionNames({"Medium"}));
    tapRow(1);
    driver.advance(0.3);
    EXPECT_EQ(completions.size(), 2u);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(navigation->presentedViewController()->childViewControllers().front(), list); // still shown

    navigation->dismissViewControllerAnimated(false);
    driver.advance(0.5);
    EXPECT_EQ(completions.size(), 2u); // disappearing reports nothing more
}

TEST_F(SelectionListTest, ModalWithDoneReportsOnceAfterDoneDismissedIt) {
    presentModally(false);
    auto done = list->navigationItem().rightBarButtonItem();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->systemItem(), BarButtonSystemItem::Done);
    EXPECT_FALSE(list->shouldCallBackAfterSelection());
    tapRow(0);
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_TRUE(completions.empty());

    list->done();
    driver.advance(1);
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].indexes, (IndexSet{0}));
}

TEST_F(SelectionListTest, MultipleSelectionTogglesAndNothingCheckedReportsNoObjects) {
    list->setAllowsMultipleSelection(true);
    navigation->pushViewController(list, false);
    driver.advance(0.5);
    tapRow(2);
    tapRow(0);
    EXPECT_EQ(changes.back().indexes, (IndexSet{0, 2}));
    EXPECT_EQ(changes.back().objects, selectionNames({"Small", "Large"})); // ascending index order
    tapRow(2);
    tapRow(0);
    EXPECT_EQ(accessory(0), TableViewCellAccessoryType::None);
    EXPECT_TRUE(changes.back().indexes.empty());
    EXPECT_EQ(changes.back().objects, std::nullopt);
    navigation->popViewControllerAnimated(false);
    driver.advance(0.5);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].objects, std::nullopt);
}

TEST_F(SelectionListTest, EntriesFromObjectsReportTheCallersObjects) {
    const fnd::Array formats{fnd::Value(300), fnd::Value(150), fnd::Value(72)};
    list->setDataSourceWithObjects(
        formats, [](const fnd::Value& o, std::size_t) { return std::to_string(o.integerValue()) + " dpi"; },
        [](const fnd::Value& o, std::size_t) { return o.integerValue() == 150; });
    EXPECT_EQ(list->selectedIndexes(), (IndexSet{1}));
    EXPECT_EQ(list->titleKey(), "title");
    navigation->pushViewController(list, false);
    driver.advance(0.5);
    EXPECT_EQ(cell(2)->textLabel()->text(), "72 dpi");
    EXPECT_EQ(cell(2)->accessibilityLabel(), ""); // no key, no label
    list->setAccessibilityLabelKey("title");
    list->tableView()->reloadData();
    EXPECT_EQ(cell(2)->accessibilityLabel(), "72 dpi");
    tapRow(0);
    EXPECT_EQ(changes.back().objects, (fnd::Array{fnd::Value(300)}));

    list->setDataSource({});
    list->tableView()->reloadData();
    EXPECT_EQ(list->tableView()->numberOfSections(), 0u);
    // The choice left over from the longer list names no objects any more.
    navigation->popViewControllerAnimated(false);
    driver.advance(0.5);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].indexes, (IndexSet{0}));
    EXPECT_EQ(completions[0].objects, std::nullopt);
}

TEST(SelectionList, PopoverHeightFitsTheRowsAndHalfOfTheNext) {
    struct Case {
        TableViewStyle style;
        std::size_t fit, objects;
        double height;
    };
    const Case cases[] =
        {
            {TableViewStyle::Plain, 3, 3, 132},  {TableViewStyle::Grouped, 3, 3, 172},
            {TableViewStyle::Plain, 3, 10, 154}, {TableViewStyle::Grouped, 5, 6, 282},
            {TableViewStyle::Plain, 0, 10, 416}, // nothing to fit: the preferred size stays
        };
    for (const auto& c : cases) {
        auto list = std::make_shared<MVSelectionTableViewController>(c.style);
        list->setDataSource(fnd::Array(c.objects, fnd::Value(std::string("x"))));
        list->setNumberOfCellsToFitInPopover(c.fit);
        list->loadViewIfNeeded();
        EXPECT_EQ(list->preferredContentSize(), (Size{320, c.height})) << c.fit << " of " << c.objects;
    }
}

TEST_F(SelectionListTest, AppearingScrollsAHiddenSelectedRowToTheMiddle) {
    fnd::Array many(100, fnd::Value(std::string("row")));
    list->setDataSource(many);
    list->setSelectedIndexes({80, 90});
    navigation->pushViewController(list, false);
    driver.advance(0.5);
    auto table = list->tableView();
    const Rect row = table->rectForRowAtIndexPath({0, 80});
    // The middle of what the bars leave visible.
    const EdgeInsets in = table->contentInset();
    EXPECT_NEAR(table->bounds().y() + in.top + (table->bounds().height() - in.top - in.bottom) / 2,
                row.y() + row.height() / 2, 1);

    auto second = std::make_shared<MVSelectionTableViewController>();
    second->setDataSource(many);
    second->setSelectedIndexes({3});
    navigation->pushViewController(second, false);
    driver.advance(0.5);
    EXPECT_EQ(second->tableView()->contentOffset().y, second->tableView()->minimumContentOffset().y);
}

TEST_F(SelectionListTest, AThemedContainerTintsTheList) {
    const gfx::Color red = gfx::Color::colorWithRed(1, 0, 0, 1);
    MVSelectionTableViewController::setContainerTint([&](const NavigationController& n) -> std::optional<gfx::Color> {
        return n.viewControllers().size() == 1 ? std::optional<gfx::Color>(red) : std::nullopt;
    });
    presentModally(false);
    EXPECT_EQ(list->tableView()->tintColor(), red);

    auto pushed = std::make_shared<MVSelectionTableViewController>();
    navigation->pushViewController(pushed, false);
    driver.advance(0.5);
    EXPECT_NE(pushed->tableView()->tintColor(), red); // the container answered nothing
    MVSelectionTableViewController::setContainerTint(nullptr);
}
