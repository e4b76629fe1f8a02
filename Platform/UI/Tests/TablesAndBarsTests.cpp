// Tables and bars as a screen shows them: separators, pinned headers, insets under the bars, editing and
// reordering, Value1 cells beside accessories, system bar items drawn as icons, the back chevron and the hairlines.
// Most checks read the rendered pixels (scale 2).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "UI/NavigationController.h"
#include "UI/Renderer.h"
#include "UI/SystemIcons.h"
#include "UI/TableViewController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

constexpr double kScale = 2;
const gfx::Color kWhite = gfx::Color::colorWithWhite(1, 1);

// Sections of named rows, editable and (when asked) movable; it applies the table's edits to its data.
class BarRows : public TableViewController {
public:
    explicit BarRows(std::vector<std::vector<std::string>> rows, TableViewStyle style = TableViewStyle::Plain)
        : TableViewController(style), rows(std::move(rows)) {}

    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> headers;
    bool movable = false;
    std::vector<std::string> log;

    std::size_t numberOfSectionsInTableView(TableView&) override { return rows.size(); }
    std::size_t tableViewNumberOfRowsInSection(TableView&, std::size_t s) override { return rows[s].size(); }
    std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, std::size_t s) override {
        return s < headers.size() ? std::optional<std::string>(headers[s]) : std::nullopt;
    }
    TableViewCellRef tableViewCellForRowAtIndexPath(TableView& t, const IndexPath& p) override {
        auto cell = t.dequeueReusableCellWithIdentifier("Row");
        if (!cell) {
            cell = View::make<TableViewCell>(TableViewCellStyle::Default, "Row");
        }
        cell->textLabel()->setText(rows[p.section][p.row]);
        return cell;
    }
    bool tableViewCanMoveRowAtIndexPath(TableView&, const IndexPath&) override { return movable; }
    void tableViewMoveRowAtIndexPathToIndexPath(TableView&, const IndexPath& from, const IndexPath& to) override {
        log.push_back("move " + rows[from.section][from.row] + " to " + std::to_string(to.section) + "," +
                      std::to_string(to.row));
        std::string moved = rows[from.section][from.row];
        rows[from.section].erase(rows[from.section].begin() + long(from.row));
        rows[to.section].insert(rows[to.section].begin() + long(to.row), moved);
    }
    void tableViewCommitEditingStyleForRowAtIndexPath(TableView& t, TableViewCellEditingStyle style,
                                                      const IndexPath& p) override {
        if (style == TableViewCellEditingStyle::Delete) {
            log.push_back("delete " + rows[p.section][p.row]);
            rows[p.section].erase(rows[p.section].begin() + long(p.row));
            t.deleteRowsAtIndexPaths({p}, TableViewRowAnimation::Automatic);
        }
    }
};

std::vector<std::string> names(const std::string& prefix, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(prefix + std::to_string(i));
    }
    return out;
}

// A window of the tablet's size holding a controller, driven by hand.
struct Shown {
    std::shared_ptr<Window> window = View::make<Window>(Rect(0, 0, 768, 1024));
    TestDriver driver{window};
    explicit Shown(const ViewControllerRef& root) {
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        driver.advance(0.1);
    }
    ~Shown() { window->setRootViewController(nullptr); }
    void tapView(const View& v) { driver.tap(v.convertPointToView({v.bounds().midX(), v.bounds().midY()}, nullptr)); }
};

Pixel at(const gfx::ImageRef& image, double x, double y) {
    return pixelAt(image, std::size_t(x * kScale), std::size_t(y * kScale));
}

bool isWhite(Pixel p) {
    return p.r == 255 && p.g == 255 && p.b == 255;
}

// The light grey of bars and plain headers (0.97 white).
bool isBarGrey(Pixel p) {
    auto near = [](int v) { return v >= 245 && v <= 249; };
    return near(p.r) && near(p.g) && near(p.b) && p.a == 255;
}

// Pixels of the rectangle (window points) whose colour is mostly the tint blue.
int tintedPixels(const gfx::ImageRef& image, const Rect& r) {
    int n = 0;
    for (double y = r.minY(); y < r.maxY(); y += 1 / kScale) {
        for (double x = r.minX(); x < r.maxX(); x += 1 / kScale) {
            const Pixel p = at(image, x, y);
            n += p.b > 180 && p.r < 150 ? 1 : 0;
        }
    }
    return n;
}

