// DGDiagnosisViewController: the diagnosis screen, a grouped table of up to three one-row sections: "Send" (a mail
// with the diagnosis report, shown with allowSendingEmail), the extended-logging switch (always), and the usage
// analytics switch (shown with showAnalyticsOptions). The switches show the stored states when the view loads; the
// logging switch turns the base library's extended logging on or off, the analytics switch stores the user default
// "com.morvane.diagnosis.analyticsEnabled" and posts kDGAnalyticsEnabledChangedNotification, on which the program
// switches its analytics on or off. Set the flags before the view loads. Main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "DGiOSReport.h"
#include "UI/MailComposeViewController.h"
#include "UI/Switch.h"
#include "UI/TableViewController.h"

// Posted on the default centre, no object, after the analytics switch changed the stored state.
inline constexpr const char* kDGAnalyticsEnabledChangedNotification =
    "com.morvane.diagnosis.notifications.analyticsEnabledChanged";
inline constexpr const char* kDGAnalyticsEnabledDefaultsKey = "com.morvane.diagnosis.analyticsEnabled";

class DGDiagnosisViewController : public ui::TableViewController, public ui::MailComposeViewControllerDelegate {
public:
    explicit DGDiagnosisViewController(ui::TableViewStyle style = ui::TableViewStyle::Grouped);

    bool allowSendingEmail() const { return allowSendingEmail_; }
    void setAllowSendingEmail(bool allow) { allowSendingEmail_ = allow; }
    bool showAnalyticsOptions() const { return showAnalyticsOptions_; }
    void setShowAnalyticsOptions(bool show) { showAnalyticsOptions_ = show; }
    const std::optional<std::string>& emailDestinationAddress() const { return emailDestinationAddress_; }
    void setEmailDestinationAddress(std::optional<std::string> address) { emailDestinationAddress_ = address; }
    const std::optional<DGReportInformation>& additionalInformations() const { return additionalInformations_; }
    void setAdditionalInformations(std::optional<DGReportInformation> info) { additionalInformations_ = info; }

    // Null before the view loads.
    const std::shared_ptr<ui::Switch>& diagnosticEnableSwitch() const { return diagnosticEnableSwitch_; }
    const std::shared_ptr<ui::Switch>& analyticsSwitch() const { return analyticsSwitch_; }
    // The composer presented by the mail row, while it is up.
    const std::shared_ptr<ui::MailComposeViewController>& mailComposer() const { return composer_; }

    // Section indices; -1 for a section not shown.
    int mailSectionIndex() const { return allowSendingEmail_ ? 0 : -1; }
    int loggingSectionIndex() const { return allowSendingEmail_ ? 1 : 0; }
    int analyticsSectionIndex() const { return showAnalyticsOptions_ ? loggingSectionIndex() + 1 : -1; }

    // Switch actions.
    void diagnosticEnable(bool on);
    void changeAnalytics(bool on);

    void viewDidLoad() override;

    std::size_t numberOfSectionsInTableView(ui::TableView&) override;
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t) override { return 1; }
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView& tableView,
                                                        const ui::IndexPath& indexPath) override;
    std::optional<std::string> tableViewTitleForFooterInSection(ui::TableView&, std::size_t section) override;
    bool tableViewShouldHighlightRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) override;

    void mailComposeControllerDidFinishWithResult(ui::MailComposeViewController& controller,
                                                  ui::MailComposeResult result,
                                                  const std::optional<fnd::Error>& error) override;

private:
    bool allowSendingEmail_ = false;
    bool showAnalyticsOptions_ = false;
    std::optional<std::string> emailDestinationAddress_;
    std::optional<DGReportInformation> additionalInformations_;
    std::shared_ptr<ui::Switch> diagnosticEnableSwitch_, analyticsSwitch_;
    std::shared_ptr<ui::MailComposeViewController> composer_;
};
