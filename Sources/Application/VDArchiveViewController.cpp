#include "VDArchiveViewController.h"

#include <cmath>
#include <set>

#include "Foundation/Bundle.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/OperationQueue.h"
#include "Localization.h"
#include "MATrackingManager.h"
#include "MorvUI/MVActivityHUD.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "UI/AlertController.h"
#include "UI/BarButtonItem.h"
#include "UI/Font.h"
#include "UI/NavigationBar.h"
#include "UI/Presentation.h"
#include "VDApplicationCategories.h"
#include "VDFeatureCell.h"
#include "VDNavigationController.h"
#include "VDNoteStore.h"
#include "VDNotesController+Archiving.h"
#include "VDNotesViewController.h"
#include "VDSaveToFolderActivity.h"
#include "VDUserActivityRestore.h"

namespace {

constexpr const char* kFeatureCellIdentifier = "featureCell";
constexpr const char* kDefaultCellIdentifier = "defaultCell";
constexpr const char* kExportArchiveEvent = "Export Archive";

std::vector<VDNotePtr> distinct(const std::vector<VDNotePtr>& notes) {
    std::vector<VDNotePtr> kept;
    std::set<const VDNote*> seen;
    for (const auto& note : notes) {
        if (note && seen.insert(note.get()).second) {
            kept.push_back(note);
        }
    }
    return kept;
}

} // namespace

VDArchiveViewController::VDArchiveViewController(const std::vector<VDNotePtr>& notes)
    : ui::TableViewController(ui::TableViewStyle::Grouped), notes_(distinct(notes)) {
    setTitle(ex_translate("archive_title"));
}

VDArchiveViewController::~VDArchiveViewController() {
    if (contentSizeCategoryObserver_) {
        contentSizeCategoryObserver_->removeObserver();
    }
}

std::shared_ptr<VDArchiveViewController> VDArchiveViewController::self() {
    return std::static_pointer_cast<VDArchiveViewController>(sharedController());
}

double VDArchiveViewController::featureMarginForWidth(double width) {
    return std::round(static_cast<float>(width * 0.0625));
}

void VDArchiveViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    std::weak_ptr<VDArchiveViewController> weak = self();
    navigationItem().setLeftBarButtonItem(
        ui::BarButtonItem::make(ui::BarButtonSystemItem::Cancel, [weak](ui::BarButtonItem&) {
            if (auto sheet = weak.lock()) {
                sheet->cancel();
            }
        }));
    auto table = tableView();
    table->setEstimatedRowHeight(44);
    table->setRowHeight(ui::kTableViewAutomaticDimension);
    table->registerClassForCellReuseIdentifier(
        [](const std::string&) {
            return ui::View::make<VDFeatureCell>(ui::TableViewCellStyle::Default, kFeatureCellIdentifier);
        },
        kFeatureCellIdentifier);
    table->registerClassForCellReuseIdentifier(
        [](const std::string&) {
            return ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Default, kDefaultCellIdentifier);
        },
        kDefaultCellIdentifier);
    setUpFooter();
}

void VDArchiveViewController::viewWillAppear(bool animated) {
    ui::TableViewController::viewWillAppear(animated);
    std::weak_ptr<VDArchiveViewController> weak = self();
    contentSizeCategoryObserver_ = ex_addManagedObserverForName(
        fnd::NotificationCenter::defaultCenter(), ui::kContentSizeCategoryDidChangeNotification, nullptr,
        fnd::OperationQueue::main(), [weak](const fnd::Notification&) {
            if (auto sheet = weak.lock()) {
                sheet->setUpFooter();
                sheet->tableView()->reloadData();
            }
        });
}

void VDArchiveViewController::viewWillDisappear(bool animated) {
    ui::TableViewController::viewWillDisappear(animated);
    if (contentSizeCategoryObserver_) {
        contentSizeCategoryObserver_->removeObserver();
        contentSizeCategoryObserver_.reset();
    }
}

void VDArchiveViewController::viewWillTransitionToSize(ui::Size size, ui::TransitionCoordinator* coordinator) {
    ui::TableViewController::viewWillTransitionToSize(size, coordinator);
    // The explanation's margins follow the width.
    std::weak_ptr<VDArchiveViewController> weak = self();
    auto reload = [weak](ui::TransitionContext&) {
        if (auto sheet = weak.lock()) {
            sheet->tableView()->reloadData();
        }
    };
    if (!coordinator || !coordinator->animateAlongsideTransition(reload, nullptr)) {
        if (auto sheet = weak.lock()) {
            sheet->tableView()->reloadData();
        }
    }
}

void VDArchiveViewController::setUpFooter() {
    auto footer = ui::View::make<MVTableViewTextFooterView>();
    footer->setLayoutMargins(ui::EdgeInsets{6, 0, 6, 0});
    footer->label()->setFont(ui::Font::preferredFontForTextStyle(ui::FontTextStyle::Footnote));
    footer->label()->setText(notes_.size() < 2 ? ex_translate("archive_notes_title_1")
                                               : ex_substitutingObjects(ex_translate("archive_notes_title_n"),
                                                                        {std::to_string(notes_.size())}));
    footerView_ = std::move(footer);
}

