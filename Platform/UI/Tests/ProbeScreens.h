// Screens built as a screen developer builds them on the interface layer, for the renderer's tests, the frame
// bench and the gallery of the layer (scripts/screens): a navigation controller over a sectioned table with a search
// field, a collection grid with a toolbar, a form sheet with fields, switches and a slider, and an alert over it.
// Each screen is a window of the main screen's size with its controllers laid out. Main queue only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "UI/AlertController.h"
#include "UI/CollectionView.h"
#include "UI/CollectionViewLayout.h"
#include "UI/Label.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"
#include "UI/SearchBar.h"
#include "UI/Slider.h"
#include "UI/Switch.h"
#include "UI/TableViewController.h"
#include "UI/TextField.h"
#include "UI/Window.h"

namespace probe {

// Eight sections of twelve notes under headers "A" to "H"; every fourth row shows a detail text and a
// disclosure indicator.
class NotesTableController : public ui::TableViewController {
public:
    NotesTableController() : ui::TableViewController(ui::TableViewStyle::Plain) {}
    // The outer index is the section, the inner one the row. It is empty until viewDidLoad fills
    // it, and the data source methods index it unchecked, so they rely on being asked within the
    // counts they returned.
    std::vector<std::vector<std::string>> sections;

    // Appends to `sections` without clearing it, so it counts on running once per controller: a
    // second run would leave 16 sections, with header letters going on past "H".
    void viewDidLoad() override {
        for (int s = 0; s < 8; ++s) {
            std::vector<std::string> rows;
            for (int r = 0; r < 12; ++r) {
                // The letter is made into a string first, because adding a char to the literal
                // would move its pointer instead of joining text. With s = 2 and r = 4 the row
                // reads "Note C5 — handwritten page".
                rows.push_back("Note " + std::string(1, char('A' + s)) + std::to_string(r + 1) + " — handwritten page");
            }
            sections.push_back(std::move(rows));
        }
        auto search = ui::View::make<ui::SearchBar>(ui::Rect(0, 0, tableView()->bounds().width(), 44));
        search->setPlaceholder(std::string("Search"));
        search->setAutoresizingMask(ui::kAutoresizingFlexibleWidth);
        search->setAccessibilityIdentifier("search");
        tableView()->setTableHeaderView(search);
    }
    std::size_t numberOfSectionsInTableView(ui::TableView&) override { return sections.size(); }
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) override {
        return sections[section].size();
    }
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, std::size_t section) override {
        return std::string(1, char('A' + section));
    }
    // A reused cell can still carry the content of the row it showed before, so text, detail and
    // accessory are set for plain rows too, where the last two are cleared.
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& p) override {
        auto cell = table.dequeueReusableCellWithIdentifier("Note");
        if (!cell) {
            cell = ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Value1, "Note");
        }
        cell->textLabel()->setText(sections[p.section][p.row]);
        // True for rows 0, 4 and 8 of the twelve, which are the notes numbered 1, 5 and 9 since
        // the titles count from one.
        const bool detailed = p.row % 4 == 0;
        cell->detailTextLabel()->setText(detailed ? std::optional<std::string>("3 pages") : std::nullopt);
        cell->setAccessoryType(detailed ? ui::TableViewCellAccessoryType::DisclosureIndicator
                                        : ui::TableViewCellAccessoryType::None);
        return cell;
    }
};

struct TableScreen {
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::NavigationController> navigation;
    std::shared_ptr<NotesTableController> notes;
};

// A window of the main screen's size whose root is a navigation controller over the notes table.
inline TableScreen makeTableScreen() {
    TableScreen s;
    s.window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    s.window->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    s.notes = std::make_shared<NotesTableController>();
    s.notes->setTitle(std::string("Notes"));
    s.notes->navigationItem().setRightBarButtonItem(ui::BarButtonItem::make(ui::BarButtonSystemItem::Compose));
    s.navigation = std::make_shared<ui::NavigationController>(s.notes);
    s.window->setRootViewController(s.navigation);
    s.window->makeKeyAndVisible();
    // Lays out before returning, so that the caller can draw or measure the screen without waiting
    // for a later pass.
    s.window->layoutIfNeeded();
    return s;
}

