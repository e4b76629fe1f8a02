#include "VDLocalNoteStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <vector>

#include "EXDebug.h"
#include "Foundation/PropertyList.h"
#include "Localization.h"
#include "StringAdditions.h"

namespace fs = std::filesystem;

namespace {

// Seconds from 1970-01-01 to 2001-01-01, both UTC.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

// A store identifier names files in "Notes": it must be one plain file-name component, or it could reach outside.
bool isPlainPrefix(const std::string& prefix) {
    return !prefix.empty() && prefix != "." && prefix != ".." && prefix.find('/') == std::string::npos &&
           prefix.find('\0') == std::string::npos;
}

bool option(const fnd::Dictionary& options, const char* key, bool absent) {
    auto it = options.find(key);
    return it == options.end() ? absent : it->second.boolValue();
}

std::optional<std::string> stringForKey(const fnd::Dictionary& dictionary, const char* key) {
    auto it = dictionary.find(key);
    if (it == dictionary.end() || !it->second.isString()) {
        return std::nullopt;
    }
    return it->second.stringValue();
}

fnd::Value hashValue(std::uint64_t hash) {
    // Values keep 64-bit signed integers; the hash travels as its bit pattern.
    return fnd::Value(static_cast<std::int64_t>(hash));
}

// Whether a file-system call failed for a path: fills the error (the last failure wins) and says so.
bool statPath(const fs::path& path, struct stat* st, fnd::Error* error) {
    if (path.empty()) {
        fnd::setError(error, fnd::Error::posix(EINVAL));
        return false;
    }
    if (::stat(path.c_str(), st) != 0) {
        fnd::setError(error, fnd::Error::posix(errno, path.string()));
        return false;
    }
    return true;
}

std::uint64_t fileSize(const fs::path& path, fnd::Error* error) {
    struct stat st {};
    return statPath(path, &st, error) ? static_cast<std::uint64_t>(static_cast<std::int64_t>(st.st_size)) : 0;
}

bool writeFile(const fs::path& path, const fnd::Data& data, fnd::Error* error) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        fnd::setError(error, fnd::Error::posix(errno, path.string()));
        return false;
    }
    bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    int writeErrno = errno;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        fnd::setError(error, fnd::Error::posix(writeErrno ? writeErrno : EIO, path.string()));
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    return ok;
}

// A hidden name beside the final file: the folder scan skips hidden files, so nothing reads it half-written.
fs::path stagingURLFor(const fs::path& url) {
    return url.parent_path() / ("." + url.filename().string() + "." + ex_stringWithNewUUID().substr(0, 8) + ".tmp");
}

// Files written under a hidden name and renamed into place together.
class StagedFiles {
public:
    ~StagedFiles() { discard(); }

    bool write(const fnd::Data& data, const fs::path& url, fnd::Error* error) {
        fs::path staging = stagingURLFor(url);
        if (!writeFile(staging, data, error)) {
            return false;
        }
        files_.push_back({staging, url});
        return true;
    }

    bool copy(const fs::path& source, const fs::path& url, fnd::Error* error) {
        fs::path staging = stagingURLFor(url);
        std::error_code ec;
        if (source.empty() || !fs::copy_file(source, staging, fs::copy_options::overwrite_existing, ec)) {
            fnd::setError(error, fnd::Error::posix(ec ? ec.value() : ENOENT, source.string()));
            fs::remove(staging, ec);
            return false;
        }
        files_.push_back({staging, url});
        return true;
    }

    // Renames every file into place in the order staged. When a rename fails, the files not yet renamed are
    // removed and the error is reported; `placed` lists the final files renamed so far.
    bool commit(std::vector<fs::path>* placed, fnd::Error* error) {
        for (auto& file : files_) {
            std::error_code ec;
            fs::rename(file.staging, file.final, ec);
            if (ec) {
                fnd::setError(error, fnd::Error::posix(ec.value(), file.final.string()));
                return false;
            }
            placed->push_back(file.final);
            file.staging.clear();
        }
        files_.clear();
        return true;
    }

