// MVOpenInActivity: the share-sheet entry "Open in…" that offers the shared file to the other applications the
// desktop registers for its type, through the open-in menu (ui::DocumentInteractionController). It takes what its
// base takes and pictures too (written as "image.jpeg"). The menu points at the sender bar item when there is one,
// else at the rectangle and view its delegate gives (the key window's middle without one). A file that is missing ends
// in the file-error alert, a type no application opens in the "no application" alert naming the device and the
// extension; both finish the activity not completed. Closing the menu finishes it completed, whether or not an
// application was chosen.
//
// Ownership: shared; the delegate is held weakly, the menu's controller strongly while it shows. Threads: see the
// base; every presentation, alert and delegate call is on the main queue.
#pragma once

#include <memory>
#include <string>

#include "MorvUI/MVFileRepresentationActivity.h"
#include "UI/BarButtonItem.h"
#include "UI/DocumentInteractionController.h"
#include "UI/Geometry.h"
#include "UI/View.h"

inline constexpr const char* kMVOpenInActivityType = "com.morvane.open-in-activity";

class MVOpenInActivity;

// Every operation is optional. Main queue.
class MVOpenInActivityDelegate {
public:
    virtual ~MVOpenInActivityDelegate() = default;
    // Where the menu points when the activity has no sender bar item: fill the rectangle and the view. A delegate
    // of an activity without a sender bar item must answer this.
    virtual void openInActivityWillPresentFromRect(MVOpenInActivity&, ui::Rect* rect, ui::ViewRef* view) {
        (void)rect;
        (void)view;
    }
    // `application` is the receiving application's desktop identifier.
    virtual void openInActivityWillBeginSendingToApplication(MVOpenInActivity&, const std::string& application) {
        (void)application;
    }
    virtual void openInActivityDidDismiss(MVOpenInActivity&) {}
};

class MVOpenInActivity : public MVFileRepresentationActivity, public ui::DocumentInteractionControllerDelegate {
public:
    explicit MVOpenInActivity(std::shared_ptr<MVFileRepresentationProvider> source = nullptr);

    std::shared_ptr<MVOpenInActivityDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MVOpenInActivityDelegate> delegate) { delegate_ = std::move(delegate); }
    const ui::BarButtonItemRef& senderBarButtonItem() const { return senderBarButtonItem_; }
    void setSenderBarButtonItem(ui::BarButtonItemRef item) { senderBarButtonItem_ = std::move(item); }
    // The controller of the menu being shown (kept after it closes, without its delegate).
    const std::shared_ptr<ui::DocumentInteractionController>& documentController() const { return documentController_; }

    std::string activityType() const override { return kMVOpenInActivityType; }
    std::optional<std::string> activityTitle() const override;
    ui::ImagePtr activityImage() const override;
    bool canPerformWithActivityItem(const std::any& item) const override;
    void performActivityWithActivityItem(const std::any& item,
                                         const std::optional<std::filesystem::path>& itemFileURL) override;

    // Main queue: the alert when there is no file, else the open-in menu for it (see above).
    void presentDocumentInteractionControllerWithFileAtURL(const std::optional<std::filesystem::path>& url);

    void documentInteractionControllerDidDismissOpenInMenu(ui::DocumentInteractionController&) override;
    void documentInteractionControllerWillBeginSendingToApplication(ui::DocumentInteractionController&,
                                                                    const std::string& application) override;

private:
    std::shared_ptr<MVOpenInActivity> self();

    std::weak_ptr<MVOpenInActivityDelegate> delegate_;
    ui::BarButtonItemRef senderBarButtonItem_;
    std::shared_ptr<ui::DocumentInteractionController> documentController_;
};
