#include "VDTagsViewController.h"

#include <algorithm>

#include "Colors.h"
#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/NotificationCenter.h"
#include "ImageAdditions.h"
#include "MorvUI/MVDifferences.h"
#include "UI/AlertController.h"
#include "UI/Application.h"
#include "UI/Keyboard.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"
#include "VDBrowserTexts.h"
#include "VDColorPickerController.h"
#include "VDKeyboardChange.h"
#include "VDNotesViewController.h"
#include "VDServiceErrorText.h"
#include "VDSidebarBackground.h"
#include "VDTagImages.h"
#include "VDWelcomeViewController.h"

namespace {

constexpr const char* kTagsCellIdentifier = "Cell";
constexpr const char* kConfiguredNewStoreNotification = VDApplicationDidConfiguredNewStoreNotification;
constexpr const char* kTagsStoresLoadedNotification = kVDApplicationDidFinishLoadingNoteStoresNotification;
constexpr const char* kReduceMotionNotification = "VDApplicationReduceMotionSettingDidChangeNotification";
constexpr const char* kTagsAccessPermissionsNotification = VDNoteStoreAccessPermissionsChangedNotification;
constexpr const char* kTagsWelcomeWillDisappearNotification = kVDWelcomeViewWillDisappearNotification;
constexpr double kHeaderHeight = 44;

const gfx::Color kSeparatorColor = gfx::Color::colorWithWhite(1, 0.24);
const gfx::Color kTagsWhite = gfx::Color::colorWithWhite(1, 1);

} // namespace

VDTagsViewController::VDTagsViewController(std::shared_ptr<VDNotesController> notesController)
    : notesController_(notesController ? std::move(notesController) : VDNotesController::sharedController()),
      setTags_(vd_storeSetTags()) {
    setAutomaticallyAdjustsScrollViewInsets(false);
}

VDTagsViewController::~VDTagsViewController() {
    // The tokens end their observations as they go.
    registeredObservers_.clear();
}

std::shared_ptr<VDTagsViewController> VDTagsViewController::self() {
    return std::static_pointer_cast<VDTagsViewController>(shared_from_this());
}

// ---- Filters ----------------------------------------------------------------------------------------------------

void VDTagsViewController::setSelectedStore(VDNoteStorePtr store, bool reload) {
    if (store == selectedStore_) {
        return;
    }
    selectedStore_ = std::move(store);
    if (notesViewController_) {
        notesViewController_->setFilteredStore(selectedStore_);
    }
    if (reload) {
        reloadVisibleRows();
    }
}

void VDTagsViewController::setSelectedTags(std::set<std::string> tags, bool reload) {
    if (tags == selectedTags_) {
        return;
    }
    selectedTags_ = std::move(tags);
    if (notesViewController_) {
        notesViewController_->setFilteredTags(selectedTags_.empty() ? std::nullopt
                                                                    : std::optional<VDTagSet>(selectedTags_));
    }
    if (reload) {
        reloadVisibleRows();
    }
}

VDNoteStorePtr VDTagsViewController::storeAtRowIndex(std::size_t row) const {
    const auto index = rows().storeIndexAtRow(row);
    return index ? stores_[*index] : nullptr;
}

std::optional<std::string> VDTagsViewController::tagAtRowIndex(std::size_t row) const {
    const auto index = rows().tagIndexAtRow(row);
    return index ? std::optional(tags_[*index]) : std::nullopt;
}

// ---- Lists ------------------------------------------------------------------------------------------------------

void VDTagsViewController::updateStoresDataSource() {
    stores_ = vd_sortedSidebarStores(notesController_->noteStores());
    setSelectedStore(vd_sidebarSelectedStoreAfterUpdate(stores_, selectedStore_), false);
}

void VDTagsViewController::updateTagsDataSource() {
    tags_ = vd_sortedSidebarTags(notesController_->tags().get());
    setSelectedTags(vd_sidebarSelectedTagsAfterUpdate(tags_, selectedTags_), false);
}

void VDTagsViewController::updateTableView() {
    updateStoresDataSource();
    updateTagsDataSource();
    if (tableView_) {
        tableView_->reloadData();
    }
}

void VDTagsViewController::reloadVisibleRows() {
    if (!fnd::DispatchQueue::main()->isCurrent()) {
        std::weak_ptr<VDTagsViewController> weak = self();
        fnd::DispatchQueue::main()->async([weak] {
            if (auto sidebar = weak.lock()) {
                sidebar->reloadVisibleRows();
            }
        });
        return;
    }
    if (tableView_ && (tableView_->numberOfRowsInSection(0) > 0 || tableView_->numberOfRowsInSection(1) > 0)) {
        tableView_->reloadData();
    }
}

