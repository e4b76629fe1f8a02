#include "VDSettingsSupportViewController.h"

#include "DGDiagnosisViewController.h"
#include "DGiOSReport.h"
#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Localization.h"
#include "ObjectAdditions.h"
#include "System/DesktopLauncher.h"
#include "System/MailClient.h"
#include "UI/AlertController.h"
#include "UI/Application.h"
#include "UI/Label.h"
#include "UI/NavigationController.h"
#include "UI/Pasteboard.h"
#include "UI/TableViewCell.h"
#include "VDSettingsOpenFailure.h"
#include "VDSlidingSplitViewController.h"

namespace {

constexpr const char* kSupportCellIdentifier = "kSupportCellIdentifier";

// The settings close this long after the tap, so that the row's highlight is seen going.
constexpr double kIntroductionDelay = 0.12;

} // namespace

VDSettingsSupportViewController::VDSettingsSupportViewController()
    : ui::TableViewController(ui::TableViewStyle::Grouped) {}

std::shared_ptr<VDSettingsSupportViewController> VDSettingsSupportViewController::self() {
    return std::static_pointer_cast<VDSettingsSupportViewController>(sharedController());
}

void VDSettingsSupportViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    tableView()->setEstimatedRowHeight(44);
    canSendMail_ = ui::MailComposeViewController::canSendMail();
    EXLogVerbose("cansendmail %d", int(canSendMail_));
    updateSectionsDataSource();
}

void VDSettingsSupportViewController::updateSectionsDataSource() {
    Section support{"support", {"introduction", "diagnosis"}};
    if (canSendMail_) {
        support.items.push_back("feedback");
    }
    sections_ = {support};
}

std::string VDSettingsSupportViewController::itemIdentifierAtIndexPath(const ui::IndexPath& indexPath) const {
    if (indexPath.section >= sections_.size() || indexPath.row >= sections_[indexPath.section].items.size()) {
        return {};
    }
    return sections_[indexPath.section].items[indexPath.row];
}

std::size_t VDSettingsSupportViewController::tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) {
    return section < sections_.size() ? sections_[section].items.size() : 0;
}

ui::TableViewCellRef VDSettingsSupportViewController::tableViewCellForRowAtIndexPath(ui::TableView& tableView,
                                                                                     const ui::IndexPath& indexPath) {
    auto cell = tableView.dequeueReusableCellWithIdentifier(kSupportCellIdentifier);
    if (!cell) {
        cell = ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Default, std::string(kSupportCellIdentifier));
    }
    const std::string identifier = itemIdentifierAtIndexPath(indexPath);
    cell->textLabel()->setText(ex_translate("settings_" + identifier));
    cell->setAccessoryType(identifier == "diagnosis" ? ui::TableViewCellAccessoryType::DisclosureIndicator
                                                     : ui::TableViewCellAccessoryType::None);
    ex_setStrongAssociatedObject(*cell, std::make_shared<std::string>(identifier), "cellIdentifier");
    return cell;
}

void VDSettingsSupportViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    const std::string identifier = itemIdentifierAtIndexPath(indexPath);
    if (identifier == "introduction") {
        showIntroduction(indexPath);
    } else if (identifier == "diagnosis") {
        showDiagnosis(indexPath);
    } else if (identifier == "feedback") {
        writeFeedback(indexPath);
    }
}

void VDSettingsSupportViewController::showIntroduction(const ui::IndexPath& indexPath) {
    tableView()->deselectRowAtIndexPath(indexPath, true);
    auto* presenter = dynamic_cast<VDSlidingSplitViewController*>(presentingViewController());
    if (!presenter) {
        return;
    }
    // Touches wait while the settings go, so that nothing else starts between the tap and the welcome sheet.
    std::weak_ptr<VDSlidingSplitViewController> split =
        std::static_pointer_cast<VDSlidingSplitViewController>(presenter->sharedController());
    ui::Application::sharedApplication().beginIgnoringInteractionEvents();
    fnd::DispatchQueue::main()->after(kIntroductionDelay, [split] {
        ui::Application::sharedApplication().endIgnoringInteractionEvents();
        auto container = split.lock();
        if (!container) {
            return;
        }
        container->dismissViewControllerAnimated(true, [split] {
            if (auto container = split.lock()) {
                container->presentWelcomeViewControllerAnimated(true);
            }
        });
    });
}

