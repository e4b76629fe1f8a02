// TableViewController: a view controller whose view is a table view that the controller serves as data source and
// delegate. Subclasses answer the table's questions by overriding the data-source and delegate operations; the
// table starts with no rows. When its view is about to appear the controller reloads an empty table once and, when
// asked to (the default), deselects the rows left selected. Its editing state is its table's (so the edit button
// item puts the table in editing mode). The controller owns its table view (as its view); the
// table refers back to it weakly. Main queue only.
#pragma once

#include <memory>

#include "UI/TableView.h"
#include "UI/ViewController.h"

namespace ui {

class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
public:
    explicit TableViewController(TableViewStyle style = TableViewStyle::Plain);
    ~TableViewController() override;

    TableViewStyle tableViewStyle() const { return style_; }
    // The table view, loading the view on first use.
    std::shared_ptr<TableView> tableView();
    bool clearsSelectionOnViewWillAppear() const { return clearsSelectionOnViewWillAppear_; }
    void setClearsSelectionOnViewWillAppear(bool c) { clearsSelectionOnViewWillAppear_ = c; }

    // A table view of the main screen's bounds in the controller's style, served by the controller.
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void setEditing(bool editing, bool animated) override;

    // No rows until a subclass says otherwise.
    std::size_t tableViewNumberOfRowsInSection(TableView&, std::size_t) override { return 0; }
    // Subclasses that report rows make their cells.
    TableViewCellRef tableViewCellForRowAtIndexPath(TableView&, const IndexPath&) override;

private:
    TableViewStyle style_;
    bool clearsSelectionOnViewWillAppear_ = true;
    bool loadedOnce_ = false;
};

} // namespace ui
