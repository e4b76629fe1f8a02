/*
 * Serves a folder on disk as a photo library: media files in the folder are assets, and each
 * folder directly inside it is an album. The first request loads an SQLite index, scans the folder
 * against it, reads headers only for files whose time or size differs, saves the differences and
 * starts folder monitors. A monitor's call scans again, with the listing in memory as the base,
 * and publishes what changed. The listing and the scans are guarded by one mutex, the record of
 * downloads by another. Images and data are loaded on request straight from the files, with small
 * images passing through the shared thumbnail cache.
 */
#include "Photos/FolderLibrary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>

#include <exiv2/exiv2.hpp>

#include "Foundation/Date.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "Graphics/ImageIO.h"
#include "Media/VideoReader.h"
#include "Photos/SharedThumbnails.h"

namespace photos {

namespace {

// Both limits apply: 12000 x 9000 passes the side limit but has 108 million pixels, so loadImage()
// refuses it.
constexpr std::size_t kMaxThumbnailSide = 16384;
constexpr std::size_t kMaxThumbnailPixels = 100'000'000;

std::string lowercaseExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 0x7F.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// Expects the extension in lower case and with its dot, as lowercaseExtension() returns it. A file
// without an extension gives an empty string and so nullopt, and scan() leaves it out.
std::optional<MediaType> mediaTypeOfExtension(const std::string& extension) {
    static const std::set<std::string> images{".jpg", ".jpeg", ".png", ".tif", ".tiff"};
    static const std::set<std::string> videos{".mp4", ".m4v", ".mov", ".mkv", ".webm", ".avi"};
    static const std::set<std::string> audio{".mp3", ".m4a", ".wav", ".ogg", ".flac", ".aac"};
    if (images.count(extension)) {
        return MediaType::Image;
    }
    if (videos.count(extension)) {
        return MediaType::Video;
    }
    if (audio.count(extension)) {
        return MediaType::Audio;
    }
    return std::nullopt;
}

// Reads one file name per line from the folder's .hidden file. Names must match byte for byte; a
// folder without that file gives an empty set, so nothing in it is hidden.
std::set<std::string> hiddenNames(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::ifstream in(folder / ".hidden");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            names.insert(line);
        }
    }
    return names;
}

