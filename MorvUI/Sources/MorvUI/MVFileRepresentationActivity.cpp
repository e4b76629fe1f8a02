/*
 * Turns the first suitable shared item into a file on disk and passes that file to a subclass
 * hook. prepareWithActivityItems has to run before performActivity, which copies the chosen item
 * and does its file work on a global queue. The item's file name crosses from that queue to the
 * main queue, so a mutex guards it. Subclasses end their hook by presenting the file, with
 * checkFileOrAlert as the point where a missing file becomes an alert and an unfinished activity.
 */
#include "MorvUI/MVFileRepresentationActivity.h"

#include "BundleAdditions.h"
#include "Foundation/AtomicFileWriter.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Value.h"
#include "Graphics/ImageIO.h"
#include "ImageIO.h"
#include "Localization.h"
#include "UI/AlertView.h"

namespace fs = std::filesystem;

MVFileRepresentationActivity::MVFileRepresentationActivity(std::shared_ptr<MVFileRepresentationProvider> source)
    : activityItemSource_(std::move(source)) {}

bool MVFileRepresentationActivity::canPerformWithActivityItem(const std::any& item) const {
    // The pointer form of any_cast gives null on another type instead of throwing. The match is
    // exact, so a path held as a std::string is not taken.
    if (std::any_cast<fs::path>(&item)) {
        return true;
    }
    return std::any_cast<fnd::Data>(&item) && activityItemSource_;
}

bool MVFileRepresentationActivity::canPerformWithActivityItems(const std::vector<std::any>& items) const {
    for (const auto& item : items) {
        if (canPerformWithActivityItem(item)) {
            return true;
        }
    }
    return false;
}

void MVFileRepresentationActivity::prepareWithActivityItems(const std::vector<std::any>& items) {
    // Clears the choice of an earlier share first; otherwise a list with nothing suitable would
    // send the old item again.
    activityItem_.reset();
    for (const auto& item : items) {
        // This is a virtual call, so kinds added by a subclass take part in the choice, and list
        // order decides between several suitable items.
        if (canPerformWithActivityItem(item)) {
            activityItem_ = item;
            break;
        }
    }
}

void MVFileRepresentationActivity::performActivity() {
    auto self = std::static_pointer_cast<MVFileRepresentationActivity>(sharedActivity());
    if (!activityItem_.has_value()) {
        // The share sheet and the finish handler belong to the main queue, so the answer goes there too.
        fnd::DispatchQueue::main()->async([self] { self->activityDidFinish(false); });
        return;
    }
    // The block works on its own copy, because prepareWithActivityItems may replace activityItem_
    // while the global queue is still busy.
    const std::any item = activityItem_;
    fnd::DispatchQueue::global()->async([self, item] {
        std::optional<fs::path> fileURL;
        std::string name;
        // Whether the path exists is not tested here; that is left to checkFileOrAlert. A picture
        // matches neither cast, so it reaches the hook with no file and an empty name.
        if (const auto* path = std::any_cast<fs::path>(&item)) {
            fileURL = *path;
            name = path->filename().string();
        } else if (const auto* data = std::any_cast<fnd::Data>(&item)) {
            // The provider's name may carry folders: only its last component names the file, so that nothing is
            // written outside the activities' folder.
            const std::string preferred =
                self->activityItemSource_ ? self->activityItemSource_->preferredFilename() : "";
            // For example, "docs/report.pdf" gives "report.pdf", while "docs/" gives an empty name
            // and takes the branch without a file.
            name = fs::path(preferred).filename().string();
            if (!name.empty() && name != "." && name != "..") {
                const fs::path target = temporaryDirectoryURL() / name;
                // After a failed write fileURL stays empty but name is kept, so the alert can
                // still say which file was meant.
                if (fnd::writeFileDataAtomically(target, *data)) {
                    fileURL = target;
                }
            } else {
                name = preferred;
            }
        }
        {
            // The lock ends before the hook is called: the hook may reach itemFilename or
            // fileURLRepresentingImageItem, which take the same non-recursive mutex and would
            // deadlock.
            std::lock_guard lock(self->filenameMutex_);
            self->itemFilename_ = name;
        }
        self->performActivityWithActivityItem(item, fileURL);
    });
}

void MVFileRepresentationActivity::performActivityWithActivityItem(const std::any&, const std::optional<fs::path>&) {}

std::string MVFileRepresentationActivity::itemFilename() const {
    std::lock_guard lock(filenameMutex_);
    return itemFilename_;
}

fs::path MVFileRepresentationActivity::temporaryDirectoryURLNoCreate() {
    return fnd::Sandbox::path(fnd::Sandbox::Folder::Temporary) / "com.morvane.uiactivity";
}

fs::path MVFileRepresentationActivity::temporaryDirectoryURL() {
    const fs::path folder = temporaryDirectoryURLNoCreate();
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return folder;
}

void MVFileRepresentationActivity::cleanupTemporaryDirectory() {
    std::error_code ignored;
    // Uses the path without creating it, so cleaning up does not make a folder just to delete it.
    // Files of every activity sharing the folder go at once, so call this when none of them is
    // still being read.
    fs::remove_all(temporaryDirectoryURLNoCreate(), ignored);
}

bool MVFileRepresentationActivity::isImageItem(const std::any& item) {
    const auto* image = std::any_cast<ui::ImagePtr>(&item);
    // A null picture pointer is refused too, since fileURLRepresentingImageItem dereferences the
    // pointer after this test.
    return image && *image;
}

std::optional<fs::path> MVFileRepresentationActivity::fileURLRepresentingImageItem(const std::any& item,
                                                                                   std::optional<fs::path> fileURL) {
    if (!isImageItem(item)) {
        return fileURL;
    }
    const auto& image = *std::any_cast<ui::ImagePtr>(&item);
    // The name is fixed, so each shared picture replaces the one before it.
    const fs::path target = temporaryDirectoryURL() / "image.jpeg";
    {
        std::lock_guard lock(filenameMutex_);
        itemFilename_ = target.filename().string();
    }
    const auto data =
        CGImageDataWithType_MorvBase(image->image()->uprightBitmap(), gfx::kUTTypeJPEG, std::nullopt, 0.95);
    std::error_code ignored;
    if (!data || !fnd::writeFileDataAtomically(target, *data)) {
        // No stale picture of an earlier share may stand in for this one.
        fs::remove(target, ignored);
    }
    return target;
}

bool MVFileRepresentationActivity::checkFileOrAlert(const std::optional<fs::path>& fileURL) {
    std::error_code ignored;
    // With the error_code overload a missing or unreadable path answers false instead of throwing,
    // and a folder is not a regular file either.
    if (fileURL && fs::is_regular_file(*fileURL, ignored)) {
        return true;
    }
    const std::string name = fileURL ? fileURL->filename().string() : itemFilename();
    auto alert = std::make_shared<ui::AlertView>(kitString("openinact_filerror_title"),
                                                 ex_substitutingObjects(kitString("openinact_filerror_msg"), {name}),
                                                 nullptr, kitString("OK"));
    alert->show();
    activityDidFinish(false);
    return false;
}

std::string MVFileRepresentationActivity::kitString(const std::string& key) {
    // A text found in neither language shows as its key, so the alert never gets an empty
    // optional.
    return ex_localizedStringFrom(key, ex_bundleNamed("MorvUIResources.ios"), std::string("translate"),
                                  std::string("en"))
        .value_or(key);
}

ui::ImagePtr MVFileRepresentationActivity::kitImage(const std::string& name) {
    return ui::Image::imageNamed(name, ex_bundleNamed("MorvUIResources.ios"));
}
