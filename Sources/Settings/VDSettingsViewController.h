// VDSettingsViewController: the first screen of the settings, a grouped table of the settings areas and a few
// one-tap actions. Sections in order: "stores" (the note stores), "appSettings" (general, display), "support"
// (help), "social" (the store review, then one row per social service posts can go to, under "spread the word"),
// "moreApps" (the strip of the maker's other applications) and "about". The sections are fixed when the view
// loads: a service that becomes available later appears in the next settings screen made.
//
// The sidebar presents it inside a navigation container; every screen it opens is pushed on that container, and
// Done dismisses the whole container. Asked to open directly on the note stores screen, it pushes that screen
// without animation the first time it appears. The review row records the review and opens the review page; a
// social row opens the service's compose sheet, whose post goes to the service's share page in the browser. When
// the desktop cannot open a page, one alert says which and why. Main queue only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/Accessibility.h"
#include "UI/TableViewController.h"
#include "VDSettingsStoresViewController.h"

class EXReviewHelper;
class MVMoreAppsTableViewCell;
class VDNotesController;

// What the root screen needs from the application; the shell fills it in, tests make their own.
struct VDSettingsRootServices {
    // The application's review prompt (postReview records the review and opens the review page).
    std::shared_ptr<EXReviewHelper> reviewHelper;
    // The application's identifier in the application store: the product page that posts link to, and the
    // application the more-apps strip leaves out. Empty: posts carry no link.
    std::string applicationStoreIdentifier;
    // Handed on to the note stores screen.
    VDStoreSettingsServices storeServices;
};

// One section of the table: its identifier and its rows' identifiers.
struct VDSettingsSection {
    std::string sectionIdentifier;
    std::vector<std::string> items;
};

class VDSettingsViewController : public ui::TableViewController, public ui::AccessibilityActions {
public:
    explicit VDSettingsViewController(std::shared_ptr<VDNotesController> notesController = nullptr,
                                      VDSettingsRootServices services = {});
    ~VDSettingsViewController() override;

    // One-shot: when set before the screen appears, its first appearance pushes the note stores screen, without
    // animation, and clears the flag.
    bool pushStoresViewWhenViewWillAppear() const { return pushStoresView_; }
    void setPushStoresViewWhenViewWillAppear(bool push) { pushStoresView_ = push; }

    // The social services rows may post to, in their order: Twitter, Facebook, Sina Weibo.
    static std::vector<std::string> supportedSocialServices();
    // "Twitter", "Facebook", "Sina Weibo"; any other identifier is its own title.
    static std::string localizedTitleForSocialService(const std::string& service);
    // The supported services the compose sheet can post to, found when the view loaded.
    const std::vector<std::string>& availableSocialServices() const { return availableSocialServices_; }
    // Builds the sections from the available services.
    void updateSectionsDataSource();
    const std::vector<VDSettingsSection>& sections() const { return sections_; }
    // The one cell that shows the more-apps strip (made when the view loads).
    const std::shared_ptr<MVMoreAppsTableViewCell>& moreAppsCell() const { return moreAppsCell_; }
    // The application's page in the application store; empty without an identifier.
    static std::string productPageURL(const std::string& applicationStoreIdentifier);
    // The row identifier of an index path; empty outside the table.
    std::string rowIdentifierAtIndexPath(const ui::IndexPath& path) const;
    // The index path of a row identifier, if the table has that row.
    std::optional<ui::IndexPath> indexPathForRowIdentifier(const std::string& identifier) const;

    // Done: dismisses the settings container.
    void doneAction();
    // Escape (the reader's or the keyboard's) closes the settings as Done does, from the root screen.
    bool accessibilityPerformEscape() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    std::size_t numberOfSectionsInTableView(ui::TableView&) override { return sections_.size(); }
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, std::size_t section) override;
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;

private:
    std::weak_ptr<VDSettingsViewController> weakSelf();
    // The screen a row pushes, made with its defaults; null for rows that push nothing.
    ui::ViewControllerRef makeScreenForRow(const std::string& row);
    void postReview(const ui::IndexPath& path);
    void composeForService(const std::string& service, const ui::IndexPath& path);
    void pushAboutScreen();

    std::shared_ptr<VDNotesController> notesController_;
    VDSettingsRootServices services_;
    bool pushStoresView_ = false;
    std::vector<std::string> availableSocialServices_;
    std::vector<VDSettingsSection> sections_;
    std::shared_ptr<MVMoreAppsTableViewCell> moreAppsCell_;
};