// "YYYY:MM:DD HH:MM:SS" as a date in local time; nullopt when malformed.
std::optional<fnd::Date> exifDate(const std::string& text) {
    std::tm tm{};
    if (std::sscanf(text.c_str(), "%d:%d:%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec) != 6) {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0: 2021:07:04 becomes year 121, month 6.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // A negative value lets mktime work out whether daylight saving time applied on that date.
    tm.tm_isdst = -1;
    const std::time_t time = std::mktime(&tm);
    return time == -1 ? std::nullopt : std::optional(fnd::Date::fromUnixTime(static_cast<double>(time)));
}

// Reads what the listing needs of a picture: its pixel size, date and rating, from its header and metadata.
void readPictureHeader(const std::filesystem::path& path, Asset& asset) {
    try {
        auto image = Exiv2::ImageFactory::open(path.string());
        image->readMetadata();
        asset.pixelWidth = image->pixelWidth();
        asset.pixelHeight = image->pixelHeight();
        auto& exif = image->exifData();
        if (auto found = exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal")); found != exif.end()) {
            if (auto date = exifDate(found->toString())) {
                asset.creationDate = date;
            }
        }
        auto& xmp = image->xmpData();
        if (auto found = xmp.findKey(Exiv2::XmpKey("Xmp.xmp.Rating")); found != xmp.end()) {
            // Compares text, so only a rating written exactly as 5 makes a favourite.
            asset.favorite = found->toString() == "5";
        }
    } catch (const Exiv2::Error& e) {
        warn("The picture " + displayNameOfFileName(path.string()) + " cannot be read: " + e.what());
    }
}

// Opens a video of the library for reading; null with the error when the media layer cannot.
std::unique_ptr<media::VideoReader> openVideo(const std::filesystem::path& folder, const std::filesystem::path& path,
                                              fnd::Error* error) {
    media::SourceRules rules;
    // The rules name the library folder as the place files may come from. Folder and file are both
    // made absolute, so a library given by a relative path still matches.
    rules.fileFolders = {std::filesystem::absolute(folder)};
    return media::VideoReader::open(fnd::URL::fileURLWithPath(std::filesystem::absolute(path)), rules, error);
}

// Reads what the listing needs of a video: its pixel size and duration. One that cannot be opened keeps neither,
// with one warning; the pickers then show a placeholder.
void readVideoHeader(const std::filesystem::path& folder, const std::filesystem::path& path, Asset& asset) {
    fnd::Error error;
    auto reader = openVideo(folder, path, &error);
    if (!reader) {
        warn("The video " + displayNameOfFileName(path.string()) +
             " cannot be opened: " + error.localizedDescription());
        return;
    }
    asset.pixelWidth = reader->width();
    asset.pixelHeight = reader->height();
    asset.duration = reader->duration();
}

// Whether this process may read the file, from its mode bits (one lstat for the listing, no second look-up).
bool isReadable(const struct stat& info) {
    // The process's ids are fetched once and kept for later calls, as a scan asks for every media
    // file.
    static const uid_t user = ::geteuid();
    static const gid_t group = ::getegid();
    if (user == 0) {
        return true;
    }
    // The first class that matches decides alone: an owner without the owner's read bit is refused
    // even if others may read.
    if (info.st_uid == user) {
        return info.st_mode & S_IRUSR;
    }
    if (info.st_gid == group) {
        return info.st_mode & S_IRGRP;
    }
    return info.st_mode & S_IROTH;
}

// Builds the error for a file that cannot be reached. The message shows the cleaned file name,
// while NSFilePath keeps the path's own bytes so that code can still find the file.
fnd::Error missingResource(const std::filesystem::path& path, int errnum) {
    fnd::Dictionary info;
    info["NSLocalizedDescription"] = fnd::Value("The file \"" + displayNameOfFileName(path.filename().string()) +
                                                "\" cannot be read: " + std::strerror(errnum) + ".");
    info["NSFilePath"] = fnd::Value(path.string());
    return fnd::Error(kPhotosErrorDomain, kPhotosErrorMissingResource, std::move(info));
}

} // namespace

// Turns a file name, which on Linux may hold nearly any bytes, into valid UTF-8 for display. Valid
// sequences are copied and each byte that starts none becomes U+FFFD. The result may differ from
// the real name, so it must not be used to open a file.
std::string displayNameOfFileName(const std::string& name) {
    std::string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    const std::size_t n = name.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = bytes[i];
        // The lead byte gives the length of the sequence; 0 marks a byte that cannot start one,
        // such as a stray continuation byte.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // The length check comes first, so a sequence cut off by the end of the name is never read
        // past it.
        bool valid = length > 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xC0) == 0x80;
        }
        if (valid && length > 1) {
            // Overlong forms and surrogates are not UTF-8 either.
            const unsigned cp = length == 2   ? ((c & 0x1F) << 6 | (bytes[i + 1] & 0x3F))
                                : length == 3 ? ((c & 0x0F) << 12 | (bytes[i + 1] & 0x3F) << 6 | (bytes[i + 2] & 0x3F))
                                              : ((c & 0x07) << 18 | (bytes[i + 1] & 0x3F) << 12 |
                                                 (bytes[i + 2] & 0x3F) << 6 | (bytes[i + 3] & 0x3F));
            // Each length has a lowest code point. C0 AF decodes to 0x2F, below 0x80, and is
            // refused as an overlong slash.
            valid = (length == 2 && cp >= 0x80) || (length == 3 && cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ||
                    (length == 4 && cp >= 0x10000 && cp <= 0x10FFFF);
        }
        if (valid) {
            out.append(name, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so a valid character right after the bad byte is still
            // found.
            ++i;
        }
    }
    return out;
}

// The library has to live in a shared_ptr, because watch() calls shared_from_this(). An empty
// index path puts the index in the sandbox's caches folder.
std::shared_ptr<FolderLibrary> FolderLibrary::create(std::filesystem::path folder, std::filesystem::path index) {
    if (index.empty()) {
        index = fnd::Sandbox::path(fnd::Sandbox::Folder::Caches) / "PhotoLibraryIndex.sqlite";
    }
    return std::shared_ptr<FolderLibrary>(new FolderLibrary(std::move(folder), std::move(index)));
}

