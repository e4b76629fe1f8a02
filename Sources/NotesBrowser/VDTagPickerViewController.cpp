#include "VDTagPickerViewController.h"

#include <set>

#include "UI/BarButtonItem.h"
#include "UI/Font.h"
#include "UI/NavigationBar.h"
#include "VDBrowserTexts.h"
#include "VDTagImages.h"

namespace {

constexpr const char* kTagPickerCellIdentifier = "Cell";
const gfx::Color kSelectedColor = gfx::Color::colorWithRed(0.914, 0.941, 0.98, 1);
const gfx::Color kRefusedColor = gfx::Color::colorWithRed(0.8, 0.2, 0.15, 1);

} // namespace

VDTagPickerViewController::VDTagPickerViewController(std::vector<VDNotePtr> notes,
                                                     std::shared_ptr<VDNotesController> notesController)
    : ui::TableViewController(ui::TableViewStyle::Plain), notes_(std::move(notes)),
      notesController_(notesController ? std::move(notesController) : VDNotesController::sharedController()),
      setTags_(vd_storeSetTags()) {
    setTitle(vd_browserText("tagpicker_title"));
}

void VDTagPickerViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    setDefinesPresentationContext(true);
    auto table = tableView();
    auto registerCells = [](ui::TableView& t) {
        t.setEstimatedRowHeight(44);
        t.setSeparatorInset({0, 0, 0, 0});
        t.registerClassForCellReuseIdentifier(
            [](const std::string& identifier) {
                auto cell = ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Default, identifier);
                cell->setSeparatorInset({0, 0, 0, 0});
                cell->setAccessoryView(ui::View::make<ui::ImageView>(ui::Rect(0, 0, 14, 14)));
                cell->accessoryView()->setContentMode(ui::ContentMode::Center);
                return cell;
            },
            kTagPickerCellIdentifier);
    };
    registerCells(*table);

    // The results table shows the same rows, from the picker, while a search is on.
    resultsController_ = std::make_shared<ui::TableViewController>(ui::TableViewStyle::Plain);
    auto results = resultsController_->tableView();
    registerCells(*results);
    results->setRowHeight(table->rowHeight());
    results->setAccessibilityIdentifier("axTagPickerResults");
    results->setDataSource(std::dynamic_pointer_cast<ui::TableViewDataSource>(shared_from_this()));
    results->setDelegate(std::dynamic_pointer_cast<ui::TableViewDelegate>(shared_from_this()));
    searchController_ = std::make_shared<ui::SearchController>(resultsController_);
    searchController_->setSearchResultsUpdater(
        std::dynamic_pointer_cast<ui::SearchResultsUpdating>(shared_from_this()));
    const auto& bar = searchController_->searchBar();
    bar->setAccessibilityIdentifier("axTagPickerSearchBar");
    bar->setDelegate(std::dynamic_pointer_cast<ui::SearchBarDelegate>(shared_from_this()));
    bar->setPlaceholder(vd_browserText("tagpicker_entry_placeholder"));
    bar->setAutocapitalizationType(ui::TextAutocapitalizationType::None);
    bar->setFrame(ui::Rect(0, 0, table->bounds().width(), bar->sizeThatFits({table->bounds().width(), 0}).height));
    table->setTableHeaderView(bar);

    std::weak_ptr<ui::ViewController> weak = std::static_pointer_cast<ui::ViewController>(shared_from_this());
    navigationItem().setLeftBarButtonItem(
        ui::BarButtonItem::make(ui::BarButtonSystemItem::Cancel, [weak](ui::BarButtonItem&) {
            if (auto picker = std::static_pointer_cast<VDTagPickerViewController>(weak.lock())) {
                picker->cancelAction();
            }
        }));
    navigationItem().setRightBarButtonItem(
        ui::BarButtonItem::make(ui::BarButtonSystemItem::Done, [weak](ui::BarButtonItem&) {
            if (auto picker = std::static_pointer_cast<VDTagPickerViewController>(weak.lock())) {
                picker->doneAction();
            }
        }));

    // The tags and colours as the picker opens; later changes of the stores are not shown while it is open.
    std::vector<VDTagSet> notesTags;
    for (const auto& note : notes_) {
        notesTags.push_back(note->tags().value_or(VDTagSet()));
    }
    auto controller = notesController_;
    tags_ = vd_tagPickerInitialTags(controller->tags().get(), notesTags,
                                    [controller](const std::string& tag) { return controller->colorIndexForTag(tag); });
    updateDataSource();
}