void VDTagsViewController::updateTableViewSection(std::size_t section, bool animated) {
    // The section's rows, with a marker in front for its "all" row.
    auto items = [this, section] {
        std::vector<std::string> list;
        if (section == VDSidebarSectionStores) {
            if (rows().showsAllStoresCell()) {
                list.push_back("\x01all");
            }
            for (const auto& store : stores_) {
                list.push_back(std::to_string(reinterpret_cast<std::uintptr_t>(store.get())));
            }
        } else {
            if (rows().showsTagCells()) {
                list.push_back("\x01all");
            }
            list.insert(list.end(), tags_.begin(), tags_.end());
        }
        return list;
    };
    if (!fnd::DispatchQueue::main()->isCurrent()) {
        // The notes controller may change its lists off the main queue (while loading): the table follows on it.
        std::weak_ptr<VDTagsViewController> weak = self();
        fnd::DispatchQueue::main()->async([weak, section, animated] {
            if (auto sidebar = weak.lock()) {
                sidebar->updateTableViewSection(section, animated);
            }
        });
        return;
    }
    const auto before = items();
    // The rows the table shows now (it asks for them here if it never has).
    const std::size_t shown = tableView_ ? tableView_->numberOfRowsInSection(section) : 0;
    section == VDSidebarSectionStores ? updateStoresDataSource() : updateTagsDataSource();
    const auto after = items();
    if (!tableView_ || before == after) {
        return;
    }
    if (!animated || !isViewLoaded() || !view()->window() || shown != before.size()) {
        tableView_->reloadData();
        return;
    }
    const auto diff = mv_differencesWithPreviousArray(after, before);
    std::vector<ui::IndexPath> inserted, deleted;
    for (const auto index : diff.addedItemsIndexes) {
        inserted.push_back(ui::IndexPath::forRow(index, section));
    }
    for (const auto index : diff.removedItemsIndexes) {
        deleted.push_back(ui::IndexPath::forRow(index, section));
    }
    std::weak_ptr<VDTagsViewController> weak = self();
    tableView_->performBatchUpdates(
        [&] {
            if (!inserted.empty()) {
                tableView_->insertRowsAtIndexPaths(inserted, ui::TableViewRowAnimation::Automatic);
            }
            if (!deleted.empty()) {
                tableView_->deleteRowsAtIndexPaths(deleted, ui::TableViewRowAnimation::Automatic);
            }
            for (const auto& move : diff.movedItemsMapping) {
                tableView_->moveRowAtIndexPath(ui::IndexPath::forRow(move.from, section),
                                               ui::IndexPath::forRow(move.to, section));
            }
        },
        [weak](bool) {
            if (auto sidebar = weak.lock()) {
                sidebar->reloadVisibleRows();
            }
        });
}

// ---- View -------------------------------------------------------------------------------------------------------

void VDTagsViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    if (!notesViewController_) {
        if (auto* split = vd_splitViewController(*this)) {
            if (auto* navigation = dynamic_cast<ui::NavigationController*>(split->contentViewController().get())) {
                if (auto* top = dynamic_cast<VDNotesViewController*>(navigation->topViewController())) {
                    notesViewController_ = std::static_pointer_cast<VDNotesViewController>(top->shared_from_this());
                }
            }
        }
    }
    const ui::Rect bounds = view()->bounds();
    backgroundImageView_ = vd_makeSidebarBackgroundImageView(bounds);
    view()->addSubview(backgroundImageView_);

    tableView_ = ui::View::make<VDSidebarTableView>(bounds, ui::TableViewStyle::Grouped);
    tableView_->setAccessibilityIdentifier("axSidebarTableView");
    tableView_->setScrollsToTop(false);
    tableView_->setIndicatorStyle(ui::ScrollView::IndicatorStyle::White);
    tableView_->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
    tableView_->setSeparatorInset({0, 50, 0, 0});
    tableView_->setSeparatorColor(kSeparatorColor);
    tableView_->setBackgroundColor(gfx::Color::colorWithWhite(0, 0));
    tableView_->setRowHeight(44);
    tableView_->registerClassForCellReuseIdentifier(
        [](const std::string& identifier) {
            return ui::View::make<VDSidebarCell>(ui::TableViewCellStyle::Default, identifier);
        },
        kTagsCellIdentifier);
    tableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self()));
    tableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self()));
    view()->addSubview(tableView_);

    headerView_ = ui::View::make(ui::Rect(0, 0, bounds.width(), kHeaderHeight));
    headerSeparatorView_ = ui::View::make();
    headerSeparatorView_->setBackgroundColor(kSeparatorColor);
    headerView_->addSubview(headerSeparatorView_);
    settingsButton_ = ui::View::make<MVSmallButton>();
    settingsButton_->setAccessibilityIdentifier("axSidebarSettings");
    if (auto image = ui::Image::imageNamed("sidebarSettings")) {
        settingsButton_->setImage(image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate),
                                  ui::kControlStateNormal);
    }
    settingsButton_->setTintColor(kTagsWhite);
    settingsButton_->setContentEdgeInsets({-1, 0, 0, 0});
    settingsButton_->setMinBoundsSizeForHitTest({164, 44});
    std::weak_ptr<VDTagsViewController> weak = self();
    settingsButton_->addTarget(
        nullptr,
        [weak](ui::Control&, ui::Event*) {
            if (auto sidebar = weak.lock()) {
                sidebar->presentSettingsViewControllerAnimated(true, false);
            }
        },
        ui::kControlEventTouchUpInside);
    headerView_->addSubview(settingsButton_);
    view()->addSubview(headerView_);
    verticalSeparatorView_ = ui::View::make();
    verticalSeparatorView_->setBackgroundColor(kSeparatorColor);
    view()->addSubview(verticalSeparatorView_);

    longPressRecognizer_ = std::make_shared<ui::LongPressGestureRecognizer>([weak](ui::GestureRecognizer& r) {
        if (auto sidebar = weak.lock()) {
            sidebar->handleLongPress(r);
        }
    });
    longPressRecognizer_->setDelegate(std::static_pointer_cast<ui::GestureRecognizerDelegate>(self()));
    tableView_->addGestureRecognizer(longPressRecognizer_);

    updateBackgroundStyleAnimated(false);
    auto& center = fnd::NotificationCenter::defaultCenter();
    registeredObservers_["keyValueStoreDidChangeExternally"] = vd_observeSidebarBackgroundChanges([weak] {
        if (auto sidebar = weak.lock()) {
            sidebar->updateBackgroundStyleAnimated(true);
        }
    });
    registeredObservers_["didConfiguredNewStore"] =
        center.addObserver(kConfiguredNewStoreNotification, nullptr, nullptr, [weak](const fnd::Notification&) {
            if (auto sidebar = weak.lock(); sidebar && sidebar->stores_.size() != 1) {
                sidebar->setSelectedStore(nullptr);
            }
        });
    // The stores' list changes when they have loaded; the sidebar follows it whether or not it is on screen.
    registeredObservers_["storesLoaded"] =
        center.addObserver(kTagsStoresLoadedNotification, nullptr, nullptr, [weak](const fnd::Notification&) {
            if (auto sidebar = weak.lock()) {
                sidebar->updateTableViewSection(VDSidebarSectionStores, false);
                sidebar->updateObservedStores();
            }
        });
    updateTableView();
}

void VDTagsViewController::viewDidLayoutSubviews() {
    ui::ViewController::viewDidLayoutSubviews();
    const ui::Rect bounds = view()->bounds();
    const double scale = ui::Screen::mainScreen()->scale();
    const double hairline = 1 / scale;
    // The header sits under the part of the status bar that covers the sidebar.
    double statusBar = 0;
    if (auto* window = view()->window()) {
        const ui::Rect bar = view()->convertRectFromView(ui::Application::sharedApplication().statusBarFrame(), window);
        statusBar = std::max(0.0, std::min(bar.maxY(), bounds.maxY()) - std::max(bar.minY(), bounds.minY()));
    }
    headerView_->setFrame(ui::Rect(0, statusBar, bounds.width(), kHeaderHeight));
    headerSeparatorView_->setFrame(ui::Rect(0, kHeaderHeight - hairline, bounds.width(), hairline));
    const ui::Size button = settingsButton_->sizeThatFits({});
    settingsButton_->setFrame(ui::Rect(15, 0, std::max(button.width, 24.0), kHeaderHeight));
    const double tableTop = statusBar + kHeaderHeight;
    tableView_->setFrame(ui::Rect(0, tableTop, bounds.width(), std::max(0.0, bounds.height() - tableTop)));
    verticalSeparatorView_->setFrame(ui::Rect(bounds.width() - hairline + hairline, 0, hairline, bounds.height()));
}

void VDTagsViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    view()->setNeedsLayout();
    std::weak_ptr<VDTagsViewController> weak = self();
    auto& center = fnd::NotificationCenter::defaultCenter();
    auto observe = [&](const std::string& key, const std::string& name, const void* object,
                       std::function<void(VDTagsViewController&)> f) {
        registeredObservers_[key] = center.addObserver(name, object, nullptr, [weak, f](const fnd::Notification&) {
            // Some of these are posted off the main queue (the key-value store's handlers): views change on it.
            fnd::DispatchQueue::main()->async([weak, f] {
                if (auto sidebar = weak.lock()) {
                    f(*sidebar);
                }
            });
        });
    };
    auto* split = vd_splitViewController(*this);
    observe("welcomeScreenDismissal", kTagsWelcomeWillDisappearNotification, nullptr,
            [](VDTagsViewController& s) { s.view()->setNeedsLayout(); });
    observe("splitViewControllerWillBeginDragging", VDSlidingSplitViewControllerWillBeginDraggingNotification, split,
            [](VDTagsViewController& s) { s.tableView_->endSwipeForVisibleCellsAnimated(true); });
    observe("splitViewControllerStateDidChange", VDSlidingSplitViewControllerStateDidChangeNotification, split,
            [](VDTagsViewController& s) {
                auto* container = vd_splitViewController(s);
                const bool opened = container && container->sidebarOpened();
                s.tableView_->setScrollsToTop(opened);
                if (!opened) {
                    s.tableView_->commitTextEditing();
                }
            });
    observe("tagColorDidChangeExternally", VDNotesControllerTagColorDidChangeExternallyNotification, nullptr,
            [](VDTagsViewController& s) { s.reloadVisibleRows(); });
    observe("backgroundStyleDidChange", kVDTagsViewControllerBackgroundStyleDidChangeNotification, nullptr,
            [](VDTagsViewController& s) { s.updateBackgroundStyleAnimated(true); });
    observe("reduceMotionSettingDidChange", kReduceMotionNotification, nullptr,
            [](VDTagsViewController& s) { s.reloadVisibleRows(); });
    // The keyboard's notifications come on the main queue, before it moves: the insets move with it.
    for (const bool showing : {true, false}) {
        registeredObservers_[showing ? "keyboardWillShow" : "keyboardWillHide"] =
            center.addObserver(showing ? ui::kKeyboardWillShowNotification : ui::kKeyboardWillHideNotification, nullptr,
                               nullptr, [weak, showing](const fnd::Notification& n) {
                                   if (auto sidebar = weak.lock()) {
                                       sidebar->keyboardWillChange(n, showing);
                                   }
                               });
    }
    registeredObservers_["noteStoreAccessPermissionsChanged"] = notesController_->notificationCenter()->addObserver(
        kTagsAccessPermissionsNotification, nullptr, nullptr, [weak](const fnd::Notification&) {
            if (auto sidebar = weak.lock()) {
                sidebar->reloadVisibleRows();
            }
        });
    updateTableView();
    startObservingStoresAndTags();
}

void VDTagsViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    for (const char* key :
         {"keyboardWillShow", "keyboardWillHide", "welcomeScreenDismissal", "splitViewControllerWillBeginDragging",
          "splitViewControllerStateDidChange", "tagColorDidChangeExternally", "backgroundStyleDidChange",
          "reduceMotionSettingDidChange", "noteStoreAccessPermissionsChanged"}) {
        registeredObservers_.erase(key);
    }
    stopObservingStoresAndTags();
}

void VDTagsViewController::keyboardWillChange(const fnd::Notification& notification, bool showing) {
    if (!isViewLoaded() || !view()->window()) {
        return;
    }
    const VDKeyboardChange change = vd_keyboardChange(notification, *view(), showing);
    std::weak_ptr<VDTagsViewController> weak = self();
    ui::View::animateWithDuration(
        change.duration, 0, change.curve << 16,
        [weak, overlap = change.overlap] {
            if (auto sidebar = weak.lock()) {
                sidebar->setSupplementalContentInsets({0, 0, overlap, 0});
            }
        },
        nullptr);
}

void VDTagsViewController::setSupplementalContentInsets(const ui::EdgeInsets& insets) {
    if (insets == supplementalContentInsets_) {
        return;
    }
    supplementalContentInsets_ = insets;
    updateContentInsets();
}

