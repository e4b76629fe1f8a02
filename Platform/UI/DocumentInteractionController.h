// DocumentInteractionController: the "open in" menu for one file. The menu lists the applications the desktop
// registers for the file's MIME type (sys::ApplicationRegistry) as an action sheet, shown as a popover from a
// rectangle of a view or from a bar button item, over the controller that owns that view. Choosing an application
// tells the delegate it will begin sending, closes the menu (didDismissOpenInMenu), starts the application on the
// file and, once started, tells the delegate it has ended sending; a launch that fails is told through
// didFailSendingToApplication instead. Cancel closes the menu and tells the delegate it was dismissed.
//
// With no application for the type the menu is not presented: the present calls return false and nothing shows.
// Shared (std::shared_ptr, held by the caller while the menu shows); main queue only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/Object.h"
#include "System/ApplicationRegistry.h"
#include "UI/Geometry.h"

namespace ui {

class AlertController;
class BarButtonItem;
class DocumentInteractionController;
class View;
class ViewController;

class DocumentInteractionControllerDelegate {
public:
    virtual ~DocumentInteractionControllerDelegate() = default;
    // `application` is the desktop file id.
    virtual void documentInteractionControllerWillBeginSendingToApplication(DocumentInteractionController&,
                                                                            const std::string& application) {
        (void)application;
    }
    virtual void documentInteractionControllerDidEndSendingToApplication(DocumentInteractionController&,
                                                                         const std::string& application) {
        (void)application;
    }
    virtual void documentInteractionControllerDidFailSendingToApplication(DocumentInteractionController&,
                                                                          const std::string& application,
                                                                          const fnd::Error& error) {
        (void)application;
        (void)error;
    }
    virtual void documentInteractionControllerDidDismissOpenInMenu(DocumentInteractionController&) {}
};

class DocumentInteractionController : public fnd::Object {
public:
    explicit DocumentInteractionController(std::filesystem::path url);
    static std::shared_ptr<DocumentInteractionController> interactionControllerWithURL(std::filesystem::path url) {
        return std::make_shared<DocumentInteractionController>(std::move(url));
    }
    ~DocumentInteractionController() override;

    const std::filesystem::path& URL() const { return url_; }
    void setURL(std::filesystem::path url) { url_ = std::move(url); }
    // The type identifier of the file, when the caller knows it (the MIME type is still guessed from the file).
    const std::optional<std::string>& UTI() const { return uti_; }
    void setUTI(std::optional<std::string> uti) { uti_ = std::move(uti); }
    std::string name() const { return url_.filename().string(); }
    // Held weakly.
    std::shared_ptr<DocumentInteractionControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DocumentInteractionControllerDelegate>& d) { delegate_ = d; }

    // The applications the menu lists for the file.
    std::vector<sys::DesktopApplication> applications() const;
    // Shows the menu pointing at `rect` of `view` (over the controller that owns the view); false, and nothing
    // shown, when no application takes the file or the view is in no controller.
    bool presentOpenInMenuFromRect(Rect rect, View& view, bool animated);
    bool presentOpenInMenuFromRect(Rect rect, View* view, bool animated) {
        return view && presentOpenInMenuFromRect(rect, *view, animated);
    }
    bool presentOpenInMenuFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated);
    void dismissMenuAnimated(bool animated);
    // The menu while it shows.
    std::shared_ptr<AlertController> menu() const { return menu_; }

    // What choosing an application in the menu does (identifier from applications()), and what Cancel does.
    void openInApplication(const std::string& identifier);
    void cancelMenu();

private:
    bool present(ViewController* presenter, Rect rect, View* view, const std::shared_ptr<BarButtonItem>& item,
                 bool animated);
    void menuClosed();
    std::shared_ptr<DocumentInteractionController> sharedSelf() {
        return std::static_pointer_cast<DocumentInteractionController>(shared_from_this());
    }

    std::filesystem::path url_;
    std::optional<std::string> uti_;
    std::weak_ptr<DocumentInteractionControllerDelegate> delegate_;
    std::shared_ptr<AlertController> menu_;
    std::vector<sys::DesktopApplication> listed_;
};

} // namespace ui
