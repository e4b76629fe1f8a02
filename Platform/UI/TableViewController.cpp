/*
 * Makes a table the controller's view and keeps the two in step. Building the view wires the
 * controller in as data source and delegate, the first appearance loads the rows, and changes of
 * editing mode are passed on to the table.
 */
#include "UI/TableViewController.h"

#include "Foundation/Error.h"
#include "UI/Screen.h"

namespace ui {

TableViewController::TableViewController(TableViewStyle style) : style_(style) {}

TableViewController::~TableViewController() = default;

std::shared_ptr<TableView> TableViewController::tableView() {
    // The cast gives null when a subclass has put another kind of view in place, so callers check
    // the result.
    return std::dynamic_pointer_cast<TableView>(view());
}

void TableViewController::loadView() {
    auto table = View::make<TableView>(Screen::mainScreen()->bounds(), style_);
    table->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    // The table holds the controller weakly; these share the controller's ownership.
    auto self = sharedController();
    table->setDataSource(std::shared_ptr<TableViewDataSource>(self, static_cast<TableViewDataSource*>(this)));
    table->setDelegate(std::shared_ptr<TableViewDelegate>(self, static_cast<TableViewDelegate*>(this)));
    // A table built while the controller is already editing starts out in that mode.
    table->setEditing(isEditing(), false);
    setView(table);
}

void TableViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    auto table = tableView();
    if (!table) {
        return;
    }
    // Later appearances keep the rows as they are; data changed since then needs its own reload.
    if (!loadedOnce_) {
        loadedOnce_ = true;
        table->reloadData();
    }
    if (clearsSelectionOnViewWillAppear_) {
        for (const IndexPath& p : table->indexPathsForSelectedRows()) {
            table->deselectRowAtIndexPath(p, animated);
        }
    }
}

void TableViewController::setEditing(bool editing, bool animated) {
    ViewController::setEditing(editing, animated);
    if (auto table = tableView()) {
        table->setEditing(editing, animated);
    }
}

TableViewCellRef TableViewController::tableViewCellForRowAtIndexPath(TableView&, const IndexPath&) {
    fnd::raiseAbstract();
}

} // namespace ui
