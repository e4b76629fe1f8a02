// VDSettingsSupportViewController: the help and support screen of the settings, one section "support" with the rows
// "introduction" (closes the settings and shows the welcome sheet again from its first page), "diagnosis" (pushes
// the diagnosis screen with its analytics switch and without its mail row) and, only when a mail program can be
// asked, "feedback" (a mail to the support address with the diagnosis report). Whether mail can be sent is read once,
// when the view loads. When the desktop has no mail program to take the message (the hand-off is gone, or xdg-email
// finds none) one alert says so and names the support address; another failure gives one alert naming the program
// and its status. Either way the row is deselected. The pusher sets the title. Main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/MailComposeViewController.h"
#include "UI/TableViewController.h"

// Where feedback goes.
inline constexpr const char* kVDSupportMailAddress = "support@morvane.com";

class VDSettingsSupportViewController : public ui::TableViewController, public ui::MailComposeViewControllerDelegate {
public:
    struct Section {
        std::string sectionIdentifier;
        std::vector<std::string> items;
    };

    VDSettingsSupportViewController();

    bool canSendMail() const { return canSendMail_; }
    const std::vector<Section>& sections() const { return sections_; }
    const std::optional<ui::IndexPath>& emailCallerIndexPath() const { return emailCallerIndexPath_; }
    // The row identifier at a position ("introduction", "diagnosis", "feedback"); empty beyond the rows.
    std::string itemIdentifierAtIndexPath(const ui::IndexPath& indexPath) const;

    // Builds the one section from canSendMail().
    void updateSectionsDataSource();

    void viewDidLoad() override;

    std::size_t numberOfSectionsInTableView(ui::TableView&) override { return sections_.size(); }
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) override;
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView& tableView,
                                                        const ui::IndexPath& indexPath) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

    void mailComposeControllerDidFinishWithResult(ui::MailComposeViewController& controller,
                                                  ui::MailComposeResult result,
                                                  const std::optional<fnd::Error>& error) override;

    // Whether a failure of the mail hand-off means that no mail program is there to take the message.
    static bool isMissingMailProgram(const fnd::Error& error);

private:
    void presentNoMailProgramAlert();
    void showIntroduction(const ui::IndexPath& indexPath);
    void showDiagnosis(const ui::IndexPath& indexPath);
    void writeFeedback(const ui::IndexPath& indexPath);
    void deselectEmailCaller();
    std::shared_ptr<VDSettingsSupportViewController> self();

    bool canSendMail_ = false;
    std::vector<Section> sections_;
    std::optional<ui::IndexPath> emailCallerIndexPath_;
};
