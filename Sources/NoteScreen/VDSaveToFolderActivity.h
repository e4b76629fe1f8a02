// VDSaveToFolderActivity: the share-sheet entry "Save to Folder…" that places the shared file in a folder the user
// picks, through vd_saveFileToFolder, the road the note exports take to a folder. It takes file items
// (std::filesystem::path). Chosen, it first closes whatever its presenting controller presents (the share sheet
// itself), so that the folder chooser and a failure's alert stand over the presenting controller and nothing
// closes them with the sheet. A placed file finishes the activity completed; a cancelled chooser, or a folder that
// refused the file (after the alert naming the cause), finishes it not completed.
//
// Ownership: shared, like every activity; the presenting controller is held weakly. Threads: main queue, apart
// from the base's file preparation on a global queue (its hook hops back to the main queue).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "MorvUI/MVFileRepresentationActivity.h"
#include "UI/ViewController.h"

inline constexpr const char* kVDSaveToFolderActivityType = "com.morvane.save-to-folder-activity";

class VDSaveToFolderActivity : public MVFileRepresentationActivity {
public:
    // `failureTitle` is the title of the alert when a folder refuses the file.
    explicit VDSaveToFolderActivity(std::string failureTitle);

    std::shared_ptr<ui::ViewController> presentingViewController() const { return presentingViewController_.lock(); }
    void setPresentingViewController(std::weak_ptr<ui::ViewController> controller) {
        presentingViewController_ = std::move(controller);
    }

    std::string activityType() const override { return kVDSaveToFolderActivityType; }
    std::optional<std::string> activityTitle() const override;
    ui::ImagePtr activityImage() const override;
    void performActivityWithActivityItem(const std::any& item,
                                         const std::optional<std::filesystem::path>& itemFileURL) override;

private:
    // Main queue: the file-error alert when there is no file, else the folder chooser over the presenter.
    void saveFileAtURL(const std::optional<std::filesystem::path>& url);

    std::string failureTitle_;
    std::weak_ptr<ui::ViewController> presentingViewController_;
};
