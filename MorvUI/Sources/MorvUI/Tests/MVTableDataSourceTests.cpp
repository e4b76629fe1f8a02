/*
 * Tests the table model that holds sections of rows and hands out cells for them. The first tests
 * build small models and check lookups by index path, by identifier and by row object, then edits
 * of a section's row list and the description text. The later ones ask the model for cells, first
 * against a bare table, then through a data source in a window that is scrolled and tapped. That
 * last path runs from the table to the model's row, to a reused cell, and back from the tapped
 * switch to the row it shows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "MorvUI/MVTableDataSource.h"
#include "UI/Switch.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

using Row = MVTableDataSourceRow;
using Section = MVTableDataSourceSection;

// The default kind "default" is one the model can build a cell for without registration.
MVTableDataSourceRowRef row(const std::string& identifier, const std::string& reuse = "default") {
    return Row::rowWithIdentifier(identifier, reuse);
}

// Sections "a" (rows a0, a1), "b" (none), "c" (rows c0 to c2).
std::shared_ptr<MVTableDataSource> threeSections() {
    auto model = std::make_shared<MVTableDataSource>();
    model->addSection(Section::sectionWithIdentifier("a", "A", {row("a0"), row("a1")}));
    // The empty list is spelled with its type because a bare {} would also fit the overload that
    // takes a setup block.
    model->addSection(Section::sectionWithIdentifier("b", std::nullopt, std::vector<MVTableDataSourceRowRef>{}));
    model->addSection(Section::sectionWithIdentifier("c", "C", {row("c0"), row("c1"), row("c2")}));
    return model;
}

} // namespace

TEST(MVTableDataSource, ContainsOnlyIndexPathsBelowTheCounts) {
    EXPECT_FALSE(MVTableDataSource().containsIndexPath({0, 0}));
    EXPECT_TRUE(MVTableDataSource().sections().empty());
    auto model = threeSections();
    struct Case {
        IndexPath path;
        bool contained;
    };
    // The failing paths sit right at a limit: {0, 2} equals the row count of "a", {1, 0} asks for
    // a first row in the empty "b", and {3, 0} equals the section count.
    const Case cases[] = {
        {{0, 0}, true}, {{0, 1}, true},  {{0, 2}, false}, {{1, 0}, false},
        {{2, 2}, true}, {{2, 3}, false}, {{3, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model->containsIndexPath(c.path), c.contained) << c.path.section << "," << c.path.row;
    }
    EXPECT_EQ(model->rowAtIndexPath({2, 1})->rowIdentifier(), "c1");
    // Out of range access throws instead of giving null, so callers must check containsIndexPath
    // first.
    EXPECT_THROW(model->rowAtIndexPath({0, 2}), fnd::Exception);
    EXPECT_THROW((*model)[3], fnd::Exception);
}

TEST(MVTableDataSource, LookupsTakeTheFirstIdentifierButTheLastPlaceOfARow) {
    auto model = threeSections();
    // One row object is placed twice, at {0, 2} as the end of "a" and at {2, 0} as the start of
    // "c". The lookup by object must answer with the later place, {2, 0}.
    auto shared = row("shared");
    (*model)[0]->addRow(shared);
    (*model)[2]->insertRow(shared, 0);
    // A second section "a" holding a second row "a0" duplicates both identifiers. Title "A" and
    // reuse identifier "default" below belong to the first ones, so the later duplicates stay
    // hidden from lookups by identifier.
    model->addSection(Section::sectionWithIdentifier("a", "again", {row("a0", "value1")}));

    EXPECT_EQ(model->indexPathForRow(shared), (IndexPath{2, 0}));
    EXPECT_EQ(model->indexPathForRow(row("elsewhere")), std::nullopt);
    EXPECT_EQ(model->sectionForSectionIdentifier("a")->title(), "A");
    EXPECT_EQ(model->sectionForSectionIdentifier("z"), nullptr);
    EXPECT_EQ(model->rowForRowIndentifier("a0")->reuseIdentifier(), "default");
    EXPECT_EQ(model->rowForRowIndentifier("c2"), (*model)[2]->rows().back());
    EXPECT_EQ(model->rowForRowIndentifier("z"), nullptr);
}

TEST(MVTableDataSourceSection, SetupBlockAndEditsReplaceTheWholeRowList) {
    auto section = Section::sectionWithIdentifier("s", "S", [](MVTableDataSourceRowSetup& setup) {
        setup.addRow(row("one"));
        setup.addRow(row("two"));
    });
    ASSERT_EQ(section->rows().size(), 2u);
    EXPECT_EQ((*section)[1]->rowIdentifier(), "two");
    // A null setup block is accepted and gives an empty section, the same as a block that adds
    // nothing.
    EXPECT_TRUE(Section::sectionWithIdentifier("e", std::nullopt, Section::SetupRows())->rows().empty());
    EXPECT_TRUE(Section::sectionWithIdentifier("e", std::nullopt, [](MVTableDataSourceRowSetup&) {})->rows().empty());

    // Observers of "rows" see every edit as a new list.
    std::vector<std::size_t> counts;
    auto token = section->observeKeyPath("rows", {}, [&](const fnd::Dictionary& change) {
        // Adding, inserting and removing must all report the same change kind. The row count is
        // read inside the callback, so it also shows that the new list is in place before
        // observers run.
        EXPECT_EQ(change.at("kind"), fnd::Value(1));
        counts.push_back(section->rows().size());
    });
    ASSERT_NE(token, nullptr);
    auto before = section->rows();
    section->addRow(row("three"));
    section->insertRow(row("zero"), 0);
    // After the insert at 0 the list is zero, one, two, three, so index 1 removes "one".
    section->removeRowAtIndex(1);
    // Index 9 is beyond the three rows. The insert must throw without notifying, which is why
    // counts ends with three entries and not four.
    EXPECT_THROW(section->insertRow(row("far"), 9), fnd::Exception);
    EXPECT_EQ(counts, (std::vector<std::size_t>{3, 4, 3}));
    EXPECT_EQ(before.size(), 2u); // the list handed out before is not changed under its holder
    std::vector<std::string> ids;
    for (const auto& r : section->rows()) {
        ids.push_back(r->rowIdentifier());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"zero", "two", "three"}));

    auto model = threeSections();
    // Removing the empty "b" moves "c" from index 2 to 1.
    model->removeSectionAtIndex(1);
    EXPECT_EQ((*model)[1]->sectionIdentifier(), "c");
    model->removeAllSections();
    EXPECT_TRUE(model->sections().empty());
}

TEST(MVTableDataSource, DescriptionsNameClassAddressAndIdentifiers) {
    auto r = row("name", "value2");
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text begins with this prefix. The address differs from run to run, hence the checks on
    // the text around it.
    EXPECT_EQ(r->description().rfind("<MVTableDataSourceRow: 0x", 0), 0u);
    EXPECT_NE(r->description().find("; rowIdentifier = name; reuseIdentifier = value2"), std::string::npos);
    MVTableDataSource model;
    model.addSection(Section::sectionWithIdentifier("s", std::nullopt, {r}));
    const std::string d = model.description();
    EXPECT_EQ(d.rfind("<MVTableDataSource: 0x", 0), 0u);
    // Nested sections are expected on their own lines, indented by four spaces, with the closing
    // bracket on a line of its own.
    EXPECT_NE(d.find("; sections = (\n    <MVTableDataSourceSection: 0x"), std::string::npos);
    EXPECT_NE(d.find("; sectionIdentifier = s\n)"), std::string::npos);
}

TEST(MVTableDataSource, BuiltInKindsMakeCellsOfTheirStyleWithoutRegistration) {
    TableView table(Rect(0, 0, 320, 480));
    MVTableDataSource model;
    struct Case {
        const char* reuse;
        TableViewCellStyle style;
    };
    const Case cases[] = {{"default", TableViewCellStyle::Default},
                          {"value1", TableViewCellStyle::Value1},
                          {"value2", TableViewCellStyle::Value2},
                          {"subtitle", TableViewCellStyle::Subtitle},
                          {"switch", TableViewCellStyle::Default}};
    for (const auto& c : cases) {
        // The model is empty here and the row belongs to no section: the built-in kinds need no
        // index path, unlike the custom kind further down.
        auto cell = model.dequeueCellForRow(row("r", c.reuse), table);
        ASSERT_NE(cell, nullptr) << c.reuse;
        EXPECT_EQ(cell->style(), c.style) << c.reuse;
        EXPECT_EQ(cell->reuseIdentifier(), c.reuse);
    }
    auto switchCell = model.dequeueCellForRow(row("s", "switch"), table);
    // The "switch" kind is a default-style cell whose accessory view is a Switch. It must not
    // highlight on selection or show a standard accessory as well.
    EXPECT_NE(dynamic_cast<Switch*>(switchCell->accessoryView().get()), nullptr);
    EXPECT_EQ(switchCell->accessoryType(), TableViewCellAccessoryType::None);
    EXPECT_EQ(switchCell->selectionStyle(), TableViewCellSelectionStyle::None);

    // Other kinds come from the table's registration, for the row's index path.
    auto custom = row("c", "Custom");
    EXPECT_THROW(model.dequeueCellForRow(custom, table), fnd::Exception); // not in the model
    model.addSection(Section::sectionWithIdentifier("s", std::nullopt, {custom}));
    EXPECT_THROW(model.dequeueCellForRow(custom, table), fnd::Exception); // not registered
    table.registerClassForCellReuseIdentifier(
        [](const std::string& id) { return View::make<TableViewCell>(TableViewCellStyle::Value2, id); }, "Custom");
    EXPECT_EQ(model.dequeueCellForRow(custom, table)->style(), TableViewCellStyle::Value2);
}

namespace {

// A table of switch rows served from the model; each switch reports the row it is attached to.
class SwitchScreen : public TableViewDataSource {
public:
    MVTableDataSource model;
    // Row identifiers in the order their switches were toggled.
    std::vector<std::string> toggled;
    SwitchScreen() {
        // Sixty rows are more than the limit of 40 created cells checked by the test, so some
        // cells have to serve several rows.
        model.addSection(Section::sectionWithIdentifier("settings", std::nullopt, [](MVTableDataSourceRowSetup& s) {
            for (int i = 0; i < 60; ++i) {
                s.addRow(row("option" + std::to_string(i), "switch"));
            }
        }));
    }
    std::size_t tableViewNumberOfRowsInSection(TableView&, std::size_t s) override { return model[s]->rows().size(); }
    TableViewCellRef tableViewCellForRowAtIndexPath(TableView& t, const IndexPath& p) override {
        auto cell = model.dequeueCellForRow(model.rowAtIndexPath(p), t);
        // The cast relies on each row of this model being of the "switch" kind, whose accessory is
        // a Control.
        auto* toggle = static_cast<Control*>(cell->accessoryView().get());
        // A reused cell comes back with its switch and the target added earlier. Without this
        // check each reuse would add another target, and one tap would be recorded several times.
        if (toggle->allControlEvents() == 0) {
            // The row is looked up from the sender when the event fires. Capturing the index path
            // here would keep reporting the row the cell was first made for. The handler holds a
            // plain this, so the screen must outlive the delivery of events.
            toggle->addTarget(
                nullptr, [this](Control& sender, Event*) { toggled.push_back(mvtv_row(sender)->rowIdentifier()); },
                kControlEventValueChanged);
        }
        return cell;
    }
};

} // namespace

TEST(MVTableDataSource, AReusedSwitchActsOnTheRowItShowsNow) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    auto table = View::make<TableView>(Rect(0, 0, 320, 480));
    auto screen = std::make_shared<SwitchScreen>();
    TestDriver driver(window);
    window->makeKeyAndVisible();
    window->addSubview(table);
    table->setDataSource(screen);
    table->layoutIfNeeded();

    // Scrolled through frame by frame, the rows at the end are shown by cells made for rows above.
    for (double y = 0; y < table->maximumContentOffset().y + 40; y += 40) {
        // The loop runs up to 40 points past the end and the offset is clamped, so the last step
        // lands exactly on the maximum. With a maximum of 2170, y = 2160 is followed by 2200,
        // which becomes 2170.
        table->setContentOffset({0, std::min(y, table->maximumContentOffset().y)});
        table->layoutIfNeeded();
    }
    // Guards the premise of the test: with 40 or more cells the reuse might not be exercised.
    ASSERT_LT(table->numberOfCellsCreated(), 40u);

    for (std::size_t r : {59u, 50u}) {
        auto cell = table->cellForRowAtIndexPath({0, r});
        ASSERT_NE(cell, nullptr);
        const View& toggle = *cell->accessoryView();
        // Converting to a null view gives window coordinates, which the driver's tap is given.
        const Rect frame = toggle.convertRectToView(toggle.bounds(), nullptr);
        driver.tap({frame.x() + frame.width() / 2, frame.y() + frame.height() / 2});
        ASSERT_FALSE(screen->toggled.empty());
        EXPECT_EQ(screen->toggled.back(), "option" + std::to_string(r));
        // The switch was off before the tap, so a single toggle leaves it on.
        EXPECT_TRUE(static_cast<const Switch&>(toggle).isOn());
    }
    // Two taps, two records: neither scrolling nor repeated dequeuing may fire or double an event.
    EXPECT_EQ(screen->toggled.size(), 2u);
}
