/*
 * Runs a strictly sequential fetch: start enters requestNextAsset, which asks the image manager
 * for the first asset without a result, and the answer comes back through the main queue to
 * didReceiveResult, which stores it and enters requestNextAsset again. The loop ends in
 * didFinishWithError, when nothing is left, on a cancel, or at an error if the request is set to
 * stop there. Callbacks hold the request and its run token weakly and are dropped once the run is
 * over or replaced.
 */
#include "MorvUI/MVPhotoAssetRequest.h"

#include "Foundation/DispatchQueue.h"

std::shared_ptr<MVPhotoAssetRequest> MVPhotoAssetRequest::create(std::weak_ptr<MVPhotoAssetRequestDelegate> delegate,
                                                                 std::vector<photos::AssetRef> assets,
                                                                 std::shared_ptr<photos::ImageManager> imageManager) {
    return std::shared_ptr<MVPhotoAssetRequest>(
        new MVPhotoAssetRequest(std::move(delegate), std::move(assets), std::move(imageManager)));
}

MVPhotoAssetRequest::MVPhotoAssetRequest(std::weak_ptr<MVPhotoAssetRequestDelegate> delegate,
                                         std::vector<photos::AssetRef> assets,
                                         std::shared_ptr<photos::ImageManager> imageManager)
    : delegate_(std::move(delegate)), assets_(std::move(assets)),
      imageManager_(imageManager ? std::move(imageManager) : photos::ImageManager::defaultManager()) {}

// Walks the asset list and not the map, because the map is ordered by identifier. An asset listed
// twice appears twice, with the same result.
std::vector<MVPhotoAssetResult> MVPhotoAssetRequest::allResults() const {
    std::vector<MVPhotoAssetResult> out;
    if (!results_) {
        return out;
    }
    for (const auto& asset : assets_) {
        if (auto found = results_->find(asset->localIdentifier); found != results_->end()) {
            out.push_back(found->second);
        }
    }
    return out;
}

void MVPhotoAssetRequest::start() {
    if (started_) {
        return;
    }
    started_ = true;
    canceled_ = false;
    results_.reset();
    pendingResults_.clear();
    pendingProgresses_.clear();
    // Replacing the token frees the old one, so the weak pointers held by callbacks of an earlier
    // run expire. That expiry is what the callbacks test; the number inside is only a count.
    run_ = std::make_shared<int>(*run_ + 1);
    // With an empty asset list this finishes at once, so the delegate hears of the end before
    // start returns.
    requestNextAsset();
}

void MVPhotoAssetRequest::cancel() {
    if (!started_) {
        return;
    }
    // With no library request in flight, the flag alone is enough: a step is already queued on the
    // main queue and sees it in requestNextAsset.
    canceled_ = true;
    if (currentRequestID_ != photos::kInvalidImageRequestID) {
        // The library sends nothing more for it, so the next step is taken here.
        imageManager_->cancelImageRequest(currentRequestID_);
        // Cleared so that a second cancel neither cancels again nor queues another step.
        currentRequestID_ = photos::kInvalidImageRequestID;
        std::weak_ptr<MVPhotoAssetRequest> weak = weak_from_this();
        std::weak_ptr<int> run = run_;
        // Queued, so the delegate is not told of the end from inside cancel. If a result that was
        // already on its way ends the run first, started_ or the run token makes this block do
        // nothing.
        fnd::DispatchQueue::main()->async([weak, run] {
            auto self = weak.lock();
            if (self && !run.expired() && self->started_) {
                self->requestNextAsset();
            }
        });
    }
}

bool MVPhotoAssetRequest::hasProgressForAsset(const photos::AssetRef& asset) const {
    return pendingProgresses_.count(asset->localIdentifier) > 0;
}

// Gives 0 for an asset without progress; hasProgressForAsset tells that apart from a reported 0.
// The value is narrowed to float, the precision in which updateProgress compares.
double MVPhotoAssetRequest::progressForAsset(const photos::AssetRef& asset) const {
    auto found = pendingProgresses_.find(asset->localIdentifier);
    return found == pendingProgresses_.end() ? 0 : static_cast<double>(static_cast<float>(found->second));
}

void MVPhotoAssetRequest::updateProgress(double progress, const photos::AssetRef& asset) {
    // Values equal as floats count as no change, so 0.5 followed by 0.5000000001 notifies the
    // delegate once. A first report always notifies, even at 0, since there is no entry yet.
    if (auto found = pendingProgresses_.find(asset->localIdentifier);
        found != pendingProgresses_.end() && static_cast<float>(found->second) == static_cast<float>(progress)) {
        return;
    }
    pendingProgresses_[asset->localIdentifier] = progress;
    if (auto delegate = delegate_.lock()) {
        delegate->assetRequestDownloadDidProgressForAsset(*this, asset);
    }
}

void MVPhotoAssetRequest::didFinishWithError(const std::optional<fnd::Error>& error) {
    // The state is settled before the delegate is called, so the delegate can read the results or
    // call start again from its callback. Progress values stay readable until the next start.
    started_ = false;
    results_ = pendingResults_;
    pendingResults_.clear();
    if (auto delegate = delegate_.lock()) {
        delegate->assetRequestDidFinishWithError(*this, error);
    }
}