Rect frameInWindow(const View& v) {
    return v.convertRectToView(v.bounds(), nullptr);
}

} // namespace

TEST(TablesAndBars, SeparatorsRunBetweenRowsButNotUnderTheLast) {
    struct Case {
        const char* what;
        std::function<void(TableView&)> setUp;
        bool lines;
        Pixel inInset; // what the line looks like 5 points from the left edge
    } cases[] = {
        {"default", [](TableView&) {}, true, Pixel{255, 255, 255, 255}},
        {"red, from the edge",
         [](TableView& t) {
             t.setSeparatorColor(gfx::Color::colorWithRed(1, 0, 0, 1));
             t.setSeparatorInset({0, 0, 0, 0});
         },
         true, Pixel{255, 0, 0, 255}},
        {"style none", [](TableView& t) { t.setSeparatorStyle(TableViewCellSeparatorStyle::None); }, false,
         Pixel{255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        auto table = View::make<TableView>(Rect(0, 0, 320, 300));
        auto rows = std::make_shared<BarRows>(std::vector<std::vector<std::string>>{names("Row ", 4)});
        table->setDataSource(std::shared_ptr<TableViewDataSource>(rows, rows.get()));
        c.setUp(*table);
        auto image = renderView(*table, kScale);
        // Each row's last pixel row carries the line between it and the next.
        for (int r = 1; r <= 3; ++r) {
            const double y = r * 44 - 0.5;
            EXPECT_EQ(!isWhite(at(image, 100, y)), c.lines) << c.what << ", under row " << r - 1;
            EXPECT_TRUE(isWhite(at(image, 100, y - 1))) << c.what << ", inside row " << r - 1;
            EXPECT_EQ(at(image, 5, y), c.inInset) << c.what;
        }
        EXPECT_TRUE(isWhite(at(image, 100, 4 * 44 - 0.5))) << c.what << ": a line under the last row";
    }
}

TEST(TablesAndBars, PlainHeaderStaysAtTheTopWhileItsSectionScrollsUnderIt) {
    auto rows = std::make_shared<BarRows>(std::vector<std::vector<std::string>>{names("A", 10), names("B", 30)});
    rows->headers = {"First", "Second"};
    auto nav = std::make_shared<NavigationController>(rows);
    Shown screen(nav);
    auto table = rows->tableView();
    const double top = table->contentInset().top; // under the status bar and the navigation bar
    ASSERT_GT(top, 0);

    // Scrolled into the middle of the first section: its header stands at the top of the visible area, over rows.
    table->setContentOffset({0, -top + 3 * 44});
    auto image = screen.driver.render();
    auto header = table->headerViewForSection(0);
    ASSERT_TRUE(header);
    EXPECT_DOUBLE_EQ(frameInWindow(*header).minY(), top);
    const Pixel band = at(image, 300, top + 2);
    EXPECT_TRUE(isBarGrey(band)) << "the header's band";
    EXPECT_TRUE(isWhite(at(image, 300, top + 28 + 2))) << "a row below the header";

    // The next section's header pushes it up and then takes its place.
    const double second = table->rectForHeaderInSection(1).minY();
    table->setContentOffset({0, second - top - 10});
    table->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(header->frame().maxY(), table->headerViewForSection(1)->frame().minY());
    table->setContentOffset({0, second - top + 5 * 44});
    image = screen.driver.render();
    ASSERT_TRUE(table->headerViewForSection(1));
    EXPECT_DOUBLE_EQ(frameInWindow(*table->headerViewForSection(1)).minY(), top);
    EXPECT_EQ(at(image, 300, top + 2), band);

    // Grouped tables scroll their headers with the rows.
    auto grouped = std::make_shared<BarRows>(std::vector<std::vector<std::string>>{names("A", 10), names("B", 10)},
                                             TableViewStyle::Grouped);
    grouped->headers = {"First", "Second"};
    Shown other(std::make_shared<NavigationController>(grouped));
    grouped->tableView()->setContentOffset({0, 200});
    grouped->tableView()->layoutIfNeeded();
    EXPECT_EQ(grouped->tableView()->headerViewForSection(0), nullptr);
}

TEST(TablesAndBars, FirstRowSitsBelowTheNavigationBarAndLastAboveTheToolbar) {
    auto rows = std::make_shared<BarRows>(std::vector<std::vector<std::string>>{names("Row ", 40)});
    auto nav = std::make_shared<NavigationController>(rows);
    Shown screen(nav);
    auto table = rows->tableView();
    const double barBottom = frameInWindow(nav->navigationBar()).maxY();
    EXPECT_EQ(barBottom, 64); // the status bar's 20 points and the bar's 44
    EXPECT_EQ(table->contentInset().top, barBottom);
    EXPECT_EQ(frameInWindow(*table->cellForRowAtIndexPath({0, 0})).minY(), barBottom);
    // Pixels: the bar's hairline, then the first row's white, then its separator 44 points down.
    auto image = screen.driver.render();
    EXPECT_LT(at(image, 300, barBottom).r, 200);
    EXPECT_TRUE(isWhite(at(image, 300, barBottom + 10)));
    EXPECT_FALSE(isWhite(at(image, 300, barBottom + 44 - 0.5)));

    // A toolbar shown later insets the bottom: the last row rests above it.
    nav->setToolbarHidden(false);
    EXPECT_EQ(table->contentInset().bottom, 44);
    table->setContentOffset(table->maximumContentOffset());
    table->layoutIfNeeded();
    EXPECT_EQ(frameInWindow(*table->cellForRowAtIndexPath({0, 39})).maxY(), 1024 - 44);

    // An inset of the controller's own stays added; hiding the bar takes its share away, and content that rested
    // at the top follows.
    table->setContentOffset({0, -table->contentInset().top});
    table->setContentInset({table->contentInset().top + 10, 0, table->contentInset().bottom, 0});
    table->setContentOffset({0, -table->contentInset().top});
    nav->setNavigationBarHidden(true);
    EXPECT_EQ(table->contentInset().top, 10);
    EXPECT_EQ(table->contentOffset().y, -10);

    // The scroll view may also be the first subview of a plain controller's view; a controller can opt out.
    auto holder = std::make_shared<ViewController>();
    auto scroll = View::make<ScrollView>(Rect(0, 0, 768, 1024));
    holder->view()->addSubview(scroll);
    auto optedOut = std::make_shared<BarRows>(std::vector<std::vector<std::string>>{names("Row ", 3)});
    optedOut->setAutomaticallyAdjustsScrollViewInsets(false);
    nav->setNavigationBarHidden(false);
    nav->pushViewController(holder, false);
    EXPECT_EQ(scroll->contentInset().top, 64);
    EXPECT_EQ(scroll->contentOffset().y, -64);
    nav->pushViewController(optedOut, false);
    EXPECT_EQ(optedOut->tableView()->contentInset().top, 0);
}

TEST(TablesAndBars, APromptTakesALineAboveTheTitleAndTheContentMovesDown) {
    auto rows = std::make_shared<BarRows>(std::vector<std::vector<std::string>>{names("Row ", 20)});
    rows->navigationItem().setTitle("Title");
    rows->navigationItem().setRightBarButtonItem(
        std::make_shared<BarButtonItem>(BarButtonSystemItem::Done, [](BarButtonItem&) {}));
    auto nav = std::make_shared<NavigationController>(rows);
    Shown screen(nav);
    NavigationBar& bar = nav->navigationBar();
    auto table = rows->tableView();
    EXPECT_EQ(bar.frame().height(), 44);
    EXPECT_TRUE(bar.promptLabel()->isHidden());

    rows->navigationItem().setPrompt("Choose where the notes go");
    screen.window->layoutIfNeeded();
    EXPECT_EQ(bar.frame().height(), 74);
    EXPECT_EQ(frameInWindow(bar).maxY(), 94);
    EXPECT_EQ(table->contentInset().top, 94);
    ASSERT_FALSE(bar.promptLabel()->isHidden());
    EXPECT_EQ(bar.promptLabel()->text(), "Choose where the notes go");
    // The prompt's line, then the title and the items in the 44 points below it.
    EXPECT_LE(bar.promptLabel()->frame().maxY(), bar.titleLabel()->frame().minY());
    EXPECT_EQ(bar.titleLabel()->frame().minY(), 30);
    const auto done = rows->navigationItem().rightBarButtonItem()->view();
    ASSERT_TRUE(done);
    EXPECT_GE(done->frame().minY(), 30);
    EXPECT_NEAR(done->frame().midY(), 30 + 22, 0.5);
    // Pixels: dark text in the prompt's line.
    auto image = screen.driver.render();
    int dark = 0;
    for (double x = 200; x < 568; x += 0.5) {
        for (double y = 25; y < 45; y += 0.5) {
            dark += at(image, x, y).r < 128 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 50);

    // An empty prompt shows none: the bar and the content go back.
    rows->navigationItem().setPrompt("");
    screen.window->layoutIfNeeded();
    EXPECT_EQ(bar.frame().height(), 44);
    EXPECT_TRUE(bar.promptLabel()->isHidden());
    EXPECT_EQ(table->contentInset().top, 64);
}

// A screen can outlive the navigation controller that showed it: a change to its navigation item afterwards (a
// picture's preparation ending after the screen was cancelled) must not reach the bar that is gone.
TEST(TablesAndBars, AnItemChangedAfterItsBarIsGoneReachesNothing) {
    auto rows = std::make_shared<BarRows>(std::vector<std::vector<std::string>>{names("Row ", 3)});
    rows->navigationItem().setTitle("Title");
    std::weak_ptr<View> bar;
    {
        auto nav = std::make_shared<NavigationController>(rows);
        Shown screen(nav);
        bar = nav->navigationBar().sharedView();
    }
    ASSERT_TRUE(bar.expired());
    rows->navigationItem().setTitle("Later");
    rows->navigationItem().setRightBarButtonItem(
        std::make_shared<BarButtonItem>(BarButtonSystemItem::Done, [](BarButtonItem&) {}));
    EXPECT_EQ(rows->navigationItem().title(), "Later");
}

TEST(TablesAndBars, SystemItemsDrawTheirIconsAndWords) {
    const BarButtonSystemItem drawn[] = {
        BarButtonSystemItem::Action,    BarButtonSystemItem::Add,      BarButtonSystemItem::Camera,
        BarButtonSystemItem::Compose,   BarButtonSystemItem::Organize, BarButtonSystemItem::Reply,
        BarButtonSystemItem::Search,    BarButtonSystemItem::Trash,    BarButtonSystemItem::Refresh,
        BarButtonSystemItem::Bookmarks, BarButtonSystemItem::Play,     BarButtonSystemItem::Pause,
        BarButtonSystemItem::Edit,      BarButtonSystemItem::Done,     BarButtonSystemItem::Cancel,
        BarButtonSystemItem::Save,
    };
    auto controller = std::make_shared<ViewController>();
    auto nav = std::make_shared<NavigationController>(controller);
    std::vector<BarButtonItemRef> items;
    for (auto kind : drawn) {
        items.push_back(BarButtonItem::make(kind));
    }
    controller->setToolbarItems(items);
    nav->setToolbarHidden(false);
    Shown screen(nav);
    auto image = screen.driver.render();
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto view = items[i]->view();
        ASSERT_TRUE(view) << i;
        const bool icon = systemIconForBarButtonSystemItem(*items[i]->systemItem()).has_value();
        auto* button = dynamic_cast<Button*>(view.get());
        ASSERT_TRUE(button);
        EXPECT_EQ(button->currentImage() != nullptr, icon) << i;
        EXPECT_GT(tintedPixels(image, frameInWindow(*view)), 40) << "item " << i << " draws nothing";
    }

    // The trash item on its own: a drawn icon in the tint colour, no title.
    auto trash = BarButtonItem::make(BarButtonSystemItem::Trash);
    controller->setToolbarItems({trash});
    image = screen.driver.render();
    auto* button = dynamic_cast<Button*>(trash->view().get());
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->currentTitle().has_value() && !button->currentTitle()->empty());
    EXPECT_GT(tintedPixels(image, frameInWindow(*button)), 100);

    // Spaces: a fixed one keeps its width, a flexible one pushes what follows to the far edge.
    auto fixed = BarButtonItem::make(BarButtonSystemItem::FixedSpace);
    fixed->setWidth(40);
    auto a = BarButtonItem::make(BarButtonSystemItem::Add), b = BarButtonItem::make(BarButtonSystemItem::Search);
    auto c = BarButtonItem::make(BarButtonSystemItem::Trash);
    controller->setToolbarItems({a, fixed, b, BarButtonItem::make(BarButtonSystemItem::FlexibleSpace), c});
    nav->toolbar().layoutIfNeeded();
    EXPECT_DOUBLE_EQ(b->view()->frame().minX() - a->view()->frame().maxX(), 40 + 2 * 8);
    EXPECT_DOUBLE_EQ(c->view()->frame().maxX(), 768 - 16);
}

// A controller shown without the status bar.
class WithoutStatusBar : public ViewController {
public:
    bool prefersStatusBarHidden() const override { return true; }
};

TEST(TablesAndBars, WithoutTheStatusBarTheBarTakesTheTopAndAnItemsFontKeepsTheTint) {
    auto controller = std::make_shared<WithoutStatusBar>();
    auto nav = std::make_shared<NavigationController>(controller);
    const gfx::Color red = gfx::Color::colorWithRed(1, 0, 0, 1);
    nav->navigationBar().setTintColor(red);
    // Attributes with a font and no colour: the title takes the font and stays in the bar's tint.
    auto item = BarButtonItem::make(std::optional<std::string>("Retake"), BarButtonItemStyle::Plain);
    TextAttributes medium;
    medium.font = Font::systemFontOfSize(17, FontWeight::Medium);
    item->setTitleTextAttributes(medium, kControlStateNormal);
    controller->navigationItem().setLeftBarButtonItem(item);
    Shown screen(nav);
    EXPECT_EQ(frameInWindow(nav->navigationBar()).minY(), 0);
    EXPECT_EQ(frameInWindow(nav->navigationBar()).height(), 44);
    auto* button = dynamic_cast<Button*>(item->view().get());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->titleLabel()->font()->weight(), FontWeight::Medium);
    auto image = screen.driver.render();
    const Rect title = frameInWindow(*button);
    int redPixels = 0;
    for (double y = title.minY(); y < title.maxY(); y += 1 / kScale) {
        for (double x = title.minX(); x < title.maxX(); x += 1 / kScale) {
            const Pixel p = at(image, x, y);
            redPixels += p.r > 180 && p.g < 120 && p.b < 120 ? 1 : 0;
        }
    }
    EXPECT_GT(redPixels, 40) << "the title is not drawn in the tint";
}