    void discard() {
        for (const auto& file : files_) {
            if (!file.staging.empty()) {
                std::error_code ignored;
                fs::remove(file.staging, ignored);
            }
        }
        files_.clear();
    }

private:
    struct File {
        fs::path staging;
        fs::path final;
    };
    std::vector<File> files_;
};

} // namespace

// ---- Class ---------------------------------------------------------------------------------------------------------

VDLocalNoteStore::VDLocalNoteStore() = default;

VDLocalNoteStore::~VDLocalNoteStore() = default;

void VDLocalNoteStore::registerClass() {
    VDNoteStore::registerStoreClass(StoreClass{
        "VDLocalNoteStore",
        [] { return serviceName(); },
        false,
        [](const fs::path& url, const fnd::Dictionary& configuration, fnd::Error* error) -> VDNoteStorePtr {
            return VDNoteStore::open<VDLocalNoteStore>(url, configuration, error);
        },
    });
}

bool VDLocalNoteStore::initWithURL(const fs::path& url, const fnd::Dictionary& configuration, fnd::Error* error) {
    if (!VDNoteStore::initWithURL(url, configuration, error)) {
        return false;
    }
    notesContainerDirectoryURL_ = url / "Notes";
    for (const auto& folder : {url, notesContainerDirectoryURL_}) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec) && !fs::create_directories(folder, ec)) {
            EXLogError("Could not create store directory (%s: %s)", folder.c_str(), ec.message().c_str());
        }
    }
    return true;
}

std::string VDLocalNoteStore::type() const {
    return VDNoteStoreTypeLocal;
}

std::string VDLocalNoteStore::name() const {
    return ex_localizedStringFrom(localizedNameKey(), fnd::Bundle::main(), std::string("translate"), std::string("en"))
        .value_or(localizedNameKey());
}

std::string VDLocalNoteStore::localizedNameKey() const {
    return "storename_local";
}

// ---- Files ---------------------------------------------------------------------------------------------------------

fs::path VDLocalNoteStore::imageURLForPrefix(const std::string& prefix) const {
    return isPlainPrefix(prefix) ? notesContainerDirectoryURL_ / imageFilenameForPrefix(prefix) : fs::path();
}

fs::path VDLocalNoteStore::thumbnailURLForPrefix(const std::string& prefix) const {
    return isPlainPrefix(prefix) ? notesContainerDirectoryURL_ / thumbnailFilenameForPrefix(prefix) : fs::path();
}

fs::path VDLocalNoteStore::metadataURLForPrefix(const std::string& prefix) const {
    return isPlainPrefix(prefix) ? notesContainerDirectoryURL_ / metadataFilenameForPrefix(prefix) : fs::path();
}

std::string VDLocalNoteStore::availablePrefixForProposedPrefix(const std::string& prefix) const {
    // A prefix is taken by an image file, and also by a metadata file: a note whose image is missing still
    // exists, and a new note must not write over its record.
    auto taken = [this](const std::string& candidate) {
        std::error_code ec;
        return fs::exists(imageURLForPrefix(candidate), ec) || fs::exists(metadataURLForPrefix(candidate), ec);
    };
    std::string candidate = prefix;
    for (int counter = 1; taken(candidate); ++counter) {
        candidate = prefix + "-" + std::to_string(counter);
    }
    return candidate;
}