void VDArchiveViewController::cancel() {
    dismissViewControllerAnimated(true, nullptr);
}

ui::TableViewCellRef VDArchiveViewController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                             const ui::IndexPath& indexPath) {
    if (indexPath.section == 0) {
        auto cell = std::static_pointer_cast<VDFeatureCell>(
            table.dequeueReusableCellWithIdentifier(kFeatureCellIdentifier, indexPath));
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
        const double m = featureMarginForWidth(view()->bounds().width());
        cell->contentView()->setLayoutMargins(ui::EdgeInsets{12, m, 12, m});
        cell->setTextInnerInset(m);
        ui::TextAttributes body;
        body.font = cell->label()->font();
        ui::TextAttributes spacer;
        spacer.font = ui::Font::systemFontOfSize(5);
        ui::AttributedString text(ex_translate("archive_header_text"), body);
        // The layer's paragraph styles have no spacing between paragraphs: a line of a small font between the two
        // texts stands for the 8 points.
        text.appendAttributedString(ui::AttributedString("\n\n", spacer));
        text.appendAttributedString(ui::AttributedString(ex_translate("archive_header_subtext"), body));
        cell->label()->setAttributedText(text);
        cell->pictogramView()->setImage(ui::Image::imageNamed("archivePictogram"));
        return cell;
    }
    auto cell = table.dequeueReusableCellWithIdentifier(kDefaultCellIdentifier, indexPath);
    cell->textLabel()->setText(ex_translate("archive_button_create"));
    cell->textLabel()->setTextAlignment(ui::TextAlignment::Center);
    cell->textLabel()->setTextColor(view()->tintColor());
    return cell;
}

ui::ViewRef VDArchiveViewController::tableViewViewForFooterInSection(ui::TableView&, std::size_t section) {
    return section == 1 ? footerView_ : nullptr;
}

std::optional<double> VDArchiveViewController::tableViewHeightForFooterInSection(ui::TableView& table, std::size_t) {
    // Every section: the explanation is followed by an empty gap as tall as the footer.
    return footerView_ ? footerView_->sizeThatFits(ui::Size{table.bounds().width(), 0}).height : 0.0;
}

bool VDArchiveViewController::tableViewShouldHighlightRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    return indexPath.section == 1;
}

std::optional<ui::IndexPath> VDArchiveViewController::tableViewWillSelectRowAtIndexPath(ui::TableView&,
                                                                                        const ui::IndexPath& p) {
    return p.section == 1 ? std::optional<ui::IndexPath>(p) : std::nullopt;
}

void VDArchiveViewController::tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
    if (indexPath.section == 1) {
        presentActivityViewControllerFromRowAtIndexPath(indexPath);
    }
}

void VDArchiveViewController::presentActivityViewControllerFromRowAtIndexPath(const ui::IndexPath& indexPath) {
    indexPathForPresentedActivityViewController_ = indexPath;
    cancelArchivingActivity_ = false;
    auto me = self();
    auto provider = std::make_shared<VDArchiveNoteActivityItemProvider>(notes_);
    provider->setDelegate(std::static_pointer_cast<VDArchiveNoteActivityItemProviderDelegate>(me));
    // Systems before version 10 had no export of their own in the share sheet: the document picker's export
    // activity stands in there, straight to the picker. The program presents itself as version 10 or later.
    std::vector<ui::ActivityRef> activities;
    if (!vd_iOS10OrGreater()) {
        auto picker = std::make_shared<MVDocumentPickerActivity>(ui::DocumentPickerMode::ExportToService);
        picker->setPresentingViewController(me);
        picker->setShowsMenu(false);
        activities.push_back(picker);
    }
    auto openIn = std::make_shared<MVOpenInActivity>();
    openIn->setDelegate(std::static_pointer_cast<MVOpenInActivityDelegate>(me));
    activities.push_back(openIn);
    auto saveToFolder = std::make_shared<VDSaveToFolderActivity>(ex_translate("notelist_failedarchivealert_title"));
    saveToFolder->setPresentingViewController(me);
    activities.push_back(saveToFolder);
    auto sheet = std::make_shared<VDActivityViewController>(
        std::vector<std::any>{std::static_pointer_cast<ui::ActivityItemSource>(provider)}, activities);
    sheet->setExcludedActivityTypes({ui::kActivityTypeAssignToContact, ui::kActivityTypeCopyToPasteboard});
    std::weak_ptr<VDArchiveViewController> weak = me;
    std::weak_ptr<VDActivityViewController> weakSheet = sheet;
    sheet->setCompletionWithItemsHandler([weak, weakSheet](const std::optional<std::string>& type, bool completed,
                                                           const std::vector<std::any>&,
                                                           const std::optional<fnd::Error>&) {
        auto archive = weak.lock();
        if (archive && completed && type && *type != kMVOpenInActivityType) {
            // The open-in activity records its own event, naming the receiving application.
            archive->record(kExportArchiveEvent, MATrackingManager::argumentValueForActivityType(*type));
        }
        if (archive) {
            archive->finishSharing(completed);
        }
        if (auto shown = weakSheet.lock()) {
            shown->setCompletionWithItemsHandler(nullptr);
        }
    });
    sheet->setModalPresentationStyle(ui::ModalPresentationStyle::Popover);
    if (auto* popover = sheet->popoverPresentationController()) {
        popover->setPermittedArrowDirections(ui::kPopoverArrowDirectionUp);
        popover->setSourceView(tableView());
        popover->setSourceRect(tableView()->rectForRowAtIndexPath(indexPath));
    }
    activityViewController_ = sheet;
    presentViewController(sheet, true, nullptr);
}

