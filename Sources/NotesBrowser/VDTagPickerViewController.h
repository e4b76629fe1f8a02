// VDTagPickerViewController: the sheet in which tags are given to one note or to several at once. It lists every
// tag with its colour and a check state (on: every note has it; off: none; mixed: some, each keeping what it has);
// a search field above the list filters the tags as plain text and offers to add the typed name, cleaned, as a new
// tag (or says why the name is refused); Return in the field adds it as a tap on that offer does. The field belongs to
// a search controller: while it is active the matching tags show in its results table, which the picker also feeds, and
// adding a tag ends the search. Nothing is written before Done: then every note gets its new tag set through its store
// and the colours of new tags are saved; failures are collected and named in one alert after the sheet has closed.
// Cancel writes nothing. The completion runs once, when the sheet goes away: true after Done.
//
// Presented inside a navigation container. Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/SearchController.h"
#include "UI/TableViewController.h"
#include "VDNoteEdits.h"
#include "VDNotesController.h"
#include "VDTagNames.h"

class VDTagPickerViewController : public ui::TableViewController,
                                  public ui::SearchResultsUpdating,
                                  public ui::SearchBarDelegate {
public:
    explicit VDTagPickerViewController(std::vector<VDNotePtr> notes,
                                       std::shared_ptr<VDNotesController> notesController = nullptr);

    const std::vector<VDNotePtr>& notes() const { return notes_; }
    void setCompletionBlock(std::function<void(bool)> completion) { completion_ = std::move(completion); }
    // The store call of Done (the stores' own unless replaced in tests), and where failures are reported.
    void setSetTagsFunction(VDSetTagsFunction setTags) { setTags_ = std::move(setTags); }
    void setFailureReporter(std::function<void(const std::vector<VDNoteEditFailure>&)> reporter) {
        failureReporter_ = std::move(reporter);
    }

    const std::shared_ptr<ui::SearchController>& searchController() const { return searchController_; }
    // The results table, shown by the search controller while it is active and has text.
    std::shared_ptr<ui::TableView> resultsTableView() const;
    const std::shared_ptr<ui::SearchBar>& searchBar() const;
    const VDTagPickerTags& tagsDataSource() const { return tags_; }
    const std::vector<std::string>& filteredTags() const { return filteredTags_; }
    const VDTagPickerNewTagRow& newTagRow() const { return newTagRow_; }
    bool showsNewTagCell() const { return newTagRow_.kind != VDTagPickerNewTagRow::None; }

    // Types into the search field: text starts the search (when the picker is on screen), no text leaves the
    // search as it is with an empty field.
    void setSearchText(const std::string& text);
    // A tap on a row (row 0 is the new-tag row while it shows).
    void selectRow(std::size_t row);
    void doneAction();
    void cancelAction();

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t) override;
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    void updateSearchResultsForSearchController(ui::SearchController& searchController) override;
    void searchBarSearchButtonClicked(ui::SearchBar& searchBar) override;

private:
    void updateDataSource();
    // The table that shows the rows now: the results table while searching, else the picker's own.
    std::shared_ptr<ui::TableView> shownTableView() const;
    std::optional<std::string> tagAtRow(std::size_t row) const;

    std::vector<VDNotePtr> notes_;
    std::shared_ptr<VDNotesController> notesController_;
    std::shared_ptr<ui::SearchController> searchController_;
    std::shared_ptr<ui::TableViewController> resultsController_;
    VDTagPickerTags tags_;
    std::vector<std::string> filteredTags_;
    std::string searchText_;
    VDTagPickerNewTagRow newTagRow_;
    std::function<void(bool)> completion_;
    VDSetTagsFunction setTags_;
    std::function<void(const std::vector<VDNoteEditFailure>&)> failureReporter_;
    bool done_ = false, completed_ = false;
};
