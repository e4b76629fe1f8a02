#include "VDSettingsStoreDetailsViewController.h"

#include <algorithm>

#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/NotificationCenter.h"
#include "ImageAdditions.h"
#include "MorvUI/MVActivityHUD.h"
#include "ServiceStores/Dropbox/DropboxNoteStore.h"
#include "UI/AlertController.h"
#include "UI/BarButtonItem.h"
#include "UI/NavigationController.h"
#include "VDDropboxChooserController.h"
#include "VDSettingsStoreCell.h"
#include "VDSettingsStoresViewController.h"
#include "VDStoreSettingsRules.h"

namespace {

constexpr const char* kDetailsStoreCell = "kCellReuseIdentifierValue1";
constexpr unsigned kDetailsDimmedMask = 3;
constexpr double kDetailsMinimumDuration = 0.5;

VDStoreOrderKey orderKey(const VDNoteStorePtr& store) {
    VDStoreOrderKey key;
    if (const auto* dropbox = dynamic_cast<const vd_dropbox::DropboxNoteStore*>(store.get())) {
        key.dropboxPath = dropbox->dropboxPath();
    }
    key.storeURLPath = store->storeURL().string();
    return key;
}

std::optional<std::string> dropboxPathOf(const VDNoteStorePtr& store) {
    if (const auto* dropbox = dynamic_cast<const vd_dropbox::DropboxNoteStore*>(store.get())) {
        return dropbox->dropboxPath();
    }
    return std::nullopt;
}

} // namespace

VDSettingsStoreDetailsViewController::VDSettingsStoreDetailsViewController(
    std::string storeType, std::shared_ptr<VDNotesController> notesController)
    : ui::TableViewController(ui::TableViewStyle::Grouped), storeType_(std::move(storeType)),
      notesController_(notesController ? std::move(notesController) : VDNotesController::sharedController()) {}

std::weak_ptr<VDSettingsStoreDetailsViewController> VDSettingsStoreDetailsViewController::weakSelf() {
    return std::static_pointer_cast<VDSettingsStoreDetailsViewController>(shared_from_this());
}

ui::ViewRef VDSettingsStoreDetailsViewController::coveredView() {
    return navigationController() ? navigationController()->view() : view();
}

void VDSettingsStoreDetailsViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    auto table = tableView();
    table->setEstimatedRowHeight(44);
    table->registerClassForCellReuseIdentifier(
        [](const std::string& identifier) -> ui::TableViewCellRef {
            auto cell = ui::View::make<VDSettingsDetailStoreCell>(ui::TableViewCellStyle::Value1, identifier);
            cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
            cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
            return cell;
        },
        kDetailsStoreCell);
    auto weak = weakSelf();
    addItem_ = ui::BarButtonItem::make(ui::BarButtonSystemItem::Add, [weak](ui::BarButtonItem&) {
        if (auto self = weak.lock()) {
            self->addStoreAction();
        }
    });
    navigationItem().setRightBarButtonItem(addItem_);
}

void VDSettingsStoreDetailsViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    updateCanPresentChooser();
    updateNoteStores();
    tableView()->reloadData();
}

void VDSettingsStoreDetailsViewController::updateCanPresentChooser() {
    if (addItem_) {
        addItem_->setEnabled(true);
    }
}

void VDSettingsStoreDetailsViewController::updateNoteStores() {
    auto stores = notesController_->noteStoresWithType(storeType_).value_or(std::vector<VDNoteStorePtr>{});
    std::sort(stores.begin(), stores.end(), [](const VDNoteStorePtr& a, const VDNoteStorePtr& b) {
        return vd_storeDisplayOrderLess(orderKey(a), orderKey(b));
    });
    noteStores_ = std::move(stores);
}

ui::TableViewCellRef VDSettingsStoreDetailsViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                          const ui::IndexPath& path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kDetailsStoreCell, path);
    auto& row = static_cast<VDSettingsDetailStoreCell&>(*cell);
    if (path.row < noteStores_.size()) {
        const auto& store = noteStores_[path.row];
        row.titleLabel()->setText(store->name());
        row.detailTitleLabel()->setText(dropboxPathOf(store).value_or(""));
        ui::ImagePtr badge;
        if (store->isReadOnly()) {
            if (auto image = ui::Image::imageNamed("storeStatusSReadOnly")) {
                badge = image->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate);
            }
        }
        row.titleBadgeImageView()->setImage(badge);
        row.titleBadgeImageView()->setTintColor(gfx::Color::colorWithWhite(0, 1));
    }
    cell->setNeedsLayout();
    return cell;
}

std::optional<ui::TableViewCellEditingStyle>
VDSettingsStoreDetailsViewController::tableViewEditingStyleForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) {
    // The last store is not removed here: the kind is switched off on the note stores screen instead.
    return noteStores_.size() > 1 ? ui::TableViewCellEditingStyle::Delete : ui::TableViewCellEditingStyle::None;
}

void VDSettingsStoreDetailsViewController::tableViewCommitEditingStyleForRowAtIndexPath(
    ui::TableView&, ui::TableViewCellEditingStyle style, const ui::IndexPath& path) {
    if (style == ui::TableViewCellEditingStyle::Delete) {
        removeStoreAtIndexPath(path);
    }
}