photos::ProgressHandler MVPhotoAssetRequest::progressHandlerFor(const photos::AssetRef& asset) {
    std::weak_ptr<MVPhotoAssetRequest> weak = weak_from_this();
    std::weak_ptr<int> run = run_;
    return [weak, run, asset](double progress, const fnd::Error*, bool* stop) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Runs on the library's queue, so it touches nothing of the request but the atomic flag;
        // everything else waits for the main queue below.
        if (self->canceled_.load()) {
            *stop = true;
        }
        fnd::DispatchQueue::main()->async([weak, run, asset, progress] {
            auto self = weak.lock();
            if (self && !run.expired() && self->started_) {
                self->updateProgress(progress, asset);
            }
        });
    };
}

void MVPhotoAssetRequest::didReceiveResult(const photos::AssetRef& asset, MVPhotoAssetResult result) {
    // Stored before the next step, since having an entry here is what makes requestNextAsset pass
    // over the asset, whether it succeeded or failed.
    pendingResults_[asset->localIdentifier] = std::move(result);
    // Closes the progress at 1 only for an asset that reported some; the others go without a
    // progress call.
    if (hasProgressForAsset(asset)) {
        updateProgress(1.0, asset);
    }
    currentRequestID_ = photos::kInvalidImageRequestID;
    requestNextAsset();
}

// Decides the next step from the pending results alone. Assets are matched by identifier, so one
// that is listed twice is fetched once.
void MVPhotoAssetRequest::requestNextAsset() {
    photos::AssetRef next;
    for (const auto& asset : assets_) {
        if (!pendingResults_.count(asset->localIdentifier)) {
            next = asset;
            break;
        }
    }
    std::optional<fnd::Error> error;
    // The map is ordered by identifier, so with failures for "A" and "B" the error of "A" is
    // reported, even if "B" was fetched first.
    for (const auto& [identifier, result] : pendingResults_) {
        if (result.error) {
            error = result.error;
            break;
        }
    }
    // Comes before the test for the end, so a cancel during the last asset still ends with the
    // cancelled error. Results gathered until then are handed over all the same.
    if (canceled_.load()) {
        didFinishWithError(fnd::Error(kMVPhotoAssetRequestErrorDomain, kMVPhotoAssetRequestErrorCanceled));
        return;
    }
    // Without the stop flag a failed asset does not hold up the rest, but its error is still
    // reported at the end, next to the results that succeeded.
    if ((error && shouldFinishIfErrorOccurs_) || !next) {
        didFinishWithError(error);
        return;
    }

    std::weak_ptr<MVPhotoAssetRequest> weak = weak_from_this();
    std::weak_ptr<int> run = run_;
    // Carries a result from the library's queue to the main queue, for this run only.
    auto deliver = [weak, run, next](MVPhotoAssetResult result) {
        fnd::DispatchQueue::main()->async([weak, run, next, result = std::move(result)]() mutable {
            auto self = weak.lock();
            // The token rejects a result from an earlier run; started_ rejects one that arrives
            // after this run has ended, while its token is still alive.
            if (self && !run.expired() && self->started_) {
                self->didReceiveResult(next, std::move(result));
            }
        });
    };
    switch (next->mediaType) {
    case photos::MediaType::Image: {
        photos::ImageRequestOptions options;
        options.version = 0;
        options.deliveryMode = photos::ImageRequestDeliveryMode::HighQualityFormat;
        options.resizeMode = photos::ImageRequestResizeMode::None;
        options.networkAccessAllowed = true;
        options.progressHandler = progressHandlerFor(next);
        // The result is always delivered through a later main-queue block, so this assignment is
        // done before didReceiveResult clears the ID, even if the handler were called during the
        // request.
        currentRequestID_ = imageManager_->requestImageData(
            next, options,
            [deliver, next](std::optional<fnd::Data> data, std::optional<std::string> type, int orientation,
                            const photos::RequestInfo& info) {
                MVPhotoAssetResult result;
                result.phasset = next;
                if (data) {
                    result.imageData = std::move(data);
                    result.imageOrientation = orientation;
                    result.dataUTI = std::move(type);
                }
                result.info = info;
                result.error = info.error;
                deliver(std::move(result));
            });
        break;
    }
    case photos::MediaType::Video:
    case photos::MediaType::Audio: {
        photos::VideoRequestOptions options;
        options.version = 0;
        options.deliveryMode = photos::ImageRequestDeliveryMode::HighQualityFormat;
        options.networkAccessAllowed = true;
        options.progressHandler = progressHandlerFor(next);
        currentRequestID_ = imageManager_->requestAVAsset(
            next, options, [deliver, next](std::optional<photos::AVAsset> asset, const photos::RequestInfo& info) {
                MVPhotoAssetResult result;
                result.phasset = next;
                result.asset = std::move(asset);
                result.info = info;
                result.error = info.error;
                deliver(std::move(result));
            });
        break;
    }
    default: {
        MVPhotoAssetResult result;
        result.phasset = next;
        result.error =
            fnd::Error::withDescription(kMVPhotoAssetRequestErrorDomain, kMVPhotoAssetRequestErrorIncompatibleType,
                                        "Asset has an incompatible type.");
        // Takes the same queued path as a library answer, so a long list of such assets does not
        // nest calls. No request ID is set, and a cancel in between is noticed when this result
        // arrives.
        deliver(std::move(result));
        break;
    }
    }
}
