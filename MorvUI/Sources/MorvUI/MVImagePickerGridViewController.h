// MVImagePickerGridViewController: what the asset grids of both photo pickers do alike, as the base of
// MVImagePickerAssetsViewController (photo library) and MVOldImagePickerAssetsViewController (assets library). It
// makes the grid with its cells and count footer and lays it out (square items in as many columns as fit, again when
// the view changes size); opens it on its last row until it has been shown; fills each cell from what the subclass
// says of its item; checks and unchecks items within the selection limits, or in single selection checks the tapped
// item and ends the picking 10 ms later; makes the confirm and cancel buttons and keeps the confirm button's title and
// state; and hands library changes to the subclass on the main queue. The subclass owns the items, the checked ones
// and what ending the picking does.
//
// MVImagePickerAssetsFooterView: the footer's centred grey count text. mvip_localizedDateString: a date as the
// cells' accessibility labels say it.
//
// Shared (std::shared_ptr); main queue only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Date.h"
#include "Foundation/ObservationToken.h"
#include "Graphics/Color.h"
#include "MorvUI/MVImagePickerGridSupport.h"
#include "Photos/ImageManager.h"
#include "Photos/Library.h"
#include "UI/BarButtonItem.h"
#include "UI/CollectionView.h"
#include "UI/Label.h"
#include "UI/ViewController.h"

class MVImagePickerAssetsFooterView : public ui::CollectionReusableView {
public:
    explicit MVImagePickerAssetsFooterView(const ui::Rect& frame = ui::Rect());
    const std::shared_ptr<ui::Label>& textLabel() const { return textLabel_; }

private:
    std::shared_ptr<ui::Label> textLabel_;
};

// "Hmm" today, "dMMMMHmm" this year, "dMMMMyyyyHmm" otherwise, in the current locale.
std::string mvip_localizedDateString(fnd::Date date);

// What a grid cell shows of its item.
struct MVImagePickerGridItem {
    // The library's asset whose thumbnail the cell shows; null: the cell shows none.
    photos::AssetRef asset;
    bool video = false;
    std::optional<fnd::Date> creationDate;
    double duration = 0; // seconds, shown for videos
    // The download ring, and its progress when there is one to show.
    bool progressVisible = false;
    std::optional<double> progress;
};

class MVImagePickerGridViewController : public ui::ViewController,
                                        public ui::CollectionViewDataSource,
                                        public ui::CollectionViewDelegateFlowLayout {
public:
    ~MVImagePickerGridViewController() override;

    bool allowsMultipleSelection = false;
    bool limitsMinimumNumberOfSelection = false;
    unsigned long minimumNumberOfSelection = 0;
    bool limitsMaximumNumberOfSelection = false;
    unsigned long maximumNumberOfSelection = 0;
    std::optional<std::string> selectionButtonTitle;
    std::optional<gfx::Color> selectionTintColor;

    const std::shared_ptr<ui::CollectionView>& collectionView() const { return collectionView_; }
    // Ends the picking as cancelled.
    void cancel() { endPicking(false); }

    // Screen. Subclasses that override these call them first.
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void viewWillTransitionToSize(ui::Size size, ui::TransitionCoordinator* coordinator) override;

    // Grid.
    std::size_t collectionViewNumberOfItemsInSection(ui::CollectionView&, std::size_t section) override;
    ui::CollectionViewCellRef collectionViewCellForItemAtIndexPath(ui::CollectionView&,
                                                                   const ui::IndexPath& p) override;
    ui::CollectionReusableViewRef collectionViewViewForSupplementaryElementOfKind(ui::CollectionView&,
                                                                                  const std::string& kind,
                                                                                  const ui::IndexPath& p) override;
    bool collectionViewShouldSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath& p) override;
    void collectionViewDidSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath& p) override;

protected:
    // The items, and what their cells show.
    virtual std::size_t numberOfGridItems() const = 0;
    virtual MVImagePickerGridItem gridItem(std::size_t index) const = 0;
    // Asks for an item's thumbnail at the size the grid wants; the image goes to `handler` on the main queue.
    virtual void requestThumbnail(const photos::AssetRef& asset, photos::ImageManager::ImageHandler handler) = 0;

    // The checked items.
    virtual std::size_t numberOfCheckedItems() const = 0;
    virtual bool isItemChecked(std::size_t index) const = 0;
    // Checks an unchecked item and unchecks a checked one; true when it is checked now.
    virtual bool toggleItem(std::size_t index) = 0;
    // Single selection: the item becomes the only checked one.
    virtual void checkOnlyItem(std::size_t index) = 0;

    // Ends the picking: with the checked items when `confirmed`, else as cancelled.
    virtual void endPicking(bool confirmed) = 0;
    // Shows the buttons the selection and the picking call for; after every change of the checked items.
    virtual void updateNavigationBar() = 0;
    // The footer has been made or reused for the grid; the subclass gives it its text.
    virtual void footerDidLoad(const std::shared_ptr<MVImagePickerAssetsFooterView>& footer) = 0;
    // A change of the library observed with observeLibrary, on the main queue.
    virtual void libraryDidChange(const photos::LibraryChange& change) = 0;
    // Lays the grid out for a view of that size (the shared item metrics); overrides call it first.
    virtual void updateGridLayout(ui::Size size);

    const ui::CollectionViewFlowLayout& gridLayout() const { return *layout_; }
    // The button that ends the picking with the checked items (titled by updateConfirmButton), and the system
    // cancel button.
    std::shared_ptr<ui::BarButtonItem> makeConfirmButton();
    std::shared_ptr<ui::BarButtonItem> makeCancelButton();
    // Enables the confirm button from the minimum number of checked items on (from one without that limit) and
    // titles it with their count.
    void updateConfirmButton(ui::BarButtonItem& button);
    // Hands the library's changes to libraryDidChange until stopObservingLibrary, another observeLibrary or the end
    // of the grid.
    void observeLibrary(photos::Library& library);
    void stopObservingLibrary() { changeObservation_.reset(); }
    static std::string localized(const std::string& key) { return mv_imagePickerLocalizedString(key); }

private:
    std::weak_ptr<MVImagePickerGridViewController> weakSelf();
    // Ends the picking, confirmed or cancelled, while the grid lives.
    ui::BarButtonItemAction endPickingAction(bool confirmed);

    std::shared_ptr<ui::CollectionView> collectionView_;
    std::shared_ptr<ui::CollectionViewFlowLayout> layout_ = std::make_shared<ui::CollectionViewFlowLayout>();
    bool appeared_ = false;
    std::unique_ptr<fnd::ObservationToken> changeObservation_;
    std::optional<MVImagePickerCellResources> cellResources_;
};
