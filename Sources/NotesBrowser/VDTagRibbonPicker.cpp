#include "VDTagRibbonPicker.h"

#include <algorithm>

#include "MorvUI/MVDifferences.h"
#include "UI/Font.h"

namespace {

constexpr double kCapsuleSpacing = 10;
constexpr double kFontSize = 13;
const ui::EdgeInsets kCapsuleInsets{10, 0, 10, 0};
constexpr double kImageTitleOffset = 4;

gfx::Color placeholderCapsuleColor() {
    return gfx::Color::colorWithWhite(0.6, 1);
}
// The capsule of a tag whose colour the delegate does not give.
gfx::Color defaultTagCapsuleColor() {
    return gfx::Color::colorWithWhite(2.0 / 3.0, 1);
}
gfx::Color selectedCapsuleColor() {
    return gfx::Color::colorWithWhite(0, 0.2);
}

std::shared_ptr<ui::CollectionViewFlowLayout> ribbonLayout() {
    auto layout = std::make_shared<ui::CollectionViewFlowLayout>();
    layout->setScrollDirection(ui::CollectionViewScrollDirection::Horizontal);
    layout->setMinimumInteritemSpacing(kCapsuleSpacing);
    layout->setMinimumLineSpacing(kCapsuleSpacing);
    layout->setSectionInset(ui::EdgeInsets{});
    return layout;
}

VDCapsuleCollectionCellLayoutRef capsuleLayout(ui::FontRef font) {
    auto layout = std::make_shared<VDCapsuleCollectionCellLayout>();
    layout->setTextFont(std::move(font));
    layout->setCapsuleInsets(kCapsuleInsets);
    layout->setImageTitleOffset(kImageTitleOffset);
    return layout;
}

} // namespace

std::shared_ptr<VDTagRibbonPicker> VDTagRibbonPicker::tagRibbonPicker(const ui::Rect& frame) {
    auto picker = std::make_shared<VDTagRibbonPicker>(PrivateKey{}, frame);
    picker->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(picker));
    picker->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(picker));
    return picker;
}

VDTagRibbonPicker::VDTagRibbonPicker(PrivateKey, const ui::Rect& frame) : ui::CollectionView(frame, ribbonLayout()) {
    setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    setShowsHorizontalScrollIndicator(false);
    setAlwaysBounceHorizontal(true);
    registerClassForCellWithReuseIdentifier<VDCapsuleCollectionCell>(kTagCellIdentifier);
    tagCellLayout_ = capsuleLayout(ui::Font::systemFontOfSize(kFontSize));
    tagPlaceholderCellLayout_ = capsuleLayout(ui::Font::italicSystemFontOfSize(kFontSize));
}

void VDTagRibbonPicker::setPlaceholder(std::optional<std::string> placeholder) {
    if (placeholder == placeholder_) {
        return;
    }
    placeholder_ = std::move(placeholder);
    if (showsEmptyTagsPlaceholderCell_) {
        // The capsule's width follows its text.
        collectionViewLayout()->invalidateLayout();
        reloadVisibleTags();
    }
}

void VDTagRibbonPicker::setRibbonContentInsets(const ui::EdgeInsets& insets) {
    ribbonContentInsets_ = insets;
    collectionViewLayout()->invalidateLayout();
}

void VDTagRibbonPicker::updateTagsDataSource() {
    auto delegate = delegate_.lock();
    tags_ = delegate ? delegate->tagsForTagRibbonPicker(*this) : std::vector<std::string>{};
    showsEmptyTagsPlaceholderCell_ = tags_.empty();
}

std::vector<std::optional<std::string>> VDTagRibbonPicker::rowItems() const {
    std::vector<std::optional<std::string>> items;
    if (showsEmptyTagsPlaceholderCell_) {
        items.emplace_back(std::nullopt);
    }
    items.insert(items.end(), tags_.begin(), tags_.end());
    return items;
}

void VDTagRibbonPicker::reloadAnimated(bool animated) {
    if (!animated) {
        updateTagsDataSource();
        reloadData();
        return;
    }
    std::weak_ptr<VDTagRibbonPicker> weak = std::static_pointer_cast<VDTagRibbonPicker>(shared_from_this());
    performBatchUpdates(
        [this] {
            const auto before = rowItems();
            updateTagsDataSource();
            const auto after = rowItems();
            const auto difference = mv_differencesWithPreviousArray(after, before);
            std::vector<ui::IndexPath> inserted, deleted;
            for (std::size_t i : difference.addedItemsIndexes) {
                inserted.push_back(ui::IndexPath{0, i});
            }
            for (std::size_t i : difference.removedItemsIndexes) {
                deleted.push_back(ui::IndexPath{0, i});
            }
            insertItemsAtIndexPaths(inserted);
            deleteItemsAtIndexPaths(deleted);
            for (const auto& move : difference.movedItemsMapping) {
                moveItemAtIndexPath(ui::IndexPath{0, move.from}, ui::IndexPath{0, move.to});
            }
        },
        [weak](bool) {
            if (auto picker = weak.lock()) {
                picker->reloadVisibleTags();
            }
        });
}