// The index: one row per file of the library (its path within it) with the identity it had when its header was
// read and what the header said. Rows of other folders (the user may point the library elsewhere) are kept apart
// by the folder column.
FolderLibrary::Listing FolderLibrary::loadIndex() {
    Listing listing;
    std::error_code ignored;
    // The error is ignored here, since a folder that could not be made shows up when the database
    // is opened.
    std::filesystem::create_directories(indexPath_.parent_path(), ignored);
    fnd::Error error;
    index_ = fnd::SQLiteDatabase::open(indexPath_.string(), &error, "com.morvane.photos.index");
    // Without a database the library still works: the empty listing makes scan() read every
    // header, and saveIndex() returns at once.
    if (!index_) {
        warn("The picture index " + indexPath_.string() + " cannot be opened: " + error.localizedDescription());
        return listing;
    }
    const std::string folder = folder_.string();
    const bool ok = index_->sync([&](fnd::SQLiteConnection& db) {
        // Version 1 added the duration of videos; an older index is read again from the files.
        std::int64_t version = 0;
        if (!db.executeQuery("PRAGMA user_version", {}, [&](const fnd::SQLiteRow& row) {
                version = row.integerForColumn("user_version");
                return true;
            })) {
            return false;
        }
        // A new database also reports version 0; the DROP then finds no table and the version is
        // set before the table is made.
        if (version < 1 && !db.executeStatements("DROP TABLE IF EXISTS assets; PRAGMA user_version = 1;")) {
            return false;
        }
        if (!db.executeStatements("CREATE TABLE IF NOT EXISTS assets (folder TEXT NOT NULL, identifier TEXT NOT NULL, "
                                  "modified INTEGER, size INTEGER, mediaType INTEGER, width INTEGER, height INTEGER, "
                                  "date REAL, favorite INTEGER, duration REAL, PRIMARY KEY (folder, identifier));")) {
            return false;
        }
        return db.executeQuery(
            "SELECT * FROM assets WHERE folder = ?", {fnd::Value(folder)}, [&](const fnd::SQLiteRow& row) {
                Asset asset;
                // The hidden flag is not stored in a row; scan() sets it again from the .hidden
                // files.
                asset.localIdentifier = row.stringForColumn("identifier").value_or("");
                asset.mediaType = static_cast<MediaType>(row.integerForColumn("mediaType"));
                asset.pixelWidth = static_cast<int>(row.integerForColumn("width"));
                asset.pixelHeight = static_cast<int>(row.integerForColumn("height"));
                asset.creationDate = fnd::Date{row.doubleForColumn("date")};
                asset.favorite = row.integerForColumn("favorite") != 0;
                asset.duration = row.doubleForColumn("duration");
                // Copied first, because the asset is moved from in the next statement.
                const std::string key = asset.localIdentifier;
                listing.entries[key] = Entry{row.integerForColumn("modified"), row.integerForColumn("size"),
                                             std::make_shared<const Asset>(std::move(asset))};
                return true;
            });
    });
    if (!ok) {
        warn("The picture index " + indexPath_.string() + " cannot be read; the pictures are read again.");
        // Drops rows read before the failure too, so that scan() does not start from half an
        // index.
        listing.entries.clear();
    }
    return listing;
}

