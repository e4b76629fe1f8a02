// MVPhotoAssetRequest: fetches the data of a list of photo-library items one after the other, downloading them
// from the cloud where needed, reports each item's download progress and at the end hands a result per item to its
// delegate. The photo-library picker's grid runs one when the user has finished picking.
//
// Results carry the item, its image bytes (with orientation and type identifier) or its audio-visual file, the
// library's information and the error that ended it. Errors of the request itself are in the domain
// "com.morvane.photo-asset-request": 0 cancelled, 1 an item of unknown media type ("Asset has an incompatible
// type.").
//
// Ownership: shared (std::shared_ptr); the delegate is held weakly and the image manager's callbacks hold the
// request only weakly too. Threads: main queue only; the library's callbacks are carried there. `canceled` is also
// read on the library's queue by the progress handler, so it is atomic.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Photos/ImageManager.h"

inline constexpr const char* kMVPhotoAssetRequestErrorDomain = "com.morvane.photo-asset-request";
inline constexpr std::int64_t kMVPhotoAssetRequestErrorCanceled = 0;
inline constexpr std::int64_t kMVPhotoAssetRequestErrorIncompatibleType = 1;

// One item's result; a member is set only when its value came.
struct MVPhotoAssetResult {
    photos::AssetRef phasset;
    std::optional<fnd::Data> imageData;
    std::optional<int> imageOrientation; // exactly when imageData is set
    std::optional<std::string> dataUTI;  // only with imageData
    std::optional<photos::AVAsset> asset;
    std::optional<photos::RequestInfo> info;
    std::optional<fnd::Error> error;
};

class MVPhotoAssetRequest;

class MVPhotoAssetRequestDelegate {
public:
    virtual ~MVPhotoAssetRequestDelegate() = default;
    virtual void assetRequestDownloadDidProgressForAsset(MVPhotoAssetRequest& request,
                                                         const photos::AssetRef& asset) = 0;
    // The error is nullopt on success.
    virtual void assetRequestDidFinishWithError(MVPhotoAssetRequest& request,
                                                const std::optional<fnd::Error>& error) = 0;
};

class MVPhotoAssetRequest : public std::enable_shared_from_this<MVPhotoAssetRequest> {
public:
    // The image manager defaults to the layer's default manager.
    static std::shared_ptr<MVPhotoAssetRequest> create(std::weak_ptr<MVPhotoAssetRequestDelegate> delegate,
                                                       std::vector<photos::AssetRef> assets,
                                                       std::shared_ptr<photos::ImageManager> imageManager = nullptr);

    const std::vector<photos::AssetRef>& assets() const { return assets_; }
    bool shouldFinishIfErrorOccurs() const { return shouldFinishIfErrorOccurs_; }
    void setShouldFinishIfErrorOccurs(bool finish) { shouldFinishIfErrorOccurs_ = finish; }
    bool started() const { return started_; }
    bool canceled() const { return canceled_.load(); }
    photos::ImageRequestID currentRequestID() const { return currentRequestID_; }
    // Set when the request ends: by identifier.
    const std::optional<std::map<std::string, MVPhotoAssetResult>>& results() const { return results_; }
    // The results of `assets` in order, leaving out items without one (so empty before the end).
    std::vector<MVPhotoAssetResult> allResults() const;

    // Ignored while started; otherwise clears what an earlier run left and fetches the first item.
    void start();
    // Ignored unless started: the request ends with the code-0 error at its next step, and a library request in
    // flight is cancelled.
    void cancel();

    bool hasProgressForAsset(const photos::AssetRef& asset) const;
    double progressForAsset(const photos::AssetRef& asset) const;

private:
    MVPhotoAssetRequest(std::weak_ptr<MVPhotoAssetRequestDelegate> delegate, std::vector<photos::AssetRef> assets,
                        std::shared_ptr<photos::ImageManager> imageManager);
    void requestNextAsset();
    void updateProgress(double progress, const photos::AssetRef& asset);
    void didReceiveResult(const photos::AssetRef& asset, MVPhotoAssetResult result);
    void didFinishWithError(const std::optional<fnd::Error>& error);
    photos::ProgressHandler progressHandlerFor(const photos::AssetRef& asset);

    std::weak_ptr<MVPhotoAssetRequestDelegate> delegate_;
    std::vector<photos::AssetRef> assets_;
    std::shared_ptr<photos::ImageManager> imageManager_;
    bool shouldFinishIfErrorOccurs_ = false;
    bool started_ = false;
    // Written on the main queue, read by progress handlers on the library's queue.
    std::atomic<bool> canceled_{false};
    std::optional<std::map<std::string, MVPhotoAssetResult>> results_;
    std::map<std::string, MVPhotoAssetResult> pendingResults_;
    std::map<std::string, double> pendingProgresses_;
    photos::ImageRequestID currentRequestID_ = photos::kInvalidImageRequestID;
    // Which run a callback belongs to, so that a result of a cancelled run is not taken by the next.
    std::shared_ptr<int> run_ = std::make_shared<int>(0);
};