TEST(TablesAndBars, AnItemsTitleAdjustmentMovesTheTitleNotTheButton) {
    auto controller = std::make_shared<ViewController>();
    auto nav = std::make_shared<NavigationController>(controller);
    auto item = BarButtonItem::make(std::optional<std::string>("Retake"), BarButtonItemStyle::Plain);
    controller->navigationItem().setLeftBarButtonItem(item);
    Shown screen(nav);
    auto* button = dynamic_cast<Button*>(item->view().get());
    ASSERT_TRUE(button);
    button->layoutIfNeeded();
    const Rect buttonBefore = button->frame(), titleBefore = button->titleLabel()->frame();
    item->setTitlePositionAdjustment({5, -2});
    button->layoutIfNeeded();
    EXPECT_EQ(button->frame().size, buttonBefore.size);
    EXPECT_DOUBLE_EQ(button->titleLabel()->frame().minX(), titleBefore.minX() + 5);
    EXPECT_DOUBLE_EQ(button->titleLabel()->frame().minY(), titleBefore.minY() - 2);
    EXPECT_EQ(button->titleLabel()->frame().size, titleBefore.size);
}

TEST(TablesAndBars, BackButtonChevronAndBarHairlines) {
    auto first = std::make_shared<ViewController>();
    first->setTitle("Notes");
    auto second = std::make_shared<ViewController>();
    second->view()->setBackgroundColor(kWhite);
    auto nav = std::make_shared<NavigationController>(first);
    nav->setToolbarHidden(false);
    Shown screen(nav);
    nav->pushViewController(second, false);
    screen.driver.advance(0.1);
    auto image = screen.driver.render();

    auto back = nav->navigationBar().backButton();
    ASSERT_FALSE(back->isHidden());
    EXPECT_EQ(back->currentTitle(), "Notes");
    // The chevron stands left of the title, in the tint colour.
    const Rect title = back->titleLabel()->convertRectToView(back->titleLabel()->bounds(), nullptr);
    const Rect chevron = frameInWindow(*back->imageView());
    EXPECT_LT(chevron.maxX(), title.minX());
    EXPECT_GT(tintedPixels(image, chevron), 30);

    // One-pixel hairlines under the navigation bar and over the toolbar, darker than the bars and the content.
    const double navBottom = frameInWindow(nav->navigationBar()).maxY();
    const double toolbarTop = frameInWindow(nav->toolbar()).minY();
    struct Edge {
        double hairline, content, bar;
    } edges[] = {{navBottom, navBottom + 1, navBottom - 1}, {toolbarTop - 0.5, toolbarTop - 1.5, toolbarTop + 1}};
    for (const auto& e : edges) {
        EXPECT_LT(at(image, 400, e.hairline).r, 200) << e.hairline;
        EXPECT_TRUE(isWhite(at(image, 400, e.content))) << e.hairline;
        EXPECT_TRUE(isBarGrey(at(image, 400, e.bar))) << e.hairline;
    }

    // A shadow image takes the hairline's place.
    nav->navigationBar().setShadowImage(Image::imageWithSize({1, 1}, false, 2, nullptr));
    image = screen.driver.render();
    EXPECT_TRUE(isWhite(at(image, 400, navBottom)));
}