std::shared_ptr<ui::TableView> VDTagPickerViewController::resultsTableView() const {
    return resultsController_ ? resultsController_->tableView() : nullptr;
}

const std::shared_ptr<ui::SearchBar>& VDTagPickerViewController::searchBar() const {
    static const std::shared_ptr<ui::SearchBar> none;
    return searchController_ ? searchController_->searchBar() : none;
}

std::shared_ptr<ui::TableView> VDTagPickerViewController::shownTableView() const {
    if (searchController_ && searchController_->isActive()) {
        return resultsTableView();
    }
    return isViewLoaded() ? const_cast<VDTagPickerViewController*>(this)->tableView() : nullptr;
}

void VDTagPickerViewController::updateDataSource() {
    newTagRow_ = vd_tagPickerNewTagRow(!searchText_.empty(), searchText_);
    const std::optional<std::string> search =
        searchText_.empty() ? std::nullopt : std::optional(vd_cleanedTagName(searchText_).name);
    filteredTags_ = vd_tagPickerListedTags(tags_, search);
    if (auto table = shownTableView()) {
        table->reloadData();
    }
}

void VDTagPickerViewController::setSearchText(const std::string& text) {
    const auto& bar = searchBar();
    if (!bar) {
        searchText_ = text;
        updateDataSource();
        return;
    }
    if (!text.empty() && !searchController_->isActive()) {
        searchController_->setActive(true);
    }
    if (bar->text() != text) {
        bar->setText(text); // the search controller tells the picker
    }
}

void VDTagPickerViewController::updateSearchResultsForSearchController(ui::SearchController& searchController) {
    // The text as typed: the listing and the new-tag row clean it themselves.
    searchText_ = searchController.isActive() ? searchController.searchBar()->text() : std::string();
    updateDataSource();
}

std::optional<std::string> VDTagPickerViewController::tagAtRow(std::size_t row) const {
    const std::size_t offset = showsNewTagCell() ? 1 : 0;
    if (row < offset || row - offset >= filteredTags_.size()) {
        return std::nullopt;
    }
    return filteredTags_[row - offset];
}

std::size_t VDTagPickerViewController::tableViewNumberOfRowsInSection(ui::TableView&, std::size_t) {
    return filteredTags_.size() + (showsNewTagCell() ? 1 : 0);
}

