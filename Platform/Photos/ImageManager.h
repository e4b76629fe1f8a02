// ImageManager: serves the library's assets to the interface. Images at a target size and content mode (delivered
// on the main queue; when a smaller image of the asset is already cached it comes first, marked degraded), an
// image's bytes as stored (type identifier and EXIF orientation), a video's or recording's file, each by a request
// identifier (from 1, process-wide) that can be cancelled. An asset in the cloud is downloaded first when network
// access is allowed: progress is reported every 0.1 s on the shared clock on the library's queue, where the
// progress handler may stop it; without network access the result carries an error.
//
// CachingImageManager prepares images ahead (start, stop, stop all) in a memory cache of at most 64 MiB, shared
// by every manager; decoding is at reduced scale for the target size.
//
// Ownership: managers are shared (std::shared_ptr); a request keeps what it needs. Threads: requests may be made
// from any thread; image results come on the main queue, data and file results on the library's queue.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "Graphics/Geometry.h"
#include "Graphics/Image.h"
#include "Photos/Library.h"

namespace photos {

using ImageRequestID = std::int32_t;
inline constexpr ImageRequestID kInvalidImageRequestID = 0;

enum class ImageContentMode { AspectFit = 0, AspectFill = 1 };
enum class ImageRequestDeliveryMode { Opportunistic = 0, HighQualityFormat = 1, FastFormat = 2 };
enum class ImageRequestResizeMode { None = 0, Fast = 1, Exact = 2 };

// What comes with a result.
struct RequestInfo {
    ImageRequestID requestID = kInvalidImageRequestID;
    bool degraded = false;  // a smaller image; the requested one follows
    bool cancelled = false; // the request was cancelled (no result)
    bool inCloud = false;   // the asset lies in the cloud and network access was not allowed
    std::optional<fnd::Error> error;
};

// Called on the library's queue with the download's progress (0 to 1); setting *stop ends the download.
using ProgressHandler = std::function<void(double progress, const fnd::Error* error, bool* stop)>;

struct ImageRequestOptions {
    int version = 0; // the current version
    ImageRequestDeliveryMode deliveryMode = ImageRequestDeliveryMode::Opportunistic;
    ImageRequestResizeMode resizeMode = ImageRequestResizeMode::Fast;
    bool networkAccessAllowed = false;
    ProgressHandler progressHandler;
};

struct VideoRequestOptions {
    int version = 0;
    ImageRequestDeliveryMode deliveryMode = ImageRequestDeliveryMode::Opportunistic;
    bool networkAccessAllowed = false;
    ProgressHandler progressHandler;
};

// What a thumbnail is decoded to: the longer side in pixels, and for an exact aspect-fill request the exact pixel
// size it is cropped to (0 x 0 otherwise), so that a grid draws it without scaling.
struct ImageShape {
    std::size_t side = 0;
    std::size_t width = 0;
    std::size_t height = 0;
    auto operator<=>(const ImageShape&) const = default;
};

// The largest target size any screen asks for.
inline constexpr double kMaximumImageSize = -1;

class ImageManager : public std::enable_shared_from_this<ImageManager> {
public:
    using ImageHandler = std::function<void(gfx::ImageHandle image, const RequestInfo& info)>;
    using DataHandler = std::function<void(std::optional<fnd::Data> data, std::optional<std::string> typeIdentifier,
                                           int orientation, const RequestInfo& info)>;
    using AVAssetHandler = std::function<void(std::optional<AVAsset> asset, const RequestInfo& info)>;

    // A manager over the library; nullptr: the shared library at each request.
    static std::shared_ptr<ImageManager> create(std::shared_ptr<Library> library = nullptr);
    // The manager the layer hands out for plain requests (over the shared library).
    static const std::shared_ptr<ImageManager>& defaultManager();
    virtual ~ImageManager() = default;

    // The image fitting (aspect fit) or filling (aspect fill) the target size in pixels; on the main queue. Aspect
    // fill with the exact resize mode gives an image of exactly the target size, its middle part.
    ImageRequestID requestImage(const AssetRef& asset, gfx::Size targetSize, ImageContentMode contentMode,
                                const ImageRequestOptions* options, ImageHandler handler);
    // The bytes as stored; on the library's queue. An unreadable or vanished file gives an error in the info.
    ImageRequestID requestImageData(const AssetRef& asset, const ImageRequestOptions& options, DataHandler handler);
    // The video's or recording's file; on the library's queue.
    ImageRequestID requestAVAsset(const AssetRef& asset, const VideoRequestOptions& options, AVAssetHandler handler);
    // Ends the request: no result follows (a running download stops at its next step). Unknown ids are ignored.
    void cancelImageRequest(ImageRequestID requestID);

    // The memory cache shared by every manager.
    static void removeAllCachedImages();
    static std::size_t cachedImageBytes();

protected:
    explicit ImageManager(std::shared_ptr<Library> library) : library_(std::move(library)) {}
    std::shared_ptr<Library> library() const;
    // The image of that shape, from the cache or decoded and cached.
    gfx::ImageHandle imageForAsset(const Asset& asset, const ImageShape& shape, fnd::Error* error);

private:
    struct Request;
    std::shared_ptr<Request> makeRequest(const AssetRef& asset);
    bool isLive(ImageRequestID id);
    void finish(ImageRequestID id);
    // True once for a live request, which then ends: its result may be handed on.
    bool takeResult(ImageRequestID id);
    // Downloads the asset when it lies in the cloud (progress on the library's queue), then calls `then` with no
    // error, or with the error that ended it; nothing when cancelled. `forData`: for the asset's bytes or file.
    void download(const std::shared_ptr<Request>& request, bool forData, bool networkAllowed,
                  const ProgressHandler& progress,
                  std::function<void(std::optional<fnd::Error> error, bool inCloud)> then);

    std::shared_ptr<Library> library_;
    std::mutex mutex_;
    std::set<ImageRequestID> live_;
};

class CachingImageManager : public ImageManager {
public:
    static std::shared_ptr<CachingImageManager> create(std::shared_ptr<Library> library = nullptr);

    // Decodes the assets' images for the target size into the cache, on the library's queue.
    void startCachingImagesForAssets(const std::vector<AssetRef>& assets, gfx::Size targetSize,
                                     ImageContentMode contentMode, const ImageRequestOptions* options);
    // Lets the cache drop what this manager started caching for the assets at that size.
    void stopCachingImagesForAssets(const std::vector<AssetRef>& assets, gfx::Size targetSize,
                                    ImageContentMode contentMode, const ImageRequestOptions* options);
    void stopCachingImagesForAllAssets();
    // How many (asset, size) pairs the manager is caching.
    std::size_t cachingCount() const;

private:
    explicit CachingImageManager(std::shared_ptr<Library> library) : ImageManager(std::move(library)) {}
    mutable std::mutex cachingMutex_;
    std::set<std::pair<std::string, ImageShape>> caching_;
};

// Request ids are counted from 1 for the process; tests start again.
void resetImageRequestIDsForTesting();

} // namespace photos
