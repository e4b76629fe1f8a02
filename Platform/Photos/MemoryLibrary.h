// MemoryLibrary: a photo library held in memory, for tests. Assets of any media type (0 included) with an image
// (a plain colour of their pixel size unless given), bytes and a file; collections of any type and subtype;
// assets that lie in the cloud (a download time, optionally a failure part-way); assets whose data cannot be read;
// and changes (add, remove, update) that reach observers as the pictures folder's would.
//
// Ownership: shared (std::shared_ptr). Threads: any; the state is guarded by a mutex.
#pragma once

#include <map>
#include <mutex>

#include "Graphics/Color.h"
#include "Photos/Library.h"

namespace photos {

class MemoryLibrary : public Library {
public:
    struct StoredAsset {
        Asset asset;
        gfx::Color color = gfx::Color::colorWithRed(0.5, 0.5, 0.5, 1);
        std::optional<AssetData> data;   // nullopt: a small PNG of the colour
        std::optional<fnd::Error> error; // every load of the asset fails with it
        double downloadSeconds = 0;      // above 0: in the cloud
        std::optional<std::pair<double, fnd::Error>> downloadFailure;
    };

    static std::shared_ptr<MemoryLibrary> create() { return std::shared_ptr<MemoryLibrary>(new MemoryLibrary()); }

    // Adds (or replaces) assets and tells observers; a replaced one counts as changed.
    void addAssets(const std::vector<StoredAsset>& assets);
    void addAsset(const StoredAsset& asset) { addAssets({asset}); }
    void removeAssets(const std::vector<std::string>& identifiers);
    // A user album (type 1, subtype 2) with its members; replaces one of the same identifier.
    void setAlbum(const AssetCollection& album, std::vector<std::string> members);
    // A collection of any type and subtype with its members, fetched beside the library's own.
    void setExtraCollection(const AssetCollection& collection, std::vector<std::string> members);
    // How many times an asset's image, data or file was loaded (the caching tests count them).
    int loadCount(const std::string& identifier) const;

    gfx::ImageRef loadImage(const Asset& asset, std::size_t maxPixelSize, fnd::Error* error) override;
    std::optional<AssetData> loadData(const Asset& asset, fnd::Error* error) override;
    std::optional<AVAsset> loadAVAsset(const Asset& asset, fnd::Error* error) override;
    double downloadSeconds(const Asset& asset) override;
    std::optional<std::pair<double, fnd::Error>> downloadFailure(const Asset& asset) override;

protected:
    std::vector<AssetRef> storedAssets() override;
    std::vector<StoredCollection> storedAlbums() override;
    std::vector<StoredCollection> storedExtraCollections() override;

private:
    MemoryLibrary() = default;
    std::optional<StoredAsset> find(const std::string& identifier, fnd::Error* error);

    mutable std::mutex mutex_;
    std::map<std::string, StoredAsset> assets_;
    std::map<std::string, AssetRef> refs_;
    std::vector<StoredCollection> albums_, extra_;
    std::map<std::string, int> loads_;
};

} // namespace photos