void VDTagRibbonPicker::reloadVisibleTags() {
    const auto visible = indexPathsForVisibleItems();
    if (!visible.empty()) {
        reloadItemsAtIndexPaths(visible);
    }
}

std::string VDTagRibbonPicker::textForTagCellAtRow(std::size_t row) const {
    if (showsEmptyTagsPlaceholderCell_) {
        return row == 0 ? placeholder_.value_or("") : std::string();
    }
    return row < tags_.size() ? tags_[row] : std::string();
}

std::optional<std::string> VDTagRibbonPicker::tagForCellAtRow(std::size_t row) const {
    if (showsEmptyTagsPlaceholderCell_ || row >= tags_.size()) {
        return std::nullopt;
    }
    return tags_[row];
}

std::size_t VDTagRibbonPicker::indexForRow(std::size_t row) const {
    return showsEmptyTagsPlaceholderCell_ ? kPlaceholderIndex : row;
}

// ---- Data source and layout ------------------------------------------------------------------------------------

std::size_t VDTagRibbonPicker::collectionViewNumberOfItemsInSection(ui::CollectionView&, std::size_t) {
    return tags_.empty() ? 1 : tags_.size();
}

std::optional<ui::EdgeInsets> VDTagRibbonPicker::collectionViewLayoutInsetForSectionAtIndex(ui::CollectionView&,
                                                                                            ui::CollectionViewLayout&,
                                                                                            std::size_t) {
    return ribbonContentInsets_;
}

std::optional<ui::Size> VDTagRibbonPicker::collectionViewLayoutSizeForItemAtIndexPath(ui::CollectionView&,
                                                                                      ui::CollectionViewLayout&,
                                                                                      const ui::IndexPath& p) {
    const double height = bounds().height();
    const auto& layout = showsEmptyTagsPlaceholderCell_ ? *tagPlaceholderCellLayout_ : *tagCellLayout_;
    // Before the strip has a height the capsule has none either (no negative widths from the insets).
    const double width =
        height > 0 ? VDCapsuleCollectionCell::cellWidthToFitText(textForTagCellAtRow(p.item()), nullptr, layout, height)
                   : 0;
    return ui::Size(std::max(0.0, width), height);
}

ui::CollectionViewCellRef VDTagRibbonPicker::collectionViewCellForItemAtIndexPath(ui::CollectionView&,
                                                                                  const ui::IndexPath& p) {
    auto cell = std::static_pointer_cast<VDCapsuleCollectionCell>(
        dequeueReusableCellWithReuseIdentifier(kTagCellIdentifier, p));
    cell->setLayout(showsEmptyTagsPlaceholderCell_ ? tagPlaceholderCellLayout_ : tagCellLayout_);
    std::optional<gfx::Color> colour;
    if (showsEmptyTagsPlaceholderCell_) {
        colour = placeholderCapsuleColor();
    } else if (auto delegate = delegate_.lock()) {
        colour = delegate->tagRibbonPickerBackgroundColorForTagAtIndex(*this, p.item());
    }
    cell->backgroundView()->setBackgroundColor(colour.value_or(defaultTagCapsuleColor()));
    cell->selectedBackgroundView()->setBackgroundColor(selectedCapsuleColor());
    // The capsule's colours never change with its state, so the label takes the text colour at once.
    cell->setTextColor(gfx::Color::colorWithWhite(1, 1));
    cell->textLabel()->setTextColor(cell->textColor());
    cell->textLabel()->setText(textForTagCellAtRow(p.item()));
    cell->setImage(nullptr);
    return cell;
}

// ---- Taps ------------------------------------------------------------------------------------------------------

bool VDTagRibbonPicker::collectionViewShouldSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath& p) {
    auto delegate = delegate_.lock();
    return !delegate || delegate->tagRibbonPickerShouldSelectTagAtIndex(*this, indexForRow(p.item()));
}

void VDTagRibbonPicker::collectionViewDidSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath& p) {
    deselectItemAtIndexPath(p, true);
    if (auto delegate = delegate_.lock()) {
        delegate->tagRibbonPickerDidSelectTagAtIndex(*this, indexForRow(p.item()));
    }
}
