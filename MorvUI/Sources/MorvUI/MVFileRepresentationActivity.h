// MVFileRepresentationActivity: the base of the kit's share-sheet activities that hand one file to the outside. It
// picks the first item it can represent as a file (a file path, data with a file name from its item source, or, in
// subclasses, an image), writes data items into its own temporary folder and hands the file to its subclass.
//
// MVFileRepresentationProvider is the item source's side: the name a data item is written under. It is a mix-in
// that an item source (usually a ui::ActivityItemProvider) adopts beside its own base, so that it stays one object.
//
// Items are those of the share sheet: a file is a std::filesystem::path, bytes fnd::Data, a picture ui::ImagePtr.
// Ownership: shared, like every activity; the item source is held strongly. Threads: the share sheet calls the
// activity on the main queue; performActivity prepares the file on a global queue and the subclass hook runs there
// too, so a subclass presents by hopping back to the main queue.
#pragma once

#include <any>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "UI/Activity.h"
#include "UI/Image.h"

class MVFileRepresentationProvider {
public:
    virtual ~MVFileRepresentationProvider() = default;
    // The file name a data item is written under. Only its last path component is used; called on a global queue.
    virtual std::string preferredFilename() = 0;
};

class MVFileRepresentationActivity : public ui::Activity {
public:
    // `source` names data items; without one, data items are not taken.
    explicit MVFileRepresentationActivity(std::shared_ptr<MVFileRepresentationProvider> source);

    const std::shared_ptr<MVFileRepresentationProvider>& activityItemSource() const { return activityItemSource_; }
    // The item chosen by prepareWithActivityItems (empty when none).
    const std::any& activityItem() const { return activityItem_; }

    // Whether one item can become a file: a file path always, data when there is an item source. Subclasses add
    // kinds of their own.
    virtual bool canPerformWithActivityItem(const std::any& item) const;
    bool canPerformWithActivityItems(const std::vector<std::any>& items) const override;
    // Keeps the first item that canPerformWithActivityItem takes.
    void prepareWithActivityItems(const std::vector<std::any>& items) override;
    // Returns at once. Without an item the activity finishes not completed (on the main queue). Otherwise, on a
    // global queue: a path is used in place, data is written atomically under the last component of the source's
    // preferredFilename inside temporaryDirectoryURL (replacing an older file of that name), and the subclass hook
    // gets the file, or nullopt when there is none (a name that is empty, "." or "..", or a failed write).
    void performActivity() override;

    // The subclass hook, on a global queue. The base does nothing.
    virtual void performActivityWithActivityItem(const std::any& item,
                                                 const std::optional<std::filesystem::path>& itemFileURL);
    // The name the chosen item was to have as a file, for messages when it has none (set before the hook runs).
    std::string itemFilename() const;

    // The shared folder of these activities, "com.morvane.uiactivity" in the temporary folder.
    static std::filesystem::path temporaryDirectoryURLNoCreate();
    // The same, created with its parents when missing (a failure is left to the first write).
    static std::filesystem::path temporaryDirectoryURL();
    // Removes the folder with its contents; nothing happens when it does not exist, and failures are ignored.
    static void cleanupTemporaryDirectory();

protected:
    // For the subclasses that take pictures: whether the item is a ui::ImagePtr, and the file for such an item,
    // written on the calling (global) queue as "image.jpeg" at quality 0.95 in temporaryDirectoryURL (its path
    // even when the write fails, so that the file-error alert names it). Other items keep `fileURL`.
    static bool isImageItem(const std::any& item);
    std::optional<std::filesystem::path> fileURLRepresentingImageItem(const std::any& item,
                                                                      std::optional<std::filesystem::path> fileURL);
    // The base's answer, or a picture.
    bool canPerformWithFileOrImageItem(const std::any& item) const {
        return MVFileRepresentationActivity::canPerformWithActivityItem(item) || isImageItem(item);
    }
    // The step both picture-taking subclasses share, from their hook on a global queue: the item's file (a picture
    // written first), then `present` with it on the main queue, the activity kept alive until then.
    template <class Self>
    void presentFileOnMainQueue(const std::any& item, const std::optional<std::filesystem::path>& itemFileURL,
                                void (Self::*present)(const std::optional<std::filesystem::path>&)) {
        const auto fileURL = fileURLRepresentingImageItem(item, itemFileURL);
        auto self = std::static_pointer_cast<Self>(sharedActivity());
        fnd::DispatchQueue::main()->async([self, fileURL, present] { ((*self).*present)(fileURL); });
    }
    // Main queue. When there is no file at `fileURL` (or none given): shows the file-error alert naming the file,
    // finishes the activity not completed and answers false; otherwise answers true.
    bool checkFileOrAlert(const std::optional<std::filesystem::path>& fileURL);
    // A text of the kit's resources ("MorvUIResources.ios", table "translate", English as the fallback).
    static std::string kitString(const std::string& key);
    // An image of the kit's resources.
    static ui::ImagePtr kitImage(const std::string& name);

private:
    std::shared_ptr<MVFileRepresentationProvider> activityItemSource_;
    std::any activityItem_;
    mutable std::mutex filenameMutex_;
    std::string itemFilename_;
};