std::uint64_t VDLocalNoteStore::hashForStoreId(const std::string& storeId, std::uint64_t* size,
                                               fnd::Error* error) const {
    std::uint64_t m = 0;
    std::uint64_t s = 0;
    struct stat st {};
    if (statPath(metadataURLForPrefix(storeId), &st, error)) {
        double tenths = (static_cast<double>(st.st_mtim.tv_sec) - kSecondsFrom1970To2001 +
                         static_cast<double>(st.st_mtim.tv_nsec) / 1e9) *
                        10.0;
        m = tenths > 0 ? static_cast<std::uint64_t>(tenths) : 0;
        s = static_cast<std::uint64_t>(static_cast<std::int64_t>(st.st_size));
    }
    if (size) {
        *size = s + fileSize(imageURLForPrefix(storeId), error) + fileSize(thumbnailURLForPrefix(storeId), error);
    }
    auto atLeastOne = [](std::uint64_t x) { return x == 0 ? std::uint64_t{1} : x; };
    return m / atLeastOne(s) + (s + m) + s / atLeastOne(m) + (s * m) / atLeastOne(s + m);
}

VDNoteDescriptorMap VDLocalNoteStore::scanNotesDirectory() {
    VDNoteDescriptorMap descriptors;
    std::uint64_t count = 0;
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(notesContainerDirectoryURL_, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& url = it->path();
        const std::string filename = url.filename().string();
        std::error_code typeError;
        if (filename.empty() || filename[0] == '.' || !it->is_regular_file(typeError) ||
            url.extension() != "." + metadataExtension()) {
            continue;
        }
        std::string prefix = prefixFromFilename(filename);
        std::uint64_t size = 0;
        std::uint64_t hash = prefix.empty() ? 0 : hashForStoreId(prefix, &size, nullptr);
        if (hash == 0) {
            EXLogError("Could not make descriptor for url: %s", url.c_str());
            continue;
        }
        if (descriptors.emplace(prefix, VDNoteDescriptor::descriptorWithStoreId(prefix, hash)).second) {
            ++count;
            total += size;
        }
    }
    std::lock_guard lock(storeLock());
    statsNoteCount_ = count;
    statsTotalSize_ = total;
    return descriptors;
}

// ---- Service -------------------------------------------------------------------------------------------------------

bool VDLocalNoteStore::startServiceSyncing(fnd::Error* error) {
    updateStats();
    fnd::setError(error, fnd::Error());
    return true;
}

fnd::Dictionary VDLocalNoteStore::serviceStatistics() const {
    std::lock_guard lock(storeLock());
    if (statsTotalSize_ == 0) {
        return {};
    }
    return {{VDNoteStoreStatisticsTotalSize, fnd::Value(static_cast<std::int64_t>(statsTotalSize_))},
            {VDNoteStoreStatisticsNoteCount, fnd::Value(static_cast<std::int64_t>(statsNoteCount_))}};
}

