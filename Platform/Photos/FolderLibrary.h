// FolderLibrary: the photo library on the user's pictures folder. Its regular files that the graphics layer
// decodes (JPEG, PNG, TIFF) are pictures, and files with a video or audio extension are videos and recordings;
// every sub-folder is a user album of its own files. An asset's identifier is its path within the folder; its date
// is the EXIF DateTimeOriginal, else the file's modification time; its pixel size comes from the header; it is a
// favourite when its XMP rating is 5 and hidden when its folder's `.hidden` file names it.
//
// Bad input is skipped, never opened or followed: FIFOs, sockets, devices and symbolic links are left alone; a
// picture whose header cannot be read is listed with no size (the pickers draw a placeholder), and one over 16,384
// pixels a side or 100 M pixels is never decoded for a thumbnail. The library never writes to the folder. A missing
// folder is an empty library. Files added, removed or renamed in the folder or an album reach observers as changes
// (inotify). What the headers said is kept in an index (SQLite, in the sandbox's caches unless given), so that a
// later opening reads only the files whose size or modification time changed.
// Thumbnails up to 256 pixels a side are read from and written to the desktop's shared thumbnail cache
// (SharedThumbnails.h); a video's thumbnail is its first frame, and its duration is read with its size at listing.
//
// Ownership: shared (std::shared_ptr). Threads: any; the listing is guarded by a mutex and made again after each
// change.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "Foundation/FolderMonitor.h"
#include "Foundation/SQLiteDatabase.h"
#include "Photos/Library.h"

namespace photos {

class FolderLibrary : public Library {
public:
    // `index`: the index file; empty: "PhotoLibraryIndex.sqlite" in the sandbox's caches. An index that cannot be
    // opened is done without (every opening then reads every header).
    static std::shared_ptr<FolderLibrary> create(std::filesystem::path folder, std::filesystem::path index = {});
    ~FolderLibrary() override;

    const std::filesystem::path& folder() const { return folder_; }
    // Lists the folder again now and tells observers what changed (what the folder monitors trigger).
    void rescan();
    // How many picture headers this library has read (not taken from the index), for tests and measurements.
    std::size_t headersRead() const { return headersRead_.load(); }

    gfx::ImageRef loadImage(const Asset& asset, std::size_t maxPixelSize, fnd::Error* error) override;
    std::optional<AssetData> loadData(const Asset& asset, fnd::Error* error) override;
    std::optional<AVAsset> loadAVAsset(const Asset& asset, fnd::Error* error) override;
    // For a person trying the pickers: with the user default kSimulatedDownloadSecondsKey above 0, each asset's
    // first data request is a download of that many seconds.
    double dataDownloadSeconds(const Asset& asset) override;
    void dataDownloaded(const Asset& asset) override;

protected:
    std::vector<AssetRef> storedAssets() override;
    std::vector<StoredCollection> storedAlbums() override;

private:
    FolderLibrary(std::filesystem::path folder, std::filesystem::path index)
        : folder_(std::move(folder)), indexPath_(std::move(index)) {}
    // A scanned file: its identity on disk and the asset made of it.
    struct Entry {
        std::int64_t modified = 0, size = 0;
        AssetRef asset;
    };
    struct Listing {
        std::map<std::string, Entry> entries; // by identifier
        std::vector<StoredCollection> albums;
    };
    Listing scan(const Listing& previous) const;
    void ensureScanned();
    void watch(const Listing& listing);
    Listing loadIndex();
    void saveIndex(const Listing& before, const Listing& after);

    std::filesystem::path folder_, indexPath_;
    std::shared_ptr<fnd::SQLiteDatabase> index_;
    mutable std::atomic<std::size_t> headersRead_{0};
    std::mutex mutex_;
    bool scanned_ = false;
    Listing listing_;
    std::map<std::string, std::shared_ptr<fnd::FolderMonitor>> monitors_;
    std::mutex downloadedMutex_;       // apart from the listing's, which a scan holds long
    std::set<std::string> downloaded_; // assets whose simulated download has ended
    std::atomic<bool> warnedThumbnails_{false};
    void warnOnce(const std::string& message);
};

// The user default (seconds, 0 when unset) that makes each asset of the pictures folder seem to lie in the cloud
// until its data has been asked for once.
inline constexpr const char* kSimulatedDownloadSecondsKey = "PhotosSimulatedDownloadSeconds";

// The displayable text of a file name: its bytes when they are UTF-8, else each bad byte as U+FFFD.
std::string displayNameOfFileName(const std::string& name);

} // namespace photos