void VDSettingsStoreDetailsViewController::addStoreAction() {
    auto chooser = ui::ViewController::make<VDDropboxChooserController>();
    auto navigation = std::make_shared<ui::NavigationController>(chooser);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::CurrentContext);
    std::vector<std::string> disabled;
    for (const auto& store : noteStores_) {
        if (auto path = dropboxPathOf(store)) {
            disabled.push_back(*path);
        }
    }
    chooser->setDisabledDirectoryURLs(std::move(disabled));
    auto weak = weakSelf();
    std::weak_ptr<ui::NavigationController> weakNavigation = navigation;
    chooser->setCompletionBlock([weak, weakNavigation](std::optional<std::string> path, bool success) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        const auto added = [weak, path, success] {
            auto self = weak.lock();
            if (self && success && path) {
                self->addStoreOnFolder(*path);
            }
        };
        // Dismissed from its presenter, so that an alert the chooser shows goes with it.
        auto shown = weakNavigation.lock();
        if (auto* presenter = shown ? shown->presentingViewController() : nullptr) {
            presenter->dismissViewControllerAnimated(true, added);
        } else {
            added();
        }
    });
    chooser_ = chooser;
    presentViewController(navigation, true, nullptr);
}

void VDSettingsStoreDetailsViewController::addStoreOnFolder(const std::string& remotePath) {
    auto covered = coveredView();
    covered->setUserInteractionEnabled(false);
    auto weak = weakSelf();
    notesController_->addNoteStoreWithConfiguration(
        {{"storeType", "Dropbox"}, {"remotePath", remotePath}}, [weak](const VDNoteStoreLoadRecord& record) {
            auto self = weak.lock();
            if (self) {
                if (record.representedObject) {
                    // The rows the table shows now, asked before the list changes.
                    const std::size_t shown = self->isViewLoaded() ? self->tableView()->numberOfRowsInSection(0) : 0;
                    self->updateNoteStores();
                    const auto it =
                        std::find(self->noteStores_.begin(), self->noteStores_.end(), record.representedObject);
                    if (self->isViewLoaded()) {
                        if (it != self->noteStores_.end() && shown + 1 == self->noteStores_.size()) {
                            self->tableView()->insertRowsAtIndexPaths(
                                {ui::IndexPath::forRow(static_cast<std::size_t>(it - self->noteStores_.begin()), 0)},
                                ui::TableViewRowAnimation::Automatic);
                        } else {
                            self->tableView()->reloadData();
                        }
                    }
                }
                self->coveredView()->setUserInteractionEnabled(true);
            }
            fnd::NotificationCenter::defaultCenter().post(VDApplicationDidConfiguredNewStoreNotification);
        });
}

void VDSettingsStoreDetailsViewController::removeStoreAtIndexPath(const ui::IndexPath& path) {
    if (path.row >= noteStores_.size()) {
        return;
    }
    const auto store = noteStores_[path.row];
    // Read from the folder's database without the store's layer; nullopt means it cannot tell.
    const auto pending = VDNotesController::queuedTransactionCountForNoteStoreWithName(store->filename());
    if (pending && *pending == 0) {
        removeStore(store);
        return;
    }
    auto alert = ui::AlertController::alertControllerWithTitle(
        vd_settingsText("storedetails_remove_pending_title"),
        vd_settingsFormat("storedetails_remove_pending_msg",
                          {store->name(), pending ? std::to_string(*pending) : std::string("?")}),
        ui::AlertControllerStyle::Alert);
    alert->addAction(
        ui::AlertAction::actionWithTitle(vd_settingsText("Cancel"), ui::AlertActionStyle::Cancel, nullptr));
    auto weak = weakSelf();
    alert->addAction(ui::AlertAction::actionWithTitle(vd_settingsText("storedetails_remove_pending_confirm"),
                                                      ui::AlertActionStyle::Destructive,
                                                      [weak, store](ui::AlertAction&) {
                                                          if (auto self = weak.lock()) {
                                                              self->removeStore(store);
                                                          }
                                                      }));
    presentViewController(alert, true, nullptr);
}

void VDSettingsStoreDetailsViewController::removeStore(const VDNoteStorePtr& store) {
    const double start = fnd::Clock::shared().now();
    auto covered = coveredView();
    covered->setUserInteractionEnabled(false);
    if (!hud_) {
        hud_ = ui::View::make<MVActivityHUD>();
    }
    hud_->showWithStatus(vd_settingsText("storesettings_deactivatehud_title"), covered, kDetailsDimmedMask, true,
                         std::nullopt, nullptr);
    auto weak = weakSelf();
    notesController_->removeNoteStore(store, [weak, store, start] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        const auto before = self->noteStores_;
        const std::size_t shown = self->isViewLoaded() ? self->tableView()->numberOfRowsInSection(0) : 0;
        self->updateNoteStores();
        const auto loaded = self->notesController_->noteStores();
        const auto row = std::find(before.begin(), before.end(), store);
        if (row != before.end() && std::find(loaded.begin(), loaded.end(), store) == loaded.end() &&
            self->isViewLoaded() && shown == before.size() && shown == self->noteStores_.size() + 1) {
            self->tableView()->deleteRowsAtIndexPaths(
                {ui::IndexPath::forRow(static_cast<std::size_t>(row - before.begin()), 0)},
                ui::TableViewRowAnimation::Automatic);
        } else if (self->isViewLoaded()) {
            self->tableView()->reloadData();
        }
        const double elapsed = fnd::Clock::shared().now() - start;
        fnd::DispatchQueue::main()->after(std::max(kDetailsMinimumDuration - elapsed, 0.0), [weak] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            self->coveredView()->setUserInteractionEnabled(true);
            if (self->hud_) {
                self->hud_->dismissWithCompletion(nullptr);
            }
        });
    });
}