bool VDLocalNoteStore::pushNote(const VDNoteEntry& entry, const fnd::Dictionary& options, VDNoteDescriptor* descriptor,
                                fnd::Error* error) {
    const bool includeImage = option(options, VDNoteStorePushOptionIncludeImage, false);
    const bool includeThumbnail = option(options, VDNoteStorePushOptionIncludeThumbnail, false);
    const bool createNote = option(options, VDNoteStorePushOptionCreateNote, false);
    const bool deleteNote = option(options, VDNoteStorePushOptionDeleteNote, false);
    std::optional<std::string> storeId = stringForKey(entry, VDNoteEntryKeyStoreId);

    if (createNote) {
        auto date = entry.find(VDNoteEntryKeyCreationDate);
        if (date == entry.end() || !date->second.getDate()) {
            throw fnd::Exception(fnd::kInvalidArgumentException, "noteEntry[key] == nil");
        }
        storeId = availablePrefixForProposedPrefix(nameForCreationDate(*date->second.getDate()));
        EXLogVerbose("Creating new note, storeId=%s", storeId->c_str());
    } else {
        EXLogVerbose("Updating existing note, storeId=%s", storeId ? storeId->c_str() : "(null)");
    }
    FND_RAISE_IF_MSG(!storeId, "storeId == nil");
    if (!isPlainPrefix(*storeId)) {
        fnd::setError(error, fnd::Error::posix(EINVAL, *storeId));
        return false;
    }
    const fs::path metadataURL = metadataURLForPrefix(*storeId);

    if (deleteNote) {
        // The metadata file goes first: once it is gone the note is gone, and while it stays the note is still
        // there, whole, so the removal reports failure and is tried again later.
        std::error_code ec;
        fs::remove(metadataURL, ec);
        std::error_code existsError;
        if (fs::exists(metadataURL, existsError)) {
            fnd::Error failure = fnd::Error::posix(ec ? ec.value() : EIO, metadataURL.string());
            EXLogError("Could not delete note %s (%s)", storeId->c_str(), failure.description().c_str());
            fnd::setError(error, failure);
            return false;
        }
        fs::remove(imageURLForPrefix(*storeId), ec);
        fs::remove(thumbnailURLForPrefix(*storeId), ec);
        EXLogVerbose("Note deleted - %s", storeId->c_str());
        updateStats();
        if (descriptor) {
            *descriptor = VDNoteDescriptor::descriptorWithStoreId(*storeId, 0);
        }
        fnd::setError(error, fnd::Error());
        return true;
    }

    std::optional<std::string> transientImageName;
    std::optional<std::string> transientThumbnailName;
    if (includeImage) {
        transientImageName = stringForKey(entry, VDNoteEntryKeyTransientImageName);
        if (!transientImageName) {
            throw fnd::Exception(fnd::kInvalidArgumentException, "transientName == nil");
        }
    }
    if (includeThumbnail) {
        transientThumbnailName = stringForKey(entry, VDNoteEntryKeyTransientThumbnailName);
        if (!transientThumbnailName) {
            throw fnd::Exception(fnd::kInvalidArgumentException, "transientName == nil");
        }
    }

    EXLogVerbose("Writing note at: %s", metadataURL.c_str());
    fnd::Error failure;
    auto metadata = metadataRepresentationForNoteEntry(entry, std::nullopt, &failure);
    if (!metadata) {
        fnd::setError(error, failure);
        return false;
    }
    // Image and thumbnail are renamed into place before the metadata, which makes the note exist.
    StagedFiles staged;
    std::vector<fs::path> placed;
    bool ok = (!includeImage ||
               staged.copy(imageURLForTransientName(*transientImageName), imageURLForPrefix(*storeId), &failure)) &&
              (!includeThumbnail || staged.copy(thumbnailURLForTransientName(*transientThumbnailName),
                                                thumbnailURLForPrefix(*storeId), &failure)) &&
              staged.write(*metadata, metadataURL, &failure) && staged.commit(&placed, &failure);
    std::uint64_t hash = 0;
    if (ok) {
        hash = hashForStoreId(*storeId, &failure);
        ok = hash != 0;
    }
    if (!ok) {
        staged.discard();
        if (createNote) {
            // A new note's files belong to nobody else: leave no orphan that would take the prefix of a retry.
            for (const auto& url : placed) {
                std::error_code ignored;
                fs::remove(url, ignored);
            }
        }
        EXLogError("Could not write note %s (%s)", storeId->c_str(), failure.description().c_str());
        fnd::setError(error, failure);
        return false;
    }

    EXLogVerbose("Note written - %s", storeId->c_str());
    if (includeImage) {
        updateStats();
    }
    if (descriptor) {
        *descriptor = VDNoteDescriptor::descriptorWithStoreId(*storeId, hash);
    }
    fnd::setError(error, fnd::Error());
    return true;
}