void VDTagsViewController::updateContentInsets() {
    if (!tableView_) {
        return;
    }
    // The insets follow the keyboard only while dragging the table leaves the keyboard up (the table's default).
    if (tableView_->keyboardDismissMode() != ui::ScrollView::KeyboardDismissMode::None) {
        return;
    }
    const ui::EdgeInsets& s = supplementalContentInsets_;
    const ui::EdgeInsets insets{std::max(0.0, s.top), std::max(0.0, s.left), std::max(0.0, s.bottom),
                                std::max(0.0, s.right)};
    tableView_->setContentInset(insets);
    tableView_->setScrollIndicatorInsets(insets);
}

void VDTagsViewController::viewWillAppearBySliding(bool) {
    if (isViewLoaded()) {
        view()->setNeedsLayout();
    }
}

void VDTagsViewController::startObservingStoresAndTags() {
    if (registeredObservers_.count("tags")) {
        return;
    }
    std::weak_ptr<VDTagsViewController> weak = self();
    registeredObservers_["tags"] = notesController_->tags().observe({}, [weak](const fnd::Change<VDTagSet>&) {
        if (auto sidebar = weak.lock()) {
            sidebar->updateTableViewSection(VDSidebarSectionTags, !sidebar->disableTableViewUpdateAnimations_);
        }
    });
    registeredObservers_["stores"] =
        notesController_->observableNoteStores().observe({}, [weak](const fnd::Change<std::vector<VDNoteStorePtr>>&) {
            // On the main queue, after the change: the per-store observations follow the new list.
            fnd::DispatchQueue::main()->async([weak] {
                if (auto sidebar = weak.lock()) {
                    sidebar->updateTableViewSection(VDSidebarSectionStores,
                                                    !sidebar->disableTableViewUpdateAnimations_);
                    sidebar->updateObservedStores();
                }
            });
        });
    updateObservedStores();
}

void VDTagsViewController::stopObservingStoresAndTags() {
    if (!registeredObservers_.count("tags")) {
        return;
    }
    registeredObservers_.erase("tags");
    registeredObservers_.erase("stores");
    updateObservedStores();
}

void VDTagsViewController::updateObservedStores() {
    const std::vector<VDNoteStorePtr> wanted =
        registeredObservers_.count("tags") ? notesController_->noteStores() : std::vector<VDNoteStorePtr>();
    if (wanted == observedStores_) {
        return;
    }
    auto key = [](const char* path, const VDNoteStorePtr& store) {
        return ex_format("%s(0x%lx)", path, static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(store.get())));
    };
    for (const auto& store : observedStores_) {
        registeredObservers_.erase(key("syncStatus", store));
        registeredObservers_.erase(key("lastSyncError", store));
    }
    observedStores_ = wanted;
    if (observedStores_.empty()) {
        return;
    }
    std::weak_ptr<VDTagsViewController> weak = self();
    auto reload = [weak] {
        if (auto sidebar = weak.lock()) {
            sidebar->reloadVisibleRows();
        }
    };
    for (const auto& store : observedStores_) {
        registeredObservers_[key("syncStatus", store)] =
            store->syncStatus().observe({}, fnd::DispatchQueue::main(), [reload](const auto&) { reload(); });
        registeredObservers_[key("lastSyncError", store)] =
            store->lastSyncError().observe({}, fnd::DispatchQueue::main(), [reload](const auto&) { reload(); });
    }
}

void VDTagsViewController::updateBackgroundStyleAnimated(bool animated) {
    if (backgroundImageView_) {
        vd_updateSidebarBackground(*backgroundImageView_, view().get(), animated);
    }
}

// ---- Table ------------------------------------------------------------------------------------------------------

std::size_t VDTagsViewController::tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) {
    return rows().numberOfRows(section);
}

std::optional<double> VDTagsViewController::tableViewHeightForHeaderInSection(ui::TableView&, std::size_t section) {
    return vd_sidebarHeaderHeight(section);
}

ui::ViewRef VDTagsViewController::tableViewViewForHeaderInSection(ui::TableView&, std::size_t) {
    return ui::View::make();
}

ui::TableViewCellRef VDTagsViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                          const ui::IndexPath& path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kTagsCellIdentifier, path);
    if (auto sidebarCell = std::dynamic_pointer_cast<VDSidebarCell>(cell)) {
        configureCell(*sidebarCell, path);
    }
    return cell;
}

