/*
 * Answers requests for the pictures, file data and videos of a photo library, and keeps decoded
 * pictures in one memory cache shared by the managers of the process. A picture request turns
 * target, mode and options into an ImageShape and looks it up in the cache; a miss goes through
 * the download, a worker's decoding and drawableBitmap to the handler on the main queue. Data and
 * video requests load on the library's queue and call their handlers there. A request's number
 * stays in live_ until its result is taken or it is cancelled, and a result whose number is gone
 * is dropped. CachingImageManager fills the same cache ahead of requests.
 */
#include "Photos/ImageManager.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <unordered_map>

#include <cairo.h>

#include "Graphics/Context.h"

namespace photos {

namespace {

// Shared by all managers, so numbers do not repeat between them; the first one given out is 1.
std::atomic<ImageRequestID> gNextRequestID{1};

// 64 MiB, or 67,108,864 bytes: a 256 x 256 thumbnail at 4 bytes a pixel takes 262,144, so 256 of
// them fit.
constexpr std::size_t kMemoryCacheLimit = 64u << 20;

// The images decoded for the interface, by asset identifier and shape, least recently used first, with an index by
// identifier: a grid looks up every cell it shows, among hundreds of cached thumbnails.
struct MemoryCache {
    struct Item {
        std::string identifier;
        ImageShape shape;
        gfx::ImageHandle image;
        std::size_t bytes;
    };
    using Items = std::list<Item>;
    // Guards the three members below. It is not recursive: lookUp and erase expect it held and do
    // not take it, while find, smaller, insert, remove and clear take it themselves.
    std::mutex mutex;
    Items items;
    // Points into `items`; list iterators survive splicing and the removal of other items, which
    // is what lets the order of use change without touching this index.
    std::unordered_multimap<std::string, Items::iterator> byIdentifier;
    // The sum of the items' own `bytes`; whatever adds or drops an item must adjust it, or the
    // limit stops meaning anything.
    std::size_t bytes = 0;

