#include "MorvUI/MVOldImagePickerController.h"

#include <algorithm>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Graphics/Context.h"
#include "MorvUI/MVImagePickerGridSupport.h"
#include "UI/Font.h"
#include "UI/Label.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"
#include "UI/TableViewCell.h"

namespace {

const char* const kPickerCellIdentifier = "Cell";
constexpr double kRowHeight = 56;
// The grey of the message shown when no group holds anything under the filter.
constexpr double kEmptyMessageGrey = 151.0 / 255.0;

std::string titleKeyForFilter(int filterType) {
    switch (filterType) {
    case kMVAssetsFilterAll:
        return "imagepicker_title_all";
    case kMVAssetsFilterPhotos:
        return "imagepicker_title_photo";
    case kMVAssetsFilterVideos:
        return "imagepicker_title_video";
    default:
        return {};
    }
}

std::string emptyKeyForFilter(int filterType) {
    switch (filterType) {
    case kMVAssetsFilterPhotos:
        return "imagepicker_empty_photo";
    case kMVAssetsFilterVideos:
        return "imagepicker_empty_video";
    default:
        return "imagepicker_empty_photovideo";
    }
}

// A group's poster: a square as high as the row, the picture filling it (cropped to the square), or the light grey
// placeholder while the picture has not arrived or when it cannot be read.
ui::ImagePtr posterImage(const gfx::ImageHandle& image) {
    const double side = kRowHeight;
    return ui::Image::imageWithSize({side, side}, true, 0, [&](gfx::Context& context) {
        context.setFillColor(gfx::Color::colorWithWhite(0.9, 1));
        context.fillRect({0, 0, side, side});
        const auto bitmap = image ? image->uprightBitmap() : nullptr;
        if (!bitmap || bitmap->width() == 0 || bitmap->height() == 0) {
            return;
        }
        const double width = double(bitmap->width()), height = double(bitmap->height());
        const double scale = std::max(side / width, side / height);
        context.drawImage({(side - width * scale) / 2, (side - height * scale) / 2, width * scale, height * scale},
                          bitmap);
    });
}

} // namespace

MVOldImagePickerController::MVOldImagePickerController(std::shared_ptr<MVAssetsLibrary> assetsLibrary)
    : ui::TableViewController(ui::TableViewStyle::Plain),
      assetsLibrary_(assetsLibrary ? std::move(assetsLibrary) : std::make_shared<MVAssetsLibrary>()),
      operationQueue_(fnd::OperationQueue::create()) {
    operationQueue_->setMaxConcurrentOperationCount(1);
    operationQueue_->setName("com.morvane.old-image-picker.groups");
}

MVOldImagePickerController::~MVOldImagePickerController() {
    operationQueue_->cancelAllOperations();
}

void MVOldImagePickerController::viewDidLoad() {
    if (const auto key = titleKeyForFilter(filterType); !key.empty()) {
        setTitle(mv_imagePickerLocalizedString(key));
    }
    auto table = tableView();
    table->setRowHeight(kRowHeight);
    std::weak_ptr<MVOldImagePickerController> weak =
        std::static_pointer_cast<MVOldImagePickerController>(sharedController());
    navigationItem().setRightBarButtonItems({ui::BarButtonItem::make(ui::BarButtonSystemItem::Cancel,
                                                                     [weak](ui::BarButtonItem&) {
                                                                         if (auto self = weak.lock()) {
                                                                             self->cancel();
                                                                         }
                                                                     })},
                                            false);
    imageManager_ = photos::ImageManager::create(assetsLibrary_->library());
    updateDataSource();

    emptyView_ = ui::View::make<ui::View>(view()->bounds());
    emptyView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    emptyView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    table->addSubview(emptyView_);
    table->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
}

void MVOldImagePickerController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    std::weak_ptr<MVOldImagePickerController> weak =
        std::static_pointer_cast<MVOldImagePickerController>(sharedController());
    changeObservation_ = assetsLibrary_->registerChangeObserver([weak] {
        fnd::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) {
                self->updateDataSource();
            }
        });
    });
    if (auto selected = tableView()->indexPathForSelectedRow()) {
        tableView()->deselectRowAtIndexPath(*selected, animated);
    }
}

void MVOldImagePickerController::viewDidAppear(bool animated) {
    (void)animated;
    tableView()->flashScrollIndicators();
    // Shown again after a grid: the grid may have been looked at long enough for the library to change. The first
    // appearance in the navigation controller has just been loaded by viewDidLoad.
    if (!isMovingToParentViewController()) {
        updateDataSource();
    }
}

void MVOldImagePickerController::viewWillDisappear(bool animated) {
    ui::TableViewController::viewWillDisappear(animated);
    changeObservation_.reset();
}

