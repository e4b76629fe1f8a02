// The share sheet's pieces. Activity: one service the sheet offers (its type, title and image), which either
// performs itself or shows a controller of its own, and reports its end with activityDidFinish. ActivityItemSource:
// an item the sheet asks for only when an activity is chosen (a placeholder first, to tell its kind). A
// ActivityItemProvider is a source whose item is made on a global queue once the activity is chosen; the sheet
// never waits for it on the main queue (an `item` call on the main thread returns nothing and logs).
//
// Items are carried as std::any: a file is a std::filesystem::path, text a std::string, bytes fnd::Data.
// Ownership: shared; the sheet holds its activities and item sources while shown. Threads: main queue only,
// except ActivityItemProvider::item, which runs on a global queue.
#pragma once

#include <any>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/Object.h"
#include "UI/Image.h"

namespace ui {

class ActivityViewController;
class ViewController;

// Activity types the sheet may offer on its own, for excludedActivityTypes.
inline constexpr const char* kActivityTypeAssignToContact = "ui.activity.assign-to-contact";
inline constexpr const char* kActivityTypeCopyToPasteboard = "ui.activity.copy-to-pasteboard";

class Activity : public fnd::Object {
public:
    ~Activity() override = default;

    // The shared pointer that owns the activity (fnd::Object's, so that std::make_shared sets it up: a second
    // enable_shared_from_this base would leave both unset). REQUIRES: the activity lives in a std::shared_ptr.
    std::shared_ptr<Activity> sharedActivity() { return std::static_pointer_cast<Activity>(shared_from_this()); }

    virtual std::string activityType() const = 0;
    virtual std::optional<std::string> activityTitle() const { return std::nullopt; }
    virtual ImagePtr activityImage() const { return nullptr; }
    // Whether the activity takes these items; the sheet lists only activities that do.
    virtual bool canPerformWithActivityItems(const std::vector<std::any>& items) const = 0;
    // The resolved items, before performActivity or activityViewController.
    virtual void prepareWithActivityItems(const std::vector<std::any>& items) { (void)items; }
    // A controller the sheet presents in place of performActivity, or nullptr.
    virtual std::shared_ptr<ViewController> activityViewController() { return nullptr; }
    // Does the work; must end with activityDidFinish. The default finishes at once, not completed.
    virtual void performActivity() { activityDidFinish(false); }
    // The file the activity placed for the user (a picture saved in the pictures folder), once it has finished
    // completed, so that whoever showed the sheet can say where it went; nothing for most activities.
    virtual std::optional<std::filesystem::path> savedFile() const { return std::nullopt; }

    // Tells the sheet the activity ended. Main queue.
    void activityDidFinish(bool completed);

    // The sheet that runs the activity (set while it runs).
    void setFinishHandler(std::function<void(bool completed)> handler) { finishHandler_ = std::move(handler); }

private:
    std::function<void(bool completed)> finishHandler_;
};
using ActivityRef = std::shared_ptr<Activity>;

class ActivityItemSource {
public:
    virtual ~ActivityItemSource() = default;
    // What the item will be like, before it exists.
    virtual std::any activityViewControllerPlaceholderItem(ActivityViewController& controller) = 0;
    // The item for the chosen activity type (may be empty: nothing to share).
    virtual std::any activityViewControllerItemForActivityType(ActivityViewController& controller,
                                                               const std::string& activityType) = 0;
    // The type identifier of the item's data.
    virtual std::string activityViewControllerDataTypeIdentifierForActivityType(ActivityViewController&,
                                                                                const std::string&) {
        return "public.data";
    }
};

class ActivityItemProvider : public ActivityItemSource, public std::enable_shared_from_this<ActivityItemProvider> {
public:
    explicit ActivityItemProvider(std::any placeholderItem) : placeholderItem_(std::move(placeholderItem)) {}

    const std::any& placeholderItem() const { return placeholderItem_; }
    // The activity chosen, while the item is made.
    std::string activityType() const;

    // Makes the item; subclasses override. Runs on a global queue; returns nothing on the main thread.
    virtual std::any item() { return placeholderItem_; }

    std::any activityViewControllerPlaceholderItem(ActivityViewController&) override { return placeholderItem_; }
    // Runs item() with the activity type set. On the main thread nothing is made and the call logs.
    std::any activityViewControllerItemForActivityType(ActivityViewController& controller,
                                                       const std::string& activityType) override;

private:
    std::any placeholderItem_;
    mutable std::mutex mutex_;
    std::string activityType_;
};

} // namespace ui
