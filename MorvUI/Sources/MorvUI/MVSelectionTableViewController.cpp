/*
 * Shows a list of values with checkmarks, where selectedIndexes_ is the truth and the cells only
 * mirror it. When the view loads, the way the list is shown fixes how the final choice is
 * reported: from viewWillDisappear, or shortly after each tap. Taps update the index set first and
 * the visible cells after it, and both handlers receive the indexes with the objects that
 * selectedObjects derives from them. The data source, the keys and the Done button setting
 * therefore belong before loading.
 */
#include "MorvUI/MVSelectionTableViewController.h"

#include <cmath>

#include "Foundation/DispatchQueue.h"
#include "UI/BarButtonItem.h"
#include "UI/NavigationBar.h"

namespace {

constexpr const char* kSelectionCellIdentifier = "Cell";
constexpr double kCallbackDelay = 0.2;
constexpr double kGroupedPopoverExtra = 40;

// One tint block shared by all lists of the process, created on first use. It is read in
// viewDidLoad, so installing another leaves lists that are already loaded as they are.
MVSelectionTableViewController::ContainerTint& containerTint() {
    static MVSelectionTableViewController::ContainerTint tint;
    return tint;
}

// An object's value for a key: the dictionary entry, null when there is none.
const fnd::Value& valueForKey(const fnd::Value& object, const std::string& key) {
    return object[key];
}

std::string textOf(const fnd::Value& value) {
    return value.isString() ? value.stringValue() : value.description();
}

} // namespace

MVSelectionTableViewController::MVSelectionTableViewController(ui::TableViewStyle style)
    : ui::TableViewController(style) {
    // The width stays as set here; adjustContentSizeInPopover replaces only the height.
    setPreferredContentSize({320, 416});
}

void MVSelectionTableViewController::setContainerTint(ContainerTint tint) {
    containerTint() = std::move(tint);
}

bool MVSelectionTableViewController::isModal() const {
    const ui::NavigationController* navigation = navigationController();
    return navigation && navigation->viewControllers().size() == 1 &&
           navigation->viewControllers().front().get() == this;
}

// Replaces the entries, the title and object keys and the selection together, since the keys must
// match the wrapped entries. Without a title block the titles are empty, and without a selection
// block nothing is checked.
void MVSelectionTableViewController::setDataSourceWithObjects(const fnd::Array& objects, const TitleBlock& titleBlock,
                                                              const SelectionBlock& selectionBlock) {
    fnd::Array entries;
    ui::IndexSet selected;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        entries.push_back(fnd::Dictionary{{"title", titleBlock ? titleBlock(objects[i], i) : std::string()},
                                          {"managedObject", objects[i]}});
        if (selectionBlock && selectionBlock(objects[i], i)) {
            selected.insert(i);
        }
    }
    setDataSource(std::move(entries));
    setTitleKey("title");
    setMapObjectKey("managedObject");
    setSelectedIndexes(std::move(selected));
}

std::optional<fnd::Array> MVSelectionTableViewController::selectedObjects() const {
    if (selectedIndexes_.empty()) {
        return std::nullopt;
    }
    fnd::Array objects;
    for (std::size_t index : selectedIndexes_) {
        // Indexes left over from a longer list stand for no object.
        if (index >= dataSource_.size()) {
            break;
        }
        const fnd::Value& object = dataSource_[index];
        objects.push_back(mapObjectKey_ ? valueForKey(object, *mapObjectKey_) : object);
    }
    if (objects.empty()) {
        return std::nullopt;
    }
    return objects;
}

// Only dismisses; the choice is reported by viewWillDisappear as the list goes. Without a
// presenter nothing happens.
void MVSelectionTableViewController::done() {
    if (ui::ViewController* presenter = presentingViewController()) {
        presenter->dismissViewControllerAnimated(true);
    }
}

// The indexes are passed as they are, so they can include some past the end of the list for which
// no object is passed.
void MVSelectionTableViewController::callbackSelection() {
    if (completionHandler_) {
        completionHandler_(selectedIndexes_, selectedObjects());
    }
}

// With 5 rows of 44 and 10 objects the height is 220 + 22 = 242, or 282 in the grouped style; with
// exactly 5 objects the half row is left out. A height of 0 keeps the earlier size.
void MVSelectionTableViewController::adjustContentSizeInPopover() {
    const double rowHeight = tableView()->estimatedRowHeight();
    double height = static_cast<double>(numberOfCellsToFitInPopover_) * rowHeight;
    if (tableViewStyle() == ui::TableViewStyle::Grouped) {
        height += kGroupedPopoverExtra;
    }
    if (numberOfCellsToFitInPopover_ < dataSource_.size()) {
        // Half a row shows that the list goes on.
        height += std::round(static_cast<float>(rowHeight / 2));
    }
    if (height > 0) {
        setPreferredContentSize({preferredContentSize().width, height});
    }
}

void MVSelectionTableViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    auto table = tableView();
    // Must come before the popover sizing below, which reads this height.
    table->setEstimatedRowHeight(44);
    if (const ui::NavigationController* navigation = navigationController(); navigation && containerTint()) {
        if (auto tint = containerTint()(*navigation)) {
            table->setTintColor(*tint);
        }
    }
    // Judged once, at load: a list whose view loads before it is in a navigation controller counts
    // as not modal.
    const bool modal = isModal();
    if (modal && !doneButtonHidden_) {
        // The controller's navigation item holds the button, so a strong capture would keep the
        // controller alive through its own button.
        std::weak_ptr<ui::ViewController> weakSelf = sharedController();
        navigationItem().setRightBarButtonItem(
            ui::BarButtonItem::make(ui::BarButtonSystemItem::Done, [weakSelf](ui::BarButtonItem&) {
                if (auto self = std::static_pointer_cast<MVSelectionTableViewController>(weakSelf.lock())) {
                    self->done();
                }
            }));
    }
    // Overwrites a value set before loading. The flag picks one of two routes for the completion
    // handler, after a tap or on disappearing, so the same choice is not reported by both.
    shouldCallBackAfterSelection_ = modal && doneButtonHidden_;
    // A count of 0 means no fit was asked for, and the size from the constructor stays.
    if (numberOfCellsToFitInPopover_ > 0) {
        adjustContentSizeInPopover();
    }
}

void MVSelectionTableViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    // The first index is the lowest, so if it is past the end no selected row exists to scroll to.
    if (selectedIndexes_.empty() || *selectedIndexes_.begin() >= dataSource_.size()) {
        return;
    }
    auto table = tableView();
    const ui::IndexPath first = ui::IndexPath::forRow(*selectedIndexes_.begin(), 0);
    const ui::Rect row = table->rectForRowAtIndexPath(first);
    // Scrolls unless the whole row is visible. With bounds from 0 to 416 and rows of 44, row 8
    // (352 to 396) is left alone, while row 9 (396 to 440) is cut to 20 and moves to the middle.
    if (table->bounds().intersection(row) != row) {
        table->scrollToRowAtIndexPath(first, ui::TableViewScrollPosition::Middle, false);
    }
}

// Reports at every disappearance, also when nothing was changed or selected, so the handler must
// accept repeated calls with an empty choice.
void MVSelectionTableViewController::viewWillDisappear(bool animated) {
    ui::TableViewController::viewWillDisappear(animated);
    if (!shouldCallBackAfterSelection_) {
        callbackSelection();
    }
}

std::size_t MVSelectionTableViewController::numberOfSectionsInTableView(ui::TableView&) {
    return dataSource_.empty() ? 0 : 1;
}

std::size_t MVSelectionTableViewController::tableViewNumberOfRowsInSection(ui::TableView&, std::size_t) {
    return dataSource_.size();
}

ui::TableViewCellRef MVSelectionTableViewController::tableViewCellForRowAtIndexPath(ui::TableView& tableView,
                                                                                    const ui::IndexPath& indexPath) {
    auto cell = tableView.dequeueReusableCellWithIdentifier(kSelectionCellIdentifier);
    if (!cell) {
        cell = ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Default, kSelectionCellIdentifier);
    }
    const fnd::Value& object = dataSource_.at(indexPath.row);
    if (!titleKey_) {
        cell->textLabel()->setText(textOf(object));
    } else if (const fnd::Value& title = valueForKey(object, *titleKey_); !title.isNull()) {
        cell->textLabel()->setText(textOf(title));
    }
    if (accessibilityLabelKey_) {
        if (const fnd::Value& label = valueForKey(object, *accessibilityLabelKey_); !label.isNull()) {
            cell->setAccessibilityLabel(textOf(label));
        }
    }
    // Set either way, because a reused cell can still carry the checkmark of another row.
    cell->setAccessoryType(selectedIndexes_.count(indexPath.row) ? ui::TableViewCellAccessoryType::Checkmark
                                                                 : ui::TableViewCellAccessoryType::None);
    return cell;
}

void MVSelectionTableViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& tableView,
                                                                      const ui::IndexPath& indexPath) {
    // Can be null when the row has no cell at the moment; the index set is updated regardless, and
    // the checkmark is drawn from it when the cell is next built.
    auto tapped = tableView.cellForRowAtIndexPath(indexPath);
    if (allowsMultipleSelection_) {
        ui::IndexSet indexes = selectedIndexes_;
        // Erasing nothing means the row was unchecked, so it is now added. From {2, 5}, tapping 5
        // leaves {2} and tapping 3 gives {2, 3, 5}.
        const bool checked = indexes.erase(indexPath.row) == 0;
        if (checked) {
            indexes.insert(indexPath.row);
        }
        selectedIndexes_ = std::move(indexes);
        if (tapped) {
            tapped->setAccessoryType(checked ? ui::TableViewCellAccessoryType::Checkmark
                                             : ui::TableViewCellAccessoryType::None);
        }
    } else {
        // The old mark is removed before the new one is set, so tapping the checked row again
        // leaves it checked. In this mode a tap cannot empty the selection.
        if (!selectedIndexes_.empty()) {
            if (auto previous = tableView.cellForRowAtIndexPath(ui::IndexPath::forRow(*selectedIndexes_.begin(), 0))) {
                previous->setAccessoryType(ui::TableViewCellAccessoryType::None);
            }
        }
        selectedIndexes_ = {indexPath.row};
        if (tapped) {
            tapped->setAccessoryType(ui::TableViewCellAccessoryType::Checkmark);
        }
    }
    tableView.deselectRowAtIndexPath(indexPath, true);

    if (shouldCallBackAfterSelection_) {
        std::weak_ptr<ui::ViewController> weakSelf = sharedController();
        // The selection is read when the delay ends, not at the tap: after taps on row 1 and, 0.1
        // s later, on row 3, both calls report row 3. If the list is gone by then, the call is
        // dropped.
        fnd::DispatchQueue::main()->after(kCallbackDelay, [weakSelf] {
            if (auto self = std::static_pointer_cast<MVSelectionTableViewController>(weakSelf.lock())) {
                self->callbackSelection();
            }
        });
    } else if (selectionChangedHandler_) {
        // Called at once, with the new selection already stored. A list that reports after each
        // tap does not get here, so this handler stays silent there.
        selectionChangedHandler_(selectedIndexes_, selectedObjects());
    }
}