// Writes only the differences between two listings: rows of files that are gone are deleted, rows
// of new or altered files replaced. index_ is opened by loadIndex(), so that has to run first for
// anything to be stored.
void FolderLibrary::saveIndex(const Listing& before, const Listing& after) {
    if (!index_) {
        return;
    }
    const std::string folder = folder_.string();
    // Identifiers are file names and need not be valid UTF-8, so they are bound as bytes. The
    // DELETE and the INSERT must bind them the same way, or a row would not be found again.
    auto blob = [](const std::string& identifier) {
        return fnd::Value(fnd::Data(identifier.begin(), identifier.end()));
    };
    const bool ok = index_->sync([&](fnd::SQLiteConnection& db) {
        // One transaction covers all rows, which also spares SQLite a commit for each file on a
        // first scan.
        return db.inTransaction([&](fnd::SQLiteConnection& db) {
            for (const auto& [identifier, entry] : before.entries) {
                if (!after.entries.count(identifier) &&
                    !db.executeUpdate("DELETE FROM assets WHERE folder = ? AND identifier = ?",
                                      {fnd::Value(folder), blob(identifier)})) {
                    return false;
                }
            }
            for (const auto& [identifier, entry] : after.entries) {
                auto old = before.entries.find(identifier);
                // The same test as in scan(): an equal time and size mean the header was not read
                // again, so the row still holds.
                if (old != before.entries.end() && old->second.modified == entry.modified &&
                    old->second.size == entry.size) {
                    continue;
                }
                const auto& a = *entry.asset;
                // The statement names no columns, so the ten values must stay in the order of the
                // CREATE TABLE in loadIndex().
                if (!db.executeUpdate("INSERT OR REPLACE INTO assets VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                      {fnd::Value(folder), blob(identifier), fnd::Value(entry.modified),
                                       fnd::Value(entry.size), fnd::Value(std::int64_t(a.mediaType)),
                                       fnd::Value(std::int64_t(a.pixelWidth)), fnd::Value(std::int64_t(a.pixelHeight)),
                                       fnd::Value(a.creationDate ? a.creationDate->secondsSinceReferenceDate : 0.0),
                                       fnd::Value(std::int64_t(a.favorite)), fnd::Value(a.duration)})) {
                    return false;
                }
            }
            return true;
        });
    });
    if (!ok) {
        warn("The picture index " + indexPath_.string() +
             " cannot be written; the next opening reads the pictures again.");
    }
}

// Stops the monitors before the members they report on go away.
FolderLibrary::~FolderLibrary() {
    for (auto& [path, monitor] : monitors_) {
        monitor->cancel();
    }
}

// Builds a full listing of the folder and its albums, taking assets over from the previous listing
// where the file is unchanged. It changes neither listing_ nor the index; the callers do that
// while holding mutex_.
FolderLibrary::Listing FolderLibrary::scan(const Listing& previous) const {
    Listing listing;
    auto scanFolder = [&](const std::filesystem::path& folder, const std::string& prefix,
                          std::vector<std::string>* members) {
        std::error_code ec;
        std::filesystem::directory_iterator it(folder, ec), end;
        // A folder that is missing or cannot be opened counts as empty, without a warning.
        if (ec) {
            return;
        }
        const auto hidden = hiddenNames(folder);
        std::vector<std::string> names;
        for (; it != end; it.increment(ec)) {
            names.push_back(it->path().filename().string());
        }
        // Directory order is unspecified; sorting gives albums and their members the same order on
        // every scan.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            // This also leaves out the .hidden file itself.
            if (name.empty() || name.front() == '.') {
                continue;
            }
            const auto path = folder / name;
            struct stat info {};
            // lstat: a symbolic link is looked at, never followed; only regular files are ever opened.
            if (::lstat(path.c_str(), &info) != 0) {
                // The file may have gone since the folder was listed.
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                // Only the library folder itself is scanned without members, so folders inside an
                // album are neither entered nor listed.
                if (!members) {
                    listing.albums.push_back(
                        {AssetCollection{"album/" + name, displayNameOfFileName(name), AssetCollectionType::Album,
                                         kAssetCollectionSubtypeAlbumRegular},
                         {}});
                }
                continue;
            }
            if (!S_ISREG(info.st_mode)) {
                continue;
            }
            const auto type = mediaTypeOfExtension(lowercaseExtension(path));
            if (!type) {
                continue;
            }
            if (!isReadable(info)) {
                warn("The file " + displayNameOfFileName(path.string()) + " cannot be read; it is left out.");
                continue;
            }
            // In the library folder the identifier is the bare name, in an album it has the folder
            // in front: Trips/a.jpg. Appended to folder_, it gives the file's path again.
            const std::string identifier = prefix + name;
            // The time is kept in whole nanoseconds: 10 s and 5 ns become 10000000005. Two writes
            // within one second can thus still be told apart where the file system records it.
            Entry scanned{static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                          static_cast<std::int64_t>(info.st_size), nullptr};
            if (auto old = previous.entries.find(identifier); old != previous.entries.end() &&
                                                              old->second.modified == scanned.modified &&
                                                              old->second.size == scanned.size) {
                // Shares the very same object. rescan() compares these pointers to find what
                // changed, so an unchanged file must not get a new asset.
                scanned.asset = old->second.asset;
                if (scanned.asset->hidden != (hidden.count(name) > 0)) {
                    // Assets are shared and immutable, so a new hidden state needs a copy. The new
                    // pointer also makes rescan() report the asset as changed.
                    auto copy = *scanned.asset;
                    copy.hidden = hidden.count(name) > 0;
                    scanned.asset = std::make_shared<const Asset>(std::move(copy));
                }
            } else {
                Asset asset;
                asset.localIdentifier = identifier;
                asset.mediaType = *type;
                // The modification time is the starting value; readPictureHeader() replaces it
                // when the picture carries its own date.
                asset.creationDate =
                    fnd::Date::fromUnixTime(static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9);
                if (*type == MediaType::Image) {
                    readPictureHeader(path, asset);
                    // Counts attempts, including those where the header turns out to be
                    // unreadable. Audio files are not opened at all, so their size and duration
                    // stay 0.
                    ++headersRead_;
                } else if (*type == MediaType::Video) {
                    readVideoHeader(folder_, path, asset);
                    ++headersRead_;
                }
                asset.hidden = hidden.count(name) > 0;
                scanned.asset = std::make_shared<const Asset>(std::move(asset));
            }
            listing.entries[identifier] = scanned;
            if (members) {
                members->push_back(identifier);
            }
        }
    };
    scanFolder(folder_, "", nullptr);
    // The scans in this loop pass a member list and so never append to listing.albums, which would
    // invalidate the references held here.
    for (auto& album : listing.albums) {
        // Cuts off the six characters of "album/": album/Trips gives Trips. The title would not
        // do, as displayNameOfFileName() may have altered it.
        const std::string name = album.collection.localIdentifier.substr(6);
        scanFolder(folder_ / name, name + "/", &album.assetIdentifiers);
    }
    return listing;
}