std::optional<VDNoteEntry> VDLocalNoteStore::pullNoteForStoreId(const std::string& storeId,
                                                                const fnd::Dictionary& options, fnd::Error*) {
    FND_RAISE_IF_MSG(storeId.empty(), "storeId == nil");
    const bool includeMetadata = option(options, VDNoteStorePullOptionIncludeMetadata, true);
    const bool includeImage = option(options, VDNoteStorePullOptionIncludeImage, false);
    const bool includeThumbnail = option(options, VDNoteStorePullOptionIncludeThumbnail, false);

    VDNoteEntry entry{{VDNoteEntryKeyStoreId, fnd::Value(storeId)},
                      {VDNoteEntryKeyStoreHash, hashValue(hashForStoreId(storeId, static_cast<fnd::Error*>(nullptr)))}};
    if (includeMetadata) {
        const fs::path url = metadataURLForPrefix(storeId);
        auto data = url.empty() ? std::nullopt : fnd::readFileData(url);
        if (!data) {
            EXLogVerbose("Could not read representation at %s -> considering it as deleted", url.c_str());
            entry[VDNoteEntryKeyDeleted] = fnd::Value(true);
            return entry;
        }
        auto fields = noteEntryFromMetadataRepresentation(data, nullptr);
        if (!fields) {
            return entry;
        }
        for (auto& [key, value] : *fields) {
            entry.insert_or_assign(key, std::move(value));
        }
    }
    if (includeImage) {
        const fs::path url = imageURLForPrefix(storeId);
        auto data = url.empty() ? std::nullopt : fnd::readFileData(url);
        if (!data) {
            return entry;
        }
        entry[VDNoteEntryKeyImageData] = fnd::Value(std::move(*data));
    }
    if (includeThumbnail) {
        const fs::path url = thumbnailURLForPrefix(storeId);
        if (auto data = url.empty() ? std::nullopt : fnd::readFileData(url)) {
            entry[VDNoteEntryKeyThumbnailData] = fnd::Value(std::move(*data));
        }
    }
    return entry;
}

std::optional<VDNoteDescriptorMap>
VDLocalNoteStore::pullNoteDescriptorsWithOptions(const std::optional<fnd::Dictionary>& options, fnd::Error*) {
    if (options) {
        auto storeIds = options->find(VDNoteStoreDescriptorOptionStoreIds);
        if (storeIds != options->end()) {
            VDNoteDescriptorMap descriptors;
            if (const fnd::Array* ids = storeIds->second.getArray()) {
                for (const auto& id : *ids) {
                    if (!id.isString()) {
                        continue;
                    }
                    std::uint64_t size = 0;
                    if (std::uint64_t hash = hashForStoreId(id.stringValue(), &size, nullptr)) {
                        descriptors[id.stringValue()] = VDNoteDescriptor::descriptorWithStoreId(id.stringValue(), hash);
                    }
                }
            }
            return descriptors;
        }
    }
    return scanNotesDirectory();
}

// ---- Folder monitor ------------------------------------------------------------------------------------------------

void VDLocalNoteStore::startTrackingNotesDirectory() {
    std::lock_guard lock(monitorMutex_);
    if (fsSource_) {
        return;
    }
    fsQueue_ = fnd::DispatchQueue::serial("Local Store Monitor Queue");
    // The handler holds the store: a running monitor keeps reporting until it is stopped.
    auto self = std::static_pointer_cast<VDLocalNoteStore>(shared_from_this());
    fnd::Error error;
    fsSource_ = fnd::FolderMonitor::start(
        notesContainerDirectoryURL_, fsQueue_,
        [self] {
            EXLogVerbose("Local Store : change detected !!!");
            self->didChangeNotesWithStoreIds(std::nullopt);
        },
        &error);
    if (!fsSource_) {
        EXLogError("Could not watch %s (%s)", notesContainerDirectoryURL_.c_str(), error.description().c_str());
    }
}

void VDLocalNoteStore::stopTrackingNotesDirectory() {
    std::shared_ptr<fnd::FolderMonitor> source;
    {
        std::lock_guard lock(monitorMutex_);
        source = std::move(fsSource_);
    }
    if (source) {
        // Cancelling lets go of the handler's hold on this store: keep it alive until the call returns.
        auto keepAlive = shared_from_this();
        source->cancel();
    }
}

bool VDLocalNoteStore::isTrackingNotesDirectory() const {
    std::lock_guard lock(monitorMutex_);
    return fsSource_ != nullptr;
}
