/*
 * Feeds a collection view from a subclass's items and turns taps into changes of that subclass's
 * selection. Once loadView has made the grid and viewDidLoad has named this controller its data
 * source and delegate, the grid asks for items by index, and each request reads the subclass's
 * present state. A tap goes the other way, through toggleItem or checkOnlyItem, and may end in
 * endPicking. Work that finishes later, such as button presses, the delayed end and library
 * changes, holds the controller weakly and does nothing once it is gone.
 */
#include "MorvUI/MVImagePickerGridViewController.h"

#include <ctime>
#include <mutex>

#include "Foundation/DateFormatTemplates.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/Locale.h"
#include "MorvUI/MVImagePickerAssetCell.h"
#include "UI/Font.h"
#include "UI/Presentation.h"

namespace {

const char* const kCellIdentifier = "imagePickerAssetCell";
const char* const kFooterIdentifier = "footer";

// Breaks a date into local calendar fields, dropping fractions of a second. localtime_r fills the
// caller's own struct, so this needs no lock.
std::tm localDay(fnd::Date date) {
    const auto time = static_cast<std::time_t>(date.unixTime());
    std::tm tm{};
    localtime_r(&time, &tm);
    return tm;
}

} // namespace

// MARK: - Footer and dates

MVImagePickerAssetsFooterView::MVImagePickerAssetsFooterView(const ui::Rect& frame)
    : ui::CollectionReusableView(frame) {
    textLabel_ = ui::View::make<ui::Label>(bounds());
    textLabel_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    textLabel_->setFont(ui::Font::systemFontOfSize(17));
    textLabel_->setTextAlignment(ui::TextAlignment::Center);
    textLabel_->setTextColor(gfx::Color::colorWithRed(0.502, 0.533, 0.58, 1));
    addSubview(textLabel_);
}

// Picks the shortest form that still names the day, by calendar fields and not by elapsed time. At
// 01:00 on 1 January, a picture taken two hours earlier has another tm_year and gets the full date
// with the year.
std::string mvip_localizedDateString(fnd::Date date) {
    // The three formatters are made once, on first use, for the life of the process.
    static std::mutex mutex;
    static std::unique_ptr<fnd::DateFormatter> today, thisYear, other;
    const auto now = localDay(fnd::Date::now());
    const auto day = localDay(date);
    // Held until the text has been made, because the return expression is evaluated before the
    // lock is released. So neither the creation nor the use of a shared formatter overlaps with
    // another thread's.
    std::lock_guard lock(mutex);
    std::unique_ptr<fnd::DateFormatter>* formatter = &other;
    const char* dateTemplate = "dMMMMyyyyHmm";
    // The day of the year alone would also match the same day of another year, so the year is
    // compared too.
    if (day.tm_year == now.tm_year && day.tm_yday == now.tm_yday) {
        formatter = &today;
        dateTemplate = "Hmm";
    } else if (day.tm_year == now.tm_year) {
        formatter = &thisYear;
        dateTemplate = "dMMMMHmm";
    }
    if (!*formatter) {
        const auto& locale = fnd::Locale::current();
        *formatter = std::make_unique<fnd::DateFormatter>(fnd::dateFormatFromTemplate(dateTemplate, locale), locale);
    }
    return (*formatter)->stringFromDate(date);
}

// MARK: - Screen

MVImagePickerGridViewController::~MVImagePickerGridViewController() = default;

void MVImagePickerGridViewController::loadView() {
    ui::ViewController::loadView();
    // The grid and layout_ share one layout object, so updateGridLayout can change the metrics
    // later without touching the grid.
    collectionView_ = ui::View::make<ui::CollectionView>(view()->bounds(), layout_);
    collectionView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    view()->addSubview(collectionView_);
}

void MVImagePickerGridViewController::viewDidLoad() {
    view()->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    collectionView_->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
    collectionView_->setAlwaysBounceVertical(true);
    // Both registrations come before the data source is set, so the identifiers are known when the
    // grid first asks for a view. The static casts after dequeuing rely on exactly these classes
    // being registered.
    collectionView_->registerClassForCellWithReuseIdentifier<MVImagePickerAssetCell>(kCellIdentifier);
    collectionView_->registerClassForSupplementaryViewOfKind<MVImagePickerAssetsFooterView>(
        ui::kCollectionElementKindSectionFooter, kFooterIdentifier);
    auto self = std::static_pointer_cast<MVImagePickerGridViewController>(sharedController());
    collectionView_->setDataSource(std::static_pointer_cast<ui::CollectionViewDataSource>(self));
    collectionView_->setDelegate(std::static_pointer_cast<ui::CollectionViewDelegate>(self));
    updateGridLayout(view()->bounds().size);
}

