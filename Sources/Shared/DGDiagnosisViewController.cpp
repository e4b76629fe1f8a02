#include "DGDiagnosisViewController.h"

#include "EXDebug.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/UserDefaults.h"
#include "MorvUI/UITextAdditions.h"
#include "UI/Label.h"
#include "UI/TableViewCell.h"

DGDiagnosisViewController::DGDiagnosisViewController(ui::TableViewStyle style) : ui::TableViewController(style) {}

void DGDiagnosisViewController::viewDidLoad() {
    ui::TableViewController::viewDidLoad();
    tableView()->setEstimatedRowHeight(44.0);
    std::weak_ptr<DGDiagnosisViewController> weak =
        std::static_pointer_cast<DGDiagnosisViewController>(sharedController());

    diagnosticEnableSwitch_ = ui::View::make<ui::Switch>(ui::Rect{});
    diagnosticEnableSwitch_->setOn(EXDebugIsExtendedLoggingEnabled());
    diagnosticEnableSwitch_->addTarget(
        nullptr,
        [weak](ui::Control& control, ui::Event*) {
            if (auto self = weak.lock()) {
                self->diagnosticEnable(static_cast<ui::Switch&>(control).isOn());
            }
        },
        ui::kControlEventValueChanged);

    analyticsSwitch_ = ui::View::make<ui::Switch>(ui::Rect{});
    analyticsSwitch_->setOn(fnd::UserDefaults::standard().boolForKey(kDGAnalyticsEnabledDefaultsKey));
    analyticsSwitch_->addTarget(
        nullptr,
        [weak](ui::Control& control, ui::Event*) {
            if (auto self = weak.lock()) {
                self->changeAnalytics(static_cast<ui::Switch&>(control).isOn());
            }
        },
        ui::kControlEventValueChanged);
}

void DGDiagnosisViewController::diagnosticEnable(bool on) {
    // Extended logging ends by itself three days after it was switched on (the base library watches its date).
    if (on) {
        EXDebugEnableExtendedLogging();
    } else {
        EXDebugDisableExtendedLogging();
    }
}

void DGDiagnosisViewController::changeAnalytics(bool on) {
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setBool(kDGAnalyticsEnabledDefaultsKey, on);
    (void)defaults.synchronize();
    fnd::NotificationCenter::defaultCenter().post(kDGAnalyticsEnabledChangedNotification);
}

std::size_t DGDiagnosisViewController::numberOfSectionsInTableView(ui::TableView&) {
    return 1 + (allowSendingEmail_ ? 1 : 0) + (showAnalyticsOptions_ ? 1 : 0);
}

ui::TableViewCellRef DGDiagnosisViewController::tableViewCellForRowAtIndexPath(ui::TableView& tableView,
                                                                               const ui::IndexPath& indexPath) {
    auto cell = tableView.dequeueReusableCellWithIdentifier("Cell");
    if (!cell) {
        cell = ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Default, std::string("Cell"));
    }
    ui::Label* label = cell->textLabel();
    label->setFont(ex_attenuatedBodyTextStyleFont());
    label->setTextAlignment(ui::TextAlignment::Natural);
    label->setTextColor(gfx::Color::colorWithWhite(0, 1));
    cell->setAccessoryView(nullptr);
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);

    const int section = int(indexPath.section);
    if (section == mailSectionIndex()) {
        label->setText(DGiOSReport::localizedText("Send"));
        label->setTextAlignment(ui::TextAlignment::Center);
        if (ui::MailComposeViewController::canSendMail()) {
            cell->setSelectionStyle(ui::TableViewCellSelectionStyle::Default);
        } else {
            label->setTextColor(gfx::Color::colorWithWhite(0.5, 1));
        }
    } else if (section == loggingSectionIndex()) {
        label->setText(DGiOSReport::localizedText("diagnosis_view_enable_logging"));
        cell->setAccessoryView(diagnosticEnableSwitch_);
    } else if (section == analyticsSectionIndex()) {
        label->setText(DGiOSReport::localizedText("diagnosis_view_enable_analytics"));
        cell->setAccessoryView(analyticsSwitch_);
    }
    return cell;
}

std::optional<std::string> DGDiagnosisViewController::tableViewTitleForFooterInSection(ui::TableView&,
                                                                                       std::size_t section) {
    const int index = int(section);
    if (index == mailSectionIndex()) {
        if (ui::MailComposeViewController::canSendMail()) {
            return std::nullopt;
        }
        return DGiOSReport::localizedText("diagnosis_view_mail_no_account_footer");
    }
    if (index == loggingSectionIndex()) {
        return DGiOSReport::localizedText("diagnosis_view_log_footer");
    }
    if (index == analyticsSectionIndex()) {
        return DGiOSReport::localizedText("diagnosis_view_analytics_footer");
    }
    return std::nullopt;
}

bool DGDiagnosisViewController::tableViewShouldHighlightRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    // Only a mail row that can send reacts; the switch rows are changed through their switches.
    return int(indexPath.section) == mailSectionIndex() && ui::MailComposeViewController::canSendMail();
}

void DGDiagnosisViewController::tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    if (int(indexPath.section) != mailSectionIndex()) {
        return;
    }
    auto composer = DGiOSReport::mailComposeViewController(emailDestinationAddress_, additionalInformations_);
    if (!composer) {
        return;
    }
    composer_ = composer;
    composer->setMailComposeDelegate(std::static_pointer_cast<DGDiagnosisViewController>(sharedController()));
    presentViewController(composer, true);
}

void DGDiagnosisViewController::mailComposeControllerDidFinishWithResult(ui::MailComposeViewController&,
                                                                         ui::MailComposeResult,
                                                                         const std::optional<fnd::Error>&) {
    std::weak_ptr<DGDiagnosisViewController> weak =
        std::static_pointer_cast<DGDiagnosisViewController>(sharedController());
    dismissViewControllerAnimated(true, [weak] {
        if (auto self = weak.lock()) {
            self->composer_.reset();
        }
    });
    tableView()->deselectRowAtIndexPath(ui::IndexPath::forRow(0, 0), true);
}