    Items::iterator lookUp(const std::string& identifier, const ImageShape& shape) {
        const auto [first, last] = byIdentifier.equal_range(identifier);
        for (auto it = first; it != last; ++it) {
            if (it->second->shape == shape) {
                return it->second;
            }
        }
        return items.end();
    }
    // Several shapes of one asset share a key, so the index entry is found by comparing iterators.
    // It goes before the list item does: the key is read from the item, and an entry left behind
    // would point at freed memory.
    void erase(Items::iterator item) {
        const auto [first, last] = byIdentifier.equal_range(item->identifier);
        for (auto it = first; it != last; ++it) {
            if (it->second == item) {
                byIdentifier.erase(it);
                break;
            }
        }
        bytes -= item->bytes;
        items.erase(item);
    }
    gfx::ImageHandle find(const std::string& identifier, const ImageShape& shape) {
        std::lock_guard lock(mutex);
        const auto it = lookUp(identifier, shape);
        if (it == items.end()) {
            return nullptr;
        }
        items.splice(items.end(), items, it); // the index's iterator stays valid
        return it->image;
    }
    // The largest cached image of the asset with a longer side under `side`.
    gfx::ImageHandle smaller(const std::string& identifier, std::size_t side) {
        std::lock_guard lock(mutex);
        const Item* best = nullptr;
        const auto [first, last] = byIdentifier.equal_range(identifier);
        for (auto it = first; it != last; ++it) {
            const Item& item = *it->second;
            // Only the longer side is compared, not the crop, so the image found may be cropped
            // differently from the one wanted. Sides 100, 200 and 400 cached and 400 asked for
            // gives 200. The order of use is left as it was.
            if (item.shape.side < side && (!best || item.shape.side > best->shape.side)) {
                best = &item;
            }
        }
        return best ? best->image : nullptr;
    }
    void insert(const std::string& identifier, const ImageShape& shape, gfx::ImageHandle image) {
        const auto& bitmap = image->CGImage();
        // Worked out before the lock is taken and before `image` is moved from. An image without a
        // bitmap counts as 0 bytes.
        const std::size_t size = bitmap ? bitmap->bytesPerRow() * bitmap->height() : 0;
        std::lock_guard lock(mutex);
        items.push_back({identifier, shape, std::move(image), size});
        byIdentifier.emplace(identifier, std::prev(items.end()));
        bytes += size;
        // Drops from the front, the least recently used end. The last item is kept even when it
        // alone is over the limit, so the image just inserted is not thrown out by its own
        // insertion.
        while (bytes > kMemoryCacheLimit && items.size() > 1) {
            erase(items.begin());
        }
    }
    void remove(const std::string& identifier, const ImageShape& shape) {
        std::lock_guard lock(mutex);
        const auto it = lookUp(identifier, shape);
        if (it != items.end()) {
            erase(it);
        }
    }
    void clear() {
        std::lock_guard lock(mutex);
        items.clear();
        byIdentifier.clear();
        bytes = 0;
    }
};

// Never destroyed: workers decoding ahead may still use it while the process exits.
MemoryCache& memoryCache() {
    // The static's initialization is thread-safe in C++, so the first callers may come from
    // several threads at once.
    static auto* cache = new MemoryCache;
    return *cache;
}

// The longer side in pixels an image of the asset needs to fit or fill the target.
std::size_t pixelSideFor(const Asset& asset, gfx::Size target, ImageContentMode mode) {
    // A target side under 1 counts as 1, which keeps the scale above zero.
    const double tw = std::max(target.width, 1.0), th = std::max(target.height, 1.0);
    // With no known size there is no ratio to work with, so the target's longer side is asked for.
    if (asset.pixelWidth <= 0 || asset.pixelHeight <= 0) {
        return static_cast<std::size_t>(std::ceil(std::max(tw, th)));
    }
    const double aw = asset.pixelWidth, ah = asset.pixelHeight;
    const double scale = mode == ImageContentMode::AspectFill ? std::max(tw / aw, th / ah) : std::min(tw / aw, th / ah);
    // Never more than the picture's own longer side. A 4000 x 3000 picture filling 256 x 256 has
    // scale max(0.064, 0.0853), so 341.33 rounds up to 342; fitting it takes 0.064 and gives 256.
    // A 100 x 80 picture fitting 200 x 200 stays at 100.
    const double side = std::min(std::max(aw, ah), std::ceil(std::max(aw, ah) * scale));
    return static_cast<std::size_t>(std::max(1.0, side));
}

// The shape is half of the cache key, so requesting, caching ahead and stopping must all get it
// from here to meet at the same image. Width and height stay unset except for an exact fill, and
// unset means the picture is not cropped.
ImageShape shapeFor(const Asset& asset, gfx::Size target, ImageContentMode mode, const ImageRequestOptions* options) {
    ImageShape shape;
    shape.side = pixelSideFor(asset, target, mode);
    if (mode == ImageContentMode::AspectFill && options && options->resizeMode == ImageRequestResizeMode::Exact) {
        shape.width = static_cast<std::size_t>(std::max(1.0, std::round(target.width)));
        shape.height = static_cast<std::size_t>(std::max(1.0, std::round(target.height)));
        // A picture smaller than the target is enlarged to fill it, so it must be decoded whole.
        shape.side = std::max(shape.side, std::max(shape.width, shape.height));
    }
    return shape;
}

// The bitmap in the drawing layer's own pixel layout (so that drawing it never converts it), cropped about its
// middle to width x height when those are set. A bitmap decoded for the shape covers it, give or take the pixel its
// shorter side lost to rounding: then it is only cropped, so that its pixels stay as decoded; otherwise it is scaled
// to cover the crop. A decoding already in that layout is read where it lies, and the crop is drawn straight into
// the bitmap returned: each thumbnail a grid asks for is made with one write of its pixels, not three copies.
gfx::ImageRef drawableBitmap(const gfx::ImageRef& bitmap, const ImageShape& shape) {
    // The layout of Cairo's ARGB32 on a little-endian machine: a 32-bit word with alpha in the top
    // byte and the colours premultiplied by it.
    constexpr std::uint32_t kDrawable = gfx::kAlphaPremultipliedFirst | gfx::kBitmapByteOrder32Little;
    cairo_surface_t* source = gfx::createCairoSourceSurface(bitmap);
    // Without a Cairo source the bitmap is handed back as decoded, so the caller still has a
    // picture to show.
    if (!source) {
        return bitmap;
    }
    if (shape.width == 0 || shape.height == 0) {
        // Never drawn into: a copy in the drawable layout, unless it is in it already.
        auto native = bitmap->bitmapInfo() == kDrawable && bitmap->bitsPerPixel() == 32
                          ? bitmap
                          : gfx::imageFromCairoSurface(source, 32, kDrawable, bitmap->colorSpace());
        cairo_surface_destroy(source);
        return native ? native : bitmap;
    }
    // The memory can start uninitialized only because the paint below replaces every pixel. Cairo
    // draws into it without owning it, so `native` must outlive `result`. If the row length is not
    // the one Cairo works out for this width, no surface is made and the uncropped bitmap is
    // returned.
    auto native = gfx::Bitmap::createUninitialized(shape.width, shape.height, 32, kDrawable, bitmap->colorSpace());
    const int width = int(shape.width), height = int(shape.height);
    cairo_surface_t* result =
        native && native->bytesPerRow() == std::size_t(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width))
            ? cairo_image_surface_create_for_data(native->mutableBytes(), CAIRO_FORMAT_ARGB32, width, height,
                                                  int(native->bytesPerRow()))
            : nullptr;
    // Cairo reports a failed creation through a surface in an error state rather than a null
    // pointer, hence both tests.
    if (!result || cairo_surface_status(result) != CAIRO_STATUS_SUCCESS) {
        if (result) {
            cairo_surface_destroy(result);
        }
        cairo_surface_destroy(source);
        return bitmap;
    }
    const double bw = double(bitmap->width()), bh = double(bitmap->height());
    const double w = double(shape.width), h = double(shape.height);
    // One side within 2 pixels of the crop marks a bitmap decoded for this shape. For 4000 x 3000
    // filling 256 x 256, the decoding is 342 x 256: the height differs by 0, so the scale is 1 and
    // 86 columns are cropped. A far larger bitmap fails the test and is scaled down.
    const bool covers = bw >= w && bh >= h && (bw - w <= 2 || bh - h <= 2);
    const double scale = covers ? 1.0 : std::max(w / std::max(bw, 1.0), h / std::max(bh, 1.0));
    cairo_t* cr = cairo_create(result);
    // Whole-pixel offsets keep an unscaled crop from being resampled: (256 - 342) / 2 moves the
    // picture left by 43.
    cairo_translate(cr, std::floor((w - bw * scale) / 2), std::floor((h - bh * scale) / 2));
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD); // edges sampled within the picture
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);                    // every pixel written
    cairo_paint(cr);
    cairo_destroy(cr);
    // Completes any pending drawing before the pixels are read directly through `native`.
    cairo_surface_flush(result);
    cairo_surface_destroy(result);
    cairo_surface_destroy(source);
    return native;
}