void MVOldImagePickerController::updateDataSource() {
    operationQueue_->cancelAllOperations();
    auto operation = fnd::BlockOperation::create();
    std::weak_ptr<fnd::Operation> weakOperation = operation;
    std::weak_ptr<MVOldImagePickerController> weak =
        std::static_pointer_cast<MVOldImagePickerController>(sharedController());
    operation->addExecutionBlock(
        [weakOperation, weak, library = assetsLibrary_, filter = filterType, timeout = loadTimeout] {
            const auto isCancelled = [weakOperation] {
                auto operation = weakOperation.lock();
                return !operation || operation->isCancelled();
            };
            auto load = mv_loadAssetsGroups(*library, filter, timeout, isCancelled);
            if (load.cancelled) {
                return;
            }
            fnd::DispatchQueue::main()->async([weak, groups = std::move(load.groups)]() mutable {
                if (auto self = weak.lock()) {
                    self->setAssetsGroups(std::move(groups));
                }
            });
        });
    operationQueue_->addOperation(operation);
}

void MVOldImagePickerController::setAssetsGroups(std::vector<MVAssetsGroupRef> groups) {
    if (groups == assetsGroups_ && isViewLoaded() && (groups.empty() == (emptyLabel_ != nullptr))) {
        return;
    }
    assetsGroups_ = std::move(groups);
    if (!isViewLoaded()) {
        return;
    }
    auto table = tableView();
    table->reloadData();
    if (!assetsGroups_.empty()) {
        table->setSeparatorStyle(ui::TableViewCellSeparatorStyle::SingleLine);
        if (emptyLabel_) {
            emptyLabel_->removeFromSuperview();
            emptyLabel_.reset();
        }
        emptyView_->removeFromSuperview();
    } else {
        table->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
        if (!emptyView_->superview()) {
            emptyView_->setFrame(table->bounds());
            table->addSubview(emptyView_);
        }
        showEmptyMessage();
    }
}

void MVOldImagePickerController::showEmptyMessage() {
    if (emptyLabel_) {
        emptyLabel_->removeFromSuperview();
    }
    emptyLabel_ = ui::View::make<ui::Label>(ui::Rect());
    emptyLabel_->setText(mv_imagePickerLocalizedString(emptyKeyForFilter(filterType)));
    emptyLabel_->setFont(ui::Font::systemFontOfSize(25));
    emptyLabel_->setTextColor(gfx::Color::colorWithRed(kEmptyMessageGrey, kEmptyMessageGrey, kEmptyMessageGrey, 1));
    emptyLabel_->sizeToFit();
    emptyLabel_->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleRightMargin |
                                     ui::kAutoresizingFlexibleTopMargin | ui::kAutoresizingFlexibleBottomMargin);
    // Centred in the table, raised by half the bar area above it so that it looks centred on the screen.
    const auto bounds = tableView()->bounds();
    const double topGuide = view()->safeAreaInsets().top;
    emptyLabel_->setCenter({bounds.midX(), bounds.midY() - topGuide / 2});
    emptyView_->addSubview(emptyLabel_);
}

void MVOldImagePickerController::cancel() {
    if (!completionBlock) {
        EXLogWarning("The image picker has no completion block; the cancel goes nowhere.");
        return;
    }
    completionBlock(std::nullopt, true);
}

std::size_t MVOldImagePickerController::tableViewNumberOfRowsInSection(ui::TableView&, std::size_t) {
    return assetsGroups_.size();
}

ui::TableViewCellRef MVOldImagePickerController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                const ui::IndexPath& p) {
    auto cell = table.dequeueReusableCellWithIdentifier(kPickerCellIdentifier);
    if (!cell) {
        cell = ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Value1, std::string(kPickerCellIdentifier));
    }
    const auto& group = assetsGroups_.at(p.row);
    cell->textLabel()->setText(group->name());
    cell->detailTextLabel()->setText(std::to_string(static_cast<long>(group->numberOfAssets())));
    const long tag = cell->tag() + 1;
    cell->setTag(tag);
    cell->imageView()->setImage(posterImage(nullptr));
    if (auto poster = group->posterAsset(); poster && poster->asset() && imageManager_) {
        const double side = kRowHeight * ui::Screen::mainScreen()->scale();
        std::weak_ptr<ui::TableViewCell> weakCell = cell;
        imageManager_->requestImage(poster->asset(), {side, side}, photos::ImageContentMode::AspectFill, nullptr,
                                    [weakCell, tag](gfx::ImageHandle image, const photos::RequestInfo&) {
                                        auto cell = weakCell.lock();
                                        // A reused row's late poster is dropped.
                                        if (cell && cell->tag() == tag && image) {
                                            cell->imageView()->setImage(posterImage(image));
                                            cell->setNeedsLayout();
                                        }
                                    });
    }
    return cell;
}

void MVOldImagePickerController::tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& p) {
    if (p.row >= assetsGroups_.size()) {
        return;
    }
    const auto& group = assetsGroups_[p.row];
    auto grid = std::make_shared<MVOldImagePickerAssetsViewController>();
    grid->setTitle(group->name());
    grid->completionBlock = completionBlock;
    grid->assetsGroup = group;
    grid->filterType = filterType;
    mv_passImagePickerSelectionSettings(*this, *grid);
    if (auto navigation = navigationController()) {
        navigation->pushViewController(grid, true);
    }
}