TEST(TablesAndBars, EditButtonTogglesEditingAndDeletesThroughTheDataSource) {
    auto rows = std::make_shared<BarRows>(std::vector<std::vector<std::string>>{names("Row ", 5)});
    auto nav = std::make_shared<NavigationController>(rows);
    rows->navigationItem().setRightBarButtonItem(rows->editButtonItem());
    Shown screen(nav);
    auto table = rows->tableView();
    EXPECT_EQ(rows->editButtonItem()->title(), "Edit");
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->editingControl(), nullptr);

    screen.tapView(*rows->editButtonItem()->view());
    screen.driver.advance(0.5);
    EXPECT_TRUE(rows->isEditing());
    EXPECT_TRUE(table->isEditing());
    EXPECT_EQ(rows->editButtonItem()->title(), "Done");
    EXPECT_EQ(rows->editButtonItem()->style(), BarButtonItemStyle::Done);
    auto image = screen.driver.render();
    for (const auto& cell : table->visibleCells()) {
        ASSERT_NE(cell->editingControl(), nullptr);
        EXPECT_EQ(cell->editingStyle(), TableViewCellEditingStyle::Delete);
        const Rect control = frameInWindow(*cell->editingControl());
        const Pixel p = at(image, control.midX() - 8, control.midY());
        EXPECT_GT(p.r, 200);
        EXPECT_LT(p.g, 100); // the red disc
        // The title moved right to make room.
        EXPECT_GE(frameInWindow(*cell->textLabel()).minX(), control.maxX());
    }

    // Minus, then the delete button: the data source is asked to delete, and the row goes. A second tap on the
    // minus takes the button away.
    auto cell = table->cellForRowAtIndexPath({0, 1});
    screen.tapView(*cell->editingControl());
    ASSERT_TRUE(cell->deleteConfirmationButton());
    screen.tapView(*cell->editingControl());
    EXPECT_FALSE(cell->deleteConfirmationButton());
    screen.tapView(*cell->editingControl());
    ASSERT_TRUE(cell->deleteConfirmationButton());
    EXPECT_EQ(table->rowShowingDeleteConfirmation(), (IndexPath{0, 1}));
    screen.driver.advance(0.5);
    screen.tapView(*cell->deleteConfirmationButton());
    screen.driver.advance(0.5);
    EXPECT_EQ(rows->log, (std::vector<std::string>{"delete Row 1"}));
    EXPECT_EQ(table->numberOfRowsInSection(0), 4u);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->textLabel()->text(), "Row 2");

    // Rows do not select while editing; Done ends editing and the controls go.
    screen.tapView(*table->cellForRowAtIndexPath({0, 2}));
    EXPECT_FALSE(table->indexPathForSelectedRow().has_value());
    screen.tapView(*rows->editButtonItem()->view());
    screen.driver.advance(0.5);
    EXPECT_FALSE(rows->isEditing());
    EXPECT_FALSE(table->isEditing());
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->editingControl(), nullptr);
    EXPECT_EQ(rows->editButtonItem()->title(), "Edit");
}