ui::ImagePtr VDTagsViewController::storeImageForType(const std::string& type) {
    if (const auto found = storeImagesCache_.find(type); found != storeImagesCache_.end()) {
        return found->second;
    }
    const auto name = vd_sidebarStoreImageName(type);
    ui::ImagePtr image = name ? ui::Image::imageNamed(*name) : nullptr;
    if (!image) {
        return nullptr;
    }
    image = ui::Image::imageWithImage(ex_imageWithOverlayColor(*image->image(), kTagsWhite));
    storeImagesCache_[type] = image;
    return image;
}

void VDTagsViewController::configureCell(VDSidebarCell& cell, const ui::IndexPath& path) {
    const std::size_t rowCount = rows().numberOfRows(path.section);
    cell.setSelectedBackgroundColor(gfx::Color::colorWithWhite(1, 0.12));
    cell.setHighlightedBackgroundColor(gfx::Color::colorWithWhite(1, 0.06));
    cell.setHidesSeparatorWhenSelected(true);
    cell.setCellPosition(vd_sidebarCellPosition(path.row, rowCount));
    cell.setSeparatorHidden(false);
    cell.setSeparatorInset(tableView_->separatorInset());
    cell.setTitleForSwipeButtonType(vd_browserText("tagsview_swipebutton_delete"), VDSwipeButtonTypeDelete);
    cell.setTitleForSwipeButtonType(vd_browserText("tagsview_swipebutton_edit"), VDSwipeButtonTypeAccessory);
    cell.swipeTextField()->setTextColor(kTagsWhite);
    cell.swipeTextField()->setKeyboardAppearance(ui::KeyboardAppearance::Dark);
    cell.setSwipeEnabled(false);
    cell.setChecked(false);
    cell.swipeLeftButton()->setEnabled(false);
    cell.swipeLeftButton()->setImage(nullptr, ui::kControlStateNormal);
    cell.setShowsCheckmark(true);
    cell.setIndicatorVisible(false);
    cell.setDetailButtonVisible(false);
    cell.setSwipeLeftButtonOverlayImage(nullptr);

    if (path.section == VDSidebarSectionTags) {
        const auto tag = tagAtRowIndex(path.row);
        if (!tag) {
            cell.swipeTextField()->setText(vd_browserText("tagsview_button_alltags"));
            cell.setChecked(selectedTags_.empty());
            return;
        }
        cell.swipeTextField()->setText(*tag);
        cell.swipeLeftButton()->setImage(vd_tagTemplateImage(), ui::kControlStateNormal);
        cell.swipeLeftButton()->setTintColor(notesController_->colorForTag(*tag));
        cell.setChecked(selectedTags_.count(*tag) > 0);
        cell.setSwipeEnabled(true);
        cell.swipeLeftButton()->setEnabled(true);
        return;
    }
    const VDNoteStorePtr store = storeAtRowIndex(path.row);
    if (!store) {
        cell.swipeTextField()->setText(vd_browserText("tagsview_button_allstores"));
        cell.setChecked(!selectedStore_);
        return;
    }
    cell.swipeTextField()->setText(store->name());
    cell.swipeLeftButton()->setImage(storeImageForType(store->type()), ui::kControlStateNormal);
    cell.setChecked(store == selectedStore_);
    const auto looks = vd_sidebarStoreRowAppearance(store->type(), store->syncStatus().get(),
                                                    store->lastSyncError().get().has_value(), store->isReadOnly());
    cell.setIndicatorVisible(looks.indicatorVisible);
    if (looks.indicatorVisible) {
        cell.setIndicatorStyle(looks.indicatorStyle, false);
    }
    cell.setDetailButtonVisible(looks.detailButtonVisible);
    if (looks.overlayImageName) {
        auto overlay = ui::Image::imageNamed(*looks.overlayImageName);
        cell.setSwipeLeftButtonOverlayImage(
            overlay ? ui::Image::imageWithImage(ex_imageWithOverlayColor(*overlay->image(), kTagsWhite)) : nullptr);
        cell.setSwipeLeftButtonOverlayImageOffset(looks.overlayImageOffset);
    }
}

void VDTagsViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) {
    table.deselectRowAtIndexPath(path, false);
    if (path.section == VDSidebarSectionTags) {
        const auto selection = vd_sidebarTagSelectionAfterTap(tagAtRowIndex(path.row));
        allowsMultipleSelectionOfTags_ = selection.multipleSelection;
        setSelectedTags(selection.tags);
    } else {
        setSelectedStore(storeAtRowIndex(path.row));
    }
    if (auto* split = vd_splitViewController(*this)) {
        split->setSidebarOpened(false, true);
    }
}

