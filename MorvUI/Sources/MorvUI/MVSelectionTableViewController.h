// MVSelectionTableViewController: a list of objects in one section from which the user checks one, or several,
// with a checkmark. The choice is reported through blocks: the completion handler when the choice is final, and
// optionally a selection-changed handler on each change. How the choice becomes final follows from how the list is
// shown: pushed on a navigation stack it reports when it disappears; as the only controller of its own navigation
// controller it shows a Done button that dismisses it and reports when it disappears, or, with the Done button
// hidden, it reports 0.2 s after every tap and stays on screen until its presenter dismisses it.
//
// Objects are values: a row's title is the object's value for `titleKey` (a dictionary entry), or the object
// itself when there is no key. Main queue only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Foundation/Value.h"
#include "UI/NavigationController.h"
#include "UI/TableViewController.h"

class MVSelectionTableViewController : public ui::TableViewController {
public:
    // The selected indexes and the reported objects: none when nothing is selected; otherwise the objects at the
    // indexes in ascending order, each replaced by its value for `mapObjectKey` when that key is set.
    using Handler = std::function<void(const ui::IndexSet& selectedIndexes, const std::optional<fnd::Array>& objects)>;
    using TitleBlock = std::function<std::string(const fnd::Value& object, std::size_t index)>;
    using SelectionBlock = std::function<bool(const fnd::Value& object, std::size_t index)>;
    // The tint that a themed navigation container gives the lists it shows (its theme's tint for dark content),
    // or none to leave the tint alone. The application installs it for its own containers.
    using ContainerTint = std::function<std::optional<gfx::Color>(const ui::NavigationController&)>;

    explicit MVSelectionTableViewController(ui::TableViewStyle style = ui::TableViewStyle::Plain);

    const fnd::Array& dataSource() const { return dataSource_; }
    void setDataSource(fnd::Array objects) { dataSource_ = std::move(objects); }
    const std::optional<std::string>& titleKey() const { return titleKey_; }
    void setTitleKey(std::optional<std::string> key) { titleKey_ = std::move(key); }
    const std::optional<std::string>& accessibilityLabelKey() const { return accessibilityLabelKey_; }
    void setAccessibilityLabelKey(std::optional<std::string> key) { accessibilityLabelKey_ = std::move(key); }
    const ui::IndexSet& selectedIndexes() const { return selectedIndexes_; }
    void setSelectedIndexes(ui::IndexSet indexes) { selectedIndexes_ = std::move(indexes); }
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool a) { allowsMultipleSelection_ = a; }
    bool doneButtonHidden() const { return doneButtonHidden_; }
    void setDoneButtonHidden(bool h) { doneButtonHidden_ = h; }
    const Handler& completionHandler() const { return completionHandler_; }
    void setCompletionHandler(Handler h) { completionHandler_ = std::move(h); }
    const Handler& selectionChangedHandler() const { return selectionChangedHandler_; }
    void setSelectionChangedHandler(Handler h) { selectionChangedHandler_ = std::move(h); }
    std::size_t numberOfCellsToFitInPopover() const { return numberOfCellsToFitInPopover_; }
    void setNumberOfCellsToFitInPopover(std::size_t n) { numberOfCellsToFitInPopover_ = n; }
    // Set again when the view loads: true exactly when the list is modal with its Done button hidden.
    bool shouldCallBackAfterSelection() const { return shouldCallBackAfterSelection_; }
    void setShouldCallBackAfterSelection(bool s) { shouldCallBackAfterSelection_ = s; }
    const std::optional<std::string>& mapObjectKey() const { return mapObjectKey_; }
    void setMapObjectKey(std::optional<std::string> key) { mapObjectKey_ = std::move(key); }
    // Whether the list is the only controller of its navigation controller.
    bool isModal() const;

    // Lists entries {"title": title, "managedObject": object} for the objects and checks those the selection
    // block picks; the handlers then receive the caller's objects.
    void setDataSourceWithObjects(const fnd::Array& objects, const TitleBlock& titleBlock,
                                  const SelectionBlock& selectionBlock);
    // Dismisses the list, animated, from its presenter.
    void done();
    // Reports the final choice to the completion handler, when there is one.
    void callbackSelection();
    // Sizes the preferred height for `numberOfCellsToFitInPopover` rows, plus half a row when more objects follow.
    void adjustContentSizeInPopover();

    static void setContainerTint(ContainerTint tint);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    std::size_t numberOfSectionsInTableView(ui::TableView&) override;
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) override;
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView& tableView,
                                                        const ui::IndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

private:
    std::optional<fnd::Array> selectedObjects() const;

    fnd::Array dataSource_;
    std::optional<std::string> titleKey_, accessibilityLabelKey_, mapObjectKey_;
    ui::IndexSet selectedIndexes_;
    bool allowsMultipleSelection_ = false, doneButtonHidden_ = false, shouldCallBackAfterSelection_ = false;
    Handler completionHandler_, selectionChangedHandler_;
    std::size_t numberOfCellsToFitInPopover_ = 0;
};