// Starts a monitor for the library folder and for each album that has none yet. Both callers hold
// mutex_, which guards monitors_ here, and call it after every scan so that new albums are watched
// too.
void FolderLibrary::watch(const Listing& listing) {
    // The empty name stands for the library folder itself.
    std::set<std::string> folders{""};
    for (const auto& album : listing.albums) {
        folders.insert(album.collection.localIdentifier.substr(6));
    }
    // The library owns its monitors, so a shared pointer in their callbacks would be a cycle and
    // keep it alive for good.
    std::weak_ptr<FolderLibrary> weak = std::static_pointer_cast<FolderLibrary>(shared_from_this());
    for (const auto& name : folders) {
        if (monitors_.count(name)) {
            continue;
        }
        auto monitor = fnd::FolderMonitor::start(folder_ / name, queue(), [weak] {
            if (auto self = weak.lock()) {
                self->rescan();
            }
        });
        // A monitor that could not be started is not recorded, so the next call tries again.
        if (monitor) {
            monitors_[name] = monitor;
        }
    }
}

// Does the first scan on demand. The lock is held throughout, so callers that arrive meanwhile
// wait and then find the work done. loadIndex() has to come before saveIndex(), both to open the
// database and to supply the old rows.
void FolderLibrary::ensureScanned() {
    std::lock_guard lock(mutex_);
    if (!scanned_) {
        const auto indexed = loadIndex();
        listing_ = scan(indexed);
        saveIndex(indexed, listing_);
        scanned_ = true;
        watch(listing_);
    }
}