bool VDTagsViewController::gestureRecognizerShouldBegin(ui::GestureRecognizer& recognizer) {
    if (&recognizer != longPressRecognizer_.get()) {
        return true;
    }
    const auto path = tableView_->indexPathForRowAtPoint(recognizer.locationInView(tableView_.get()));
    if (!path) {
        return false;
    }
    auto cell = std::dynamic_pointer_cast<VDSwipeTableViewCell>(tableView_->cellForRowAtIndexPath(*path));
    return vd_sidebarLongPressShouldBegin(path->section, path->row, cell && cell->swiped());
}

void VDTagsViewController::handleLongPress(ui::GestureRecognizer& recognizer) {
    if (recognizer.state() != ui::GestureRecognizerState::Began) {
        return;
    }
    const auto path = tableView_->indexPathForRowAtPoint(recognizer.locationInView(tableView_.get()));
    if (!path || path->section != VDSidebarSectionTags) {
        return;
    }
    const auto tag = tagAtRowIndex(path->row);
    if (!tag) {
        return;
    }
    const auto selection = vd_sidebarTagSelectionAfterLongPress({selectedTags_, allowsMultipleSelectionOfTags_}, *tag);
    if (selection) {
        allowsMultipleSelectionOfTags_ = selection->multipleSelection;
        setSelectedTags(selection->tags);
    }
}

// ---- Tag editing ------------------------------------------------------------------------------------------------

void VDTagsViewController::tableViewDidSelectSwipeButtonType(VDSwipeTableView&, std::uint64_t type,
                                                             const ui::IndexPath& path) {
    const auto tag = path.section == VDSidebarSectionTags ? tagAtRowIndex(path.row) : std::nullopt;
    if (!tag) {
        return;
    }
    if (type == VDSwipeButtonTypeDelete) {
        deleteTag(*tag);
    } else if (type == VDSwipeButtonTypeAccessory) {
        tableView_->editTextForRowAtIndexPath(path);
    }
}

void VDTagsViewController::deleteTag(const std::string& tag) {
    const auto notes = notesController_->notes().get();
    reportFailures(vd_setTagsOfNotes(
        notes, [&tag](const VDNotePtr& note) { return std::optional(vd_tagsAfterDeletion(note->tags(), tag)); },
        setTags_));
}

void VDTagsViewController::tableViewDidEndEditingText(VDSidebarTableView& table, const std::string& text,
                                                      const ui::IndexPath& path) {
    const auto tag = path.section == VDSidebarSectionTags ? tagAtRowIndex(path.row) : std::nullopt;
    if (!tag) {
        return;
    }
    const auto kind = renameTag(*tag, text);
    if (kind != VDTagRenamePlan::Rename) {
        if (auto cell = std::dynamic_pointer_cast<VDSidebarCell>(table.cellForRowAtIndexPath(path))) {
            cell->swipeTextField()->setText(*tag);
        }
    }
}

VDTagRenamePlan::Kind VDTagsViewController::renameTag(const std::string& oldName, const std::string& editedText) {
    const auto plan = vd_tagRenamePlan(oldName, editedText, notesController_->colorIndexForTag(oldName));
    if (plan.kind == VDTagRenamePlan::Refused) {
        presentAlert(vd_browserText("tagsview_renamealert_title"), vd_tagNameProblemText(plan.name.problem));
    }
    if (plan.kind != VDTagRenamePlan::Rename) {
        return plan.kind;
    }
    const std::string newName = plan.name.name;
    disableTableViewUpdateAnimations_ = true;
    if (plan.copiesColor) {
        notesController_->setColorIndex(notesController_->colorIndexForTag(oldName), newName);
    }
    if (selectedTags_.count(oldName)) {
        auto tags = selectedTags_;
        tags.insert(newName);
        setSelectedTags(tags);
    }
    const auto notes = notesController_->notes().get();
    const auto failures = vd_setTagsOfNotes(
        notes, [&](const VDNotePtr& note) { return vd_tagsAfterRename(note->tags(), oldName, newName); }, setTags_);
    disableTableViewUpdateAnimations_ = false;
    reportFailures(failures);
    return plan.kind;
}

