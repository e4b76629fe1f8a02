// MVDocumentPickerActivity: the share-sheet entry "Export…" that places the shared file through the document picker:
// either the document menu first (the caller's extra entries and the picker's own entry), or the picker directly.
// It takes what its base takes and pictures too (written as "image.jpeg"). A missing file ends in the file-error
// alert; a cancelled menu or picker finishes the activity not completed, a folder that cannot take the file ends
// in an alert naming the cause, not completed; a placed file is reported to the delegate and finishes it completed.
//
// MVDocumentPickerMenuAction is one extra entry of the document menu. An entry added with addOptionWithTitle shows
// the shared activity HUD when picked and hands the caller a completion that hides it and finishes the activity.
//
// Ownership: shared; the delegate and the presenting controller are held weakly, the entries strongly. Threads: see
// the base; every presentation, alert and delegate call is on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MorvUI/MVFileRepresentationActivity.h"
#include "UI/BarButtonItem.h"
#include "UI/DocumentMenuViewController.h"
#include "UI/DocumentPickerViewController.h"
#include "UI/Geometry.h"
#include "UI/ViewController.h"

inline constexpr const char* kMVDocumentPickerActivityType = "com.morvane.document-picker-activity";

class MVDocumentPickerActivity;

// Main queue.
class MVDocumentPickerActivityDelegate {
public:
    virtual ~MVDocumentPickerActivityDelegate() = default;
    // Where the menu's popover points when the activity has no sender bar item: fill the rectangle and the view.
    virtual void documentPickerActivityWillPresentFromRect(MVDocumentPickerActivity&, ui::Rect* rect,
                                                           ui::ViewRef* view) {
        (void)rect;
        (void)view;
    }
    // Where the file was placed.
    virtual void documentPickerActivityDidPickDocumentAtURL(MVDocumentPickerActivity&,
                                                            const std::filesystem::path& url) {
        (void)url;
    }
};

class MVDocumentPickerMenuAction {
public:
    MVDocumentPickerMenuAction(std::string title, ui::ImagePtr image, ui::DocumentMenuOrder order,
                               std::function<void()> handler)
        : title_(std::move(title)), image_(std::move(image)), menuOrder_(order), handler_(std::move(handler)) {}

    const std::string& title() const { return title_; }
    const ui::ImagePtr& image() const { return image_; }
    ui::DocumentMenuOrder menuOrder() const { return menuOrder_; }
    const std::function<void()>& handler() const { return handler_; }

private:
    std::string title_;
    ui::ImagePtr image_;
    ui::DocumentMenuOrder menuOrder_;
    std::function<void()> handler_;
};
using MVDocumentPickerMenuActionRef = std::shared_ptr<MVDocumentPickerMenuAction>;

class MVDocumentPickerActivity : public MVFileRepresentationActivity,
                                 public ui::DocumentMenuDelegate,
                                 public ui::DocumentPickerDelegate {
public:
    explicit MVDocumentPickerActivity(ui::DocumentPickerMode mode,
                                      std::shared_ptr<MVFileRepresentationProvider> source = nullptr);

    std::shared_ptr<MVDocumentPickerActivityDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MVDocumentPickerActivityDelegate> delegate) { delegate_ = std::move(delegate); }
    ui::DocumentPickerMode pickerMode() const { return pickerMode_; }
    // YES (the default): the document menu first; NO: the picker directly.
    bool showsMenu() const { return showsMenu_; }
    void setShowsMenu(bool shows) { showsMenu_ = shows; }
    const ui::BarButtonItemRef& senderBarButtonItem() const { return senderBarButtonItem_; }
    void setSenderBarButtonItem(ui::BarButtonItemRef item) { senderBarButtonItem_ = std::move(item); }
    std::shared_ptr<ui::ViewController> presentingViewController() const { return presentingViewController_.lock(); }
    void setPresentingViewController(std::weak_ptr<ui::ViewController> controller) {
        presentingViewController_ = std::move(controller);
    }
    // For the menu's popover; any direction by default.
    std::uint32_t permittedArrowDirections() const { return permittedArrowDirections_; }
    void setPermittedArrowDirections(std::uint32_t directions) { permittedArrowDirections_ = directions; }
    // The extra menu entries, in the order added.
    std::vector<MVDocumentPickerMenuActionRef>& menuActions() { return menuActions_; }

    std::string activityType() const override { return kMVDocumentPickerActivityType; }
    std::optional<std::string> activityTitle() const override;
    ui::ImagePtr activityImage() const override;
    bool canPerformWithActivityItem(const std::any& item) const override;
    void performActivityWithActivityItem(const std::any& item,
                                         const std::optional<std::filesystem::path>& itemFileURL) override;

    // Adds a menu entry. When picked, the shared HUD shows (dimmed, spinning, no text or cancel button) and
    // `handler` runs with a completion; calling that with the success flag hides the HUD and then finishes the
    // activity with the flag, unless the activity is gone by then.
    void addOptionWithTitle(std::string title, ui::ImagePtr image, ui::DocumentMenuOrder order,
                            std::function<void(std::function<void(bool success)> completion)> handler);

    // Main queue: the file-error alert when there is no file, else the menu or the picker for it.
    void presentFileAtURL(const std::optional<std::filesystem::path>& url);
    void presentMenuViewControllerWithFileAtURL(const std::filesystem::path& url);
    void presentDocumentPickerViewControllerWithFileAtURL(const std::filesystem::path& url);

    void documentMenuDidPickDocumentPicker(ui::DocumentMenuViewController& menu,
                                           const std::shared_ptr<ui::DocumentPickerViewController>& picker) override;
    void documentMenuWasCancelled(ui::DocumentMenuViewController& menu) override;
    void documentPickerDidPickDocumentAtURL(ui::DocumentPickerViewController& picker,
                                            const std::filesystem::path& url) override;
    void documentPickerWasCancelled(ui::DocumentPickerViewController& picker) override;
    void documentPickerDidFailWithError(ui::DocumentPickerViewController& picker, const fnd::Error& error) override;

private:
    std::shared_ptr<MVDocumentPickerActivity> self();

    std::weak_ptr<MVDocumentPickerActivityDelegate> delegate_;
    ui::DocumentPickerMode pickerMode_;
    bool showsMenu_ = true;
    ui::BarButtonItemRef senderBarButtonItem_;
    std::weak_ptr<ui::ViewController> presentingViewController_;
    std::uint32_t permittedArrowDirections_ = 15;
    std::vector<MVDocumentPickerMenuActionRef> menuActions_;
};