// Coloured squares with their numbers, in a flow layout.
class GridController : public ui::ViewController, public ui::CollectionViewDataSource {
public:
    std::shared_ptr<ui::CollectionView> grid;
    void viewDidLoad() override {
        auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
        layout->setItemSize({160, 200});
        layout->setMinimumInteritemSpacing(20);
        layout->setMinimumLineSpacing(20);
        layout->setSectionInset({20, 20, 20, 20});
        grid = ui::View::make<ui::CollectionView>(view()->bounds(), layout);
        grid->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
        grid->setBackgroundColor(gfx::Color::colorWithWhite(0.93, 1));
        // Has to be in place before a cell is asked for: collectionViewCellForItemAtIndexPath
        // dequeues under "Page" and uses the result without a null check, so it depends on this
        // factory when there is no cell to reuse.
        grid->registerClassForCellWithReuseIdentifier(
            [](const ui::Rect& frame) { return ui::View::make<ui::CollectionViewCell>(frame); }, "Page");
        // Builds a pointer that shares ownership with sharedController() but points at this object
        // as a GridController, which then converts to its data source base. A new shared_ptr made
        // straight from `this` would have its own count and delete the controller a second time.
        grid->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(
            std::shared_ptr<GridController>(sharedController(), this)));
        view()->addSubview(grid);
    }
    std::size_t collectionViewNumberOfItemsInSection(ui::CollectionView&, std::size_t) override { return 24; }
    ui::CollectionViewCellRef collectionViewCellForItemAtIndexPath(ui::CollectionView& view,
                                                                   const ui::IndexPath& p) override {
        auto cell = view.dequeueReusableCellWithReuseIdentifier("Page", p);
        cell->contentView()->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        cell->layer()->setBorderWidth(1);
        cell->layer()->setBorderColor(gfx::Color::colorWithWhite(0.8, 1));
        ui::Label* number = nullptr;
        // A reused cell already has its label, and a second one would draw its number over the
        // first. The cast of the last subview wins, so the label must stay the last subview of the
        // content view.
        for (const auto& sub : cell->contentView()->subviews()) {
            number = dynamic_cast<ui::Label*>(sub.get());
        }
        if (!number) {
            // Placed for the item size of 160 by 200 set in viewDidLoad: full width, ending at y =
            // 190, ten points above the bottom edge. A change of the item size has to be made here
            // too.
            auto label = ui::View::make<ui::Label>(ui::Rect(0, 150, 160, 40));
            label->setTextAlignment(ui::TextAlignment::Center);
            cell->contentView()->addSubview(label);
            number = label.get();
        }
        number->setText("Page " + std::to_string(p.row + 1));
        return cell;
    }
};

struct GridScreen {
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::NavigationController> navigation;
    std::shared_ptr<GridController> grid;
};

// A navigation controller over the grid, with its toolbar showing system items.
inline GridScreen makeGridScreen() {
    GridScreen s;
    s.window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    s.window->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    s.grid = std::make_shared<GridController>();
    s.grid->setTitle(std::string("Pages"));
    using Item = ui::BarButtonSystemItem;
    s.grid->setToolbarItems({ui::BarButtonItem::make(Item::Action), ui::BarButtonItem::make(Item::FlexibleSpace),
                             ui::BarButtonItem::make(Item::Organize), ui::BarButtonItem::make(Item::FlexibleSpace),
                             ui::BarButtonItem::make(Item::Trash)});
    s.grid->navigationItem().setRightBarButtonItem(ui::BarButtonItem::make(Item::Add));
    s.navigation = std::make_shared<ui::NavigationController>(s.grid);
    // Shown before the layout pass below, so that this pass already has the toolbar to account
    // for.
    s.navigation->setToolbarHidden(false);
    s.window->setRootViewController(s.navigation);
    s.window->makeKeyAndVisible();
    s.window->layoutIfNeeded();
    return s;
}