// The information every result starts from; the callers add the error and the degraded and cloud
// flags.
RequestInfo infoFor(ImageRequestID id) {
    RequestInfo info;
    info.requestID = id;
    return info;
}

// What a request has once its download ended: the download's error, or what `load` read of the asset (or its
// error), with the request's information.
template <typename T, typename Load>
std::pair<std::optional<T>, RequestInfo> loadAfterDownload(ImageRequestID id, const std::optional<fnd::Error>& failure,
                                                           bool inCloud, Load load) {
    RequestInfo info = infoFor(id);
    info.inCloud = inCloud;
    std::optional<T> value;
    // A failed download skips `load` altogether. Otherwise the error is passed on only when no
    // value came back, so a value and an error are not reported together.
    if (failure) {
        info.error = failure;
    } else {
        fnd::Error error;
        value = load(&error);
        if (!value) {
            info.error = error;
        }
    }
    return {std::move(value), std::move(info)};
}

} // namespace

struct ImageManager::Request {
    ImageRequestID id;
    AssetRef asset;
    std::shared_ptr<Library> library;
};

// Requests and downloads call shared_from_this, so a manager has to be owned by a shared_ptr from
// the start.
std::shared_ptr<ImageManager> ImageManager::create(std::shared_ptr<Library> library) {
    return std::shared_ptr<ImageManager>(new ImageManager(std::move(library)));
}

const std::shared_ptr<ImageManager>& ImageManager::defaultManager() {
    // Never destroyed, like the cache: requests in flight on workers hold on to it up to the process's end.
    static const auto* manager = new std::shared_ptr<ImageManager>(create());
    return *manager;
}