// Scans again with the current listing as the base, so only new or altered files have their
// headers read. The index is updated before listing_ is replaced, since saveIndex() needs both
// states.
void FolderLibrary::rescan() {
    std::set<std::string> changed;
    {
        std::lock_guard lock(mutex_);
        auto listing = scan(listing_);
        saveIndex(listing_, listing);
        for (const auto& [identifier, entry] : listing.entries) {
            // Only files present in both listings count as changed. Added and removed ones are
            // found when a fetch result runs its query again.
            if (auto old = listing_.entries.find(identifier);
                old != listing_.entries.end() && old->second.asset != entry.asset) {
                changed.insert(identifier);
            }
        }
        listing_ = std::move(listing);
        scanned_ = true;
        watch(listing_);
    }
    // Published after the lock is released, because an observer that fetches again needs mutex_ in
    // storedAssets() or storedAlbums().
    publishChange(std::move(changed));
}

std::vector<AssetRef> FolderLibrary::storedAssets() {
    ensureScanned();
    // Taken only now, as ensureScanned() locks the same mutex itself.
    std::lock_guard lock(mutex_);
    std::vector<AssetRef> assets;
    assets.reserve(listing_.entries.size());
    for (const auto& [identifier, entry] : listing_.entries) {
        assets.push_back(entry.asset);
    }
    return assets;
}

std::vector<Library::StoredCollection> FolderLibrary::storedAlbums() {
    ensureScanned();
    std::lock_guard lock(mutex_);
    return listing_.albums;
}

// Gives the asset's picture, or a video's first frame, reduced to the size asked for. The checks
// go from cheap to costly: type and recorded size, then the file, then the shared cache, and only
// then a decoder.
gfx::ImageRef FolderLibrary::loadImage(const Asset& asset, std::size_t maxPixelSize, fnd::Error* error) {
    if (asset.mediaType != MediaType::Image && asset.mediaType != MediaType::Video) {
        fnd::setError(error, fnd::Error::withDescription(kPhotosErrorDomain, kPhotosErrorMissingResource,
                                                         "The asset has no picture."));
        return nullptr;
    }
    const auto path = folder_ / asset.localIdentifier;
    // Uses the size from the listing, so an oversized picture is refused without touching the
    // file. The casts come before the multiplication so that it is not done in int.
    if (static_cast<std::size_t>(asset.pixelWidth) > kMaxThumbnailSide ||
        static_cast<std::size_t>(asset.pixelHeight) > kMaxThumbnailSide ||
        static_cast<std::size_t>(asset.pixelWidth) * static_cast<std::size_t>(asset.pixelHeight) >
            kMaxThumbnailPixels) {
        fnd::setError(error, fnd::Error::withDescription(gfx::kImageSourceErrorDomain, gfx::kImageSourceTooLargeError,
                                                         "The picture is too large to show."));
        return nullptr;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        fnd::setError(error, missingResource(path, errno ? errno : ENOENT));
        return nullptr;
    }
    // Thumbnails come from, and go to, the desktop's shared cache; larger images are always decoded.
    const bool thumbnail = maxPixelSize > 0 && maxPixelSize <= kSharedThumbnailSide;
    // Whole seconds, unlike the nanoseconds in the listing. The same value goes to the cache's
    // reader and writer.
    const std::int64_t modified = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    if (thumbnail) {
        if (auto shared = readSharedThumbnail(path, modified)) {
            return reducedToSide(shared, maxPixelSize);
        }
    }
    // A small request is still decoded at the shared side, so that the cached image also serves
    // larger thumbnails; the last line then reduces it for this caller.
    const std::size_t decodeSide = thumbnail ? kSharedThumbnailSide : maxPixelSize;
    gfx::ImageRef image;
    if (asset.mediaType == MediaType::Video) {
        auto reader = openVideo(folder_, path, error);
        if (!reader) {
            return nullptr;
        }
        // The domain set here is a marker. If it is still there after nextFrame() gave no picture,
        // the reader reported no error of its own, and a message about the missing frame is used
        // instead.
        fnd::Error failure(kPhotosErrorDomain, kPhotosErrorMissingResource);
        auto frame = reader->nextFrame(&failure);
        if (!frame || !frame->image) {
            if (failure.domain == kPhotosErrorDomain) {
                failure = fnd::Error::withDescription(kPhotosErrorDomain, kPhotosErrorMissingResource,
                                                      "The video has no frame.");
            }
            fnd::setError(error, failure);
            return nullptr;
        }
        image = reducedToSide(frame->image, decodeSide);
    } else {
        auto source = gfx::ImageSource::createWithPath(path.string());
        if (!source) {
            fnd::setError(error,
                          fnd::Error::withDescription(gfx::kImageSourceErrorDomain, gfx::kImageSourceDamagedError,
                                                      "The picture cannot be read."));
            return nullptr;
        }
        gfx::ImageSource::ThumbnailOptions options;
        options.maxPixelSize = decodeSide;
        options.withTransform = true;
        // The side limit goes to the decoder as well, since the listing has 0 x 0 for a picture
        // whose header could not be read.
        options.maxInputSide = kMaxThumbnailSide;
        image = source->createThumbnailAtIndex(0, options, error);
        if (!image) {
            return nullptr;
        }
    }
    // A failed write costs only the cache entry; the caller still gets the image.
    if (thumbnail && !writeSharedThumbnail(path, modified, image)) {
        warnOnce("The shared thumbnail folder " + sharedThumbnailFolder().string() + " cannot be written.");
    }
    return reducedToSide(image, maxPixelSize);
}