// A settings-like form: two text fields, two switches with their labels and a slider.
class FormController : public ui::ViewController {
public:
    // Stacks the controls with y as a cursor that the lambdas capture by reference and move on:
    // the fields at 64 and 112, the switch rows at 160 and 208, the slider's label at 256 and the
    // slider at 284. The order of the calls is thus the order on screen.
    void viewDidLoad() override {
        view()->setBackgroundColor(gfx::Color::colorWithWhite(0.94, 1));
        // 500 points: a width of 540 less a margin of 20 on each side. It is a constant, not taken
        // from the view's bounds, so the controls do not adapt to another width.
        const double w = 540 - 40;
        // Below the sheet's navigation bar, which the view extends under.
        double y = 44 + 20;
        auto addField = [&](const std::string& placeholder, const std::optional<std::string>& text) {
            auto field = ui::View::make<ui::TextField>(ui::Rect(20, y, w, 32));
            field->setBorderStyle(ui::TextBorderStyle::RoundedRect);
            field->setPlaceholder(placeholder);
            if (text) {
                field->setText(*text);
            }
            view()->addSubview(field);
            y += 48;
        };
        addField("Title", std::string("Meeting notes"));
        addField("Tags", std::nullopt);
        auto addSwitch = [&](const std::string& title, bool on) {
            // The label ends at 20 + 430 = 450 and the switch starts at 20 + 500 - 51 = 469. That
            // leaves 19 points between them and lines the switch's right edge up with that of the
            // fields, at 520.
            auto label = ui::View::make<ui::Label>(ui::Rect(20, y, w - 70, 31));
            label->setText(title);
            view()->addSubview(label);
            auto toggle = ui::View::make<ui::Switch>(ui::Rect(20 + w - 51, y, 51, 31));
            toggle->setOn(on, false);
            view()->addSubview(toggle);
            y += 48;
        };
        addSwitch("Clean up the page", true);
        addSwitch("Keep the original photo", false);
        auto label = ui::View::make<ui::Label>(ui::Rect(20, y, w, 21));
        label->setText("Contrast");
        view()->addSubview(label);
        y += 28;
        auto slider = ui::View::make<ui::Slider>(ui::Rect(20, y, w, 31));
        slider->setValue(0.6f, false);
        view()->addSubview(slider);
    }
};

// `alert` stays null unless makeFormSheetScreen was called with true, so check it before use.
struct FormScreen {
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::NavigationController> navigation;
    std::shared_ptr<ui::NavigationController> sheet;
    std::shared_ptr<ui::AlertController> alert;
};

// The table screen with a form sheet presented over it; with `alert`, an alert with a text field over the sheet.
inline FormScreen makeFormSheetScreen(bool alert) {
    FormScreen s;
    // `table` ends with this function, but its window and navigation controller live on through
    // the shared pointers copied into the result.
    TableScreen table = makeTableScreen();
    s.window = table.window;
    s.navigation = table.navigation;
    auto form = std::make_shared<FormController>();
    form->setTitle(std::string("Note Details"));
    form->navigationItem().setLeftBarButtonItem(ui::BarButtonItem::make(ui::BarButtonSystemItem::Cancel));
    form->navigationItem().setRightBarButtonItem(ui::BarButtonItem::make(ui::BarButtonSystemItem::Done));
    s.sheet = std::make_shared<ui::NavigationController>(form);
    s.sheet->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    s.navigation->presentViewController(s.sheet, false);
    if (alert) {
        s.alert = ui::AlertController::alertControllerWithTitle(std::string("Rename Note"),
                                                                std::string("Enter a new name for this note."),
                                                                ui::AlertControllerStyle::Alert);
        s.alert->addTextFieldWithConfigurationHandler(
            [](ui::TextField& field) { field.setText(std::string("Meeting notes")); });
        s.alert->addAction(
            ui::AlertAction::actionWithTitle(std::string("Cancel"), ui::AlertActionStyle::Cancel, nullptr));
        s.alert->addAction(
            ui::AlertAction::actionWithTitle(std::string("Rename"), ui::AlertActionStyle::Default, nullptr));
        // Presented from the sheet, not from `navigation`, which is already presenting the sheet.
        s.sheet->presentViewController(s.alert, false);
    }
    // The pass inside makeTableScreen ran before the sheet and the alert were there, so a second
    // one is needed to lay them out.
    s.window->layoutIfNeeded();
    return s;
}

} // namespace probe