TEST(TablesAndBars, ReorderDragMovesTheRowThroughTheDataSource) {
    auto rows = std::make_shared<BarRows>(std::vector<std::vector<std::string>>{names("A", 4), names("B", 3)});
    rows->headers = {"First", "Second"};
    rows->movable = true;
    auto nav = std::make_shared<NavigationController>(rows);
    Shown screen(nav);
    auto table = rows->tableView();
    rows->setEditing(true, false);
    screen.driver.advance(0.5);

    // Drags the row by its grip down by `rowsDown` rows (points along the way, so the others make room).
    auto dragGrip = [&](IndexPath p, double distance) {
        auto grip = table->cellForRowAtIndexPath(p)->reorderControl();
        EXPECT_TRUE(grip);
        const Rect g = frameInWindow(*grip);
        std::vector<Point> path;
        for (int i = 0; i <= 20; ++i) {
            path.push_back({g.midX(), g.midY() + distance * i / 20});
        }
        screen.driver.drag(path, 0.5);
        screen.driver.advance(0.5);
    };
    dragGrip({0, 0}, 2 * 44);
    EXPECT_EQ(rows->log, (std::vector<std::string>{"move A0 to 0,2"}));
    EXPECT_EQ(rows->rows[0], (std::vector<std::string>{"A1", "A2", "A0", "A3"}));
    for (std::size_t r = 0; r < 4; ++r) {
        auto cell = table->cellForRowAtIndexPath({0, r});
        EXPECT_EQ(cell->textLabel()->text(), rows->rows[0][r]);
        EXPECT_TRUE(rectsNearlyEqual(cell->frame(), table->rectForRowAtIndexPath({0, r})));
    }
    EXPECT_FALSE(table->reorderingRow().has_value());

    // Into the next section, past its header.
    dragGrip({0, 3}, 28 + 44 + 10);
    EXPECT_EQ(rows->log.back(), "move A3 to 1,1");
    EXPECT_EQ(table->numberOfRowsInSection(0), 3u);
    EXPECT_EQ(table->numberOfRowsInSection(1), 4u);
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 1})->textLabel()->text(), "A3");

    // A drag that does not start on the grip scrolls or does nothing; it never moves a row.
    const std::size_t moves = rows->log.size();
    const Rect row = frameInWindow(*table->cellForRowAtIndexPath({0, 0}));
    screen.driver.drag({{row.midX(), row.midY()}, {row.midX(), row.midY() + 60}}, 0.3);
    screen.driver.advance(1);
    EXPECT_EQ(rows->log.size(), moves);
}

