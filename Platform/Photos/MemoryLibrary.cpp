#include "Photos/MemoryLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Graphics/ImageIO.h"

namespace photos {

namespace {

// A plain image of the colour, `width` by `height` pixels reduced to at most `maxSide` on its longer side, in the
// drawing layer's own pixel layout (premultiplied ARGB words, little-endian: blue first), as a decoder for the
// interface makes it: the image manager crops it where it lies instead of converting a copy first.
gfx::ImageRef colorImage(const gfx::Color& color, int width, int height, std::size_t maxSide) {
    double w = std::max(width, 1), h = std::max(height, 1);
    if (maxSide > 0 && std::max(w, h) > static_cast<double>(maxSide)) {
        const double scale = static_cast<double>(maxSide) / std::max(w, h);
        w = std::max(1.0, std::round(w * scale));
        h = std::max(1.0, std::round(h * scale));
    }
    double r = 0, g = 0, b = 0, a = 1;
    color.getRed(&r, &g, &b, &a);
    const auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    // One pixel's bytes, repeated.
    const std::uint8_t pixel[4] = {byte(b * a), byte(g * a), byte(r * a), byte(a)};
    auto bitmap = gfx::Bitmap::createUninitialized(static_cast<std::size_t>(w), static_cast<std::size_t>(h), 32,
                                                   gfx::kAlphaPremultipliedFirst | gfx::kBitmapByteOrder32Little,
                                                   gfx::ColorSpace::createDeviceRGB());
    if (!bitmap) {
        return nullptr;
    }
    for (std::size_t y = 0; y < bitmap->height(); ++y) {
        std::uint8_t* row = bitmap->mutableBytes() + y * bitmap->bytesPerRow();
        for (std::size_t x = 0; x < bitmap->width(); ++x) {
            std::memcpy(row + x * 4, pixel, 4);
        }
    }
    return bitmap;
}

} // namespace

void MemoryLibrary::addAssets(const std::vector<StoredAsset>& assets) {
    std::set<std::string> changed;
    {
        std::lock_guard lock(mutex_);
        for (const auto& stored : assets) {
            const auto& identifier = stored.asset.localIdentifier;
            if (assets_.count(identifier)) {
                changed.insert(identifier);
            }
            assets_[identifier] = stored;
            refs_[identifier] = std::make_shared<const Asset>(stored.asset);
        }
    }
    publishChange(std::move(changed));
}

void MemoryLibrary::removeAssets(const std::vector<std::string>& identifiers) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& identifier : identifiers) {
            assets_.erase(identifier);
            refs_.erase(identifier);
        }
    }
    publishChange({});
}

void MemoryLibrary::setAlbum(const AssetCollection& album, std::vector<std::string> members) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(albums_,
                      [&](const StoredCollection& c) { return c.collection.localIdentifier == album.localIdentifier; });
        albums_.push_back({album, std::move(members)});
    }
    publishChange({album.localIdentifier});
}

void MemoryLibrary::setExtraCollection(const AssetCollection& collection, std::vector<std::string> members) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(extra_, [&](const StoredCollection& c) {
            return c.collection.localIdentifier == collection.localIdentifier;
        });
        extra_.push_back({collection, std::move(members)});
    }
    publishChange({collection.localIdentifier});
}

int MemoryLibrary::loadCount(const std::string& identifier) const {
    std::lock_guard lock(mutex_);
    auto found = loads_.find(identifier);
    return found == loads_.end() ? 0 : found->second;
}

std::optional<MemoryLibrary::StoredAsset> MemoryLibrary::find(const std::string& identifier, fnd::Error* error) {
    std::lock_guard lock(mutex_);
    auto found = assets_.find(identifier);
    if (found == assets_.end()) {
        fnd::setError(error, fnd::Error::withDescription(kPhotosErrorDomain, kPhotosErrorMissingResource,
                                                         "The asset is no longer in the library."));
        return std::nullopt;
    }
    ++loads_[identifier];
    if (found->second.error) {
        fnd::setError(error, *found->second.error);
        return std::nullopt;
    }
    return found->second;
}

gfx::ImageRef MemoryLibrary::loadImage(const Asset& asset, std::size_t maxPixelSize, fnd::Error* error) {
    auto stored = find(asset.localIdentifier, error);
    if (!stored) {
        return nullptr;
    }
    return colorImage(stored->color, stored->asset.pixelWidth, stored->asset.pixelHeight, maxPixelSize);
}

std::optional<AssetData> MemoryLibrary::loadData(const Asset& asset, fnd::Error* error) {
    auto stored = find(asset.localIdentifier, error);
    if (!stored) {
        return std::nullopt;
    }
    if (stored->data) {
        return stored->data;
    }
    AssetData data;
    data.typeIdentifier = gfx::kUTTypePNG;
    auto destination = gfx::ImageDestination::createWithData(&data.bytes, gfx::kUTTypePNG, 1);
    destination->addImage(colorImage(stored->color, 8, 8, 0), {});
    if (!destination->finalize()) {
        return std::nullopt;
    }
    return data;
}

std::optional<AVAsset> MemoryLibrary::loadAVAsset(const Asset& asset, fnd::Error* error) {
    auto stored = find(asset.localIdentifier, error);
    if (!stored) {
        return std::nullopt;
    }
    return AVAsset{std::filesystem::path("/memory") / asset.localIdentifier, stored->asset.duration};
}

double MemoryLibrary::downloadSeconds(const Asset& asset) {
    std::lock_guard lock(mutex_);
    auto found = assets_.find(asset.localIdentifier);
    return found == assets_.end() ? 0 : found->second.downloadSeconds;
}

std::optional<std::pair<double, fnd::Error>> MemoryLibrary::downloadFailure(const Asset& asset) {
    std::lock_guard lock(mutex_);
    auto found = assets_.find(asset.localIdentifier);
    return found == assets_.end() ? std::nullopt : found->second.downloadFailure;
}

std::vector<AssetRef> MemoryLibrary::storedAssets() {
    std::lock_guard lock(mutex_);
    std::vector<AssetRef> assets;
    for (const auto& [identifier, ref] : refs_) {
        assets.push_back(ref);
    }
    return assets;
}

std::vector<Library::StoredCollection> MemoryLibrary::storedAlbums() {
    std::lock_guard lock(mutex_);
    return albums_;
}

std::vector<Library::StoredCollection> MemoryLibrary::storedExtraCollections() {
    std::lock_guard lock(mutex_);
    return extra_;
}

} // namespace photos