// A manager made without a library asks for the shared one at each call instead of keeping it.
std::shared_ptr<Library> ImageManager::library() const {
    return library_ ? library_ : Library::shared();
}

// For use with no request in flight: live_ knows requests by number alone, so a reused number
// could stand for an older request.
void resetImageRequestIDsForTesting() {
    gNextRequestID = 1;
}

// Empties the cache for all managers, not just one.
void ImageManager::removeAllCachedImages() {
    memoryCache().clear();
}

std::size_t ImageManager::cachedImageBytes() {
    std::lock_guard lock(memoryCache().mutex);
    return memoryCache().bytes;
}

// The library is taken once here, and the download and the data and video loads keep to it. The
// number is put in live_ before any work is queued, since work that finds it absent takes the
// request for cancelled.
std::shared_ptr<ImageManager::Request> ImageManager::makeRequest(const AssetRef& asset) {
    auto request = std::make_shared<Request>(Request{gNextRequestID++, asset, library()});
    std::lock_guard lock(mutex_);
    live_.insert(request->id);
    return request;
}

bool ImageManager::isLive(ImageRequestID id) {
    std::lock_guard lock(mutex_);
    return live_.count(id) > 0;
}

// Looks and removes under one lock, so of a cancellation and a result arriving together just one
// gets the number: either the handler runs or the request was cancelled first.
bool ImageManager::takeResult(ImageRequestID id) {
    std::lock_guard lock(mutex_);
    return live_.erase(id) > 0;
}

void ImageManager::finish(ImageRequestID id) {
    std::lock_guard lock(mutex_);
    live_.erase(id);
}

// Nothing running is interrupted; the work finds the number gone and drops its result. live_
// belongs to the manager, so a request must be cancelled on the one that made it.
void ImageManager::cancelImageRequest(ImageRequestID requestID) {
    finish(requestID);
}

// Blocks while the library reads and decodes, so it is called on workers. No lock is held over the
// load, and a failure is not cached: the next request tries again.
gfx::ImageHandle ImageManager::imageForAsset(const Asset& asset, const ImageShape& shape, fnd::Error* error) {
    if (auto cached = memoryCache().find(asset.localIdentifier, shape)) {
        return cached;
    }
    auto bitmap = library()->loadImage(asset, shape.side, error);
    if (!bitmap) {
        return nullptr;
    }
    auto image = gfx::Image::withCGImage(drawableBitmap(bitmap, shape));
    memoryCache().insert(asset.localIdentifier, shape, image);
    return image;
}

// The handler is not run from within this call, even on a cache hit, so a caller on the main queue
// has the number before any result. It may run twice: first with a smaller cached image marked
// degraded, then with the final image or an error.
ImageRequestID ImageManager::requestImage(const AssetRef& asset, gfx::Size targetSize, ImageContentMode contentMode,
                                          const ImageRequestOptions* options, ImageHandler handler) {
    auto request = makeRequest(asset);
    const ImageShape shape = shapeFor(*asset, targetSize, contentMode, options);
    auto self = shared_from_this();
    auto main = fnd::DispatchQueue::main();
    if (auto cached = memoryCache().find(asset->localIdentifier, shape)) {
        main->async([self, request, cached, handler] {
            if (self->isLive(request->id)) {
                self->finish(request->id);
                handler(cached, infoFor(request->id));
            }
        });
        return request->id;
    }
    if (auto smaller = memoryCache().smaller(asset->localIdentifier, shape.side)) {
        main->async([self, request, smaller, handler] {
            if (self->isLive(request->id)) {
                RequestInfo info = infoFor(request->id);
                info.degraded = true;
                handler(smaller, info);
            }
        });
    }
    // Decodes on a worker once the download (if any) ended, and delivers on the main queue.
    auto decode = [self, request, shape, handler, main](std::optional<fnd::Error> failure, bool inCloud) {
        // `decode` may be called on the library's queue, so the decoding moves to a worker and
        // does not hold up the library's other work.
        fnd::DispatchQueue::global()->async([self, request, shape, handler, main, failure, inCloud] {
            RequestInfo info = infoFor(request->id);
            info.inCloud = inCloud;
            gfx::ImageHandle image;
            if (failure) {
                info.error = failure;
            } else {
                fnd::Error error;
                image = self->imageForAsset(*request->asset, shape, &error);
                if (!image) {
                    info.error = error;
                }
            }
            main->async([self, request, image, info, handler] {
                // Tested on the main queue just before delivery, so a cancellation made there
                // earlier holds even when the image was already decoded.
                if (self->isLive(request->id)) {
                    self->finish(request->id);
                    handler(image, info);
                }
            });
        });
    };
    if (request->library->downloadSeconds(*asset) <= 0) {
        // Nothing to download: straight to a worker, without a hop through the library's queue (a grid asks for
        // each cell it shows, and each hop wakes a thread).
        decode(std::nullopt, false);
        return request->id;
    }
    const ImageRequestOptions given = options ? *options : ImageRequestOptions{};
    download(request, false, given.networkAccessAllowed, given.progressHandler, std::move(decode));
    return request->id;
}