void MVImagePickerGridViewController::viewDidAppear(bool) {
    if (!appeared_) {
        // A layout still pending opens the grid at its end before it counts as shown.
        view()->layoutIfNeeded();
    }
    collectionView_->flashScrollIndicators();
    // Nothing sets this back, so a later layout or a second appearance keeps the scroll position
    // the user left.
    appeared_ = true;
}

void MVImagePickerGridViewController::viewDidLayoutSubviews() {
    // Until the grid has been shown, every layout opens it on its last row.
    if (!appeared_) {
        mv_scrollImagePickerGridToEnd(*collectionView_);
    }
}

void MVImagePickerGridViewController::viewWillTransitionToSize(ui::Size size, ui::TransitionCoordinator* coordinator) {
    ui::ViewController::viewWillTransitionToSize(size, coordinator);
    // Reads the view's bounds when it runs, not the size announced now. Without a coordinator
    // there is no such later moment and the bounds may still be the old ones, so the announced
    // size is used directly.
    auto relayout = [weak = weakSelf()](ui::TransitionContext&) {
        if (auto self = weak.lock()) {
            self->updateGridLayout(self->view()->bounds().size);
        }
    };
    if (coordinator) {
        coordinator->animateAlongsideTransition(relayout, nullptr);
    } else {
        updateGridLayout(size);
    }
}

void MVImagePickerGridViewController::updateGridLayout(ui::Size size) {
    mv_applyImagePickerGridLayout(*layout_, size.width);
}

// MARK: - Grid

std::size_t MVImagePickerGridViewController::collectionViewNumberOfItemsInSection(ui::CollectionView&, std::size_t) {
    return numberOfGridItems();
}

ui::CollectionViewCellRef
MVImagePickerGridViewController::collectionViewCellForItemAtIndexPath(ui::CollectionView& collectionView,
                                                                      const ui::IndexPath& p) {
    auto cell = std::static_pointer_cast<MVImagePickerAssetCell>(
        collectionView.dequeueReusableCellWithReuseIdentifier(kCellIdentifier, p));
    const MVImagePickerGridItem item = gridItem(p.item());
    // A reused cell may still wait for its former item's thumbnail: the tag tells that late answer from this one.
    const long tag = cell->tag() + 1;
    cell->setTag(tag);
    // Removes the former item's picture, which would otherwise stay when the new item has no asset
    // or its thumbnail is slow. It comes before the request so that it cannot wipe an image
    // delivered at once.
    cell->imageView()->setImage(nullptr);
    if (item.asset) {
        std::weak_ptr<MVImagePickerAssetCell> weakCell = cell;
        // If the cell had tag 5 for this request and has since been reused with tag 6, the answer
        // is dropped. The weak pointer keeps a pending request from holding the cell. An answer
        // without an image leaves what the cell shows.
        requestThumbnail(item.asset, [weakCell, tag](gfx::ImageHandle image, const photos::RequestInfo&) {
            auto cell = weakCell.lock();
            if (cell && cell->tag() == tag && image) {
                cell->imageView()->setImage(ui::Image::imageWithImage(image));
            }
        });
    }
    cell->setShowsSelectionOverlay(!allowsMultipleSelection);
    cell->setSelectionTintColor(selectionTintColor);
    cell->setChecked(isItemChecked(p.item()));
    cell->setShowsDetailOverlay(item.video);
    cell->setProgressVisible(item.progressVisible);
    if (item.progress) {
        cell->setProgress(*item.progress);
    }
    if (!cellResources_) {
        cellResources_ = mv_imagePickerCellResources();
    }
    std::string label = item.video ? cellResources_->videoWord : cellResources_->photoWord;
    if (item.creationDate) {
        label += " " + mvip_localizedDateString(*item.creationDate);
    }
    cell->setAccessibilityLabel(label);
    // A photo skips this, so a reused cell keeps its old duration text, but its detail overlay was
    // turned off above. A video of 75.9 seconds gets "1:15"; one of 60 hours or more gets no text.
    if (item.video) {
        cell->detailImageView()->setImage(cellResources_->videoSymbol);
        cell->detailTextLabel()->setText(mv_imagePickerDurationText(item.duration));
    }
    return cell;
}

