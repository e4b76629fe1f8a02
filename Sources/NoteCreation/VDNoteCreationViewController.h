// VDNoteCreationViewController: the small sheet in which the user picks where a new note's picture comes from and,
// when several stores are loaded, the store that receives it. It creates nothing: when it leaves the screen it
// reports the chosen source and store through its completion, once, whichever way it goes (a choice, Cancel, a tap
// outside its popover), and the caller runs the import helper or makes an empty note. A choice is remembered: the
// chosen store's filename goes to the user default "noteCreationLastSelectedStore", which selects it next time.
//
// Two strips make the sheet: the sources (VDActivityCollectionCell) and, below a hairline, the writable stores as
// capsules (VDCapsuleCollectionCell). The empty-note source opens a second panel with portrait and landscape. The
// store list follows the notes controller's permission changes while the sheet is shown.
//
// Presented inside a navigation container (a sheet from the bottom edge on a phone, a popover on a tablet). Main
// queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/ObservationToken.h"
#include "Foundation/Value.h"
#include "UI/CollectionView.h"
#include "UI/ViewController.h"
#include "VDCapsuleCollectionCell.h"
#include "VDNoteCreationModel.h"
#include "VDNoteSourceCollectionView.h"
#include "VDNotesController.h"

// Attribute keys given at creation, each a boolean (missing means false).
inline constexpr const char* kVDNoteCreationSelectionHiddenKey = "selectionHidden";
inline constexpr const char* kVDNoteCreationEmptyNoteSelectionHiddenKey = "emptyNoteSelectionHidden";

class VDNoteCreationViewController : public ui::ViewController,
                                     public ui::CollectionViewDataSource,
                                     public ui::CollectionViewDelegateFlowLayout {
public:
    // done: a source was chosen; then the source and the selected store (possibly none). Cancelled: (false, 0, none).
    using Completion = std::function<void(bool done, VDImageSourceType source, const VDNoteStorePtr& store)>;
    using SourceHandler = std::function<void(VDImageSourceType source)>;

    // The stores come from `notesController` (the shared one when none is given).
    explicit VDNoteCreationViewController(const fnd::Dictionary& attributes,
                                          std::shared_ptr<VDNotesController> notesController = nullptr);
    ~VDNoteCreationViewController() override;

    bool selectionHidden() const { return selectionHidden_; }
    bool emptyNoteSelectionHidden() const { return emptyNoteSelectionHidden_; }

    const VDNoteStorePtr& selectedStore() const { return selectedStore_; }
    // Presets the store; one that is read-only or not loaded is dropped when the lists are built. Without the
    // store strip the preset store is reported as it is.
    void setSelectedStore(VDNoteStorePtr store);
    // 0 while no source is chosen.
    std::int64_t selectedImageSourceType() const { return selectedImageSourceType_; }
    VDNoteCreationPanel selectedPanel() const { return selectedPanel_; }
    void setSelectedPanel(VDNoteCreationPanel panel, bool animated = false);
    const std::vector<VDImageSourceType>& sources() const { return sources_; }
    const std::vector<VDNoteStorePtr>& stores() const { return stores_; }
    const std::string& rootTitle() const { return rootTitle_; }

    void setCompletionBlock(Completion completion) { completion_ = std::move(completion); }
    // Told the source at the moment it is chosen, before the sheet goes.
    void setDidSelectSourceTypeBlock(SourceHandler handler) { didSelectSource_ = std::move(handler); }
    // The tint of the sheet's container (its bar items and the selected store's capsule).
    void setContainerTintColor(const gfx::Color& color) { containerTint_ = color; }

    const std::shared_ptr<VDNoteSourceCollectionView>& sourceCollectionView() const { return sourceStrip_; }
    const std::shared_ptr<VDNoteSourceCollectionView>& storeCollectionView() const { return storeStrip_; }
    const VDCapsuleCollectionCellLayoutRef& storeCellLayout() const { return storeCellLayout_; }

    void cancelAction();
    void backToRootPanelAction();

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    std::size_t collectionViewNumberOfItemsInSection(ui::CollectionView& view, std::size_t section) override;
    ui::CollectionViewCellRef collectionViewCellForItemAtIndexPath(ui::CollectionView& view,
                                                                   const ui::IndexPath& path) override;
    void collectionViewDidSelectItemAtIndexPath(ui::CollectionView& view, const ui::IndexPath& path) override;
    std::optional<ui::Size> collectionViewLayoutSizeForItemAtIndexPath(ui::CollectionView& view,
                                                                       ui::CollectionViewLayout& layout,
                                                                       const ui::IndexPath& path) override;
    std::optional<ui::EdgeInsets> collectionViewLayoutInsetForSectionAtIndex(ui::CollectionView& view,
                                                                             ui::CollectionViewLayout& layout,
                                                                             std::size_t section) override;

private:
    bool isInPopover() const;
    void prepareDataSources();
    void updateSelectedPanelAnimated(bool animated);
    void updateStoreSelection();
    // Places the strips and the hairline in the part of the view below the container's bar.
    void layoutStrips();
    double storeItemWidth(const VDNoteStorePtr& store, double height) const;

    std::shared_ptr<VDNotesController> notesController_;
    bool selectionHidden_ = false, emptyNoteSelectionHidden_ = false;
    VDNoteStorePtr selectedStore_;
    std::int64_t selectedImageSourceType_ = 0;
    VDNoteCreationPanel selectedPanel_ = VDNoteCreationPanel::Root;
    std::vector<VDImageSourceType> sources_;
    std::vector<VDNoteStorePtr> stores_;
    std::string rootTitle_;
    Completion completion_;
    SourceHandler didSelectSource_;
    gfx::Color containerTint_;
    std::shared_ptr<VDNoteSourceCollectionView> sourceStrip_, storeStrip_;
    ui::ViewRef hairline_;
    VDCapsuleCollectionCellLayoutRef storeCellLayout_;
    std::unique_ptr<fnd::ObservationToken> permissionsObserver_;
};
