// MVImagePageItemViewController: one page of the picture viewer. On appearing it shows the page's thumbnail
// stretched to the full picture's pixel size; one second after it has come to rest on screen it reads the full
// picture on its own queue (one operation at a time) and shows it in place, keeping zoom and position. Leaving the
// screen cancels a pending read and drops both pictures, so a page off screen holds none. Pages are dictionaries
// whose picture and thumbnail locations (file paths or file URLs) are under the viewer's two keys. Main queue only,
// except the read of the full picture.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Foundation/OperationQueue.h"
#include "Foundation/Value.h"
#include "MorvUI/MVImagePageItemScrollView.h"
#include "UI/ViewController.h"

class MVImagePageItemViewController : public ui::ViewController {
public:
    MVImagePageItemViewController();

    const std::optional<fnd::Dictionary>& pageData() const { return pageData_; }
    // Only a different page changes anything: when the page is visible its thumbnail is shown at once (animated: a
    // new scroll view cross-dissolves in over 0.33 s) and the full picture is read again.
    void setPageData(std::optional<fnd::Dictionary> pageData, bool animated = false);

    const std::string& imageURLKey() const { return imageURLKey_; }
    void setImageURLKey(std::string key) { imageURLKey_ = std::move(key); }
    const std::string& thumbnailURLKey() const { return thumbnailURLKey_; }
    void setThumbnailURLKey(std::string key) { thumbnailURLKey_ = std::move(key); }

    const std::shared_ptr<MVImagePageItemScrollView>& imageScrollView() const { return imageScrollView_; }
    const fnd::OperationQueuePtr& imageQueue() const { return imageQueue_; }
    bool thumbnailLoaded() const { return thumbnailLoaded_; }
    bool fullImageLoaded() const { return fullImageLoaded_; }
    bool controllerVisible() const { return controllerVisible_; }

    // The page's picture when it is present and names a picture file by its type; else the thumbnail.
    std::optional<std::string> imageURL() const;
    std::optional<std::string> thumbnailURL() const;
    // Index of the page in the viewer's pages (the viewer is this page's grandparent); -1 without a viewer.
    long pageIndex() const;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    void loadFullImageIfNeeded();

    // The full picture's pixel size, width and height swapped for orientations that turn it a quarter; zero when
    // the file gives none.
    static ui::Size pixelSizeOfImageAtPath(const std::string& path);

private:
    // Reads the thumbnail and the picture's size for the current page.
    void readThumbnail(ui::ImagePtr& thumbnail, ui::Size& size) const;

    std::optional<fnd::Dictionary> pageData_;
    std::string imageURLKey_, thumbnailURLKey_;
    std::shared_ptr<MVImagePageItemScrollView> imageScrollView_;
    fnd::OperationQueuePtr imageQueue_;
    bool thumbnailLoaded_ = false, fullImageLoaded_ = false, controllerVisible_ = false;
};