TEST(TablesAndBars, Value1DetailStaysClearOfTheAccessory) {
    struct Case {
        const char* title;
        const char* detail;
    } cases[] = {
        {"Name", "Short"},
        {"Name", "A value far too long to fit in the row beside its title and the chevron"},
        {"A title far too long to fit in the row beside its value", "Value"},
        {"A title far too long to fit in the row beside", "and a value just as long as the title is"},
    };
    for (const auto& c : cases) {
        auto cell = View::make<TableViewCell>(TableViewCellStyle::Value1);
        cell->setFrame(Rect(0, 0, 320, 44));
        cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
        cell->textLabel()->setText(c.title);
        cell->detailTextLabel()->setText(c.detail);
        cell->layoutIfNeeded();
        const Rect title = cell->textLabel()->convertRectToView(cell->textLabel()->bounds(), cell.get());
        const Rect detail = cell->detailTextLabel()->convertRectToView(cell->detailTextLabel()->bounds(), cell.get());
        View* chevron = nullptr;
        for (const auto& v : cell->subviews()) {
            if (v != cell->contentView() && v->frame().width() > 0 && v->frame().maxX() > 290) {
                chevron = v.get();
            }
        }
        ASSERT_TRUE(chevron) << c.title;
        EXPECT_LE(detail.maxX() + 8, chevron->frame().minX()) << c.detail;
        EXPECT_LE(title.maxX(), detail.minX()) << c.title;
        EXPECT_GT(title.width(), 30) << c.title;
        EXPECT_GT(detail.width(), 30) << c.detail;
    }
}
