// MVOldImagePickerController: the assets-library picker's first screen, a table of the photo library's groups (the
// camera roll first, then the albums by name), each row with the group's poster, name and number of assets under
// the filter. Choosing a group pushes its grid (MVOldImagePickerAssetsViewController) with the picker's options;
// the grid hands the picked assets to the completion block. Cancel gives (nothing, cancelled). The picker never
// dismisses itself.
//
// The groups are loaded on a one-at-a-time operation queue (a new load cancels the one before), waiting at most
// `loadTimeout` for the library's enumerations, and shown on the main queue. They are loaded again when the screen
// comes back from a grid and after each library change while the screen is shown.
//
// Shared (std::shared_ptr); main queue only, apart from the loading.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/OperationQueue.h"
#include "Graphics/Color.h"
#include "MorvUI/MVAssetsLibrary.h"
#include "MorvUI/MVOldImagePickerAssetsViewController.h"
#include "Photos/ImageManager.h"
#include "UI/TableViewController.h"

class MVOldImagePickerController : public ui::TableViewController {
public:
    // Without a library, the picker reads the shared photo library.
    explicit MVOldImagePickerController(std::shared_ptr<MVAssetsLibrary> assetsLibrary = nullptr);
    ~MVOldImagePickerController() override;

    bool allowsMultipleSelection = false;
    bool limitsMinimumNumberOfSelection = false;
    bool limitsMaximumNumberOfSelection = false;
    int filterType = kMVAssetsFilterAll;
    unsigned long minimumNumberOfSelection = 0;
    unsigned long maximumNumberOfSelection = 0;
    std::optional<std::string> selectionButtonTitle;
    std::optional<gfx::Color> selectionTintColor;
    MVOldImagePickerCompletionBlock completionBlock;
    // How long a load waits for the library's enumerations before it lists the groups that arrived.
    std::chrono::milliseconds loadTimeout = std::chrono::seconds(10);

    const std::shared_ptr<MVAssetsLibrary>& assetsLibrary() const { return assetsLibrary_; }
    const std::vector<MVAssetsGroupRef>& assetsGroups() const { return assetsGroups_; }
    // Shows the groups; an empty list shows the message for the filter instead of rows.
    void setAssetsGroups(std::vector<MVAssetsGroupRef> groups);
    const std::shared_ptr<fnd::OperationQueue>& operationQueue() const { return operationQueue_; }
    const std::shared_ptr<ui::View>& emptyView() const { return emptyView_; }
    // The message shown in the empty view, null while there are groups.
    ui::Label* emptyLabel() const { return emptyLabel_.get(); }

    // Starts loading the groups again; the load before is cancelled.
    void updateDataSource();
    void cancel();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    std::size_t numberOfSectionsInTableView(ui::TableView&) override { return 1; }
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t section) override;
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView&, const ui::IndexPath& p) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& p) override;

private:
    void showEmptyMessage();

    std::shared_ptr<MVAssetsLibrary> assetsLibrary_;
    std::vector<MVAssetsGroupRef> assetsGroups_;
    std::shared_ptr<fnd::OperationQueue> operationQueue_;
    std::shared_ptr<ui::View> emptyView_;
    std::shared_ptr<ui::Label> emptyLabel_;
    std::shared_ptr<photos::ImageManager> imageManager_;
    std::unique_ptr<fnd::ObservationToken> changeObservation_;
};
