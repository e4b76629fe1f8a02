#include "VDTagPickerViewController.h"

#include <set>

#include "UI/BarButtonItem.h"
#include "UI/Font.h"
#include "UI/NavigationBar.h"
#include "VDBrowserTexts.h"
#include "VDTagImages.h"

namespace {

constexpr const char* kCellIdentifier = "Cell";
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
    auto table = tableView();
    table->setEstimatedRowHeight(44);
    table->setSeparatorInset({0, 0, 0, 0});
    table->registerClassForCellReuseIdentifier(
        [](const std::string& identifier) {
            auto cell = ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Default, identifier);
            cell->setSeparatorInset({0, 0, 0, 0});
            cell->setAccessoryView(ui::View::make<ui::ImageView>(ui::Rect(0, 0, 14, 14)));
            cell->accessoryView()->setContentMode(ui::ContentMode::Center);
            return cell;
        },
        kCellIdentifier);
    searchBar_ = ui::View::make<ui::SearchBar>(ui::Rect(0, 0, table->bounds().width(), ui::SearchBar::kHeight));
    searchBar_->setAccessibilityIdentifier("axTagPickerSearchBar");
    searchBar_->setPlaceholder(vd_browserText("tagpicker_entry_placeholder"));
    searchBar_->setAutocapitalizationType(ui::TextAutocapitalizationType::None);
    searchBar_->setDelegate(std::dynamic_pointer_cast<ui::SearchBarDelegate>(shared_from_this()));
    table->setTableHeaderView(searchBar_);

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

void VDTagPickerViewController::updateDataSource() {
    newTagRow_ = vd_tagPickerNewTagRow(!searchText_.empty(), searchText_);
    const std::optional<std::string> search =
        searchText_.empty() ? std::nullopt : std::optional(vd_cleanedTagName(searchText_).name);
    filteredTags_ = vd_tagPickerListedTags(tags_, search);
    if (isViewLoaded()) {
        tableView()->reloadData();
    }
}

void VDTagPickerViewController::setSearchText(const std::string& text) {
    searchText_ = text;
    if (searchBar_ && searchBar_->text() != text) {
        searchBar_->setText(text);
    }
    updateDataSource();
}

void VDTagPickerViewController::searchBarTextDidChange(ui::SearchBar&, const std::string& text) {
    setSearchText(text);
}

void VDTagPickerViewController::searchBarSearchButtonClicked(ui::SearchBar& bar) {
    bar.resignFirstResponder();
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
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier, path);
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
        if (searchBar_) {
            searchBar_->resignFirstResponder();
        }
        setSearchText("");
        return;
    }
    const auto tag = tagAtRow(row);
    if (!tag) {
        return;
    }
    auto& attributes = tags_.at(*tag);
    attributes.state = vd_tagPickerStateAfterTap(attributes.state);
    if (isViewLoaded()) {
        tableView()->reloadRowsAtIndexPaths({ui::IndexPath::forRow(row, 0)}, ui::TableViewRowAnimation::None);
    }
}

void VDTagPickerViewController::doneAction() {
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
    dismissViewControllerAnimated(true, nullptr);
}

void VDTagPickerViewController::viewWillDisappear(bool animated) {
    ui::TableViewController::viewWillDisappear(animated);
    if (!completed_ && completion_) {
        completed_ = true;
        completion_(done_);
    }
}