void VDTagsViewController::tableViewLeftAccessoryButtonTappedForRowWithIndexPath(
    VDSidebarTableView&, const std::optional<ui::IndexPath>& path) {
    if (!path || path->section != VDSidebarSectionTags) {
        return;
    }
    const auto tag = tagAtRowIndex(path->row);
    auto cell = std::dynamic_pointer_cast<VDSidebarCell>(tableView_->cellForRowAtIndexPath(*path));
    if (!tag || !cell) {
        return;
    }
    // The colour grid points at the tag's colour button; only a pick changes the tag.
    auto button = cell->swipeLeftButton();
    auto picker = std::make_shared<VDColorPickerController>();
    picker->setColors(VDNotesController::tagsIndexedColors());
    picker->setPopupLayoutMargins({4, 4, 4, 4});
    const std::int64_t current = notesController_->colorIndexForTag(*tag);
    picker->setSelectedColorIndex(current == VDNotesController::NotFound ? VDColorPickerController::kNoSelection
                                                                         : current);
    picker->setTargetRect(button->bounds(), button);
    std::weak_ptr<VDTagsViewController> weak = self();
    const std::string name = *tag;
    picker->setCompletionHandler(
        [weak, name, button](std::optional<gfx::Color> color, std::int64_t index, bool picked) {
            auto s = weak.lock();
            if (!s || !color || !picked) {
                return;
            }
            s->notesController_->setColorIndex(index, name);
            button->setTintColor(s->notesController_->colorForTag(name));
            if (s->notesViewController_) {
                s->notesViewController_->reloadVisibleCells();
            }
        });
    ui::ViewController* presenter = vd_splitViewController(*this);
    (presenter ? presenter : this)->presentViewController(picker, true);
}

void VDTagsViewController::tableViewDetailButtonTappedForRowWithIndexPath(VDSidebarTableView&,
                                                                          const std::optional<ui::IndexPath>& path) {
    const VDNoteStorePtr store = path ? storeAtRowIndex(path->row) : nullptr;
    if (!store || !store->lastSyncError().get()) {
        return;
    }
    auto alert = ui::AlertController::alertControllerWithTitle(
        vd_browserFormat("notestore_error_syncfail_title", {store->name()}), vd_problemOfStore(*store),
        ui::AlertControllerStyle::Alert);
    std::weak_ptr<VDTagsViewController> weak = self();
    alert->addAction(ui::AlertAction::actionWithTitle(vd_browserText("settings_title"), ui::AlertActionStyle::Default,
                                                      [weak](ui::AlertAction&) {
                                                          if (auto s = weak.lock()) {
                                                              s->presentSettingsViewControllerAnimated(true, true);
                                                          }
                                                      }));
    alert->addAction(ui::AlertAction::actionWithTitle(vd_browserText("OK"), ui::AlertActionStyle::Cancel, nullptr));
    presentViewController(alert, true, nullptr);
}

namespace {

VDTagsViewController::SettingsMaker& settingsMaker() {
    static VDTagsViewController::SettingsMaker maker;
    return maker;
}

} // namespace

void VDTagsViewController::presentSettingsViewControllerAnimated(bool animated, bool pushStoresView) {
    if (settingsPresenter_) {
        settingsPresenter_(pushStoresView);
        return;
    }
    auto settings = settingsMaker() ? settingsMaker()(notesController_, pushStoresView) : nullptr;
    if (!settings) {
        EXLogWarning("No settings screens are installed.");
        return;
    }
    ui::ViewController* presenter = vd_splitViewController(*this);
    (presenter ? presenter : this)->presentViewController(settings, animated, nullptr);
}

void VDTagsViewController::setSettingsMaker(SettingsMaker maker) {
    settingsMaker() = std::move(maker);
}

void VDTagsViewController::reportFailures(const std::vector<VDNoteEditFailure>& failures) {
    if (failures.empty()) {
        return;
    }
    const std::string message = vd_editFailuresMessage(failures);
    presentAlert(vd_browserText("notelist_editfailed_alert_title"), message);
}

void VDTagsViewController::presentAlert(const std::string& title, const std::string& message) {
    auto alert = ui::AlertController::alertControllerWithTitle(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::actionWithTitle(vd_browserText("OK"), ui::AlertActionStyle::Cancel, nullptr));
    if (isViewLoaded() && view()->window()) {
        presentViewController(alert, true, nullptr);
    } else {
        EXLogWarning("%s: %s", title.c_str(), message.c_str());
    }
}