ImageRequestID ImageManager::requestImageData(const AssetRef& asset, const ImageRequestOptions& options,
                                              DataHandler handler) {
    auto request = makeRequest(asset);
    auto self = shared_from_this();
    download(request, true, options.networkAccessAllowed, options.progressHandler,
             [self, request, handler](std::optional<fnd::Error> failure, bool inCloud) {
                 auto [data, info] = loadAfterDownload<AssetData>(request->id, failure, inCloud, [&](fnd::Error* e) {
                     return request->library->loadData(*request->asset, e);
                 });
                 // Asked after the load, so a cancellation during a long read still keeps the
                 // handler from running.
                 if (!self->takeResult(request->id)) {
                     return;
                 }
                 if (data) {
                     handler(std::move(data->bytes), data->typeIdentifier, data->orientation, info);
                 } else {
                     // A failed load still calls the handler, with no data, orientation 1 and the
                     // error in `info`.
                     handler(std::nullopt, std::nullopt, 1, info);
                 }
             });
    return request->id;
}

ImageRequestID ImageManager::requestAVAsset(const AssetRef& asset, const VideoRequestOptions& options,
                                            AVAssetHandler handler) {
    auto request = makeRequest(asset);
    auto self = shared_from_this();
    download(request, true, options.networkAccessAllowed, options.progressHandler,
             [self, request, handler](std::optional<fnd::Error> failure, bool inCloud) {
                 auto [file, info] = loadAfterDownload<AVAsset>(request->id, failure, inCloud, [&](fnd::Error* e) {
                     return request->library->loadAVAsset(*request->asset, e);
                 });
                 if (self->takeResult(request->id)) {
                     handler(std::move(file), info);
                 }
             });
    return request->id;
}

// Calls `then` on the library's queue: at once if nothing has to be downloaded, with an error if
// the network is not allowed, else after steps of 0.1 s. If the request is cancelled or the
// progress handler stops it, `then` is not called at all. `inCloud` is true only for the refused
// network.
void ImageManager::download(const std::shared_ptr<Request>& request, bool forData, bool networkAllowed,
                            const ProgressHandler& progress,
                            std::function<void(std::optional<fnd::Error> error, bool inCloud)> then) {
    const auto library = request->library;
    const double seconds =
        forData ? library->dataDownloadSeconds(*request->asset) : library->downloadSeconds(*request->asset);
    if (seconds <= 0) {
        library->queue()->async([then] { then(std::nullopt, false); });
        return;
    }
    if (!networkAllowed) {
        library->queue()->async([then] {
            then(fnd::Error::withDescription(kPhotosErrorDomain, kPhotosErrorNetworkAccessRequired,
                                             "The item is in the cloud and network access is not allowed."),
                 true);
        });
        return;
    }
    const auto failure = library->downloadFailure(*request->asset);
    auto self = shared_from_this();
    auto step = std::make_shared<std::function<void(int)>>();
    // The function refers to itself weakly, as a strong reference would be a cycle that keeps the
    // request and its handlers for ever. The block queued for the next step holds the strong one,
    // and it goes away with the last step.
    std::weak_ptr<std::function<void(int)>> weakStep = step;
    *step = [self, request, forData, library, seconds, failure, progress, then, weakStep](int k) {
        auto keep = weakStep.lock();
        if (!self->isLive(request->id)) {
            return;
        }
        // The fraction done after k steps: for 0.25 s it goes 0.4, 0.8, then 1.2 cut to 1. A value
        // a rounding error short of 1 is raised to 1, or the download would need one more step to
        // end.
        double value = std::min(1.0, k * 0.1 / seconds);
        if (value > 1.0 - 1e-9) {
            value = 1.0;
        }
        // Tested before completion, so a failure set at 1.0 still wins. The fraction is a
        // threshold: with 0.5 and a 0.25 s download, it fails at the step that reports 0.8. `stop`
        // is not looked at here, as the download is over anyway.
        if (failure && value >= failure->first) {
            if (progress) {
                bool stop = false;
                progress(value, &failure->second, &stop);
            }
            then(failure->second, false);
            return;
        }
        if (progress) {
            bool stop = false;
            progress(value, nullptr, &stop);
            if (stop) {
                // Stopping counts as cancelling: the number is dropped and the request's handler
                // hears nothing more.
                self->finish(request->id);
                return;
            }
        }
        if (value >= 1.0) {
            if (forData) {
                // The library learns that the data has arrived before `then` goes on to load it.
                library->dataDownloaded(*request->asset);
            }
            then(std::nullopt, false);
            return;
        }
        library->queue()->after(0.1, [keep, k] { (*keep)(k + 1); });
    };
    library->queue()->after(0.1, [step] { (*step)(1); });
}

