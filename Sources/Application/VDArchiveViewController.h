// VDArchiveViewController: the sheet on which the user turns the notes selected in the notes list into a note
// archive and sends it on: an explanation with a pictogram, a button that opens the share sheet with the archive,
// and a footer that says how many notes go in. While the archive is written it shows the shared progress HUD with a
// Cancel button; a failure ends in an alert. A share that completes closes the sheet; a cancelled one leaves it
// open. Each tap on the button makes a new item provider, so every share writes a new archive.
//
// Presented by the notes list in a navigation container as a form sheet (vd_presentArchiveSheet). Main queue only;
// the provider reports to it on the main queue while the archive is written on other threads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ManagedObservers.h"
#include "MorvUI/MVDocumentPickerActivity.h"
#include "MorvUI/MVOpenInActivity.h"
#include "MorvUI/MVTableViewTextFooterView.h"
#include "UI/TableViewController.h"
#include "VDActivityViewController.h"
#include "VDArchiveNoteActivityItemProvider.h"
#include "VDNote.h"

class VDArchiveViewController : public ui::TableViewController,
                                public MVOpenInActivityDelegate,
                                public VDArchiveNoteActivityItemProviderDelegate {
public:
    // The notes, each taken once.
    explicit VDArchiveViewController(const std::vector<VDNotePtr>& notes);
    ~VDArchiveViewController() override;

    const std::vector<VDNotePtr>& notes() const { return notes_; }
    const std::shared_ptr<MVTableViewTextFooterView>& footerView() const { return footerView_; }
    void setFooterView(std::shared_ptr<MVTableViewTextFooterView> view) { footerView_ = std::move(view); }
    const MVManagedNotificationObserverPtr& contentSizeCategoryObserver() const { return contentSizeCategoryObserver_; }
    bool cancelArchivingActivity() const { return cancelArchivingActivity_; }
    // The share sheet opened last, while it is shown.
    std::shared_ptr<VDActivityViewController> presentedActivityViewController() const {
        return activityViewController_.lock();
    }

    // Where the analytics events go: the shared tracking manager unless replaced (tests).
    using EventRecorder = std::function<void(const std::string& name, const std::optional<std::string>& argument)>;
    void setEventRecorder(EventRecorder recorder) { recorder_ = std::move(recorder); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillTransitionToSize(ui::Size size, ui::TransitionCoordinator* coordinator) override;
    // A new footer view with the count of notes.
    void setUpFooter();
    void cancel();
    void presentActivityViewControllerFromRowAtIndexPath(const ui::IndexPath& indexPath);

    std::size_t numberOfSectionsInTableView(ui::TableView&) override { return 2; }
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t) override { return 1; }
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    ui::ViewRef tableViewViewForFooterInSection(ui::TableView&, std::size_t section) override;
    std::optional<double> tableViewHeightForFooterInSection(ui::TableView&, std::size_t section) override;
    bool tableViewShouldHighlightRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    std::optional<ui::IndexPath> tableViewWillSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;

    void openInActivityWillPresentFromRect(MVOpenInActivity&, ui::Rect* rect, ui::ViewRef* view) override;
    void openInActivityWillBeginSendingToApplication(MVOpenInActivity&, const std::string& application) override;

    void archiveNoteActivityItemProviderDidBegin(VDArchiveNoteActivityItemProvider&) override;
    void archiveNoteActivityItemProviderDidProgress(VDArchiveNoteActivityItemProvider&, float progress,
                                                    const std::function<void(int proceed)>& handler) override;
    void archiveNoteActivityItemProviderDidEnd(VDArchiveNoteActivityItemProvider&, bool completed,
                                               const std::optional<fnd::Error>& error) override;

    // The side margins of the explanation for a view this wide: 1/16 of it, to the nearest whole point.
    static double featureMarginForWidth(double width);

private:
    std::shared_ptr<VDArchiveViewController> self();
    void record(const std::string& name, const std::optional<std::string>& argument);
    // Closes the share sheet if it is still up, then, when the share completed, this sheet.
    void finishSharing(bool completed);

    std::vector<VDNotePtr> notes_;
    std::shared_ptr<MVTableViewTextFooterView> footerView_;
    MVManagedNotificationObserverPtr contentSizeCategoryObserver_;
    std::optional<ui::IndexPath> indexPathForPresentedActivityViewController_;
    bool cancelArchivingActivity_ = false;
    std::weak_ptr<VDActivityViewController> activityViewController_;
    EventRecorder recorder_;
};

class VDNotesViewController;

// Presents the archive sheet for the notes from a controller (the notes list): the sheet in the generic navigation
// container, as a form sheet. Nothing happens without notes.
void vd_presentArchiveSheet(ui::ViewController& presenter, const std::vector<VDNotePtr>& notes);
// Makes the notes list's archive action present the archive sheet from the list's navigation container.
void vd_installArchiveSheetMaker(const std::shared_ptr<VDNotesViewController>& list);