ui::CollectionReusableViewRef MVImagePickerGridViewController::collectionViewViewForSupplementaryElementOfKind(
    ui::CollectionView& collectionView, const std::string& kind, const ui::IndexPath& p) {
    auto footer = std::static_pointer_cast<MVImagePickerAssetsFooterView>(
        collectionView.dequeueReusableSupplementaryViewOfKind(kind, kFooterIdentifier, p));
    // Called at every dequeue, since a reused footer still carries its earlier text.
    footerDidLoad(footer);
    return footer;
}

// MARK: - Selection

bool MVImagePickerGridViewController::collectionViewShouldSelectItemAtIndexPath(ui::CollectionView&,
                                                                                const ui::IndexPath& p) {
    // With a maximum of 3 and 3 items checked, a tap on a fourth is refused, while a tap on a
    // checked one passes so that it can be unchecked. The index test keeps isItemChecked from
    // being asked about an item that no longer exists.
    if (allowsMultipleSelection && limitsMaximumNumberOfSelection && p.item() < numberOfGridItems()) {
        return isItemChecked(p.item()) || numberOfCheckedItems() < maximumNumberOfSelection;
    }
    return true;
}

void MVImagePickerGridViewController::collectionViewDidSelectItemAtIndexPath(ui::CollectionView& collectionView,
                                                                             const ui::IndexPath& p) {
    // Null when the grid has no cell for the item at the moment. The selection changes all the
    // same, and the cell gets its mark when it is next configured.
    auto cell = std::dynamic_pointer_cast<MVImagePickerAssetCell>(collectionView.cellForItemAtIndexPath(p));
    if (allowsMultipleSelection) {
        const bool checked = toggleItem(p.item());
        if (cell) {
            cell->setChecked(checked);
        }
        updateNavigationBar();
        return;
    }
    if (cell) {
        cell->setChecked(true);
    }
    checkOnlyItem(p.item());
    // The delay lets this call return, so the check mark can be drawn before the picking ends.
    fnd::DispatchQueue::main()->after(0.01, [weak = weakSelf()] {
        if (auto self = weak.lock()) {
            self->endPicking(true);
        }
    });
}

// MARK: - Buttons and library changes

std::weak_ptr<MVImagePickerGridViewController> MVImagePickerGridViewController::weakSelf() {
    // The strong pointer lasts only for this statement. Callers keep the weak one, so a button the
    // controller owns does not own it in return.
    return std::static_pointer_cast<MVImagePickerGridViewController>(sharedController());
}

ui::BarButtonItemAction MVImagePickerGridViewController::endPickingAction(bool confirmed) {
    return [weak = weakSelf(), confirmed](ui::BarButtonItem&) {
        if (auto self = weak.lock()) {
            self->endPicking(confirmed);
        }
    };
}

std::shared_ptr<ui::BarButtonItem> MVImagePickerGridViewController::makeConfirmButton() {
    // The title stays empty until updateConfirmButton sets it, so that has to run before the
    // button is shown.
    return ui::BarButtonItem::make(std::string(), ui::BarButtonItemStyle::Plain, endPickingAction(true));
}

std::shared_ptr<ui::BarButtonItem> MVImagePickerGridViewController::makeCancelButton() {
    return ui::BarButtonItem::make(ui::BarButtonSystemItem::Cancel, endPickingAction(false));
}

void MVImagePickerGridViewController::updateConfirmButton(ui::BarButtonItem& button) {
    ui::View::performWithoutAnimation([&] {
        const auto count = numberOfCheckedItems();
        // With a minimum of 2, one checked item leaves the button disabled and two enable it. A
        // limited minimum of 0 enables it with nothing checked, unlike having no limit, which asks
        // for one.
        button.setEnabled(limitsMinimumNumberOfSelection ? count >= minimumNumberOfSelection : count >= 1);
        button.setTitle(
            mv_imagePickerSelectionButtonTitle(selectionButtonTitle.value_or(localized("imagepicker_select")), count));
    });
}

void MVImagePickerGridViewController::observeLibrary(photos::Library& library) {
    // The change is copied into the queued block, because the reference need not outlive the
    // observer call. A change already queued when observation stops still reaches libraryDidChange
    // if the controller is alive.
    changeObservation_ = library.registerChangeObserver([weak = weakSelf()](const photos::LibraryChange& change) {
        fnd::DispatchQueue::main()->async([weak, change] {
            if (auto self = weak.lock()) {
                self->libraryDidChange(change);
            }
        });
    });
}