// Returns the file's bytes as they are, with a type taken from the extension and the orientation
// from the image's properties. Nothing is scaled or rotated.
std::optional<AssetData> FolderLibrary::loadData(const Asset& asset, fnd::Error* error) {
    const auto path = folder_ / asset.localIdentifier;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        fnd::setError(error, missingResource(path, errno ? errno : ENOENT));
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    // The file exists by now, so failing to open it is reported as a refused access unless errno
    // says otherwise.
    if (!in) {
        fnd::setError(error, missingResource(path, errno ? errno : EACCES));
        return std::nullopt;
    }
    AssetData data;
    data.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        fnd::setError(error, missingResource(path, EIO));
        return std::nullopt;
    }
    const auto extension = lowercaseExtension(path);
    data.typeIdentifier = extension == ".png"                           ? gfx::kUTTypePNG
                          : extension == ".tif" || extension == ".tiff" ? gfx::kUTTypeTIFF
                          : extension == ".jpg" || extension == ".jpeg" ? gfx::kUTTypeJPEG
                                                                        : "public.data";
    // Bytes that are not a readable image are still returned; the orientation then keeps its
    // default.
    if (auto source = gfx::ImageSource::createWithData(data.bytes)) {
        if (auto properties = source->copyPropertiesAtIndex(0)) {
            if (auto found = properties->find(gfx::kImagePropertyOrientation); found != properties->end()) {
                data.orientation = static_cast<int>(found->second.integerValue());
            }
        }
    }
    return data;
}

// Checks that the file is there but does not open it; the duration is the one recorded by the
// scan.
std::optional<AVAsset> FolderLibrary::loadAVAsset(const Asset& asset, fnd::Error* error) {
    const auto path = folder_ / asset.localIdentifier;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        fnd::setError(error, missingResource(path, errno ? errno : ENOENT));
        return std::nullopt;
    }
    return AVAsset{path, asset.duration};
}

// Tells how long a pretended download should take, from a user default. An asset already passed to
// dataDownloaded() takes no time, and the value is capped at an hour: 5000 becomes 3600.
double FolderLibrary::dataDownloadSeconds(const Asset& asset) {
    const double seconds = fnd::UserDefaults::standard().doubleForKey(kSimulatedDownloadSecondsKey);
    // Written as a negation so that NaN also ends here, as well as zero and negative values.
    if (!(seconds > 0)) {
        return 0;
    }
    std::lock_guard lock(downloadedMutex_);
    return downloaded_.count(asset.localIdentifier) ? 0 : std::min(seconds, 3600.0);
}

// The record is kept in memory, under its own mutex, so it does not wait for a scan that holds the
// other one.
void FolderLibrary::dataDownloaded(const Asset& asset) {
    std::lock_guard lock(downloadedMutex_);
    downloaded_.insert(asset.localIdentifier);
}

void FolderLibrary::warnOnce(const std::string& message) {
    // exchange() sets the flag and returns its old value in one step, so one caller alone gets to
    // warn. The flag does not depend on the text: a later, different message is dropped too.
    if (!warnedThumbnails_.exchange(true)) {
        warn(message);
    }
}

} // namespace photos
