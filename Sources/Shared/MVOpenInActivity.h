// MVOpenInActivity: the share-sheet activity "Open in" that hands the shared file to the desktop's default
// application for its type (through ui::Application::openURL, which runs xdg-open when the program runs and only
// records the file in tests). Before sending it asks its delegate where a menu would point from and tells it which
// application receives the file. Ownership: shared; the delegate is held weakly. Main queue only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "UI/Activity.h"
#include "UI/Geometry.h"
#include "UI/View.h"

inline constexpr const char* kMVOpenInActivityType = "com.morvane.open-in-activity";

class MVOpenInActivity;

// Both operations are optional. Main queue.
class MVOpenInActivityDelegate {
public:
    virtual ~MVOpenInActivityDelegate() = default;
    // Where a list of applications would be shown from: a view and a rectangle in it.
    virtual void openInActivityWillPresentFromRect(MVOpenInActivity&, ui::Rect* rect, ui::ViewRef* view) {
        (void)rect;
        (void)view;
    }
    virtual void openInActivityWillBeginSendingToApplication(MVOpenInActivity&, const std::string& application) {
        (void)application;
    }
};

class MVOpenInActivity : public ui::Activity {
public:
    // The name of the application that opens a file by default; replaceable (tests, or a desktop without
    // xdg-mime). The default asks xdg-mime for the file's type and its default application, and answers
    // "default application" when it cannot tell.
    using ApplicationResolver = std::function<std::string(const std::filesystem::path&)>;
    static void setApplicationResolver(ApplicationResolver resolver);

    std::shared_ptr<MVOpenInActivityDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MVOpenInActivityDelegate> delegate) { delegate_ = std::move(delegate); }
    // The file of the items prepared last.
    const std::optional<std::filesystem::path>& file() const { return file_; }

    std::string activityType() const override { return kMVOpenInActivityType; }
    std::optional<std::string> activityTitle() const override { return "Open in Default Application"; }
    // Takes the items when one of them is a file.
    bool canPerformWithActivityItems(const std::vector<std::any>& items) const override;
    void prepareWithActivityItems(const std::vector<std::any>& items) override;
    // Opens the file; completed when the desktop took it.
    void performActivity() override;

private:
    std::weak_ptr<MVOpenInActivityDelegate> delegate_;
    std::optional<std::filesystem::path> file_;
};