void VDSettingsSupportViewController::showDiagnosis(const ui::IndexPath& indexPath) {
    auto diagnosis = std::make_shared<DGDiagnosisViewController>(ui::TableViewStyle::Grouped);
    if (auto cell = tableView()->cellForRowAtIndexPath(indexPath)) {
        diagnosis->setTitle(cell->textLabel()->text());
    }
    diagnosis->setAllowSendingEmail(false);
    diagnosis->setShowAnalyticsOptions(true);
    if (auto* navigation = navigationController()) {
        navigation->pushViewController(diagnosis, true);
    }
}

bool VDSettingsSupportViewController::isMissingMailProgram(const fnd::Error& error) {
    if (error.domain != sys::kDesktopLauncherErrorDomain) {
        return false;
    }
    // The mail hand-off itself missing (code 1), or xdg-email ending with status 3: no mail program to take the
    // message.
    const auto status = error.userInfo.find("status");
    return error.code == 1 ||
           (status != error.userInfo.end() && status->second.getInteger() && *status->second.getInteger() == 3);
}

void VDSettingsSupportViewController::presentNoMailProgramAlert() {
    auto alert = ui::AlertController::alertControllerWithTitle(
        ex_translate("settings_feedback_nomail_title"),
        ex_substitutingObjects(ex_translate("settings_feedback_nomail_msg"),
                               {sys::MailClient::shared().program(), std::string(kVDSupportMailAddress)}),
        ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::actionWithTitle(ex_translate("OK"), ui::AlertActionStyle::Cancel, nullptr));
    // The message can still go from any mail account: the address and the report it would have carried are put on
    // the clipboard, ready to paste.
    alert->addAction(ui::AlertAction::actionWithTitle(
        ex_translate("settings_feedback_nomail_copy"), ui::AlertActionStyle::Default, [](ui::AlertAction&) {
            ui::Pasteboard::generalPasteboard().setString(std::string(kVDSupportMailAddress) + "\n\n" +
                                                          DGiOSReport::fullReport());
        }));
    presentViewController(alert, true, nullptr);
}

void VDSettingsSupportViewController::writeFeedback(const ui::IndexPath& indexPath) {
    emailCallerIndexPath_ = indexPath;
    auto composer = DGiOSReport::mailComposeViewController(std::string(kVDSupportMailAddress), std::nullopt);
    if (!composer) {
        // The mail program went away after the screen was made.
        presentNoMailProgramAlert();
        deselectEmailCaller();
        return;
    }
    composer->setMailComposeDelegate(self());
    presentViewController(composer, true);
}

void VDSettingsSupportViewController::mailComposeControllerDidFinishWithResult(ui::MailComposeViewController&,
                                                                               ui::MailComposeResult result,
                                                                               const std::optional<fnd::Error>& error) {
    std::weak_ptr<VDSettingsSupportViewController> weak = self();
    const bool failed = result == ui::MailComposeResult::Failed;
    const fnd::Error failure =
        error.value_or(fnd::Error::withDescription(sys::kDesktopLauncherErrorDomain, 3, "the mail program failed"));
    dismissViewControllerAnimated(true, [weak, failed, failure] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->deselectEmailCaller();
        if (failed && isMissingMailProgram(failure)) {
            self->presentNoMailProgramAlert();
        } else if (failed) {
            vd_presentOpenFailureAlert(*self, sys::MailClient::shared().program(), failure);
        }
    });
}

void VDSettingsSupportViewController::deselectEmailCaller() {
    if (emailCallerIndexPath_) {
        tableView()->deselectRowAtIndexPath(*emailCallerIndexPath_, true);
    }
}