std::shared_ptr<CachingImageManager> CachingImageManager::create(std::shared_ptr<Library> library) {
    return std::shared_ptr<CachingImageManager>(new CachingImageManager(std::move(library)));
}

// Decodes the assets one after another on a single worker, for the cache alone: images and errors
// are not reported. A pair of asset and shape already in caching_ is not queued again.
void CachingImageManager::startCachingImagesForAssets(const std::vector<AssetRef>& assets, gfx::Size targetSize,
                                                      ImageContentMode contentMode,
                                                      const ImageRequestOptions* options) {
    std::vector<std::pair<AssetRef, ImageShape>> work;
    {
        std::lock_guard lock(cachingMutex_);
        for (const auto& asset : assets) {
            const ImageShape shape = shapeFor(*asset, targetSize, contentMode, options);
            if (caching_.insert({asset->localIdentifier, shape}).second) {
                work.emplace_back(asset, shape);
            }
        }
    }
    if (work.empty()) {
        return;
    }
    // shared_from_this gives the base class's pointer, hence the cast; the worker's copy keeps the
    // manager alive until the list is done.
    auto self = std::static_pointer_cast<CachingImageManager>(shared_from_this());
    fnd::DispatchQueue::global()->async([self, work] {
        for (const auto& [asset, shape] : work) {
            {
                // Held for the test only, so starting and stopping do not wait for a decoding.
                std::lock_guard lock(self->cachingMutex_);
                if (!self->caching_.count({asset->localIdentifier, shape})) {
                    continue; // stopped meanwhile
                }
            }
            if (self->library()->downloadSeconds(*asset) > 0) {
                continue; // never downloads ahead
            }
            fnd::Error error;
            self->imageForAsset(*asset, shape, &error);
        }
    });
}

// The shape is worked out afresh, so target, mode and options must give the one used at the start,
// or nothing is stopped. Starts are not counted: one stop ends the caching of a pair however often
// it was started. Images cached only by ordinary requests stay.
void CachingImageManager::stopCachingImagesForAssets(const std::vector<AssetRef>& assets, gfx::Size targetSize,
                                                     ImageContentMode contentMode, const ImageRequestOptions* options) {
    std::lock_guard lock(cachingMutex_);
    for (const auto& asset : assets) {
        const ImageShape shape = shapeFor(*asset, targetSize, contentMode, options);
        if (caching_.erase({asset->localIdentifier, shape})) {
            memoryCache().remove(asset->localIdentifier, shape);
        }
    }
}

void CachingImageManager::stopCachingImagesForAllAssets() {
    // This mutex is taken before the cache's own; the cache takes no other lock while holding its
    // mutex, so the two cannot deadlock.
    std::lock_guard lock(cachingMutex_);
    for (const auto& [identifier, shape] : caching_) {
        memoryCache().remove(identifier, shape);
    }
    caching_.clear();
}

// Counts pairs of asset and shape asked for and not yet stopped, whether or not their images have
// been decoded.
std::size_t CachingImageManager::cachingCount() const {
    std::lock_guard lock(cachingMutex_);
    return caching_.size();
}

} // namespace photos
