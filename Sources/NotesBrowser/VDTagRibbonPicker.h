// VDTagRibbonPicker: a one-row, horizontally scrolling strip of tag capsules (VDCapsuleCollectionCell) that the note
// screen shows under a note: one capsule per tag, in the delegate's order and the tag's colour, or, when there are
// no tags, one grey capsule with the placeholder text in italics. A tap on any capsule goes to the delegate (which
// opens the tag picker). When the tags change, reloadAnimated(true) animates the difference in one batch: capsules
// of removed tags go, new ones come, kept ones move, and the visible ones are then reloaded for their colours.
//
// The picker is the collection view and its own data source and delegate, so it is made with tagRibbonPicker().
// Ownership: std::shared_ptr; the delegate is held weakly. Main queue only.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Graphics/Color.h"
#include "UI/CollectionView.h"
#include "VDCapsuleCollectionCell.h"

class VDTagRibbonPicker;

// Indexes are positions in the picker's tags; the placeholder capsule has VDTagRibbonPicker::kPlaceholderIndex.
class VDTagRibbonPickerDelegate {
public:
    virtual ~VDTagRibbonPickerDelegate() = default;
    // The tags to show, in display order.
    virtual std::vector<std::string> tagsForTagRibbonPicker(VDTagRibbonPicker&) = 0;
    // Whether a tap on the capsule is taken.
    virtual bool tagRibbonPickerShouldSelectTagAtIndex(VDTagRibbonPicker&, std::size_t /*index*/) { return true; }
    virtual void tagRibbonPickerDidSelectTagAtIndex(VDTagRibbonPicker&, std::size_t /*index*/) {}
    // The capsule's colour; empty for the default light grey.
    virtual std::optional<gfx::Color> tagRibbonPickerBackgroundColorForTagAtIndex(VDTagRibbonPicker&,
                                                                                  std::size_t /*index*/) {
        return std::nullopt;
    }
};

class VDTagRibbonPicker : public ui::CollectionView,
                          public ui::CollectionViewDataSource,
                          public ui::CollectionViewDelegateFlowLayout {
    struct PrivateKey {};

public:
    // The index reported for the placeholder capsule: the largest signed integer, never a tag's position.
    static constexpr std::size_t kPlaceholderIndex = std::numeric_limits<std::ptrdiff_t>::max();
    static constexpr const char* kTagCellIdentifier = "tagCell";
    // The note screen's height for the strip.
    static constexpr double kHeight = 44.0;

    static std::shared_ptr<VDTagRibbonPicker> tagRibbonPicker(const ui::Rect& frame = ui::Rect());
    VDTagRibbonPicker(PrivateKey, const ui::Rect& frame);

    std::shared_ptr<VDTagRibbonPickerDelegate> tagRibbonPickerDelegate() const { return delegate_.lock(); }
    void setTagRibbonPickerDelegate(std::weak_ptr<VDTagRibbonPickerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    // The placeholder capsule's text; empty shows an empty capsule.
    const std::optional<std::string>& placeholder() const { return placeholder_; }
    void setPlaceholder(std::optional<std::string> placeholder);
    // Insets of the row of capsules in the strip.
    const ui::EdgeInsets& ribbonContentInsets() const { return ribbonContentInsets_; }
    void setRibbonContentInsets(const ui::EdgeInsets& insets);

    // The tags shown: the delegate's, as copied at the last reload.
    const std::vector<std::string>& tags() const { return tags_; }
    // True while there are no tags, so that the only capsule is the placeholder.
    bool showsEmptyTagsPlaceholderCell() const { return showsEmptyTagsPlaceholderCell_; }
    const VDCapsuleCollectionCellLayoutRef& tagCellLayout() const { return tagCellLayout_; }
    const VDCapsuleCollectionCellLayoutRef& tagPlaceholderCellLayout() const { return tagPlaceholderCellLayout_; }

    // Copies the delegate's tags (nothing without a delegate).
    void updateTagsDataSource();
    // Takes the delegate's tags again and shows them; animated, as one batch that removes, inserts and moves
    // capsules, after which the visible ones are reloaded.
    void reloadAnimated(bool animated);
    // Reloads the visible capsules, so that their texts and colours are asked for again.
    void reloadVisibleTags();
    // The placeholder at row 0 while it is shown, else the tag at the row.
    std::string textForTagCellAtRow(std::size_t row) const;
    // The tag at the row; empty for the placeholder capsule.
    std::optional<std::string> tagForCellAtRow(std::size_t row) const;

    // Data source and delegate of the collection view (itself).
    std::size_t collectionViewNumberOfItemsInSection(ui::CollectionView&, std::size_t section) override;
    ui::CollectionViewCellRef collectionViewCellForItemAtIndexPath(ui::CollectionView&,
                                                                   const ui::IndexPath& p) override;
    std::optional<ui::Size> collectionViewLayoutSizeForItemAtIndexPath(ui::CollectionView&, ui::CollectionViewLayout&,
                                                                       const ui::IndexPath& p) override;
    std::optional<ui::EdgeInsets>
    collectionViewLayoutInsetForSectionAtIndex(ui::CollectionView&, ui::CollectionViewLayout&, std::size_t) override;
    bool collectionViewShouldSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath& p) override;
    void collectionViewDidSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath& p) override;

private:
    // The delegate's index for a row: kPlaceholderIndex while the placeholder is shown.
    std::size_t indexForRow(std::size_t row) const;
    // The rows as items to compare: the tags, with an empty marker first while the placeholder is shown.
    std::vector<std::optional<std::string>> rowItems() const;

    std::weak_ptr<VDTagRibbonPickerDelegate> delegate_;
    std::optional<std::string> placeholder_;
    ui::EdgeInsets ribbonContentInsets_;
    std::vector<std::string> tags_;
    bool showsEmptyTagsPlaceholderCell_ = true;
    VDCapsuleCollectionCellLayoutRef tagCellLayout_, tagPlaceholderCellLayout_;
};