void VDArchiveViewController::finishSharing(bool completed) {
    std::weak_ptr<VDArchiveViewController> weak = self();
    auto closeArchiveSheet = [weak, completed] {
        auto sheet = weak.lock();
        if (!sheet || !completed) {
            return;
        }
        if (auto* navigation = sheet->navigationController()) {
            navigation->dismissViewControllerAnimated(true, nullptr);
        } else {
            sheet->dismissViewControllerAnimated(true, nullptr);
        }
    };
    // Only the share sheet is closed here: an activity may have closed it already and put an alert of its own (no
    // application for the file, a folder that refused it) in its place, which must stay.
    auto shareSheet = activityViewController_.lock();
    if (shareSheet && presentedViewController() == shareSheet.get() && !shareSheet->isBeingDismissed()) {
        dismissViewControllerAnimated(true, closeArchiveSheet);
    } else {
        closeArchiveSheet();
    }
}

void VDArchiveViewController::record(const std::string& name, const std::optional<std::string>& argument) {
    if (recorder_) {
        recorder_(name, argument);
    } else {
        MATrackingManager::sharedTrackingManager().recordEvent(name, argument);
    }
}

void VDArchiveViewController::openInActivityWillPresentFromRect(MVOpenInActivity&, ui::Rect* rect, ui::ViewRef* view) {
    if (view) {
        *view = tableView();
    }
    if (rect && indexPathForPresentedActivityViewController_) {
        *rect = tableView()->rectForRowAtIndexPath(*indexPathForPresentedActivityViewController_);
    }
}

void VDArchiveViewController::openInActivityWillBeginSendingToApplication(MVOpenInActivity&,
                                                                          const std::string& application) {
    record(kExportArchiveEvent, application);
}

void VDArchiveViewController::archiveNoteActivityItemProviderDidBegin(VDArchiveNoteActivityItemProvider&) {
    std::weak_ptr<VDArchiveViewController> weak = self();
    MVActivityHUD::showWithStatus(ex_translate("notelist_archivehud_title"), MVActivityHUDMaskTypeDimmed, false,
                                  ex_translate("Cancel"), [weak] {
                                      if (auto sheet = weak.lock()) {
                                          sheet->cancelArchivingActivity_ = true;
                                      }
                                  });
}

void VDArchiveViewController::archiveNoteActivityItemProviderDidProgress(
    VDArchiveNoteActivityItemProvider&, float progress, const std::function<void(int proceed)>& handler) {
    MVActivityHUD::sharedSetProgressValue(progress);
    if (handler) {
        handler(cancelArchivingActivity_ ? 0 : 1);
    }
}

void VDArchiveViewController::archiveNoteActivityItemProviderDidEnd(VDArchiveNoteActivityItemProvider&, bool,
                                                                    const std::optional<fnd::Error>& error) {
    MVActivityHUD::sharedDismiss([error] {
        if (!error) {
            return;
        }
        // Code 800: a picture of a note is not on this computer (a service store has not downloaded it yet).
        const bool notDownloaded = error->domain == VDErrorDomain && error->code == VDErrorCodeArchiveNoteDataMissing;
        auto alert = ui::AlertController::alertControllerWithTitle(
            ex_translate("notelist_failedarchivealert_title"),
            notDownloaded ? ex_translate("notelist_failedarchivealert_download_msg")
                          : ex_substitutingObjects(ex_translate("notelist_failedarchivealert_generic_msg"),
                                                   {error->localizedDescription()}),
            ui::AlertControllerStyle::Alert);
        alert->addAction(ex_actionWithTitle(ex_translate("OK"), ui::AlertActionStyle::Cancel, nullptr));
        ex_presentAnimated(alert, true);
    });
}

void vd_presentArchiveSheet(ui::ViewController& presenter, const std::vector<VDNotePtr>& notes) {
    if (notes.empty()) {
        return;
    }
    auto navigation = std::make_shared<VDGenericNavigationController>(std::make_shared<VDArchiveViewController>(notes));
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    presenter.presentViewController(navigation, true, nullptr);
}

void vd_installArchiveSheetMaker(const std::shared_ptr<VDNotesViewController>& list) {
    std::weak_ptr<VDNotesViewController> weak = list;
    list->setArchiveNotesRoad([weak](const std::vector<VDNotePtr>& notes) {
        if (auto shown = weak.lock()) {
            ui::ViewController* presenter = shown->navigationController();
            vd_presentArchiveSheet(presenter ? *presenter : *shown, notes);
        }
    });
}