ui::TableViewCellRef VDTagPickerViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                               const ui::IndexPath& path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kTagPickerCellIdentifier, path);
    auto* accessory = dynamic_cast<ui::ImageView*>(cell->accessoryView().get());
    auto showState = [&](std::int64_t state) {
        cell->setBackgroundColor(state == VDTagPickerTagStateOff ? gfx::Color::colorWithWhite(1, 1) : kSelectedColor);
        ui::ImagePtr image;
        if (state != VDTagPickerTagStateOff) {
            image = ui::Image::imageNamed(state == VDTagPickerTagStateOn ? "cellCheckmarkStateOn"
                                                                         : "cellCheckmarkStateMixed");
        }
        if (accessory) {
            accessory->setImage(image ? image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate)
                                      : nullptr);
        }
    };
    if (showsNewTagCell() && path.row == 0) {
        cell->setSelectionStyle(newTagRow_.kind == VDTagPickerNewTagRow::Offer
                                    ? ui::TableViewCellSelectionStyle::Default
                                    : ui::TableViewCellSelectionStyle::None);
        cell->imageView()->setImage(vd_emptyTagImage());
        if (newTagRow_.kind == VDTagPickerNewTagRow::Offer) {
            cell->textLabel()->setText(vd_browserFormat("tagpicker_addentry_button", {newTagRow_.name.name}));
            cell->textLabel()->setTextColor(table.tintColor());
        } else {
            cell->textLabel()->setText(
                vd_browserFormat("tagpicker_invalidtag_msg", {vd_tagNameProblemText(newTagRow_.name.problem)}));
            cell->textLabel()->setTextColor(kRefusedColor);
        }
        showState(VDTagPickerTagStateOff);
        return cell;
    }
    const auto tag = tagAtRow(path.row);
    if (!tag) {
        return cell;
    }
    const auto& attributes = tags_.at(*tag);
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    cell->textLabel()->setText(*tag);
    cell->textLabel()->setTextColor(gfx::Color::colorWithWhite(0, 1));
    cell->imageView()->setImage(vd_tagTemplateImage());
    cell->imageView()->setTintColor(VDNotesController::colorForColorIndex(attributes.colorIndex));
    showState(attributes.state);
    return cell;
}

void VDTagPickerViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) {
    table.deselectRowAtIndexPath(path, true);
    selectRow(path.row);
}

void VDTagPickerViewController::searchBarSearchButtonClicked(ui::SearchBar&) {
    if (newTagRow_.kind == VDTagPickerNewTagRow::Offer) {
        selectRow(0);
    }
}

void VDTagPickerViewController::selectRow(std::size_t row) {
    if (showsNewTagCell() && row == 0) {
        if (newTagRow_.kind != VDTagPickerNewTagRow::Offer) {
            return; // a refused name adds nothing
        }
        auto controller = notesController_;
        vd_tagPickerAddTag(tags_, newTagRow_.name.name, controller->colorIndexForTag(newTagRow_.name.name),
                           [controller](const std::vector<std::int64_t>& used) {
                               return controller->suggestedTagColorIndexWithReferencedColorIndexes(
                                   std::multiset<std::int64_t>(used.begin(), used.end()));
                           });
        // The search ends: the list shows every tag again, the new one on.
        if (searchController_ && searchController_->isActive()) {
            searchController_->setActive(false);
            searchController_->searchBar()->setText("");
        } else {
            searchText_.clear();
            updateDataSource();
        }
        return;
    }
    const auto tag = tagAtRow(row);
    if (!tag) {
        return;
    }
    auto& attributes = tags_.at(*tag);
    attributes.state = vd_tagPickerStateAfterTap(attributes.state);
    if (auto table = shownTableView()) {
        table->reloadRowsAtIndexPaths({ui::IndexPath::forRow(row, 0)}, ui::TableViewRowAnimation::None);
    }
}

void VDTagPickerViewController::doneAction() {
    if (searchController_ && searchController_->isActive()) {
        searchController_->setActive(false);
    }
    const auto failures = vd_setTagsOfNotes(
        notes_,
        [this](const VDNotePtr& note) {
            return std::optional(vd_tagPickerTagsForNote(tags_, note->tags().value_or(VDTagSet())));
        },
        setTags_);
    for (const auto& [tag, attributes] : tags_) {
        if (attributes.unsavedTag) {
            notesController_->setColorIndex(attributes.colorIndex, tag);
        }
    }
    done_ = true;
    if (!failures.empty() && failureReporter_) {
        failureReporter_(failures);
    }
    dismissViewControllerAnimated(true, nullptr);
}

void VDTagPickerViewController::cancelAction() {
    if (searchController_ && searchController_->isActive()) {
        searchController_->setActive(false);
    }
    dismissViewControllerAnimated(true, nullptr);
}

void VDTagPickerViewController::viewWillDisappear(bool animated) {
    ui::TableViewController::viewWillDisappear(animated);
    if (!completed_ && completion_) {
        completed_ = true;
        completion_(done_);
    }
}
