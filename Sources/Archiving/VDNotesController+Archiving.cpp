#include "VDNotesController+Archiving.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "EXDebug.h"
#include "FileAdditions.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/AtomicFileWriter.h"
#include "Foundation/ByteCountFormatter.h"
#include "Foundation/DispatchGroup.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/PropertyList.h"
#include "Foundation/Semaphore.h"
#include "Foundation/UUID.h"
#include "Foundation/UserDefaults.h"
#include "Graphics/Codecs.h"
#include "NoteStoreConstants.h"
#include "VDLocalNoteStore.h"
#include "VDNoteFormats.h"
#include "VDNotesController.h"
#include "VDPartialArchive.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kArchiveFolder = "Notes";

fnd::Error noteDataMissingError(const VDNotePtr& note, const VDNoteStorePtr& store, const std::string& what) {
    fnd::Dictionary info;
    info[fnd::kLocalizedDescriptionKey] = "The " + what + " of a note is not available on this device.";
    if (store) {
        info["store"] = store->name();
    }
    if (note && !note->storeId().empty()) {
        info["note"] = note->storeId();
    }
    return fnd::Error(VDErrorDomain, VDErrorCodeArchiveNoteDataMissing, info);
}

// A resource of a local store's note that has no change waiting: the store's own file, read here. Those files are
// renamed into place whole, so the read gets the bytes of one version or nothing; nothing sends the caller to the
// store's retrieval. A note with a change waiting has newer bytes in its transient file, which the store reads.
std::optional<fnd::Data> readLocalNoteFile(const VDNoteStorePtr& store, const VDNotePtr& note, bool thumbnail) {
    const auto* local = dynamic_cast<const VDLocalNoteStore*>(store.get());
    if (!local || note->storeId().empty() ||
        (thumbnail ? note->transientThumbnailName() : note->transientImageName()).has_value()) {
        return std::nullopt;
    }
    const fs::path url =
        thumbnail ? local->thumbnailURLForPrefix(note->storeId()) : local->imageURLForPrefix(note->storeId());
    return url.empty() ? std::nullopt : fnd::readFileData(url);
}

// Asks the note's store for one resource and waits for the answer at most the service wait; a store that does not
// answer in time counts as one without the data.
std::optional<fnd::Data> retrieveNoteData(const VDNoteStorePtr& store, const VDNotePtr& note, bool thumbnail) {
    if (auto data = readLocalNoteFile(store, note, thumbnail)) {
        return data;
    }
    struct Answer {
        fnd::Semaphore done;
        std::optional<fnd::Data> data;
    };
    auto answer = std::make_shared<Answer>();
    auto handler = [answer](const std::optional<fnd::Data>& data, const std::optional<fnd::Error>&) {
        answer->data = data;
        answer->done.signal();
    };
    if (thumbnail) {
        store->retrieveThumbnailDataForNote(note, handler);
    } else {
        store->retrieveImageDataForNote(note, handler);
    }
    if (!answer->done.wait(VDNoteStore::serviceWaitTimeout())) {
        EXLogError("[ARCHV] the store %s did not deliver the %s of note %s in time", store->name().c_str(),
                   thumbnail ? "thumbnail" : "image", note->storeId().c_str());
        return std::nullopt;
    }
    return answer->data;
}

// Calls the progress block with each value in turn, until one asks to stop; true then. Main queue.
bool callProgressBlock(const VDArchiveProgressBlock& progressBlock, const std::vector<float>& values) {
    for (float progress : values) {
        bool stop = false;
        progressBlock(progress, &stop);
        if (stop) {
            return true;
        }
    }
    return false;
}

// Progress of an export, handed to the main queue in groups: one hop per note made the worker wait for the main
// queue a thousand times for a large export. Every value still reaches the block, in order; a stop asked for at
// a value of a group ends the export after the group's notes, which changes nothing, since a stopped export
// keeps no file.
class GroupedProgress {
public:
    explicit GroupedProgress(const VDArchiveProgressBlock& progressBlock) : progressBlock_(progressBlock) {}
    // Records a value and reports the group when it is due (or `last`); true when the block asked to stop.
    bool report(float progress, bool last) {
        if (!progressBlock_) {
            return false;
        }
        values_.push_back(progress);
        const auto now = std::chrono::steady_clock::now();
        if (!last && now - reported_ < kInterval) {
            return false;
        }
        reported_ = now;
        const bool stop = fnd::DispatchQueue::main()->sync([&] { return callProgressBlock(progressBlock_, values_); });
        values_.clear();
        return stop;
    }

private:
    static constexpr std::chrono::milliseconds kInterval{50};
    const VDArchiveProgressBlock& progressBlock_;
    std::vector<float> values_;
    // The first value is reported at once.
    std::chrono::steady_clock::time_point reported_{};
};

} // namespace

std::string VDArchiveBaseNameForPosition(std::size_t position) {
    char name[32];
    std::snprintf(name, sizeof name, "Note %04zu", position);
    return name;
}

fnd::Error VDArchiveRejectedError(const fs::path& url, const std::string& entry, const std::string& reason) {
    fnd::Dictionary info;
    std::string description = "The file \"" + url.filename().string() + "\" cannot be imported: ";
    if (!entry.empty()) {
        description += "entry \"" + entry + "\": ";
        info["entry"] = entry;
    }
    description += reason + ".";
    info[fnd::kLocalizedDescriptionKey] = description;
    info[fnd::kFilePathErrorKey] = url.string();
    info["reason"] = reason;
    return fnd::Error(VDErrorDomain, VDErrorCodeArchiveRejected, info);
}

fnd::Error VDArchiveRejectedError(const fs::path& url, const fnd::Error& zipError) {
    auto it = zipError.userInfo.find("reason");
    const std::string reason =
        it != zipError.userInfo.end() ? it->second.stringValue() : zipError.localizedDescription();
    it = zipError.userInfo.find("entry");
    return VDArchiveRejectedError(url, it != zipError.userInfo.end() ? it->second.stringValue() : "", reason);
}

std::unique_ptr<fnd::ZipReader> VDOpenCheckedArchive(const fs::path& url, fnd::Error* error) {
    fnd::Error zipError;
    auto reader = fnd::ZipReader::open(url, &zipError);
    if (!reader || !reader->check(fnd::ZipLimits{VDArchiveMaximumEntrySize}, &zipError)) {
        fnd::setError(error, VDArchiveRejectedError(url, zipError));
        return nullptr;
    }
    for (const auto& entry : reader->entries()) {
        const std::string extension = fnd::asciiLowercased(fs::path(entry.name).extension().string());
        const bool metadata = extension == ".note" || extension == ".json";
        if (metadata && entry.uncompressedSize > VDArchiveMaximumMetadataSize) {
            fnd::setError(error, VDArchiveRejectedError(url, entry.name, "the metadata is larger than 1 MiB"));
            return nullptr;
        }
    }
    return reader;
}

VDPictureHeader VDReadPictureHeader(const fnd::Data& data) {
    VDPictureHeader header;
    static const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(data[at]) << 24) | (std::uint32_t(data[at + 1]) << 16) |
               (std::uint32_t(data[at + 2]) << 8) | std::uint32_t(data[at + 3]);
    };
    if (data.size() >= 24 && std::equal(png, png + 8, data.begin())) {
        header.type = "public.png";
        header.width = be32(16);
        header.height = be32(20);
        return header;
    }
    if (data.size() >= 4 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff) {
        header.type = "public.jpeg";
        // Walk the segments to the frame header, which holds the size.
        std::size_t at = 2;
        while (at + 9 < data.size()) {
            if (data[at] != 0xff) {
                break;
            }
            const std::uint8_t marker = data[at + 1];
            if (marker == 0xff) {
                ++at;
                continue;
            }
            const std::size_t length = (std::size_t(data[at + 2]) << 8) | data[at + 3];
            const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
            if (frame) {
                header.height = (std::uint32_t(data[at + 5]) << 8) | data[at + 6];
                header.width = (std::uint32_t(data[at + 7]) << 8) | data[at + 8];
                break;
            }
            at += 2 + length;
        }
    }
    return header;
}

// ---- Export ------------------------------------------------------------------------------------------------------

std::optional<fs::path> VDArchiveDestination(const fs::path& url, fnd::Error* error) {
    auto refuse = [&](const std::string& what) {
        fnd::Dictionary info;
        info[fnd::kLocalizedDescriptionKey] = "The archive cannot replace " + url.string() + ": it is " + what + ".";
        info[fnd::kFilePathErrorKey] = url.string();
        fnd::setError(error, fnd::Error(VDErrorDomain, VDErrorCodeArchiveDestinationRefused, info));
        return std::nullopt;
    };
    struct stat there {};
    if (::lstat(url.c_str(), &there) != 0) {
        // Nothing there (or a folder on the way that is missing, which the writing tells).
        return url;
    }
    if (S_ISREG(there.st_mode)) {
        return url;
    }
    if (!S_ISLNK(there.st_mode)) {
        return refuse(ex_fileKindDescription(there.st_mode) + ", not a regular file");
    }
    std::error_code ec;
    const fs::path target = fs::read_symlink(url, ec);
    const std::string link = "a symbolic link to " + (ec ? std::string("an unreadable target") : target.string());
    struct stat led {};
    if (::stat(url.c_str(), &led) != 0) {
        return refuse(errno == ELOOP    ? std::string("a loop of symbolic links")
                      : errno == ENOENT ? link + ", which does not exist"
                                        : link + ", which cannot be reached (" + std::strerror(errno) + ")");
    }
    if (!S_ISREG(led.st_mode)) {
        return refuse(link + ", " + ex_fileKindDescription(led.st_mode) + ", not a regular file");
    }
    // The file the links lead to is replaced; the archive is written beside it, in its folder.
    const fs::path file = fs::canonical(url, ec);
    return ec ? refuse(link + ", which cannot be followed (" + ec.message() + ")") : std::optional(file);
}

void exportArchiveWithNotes(VDNotesController&, std::vector<VDNotePtr> notes, fs::path url,
                            VDArchiveProgressBlock progressBlock, VDArchiveExportCompletion completionHandler) {
    fnd::DispatchQueue::global()->async([notes = std::move(notes), requested = std::move(url),
                                         progressBlock = std::move(progressBlock),
                                         completionHandler = std::move(completionHandler)] {
        EXLogVerbose("Creating archive [ARCHV] at %s", requested.string().c_str());
        bool success = false;
        std::optional<fnd::Error> failure;
        std::size_t exported = 0;
        fnd::Error destinationError;
        const fs::path url = VDArchiveDestination(requested, &destinationError).value_or(fs::path());
        // Written under a hidden name beside the destination, published by a rename once complete. What earlier
        // exports to it left there, killed while they wrote, goes first.
        std::optional<VDPartialArchive> partialArchive;
        if (!url.empty()) {
            VDRemoveStalePartialArchives(url);
            partialArchive.emplace(url);
        }
        const fs::path partial = partialArchive ? partialArchive->path() : fs::path();
        // The writer's errors name the file it writes, the hidden one: they are told with the destination's name.
        auto named = [&](fnd::Error error) {
            const std::string hidden = partial.filename().string();
            std::string description = error.localizedDescription();
            if (description.starts_with(hidden)) {
                description.replace(0, hidden.size(), requested.filename().string());
                error.userInfo[fnd::kLocalizedDescriptionKey] = description;
                error.userInfo[fnd::kFilePathErrorKey] = requested.string();
            }
            return error;
        };
        [&] {
            if (url.empty()) {
                EXLogError("[ARCHV] %s", destinationError.description().c_str());
                failure = destinationError;
                return;
            }
            fnd::Error error;
            auto writer = fnd::ZipWriter::create(partial, &error);
            if (!writer) {
                EXLogError("[ARCHV] archive creation failed! %s", error.description().c_str());
                failure = named(error);
                return;
            }
            if (!writer->addDirectory(std::string(kArchiveFolder) + "/", &error)) {
                EXLogError("[ARCHV] directory creation failed! %s", error.description().c_str());
                failure = named(error);
                return;
            }
            const std::size_t count = notes.size();
            GroupedProgress progress(progressBlock);
            for (std::size_t index = 0; index < count; ++index) {
                const VDNotePtr& note = notes[index];
                const VDNoteStorePtr store = note ? note->store() : nullptr;
                if (!store) {
                    EXLogError("[ARCHV] missing data for note: %s", note ? note->storeId().c_str() : "(none)");
                    failure = noteDataMissingError(note, nullptr, "store");
                    return;
                }
                std::optional<fnd::Data> thumbnail = retrieveNoteData(store, note, true);
                std::optional<fnd::Data> image = retrieveNoteData(store, note, false);
                std::optional<fnd::Data> metadata;
                try {
                    metadata = vd_formats::metadataRepresentationForNoteEntry(note->noteEntry(), fnd::Value("seal"));
                } catch (const std::exception& exception) {
                    EXLogError("[ARCHV] the metadata of note %s cannot be written: %s", note->storeId().c_str(),
                               exception.what());
                }
                if (!image || !metadata || !thumbnail) {
                    EXLogError("[ARCHV] missing data for note: %s", note->storeId().c_str());
                    failure = noteDataMissingError(note, store,
                                                   !image       ? "image"
                                                   : !thumbnail ? "thumbnail"
                                                                : "metadata");
                    return;
                }
                const std::string base = std::string(kArchiveFolder) + "/" + VDArchiveBaseNameForPosition(index + 1);
                EXLogVerbose("adding note to archive at: %s [ARCHV]", base.c_str());
                const std::size_t sizes[3] = {metadata->size(), image->size(), thumbnail->size()};
                auto take = [](std::optional<fnd::Data>& data) {
                    return [&data](fnd::Error*) { return std::exchange(data, std::nullopt); };
                };
                if (!writer->addFile(base + ".note", true, take(metadata), &error) ||
                    !writer->addFile(base + ".png", false, take(image), &error) ||
                    !writer->addFile(base + ".jpg", false, take(thumbnail), &error)) {
                    EXLogError("[ARCHV] archive error, aborting: %s", error.description().c_str());
                    failure = named(error);
                    return;
                }
                EXLogVerbose("M:%zu I:%zu T:%zu [ARCHV]", sizes[0], sizes[1], sizes[2]);
                ++exported;
                if (progress.report(float(index + 1) / float(count), index + 1 == count)) {
                    EXLogVerbose("Stop requested [ARCHV]");
                    return;
                }
            }
            if (!writer->close(&error)) {
                EXLogError("[ARCHV] archive error, aborting: %s", error.description().c_str());
                failure = named(error);
                return;
            }
            // Flushed before it replaces anything: a disk that took the bytes but cannot keep them says so here.
            if (!fnd::syncFileToDisk(partial)) {
                failure = fnd::Error::posix(errno, requested.string());
                return;
            }
            // What is there now is checked again, as late as can be: the rename replaces whatever it finds.
            fnd::Error changed;
            if (VDArchiveDestination(requested, &changed) != url) {
                failure = changed.domain.empty() ? fnd::Error::posix(EEXIST, requested.string()) : changed;
                return;
            }
            std::error_code renameError;
            fs::rename(partial, url, renameError);
            if (renameError) {
                failure = fnd::Error::posix(renameError.value(), url.string());
                return;
            }
            success = true;
            EXLogVerbose("Finished archive (%zu notes successfully exported) [ARCHV]", exported);
        }();
        if (!success) {
            std::error_code ignored;
            fs::remove(partial, ignored);
        }
        fnd::DispatchQueue::main()->async([success, failure, url, completionHandler] {
            if (success) {
                EXLogVerbose("Archive created [ARCHV] at %s", url.string().c_str());
            } else {
                EXLogVerbose("Failed to create archive, error: %s",
                             failure ? failure->description().c_str() : "(stopped)");
            }
            if (completionHandler) {
                completionHandler(success, failure);
            }
        });
    });
}

// ---- Import ------------------------------------------------------------------------------------------------------

namespace {
// The most notes one store transaction of an import makes, and the picture bytes after which a batch is made
// whatever its count. Each batch costs one durable flush of its files and one database commit, so batches grow
// fast (1, 8, 64, 512) and few of them make a large archive; the byte bound keeps the pictures held in memory
// (three batches at most: one being recorded, one being placed, the next being read and written) and the wait for
// one batch's recording in check when notes are large.
constexpr std::size_t kImportBatchLimit = 512;
constexpr std::size_t kImportBatchGrowth = 8;
constexpr std::size_t kImportBatchBytes = 32u << 20;
// Notes read are handed to the queue that writes their files this many at a time. Each hand-over's files are
// written on a few threads that wait for each other at its end; at 32 notes (64 files) starting the threads cost
// about as much as their share of the writing.
constexpr std::size_t kImportFilesChunk = 128;
// The check's thumbnails under way at once, at most (the first is always let through, whatever its size); a decode of
// even the largest picture allowed ends long before the wait's bound.
constexpr std::size_t kCheckPicturesInFlight = 64;
constexpr std::uint64_t kCheckBytesInFlight = 64u << 20;
constexpr double kCheckDecodeWait = 600;

enum EntryKind { MetadataEntry, ImageEntry, ThumbnailEntry };

// One note of an archive: its three entries, and what its metadata says.
struct ArchivedNote {
    std::size_t entries[3] = {0, 0, 0};
    std::optional<VDTagSet> tags;
    std::optional<std::string> annotation;
    fnd::Date creationDate;
};

// The kind of a note's entry by its extension, or nullopt for entries that are no part of a note.
std::optional<EntryKind> entryKind(const fnd::ZipEntryInfo& entry, std::string& extension) {
    if (!entry.isRegularFile()) {
        return std::nullopt;
    }
    const std::string last = entry.lastComponent();
    if (last.empty() || last[0] == '.') {
        return std::nullopt;
    }
    extension = fnd::asciiLowercased(fs::path(entry.name).extension().string());
    if (extension == ".note" || extension == "." + VDNoteStore::metadataExtension()) {
        return MetadataEntry;
    }
    if (extension == ".png") {
        return ImageEntry;
    }
    if (extension == ".jpg") {
        return ThumbnailEntry;
    }
    return std::nullopt;
}

// The archive's notes, grouped by entry name without extension, in the order in which each note's last entry
// appears. An archive with no note, or with entries whose note lacks one of its three, is refused (801) naming them.
std::optional<std::vector<ArchivedNote>> groupArchivedNotes(const fnd::ZipReader& reader, const fs::path& url,
                                                            fnd::Error* error) {
    const auto& entries = reader.entries();
    std::vector<ArchivedNote> notes;
    // Notes still missing an entry, by key, with the entries seen so far (SIZE_MAX: not seen).
    std::map<std::string, std::array<std::size_t, 3>> open;
    for (const auto& entry : entries) {
        std::string extension;
        const auto kind = entryKind(entry, extension);
        if (!kind) {
            continue;
        }
        const std::string key = entry.name.substr(0, entry.name.size() - extension.size());
        auto it = open.try_emplace(key, std::array<std::size_t, 3>{SIZE_MAX, SIZE_MAX, SIZE_MAX}).first;
        it->second[*kind] = entry.index;
        if (std::find(it->second.begin(), it->second.end(), SIZE_MAX) != it->second.end()) {
            continue;
        }
        ArchivedNote note;
        std::copy(it->second.begin(), it->second.end(), note.entries);
        notes.push_back(std::move(note));
        open.erase(it);
    }
    if (!open.empty()) {
        // Named in archive order: the first incomplete note's entries, and how many other notes are incomplete.
        std::vector<std::pair<std::size_t, const std::array<std::size_t, 3>*>> incomplete;
        for (const auto& [key, seen] : open) {
            incomplete.emplace_back(*std::min_element(seen.begin(), seen.end()), &seen);
        }
        std::sort(incomplete.begin(), incomplete.end());
        const auto& seen = *incomplete.front().second;
        static const char* const kinds[3] = {"metadata (.note)", "image (.png)", "thumbnail (.jpg)"};
        std::string present, missing;
        for (std::size_t kind = 0; kind < 3; ++kind) {
            std::string& list = seen[kind] == SIZE_MAX ? missing : present;
            list += (list.empty() ? "" : " and ") +
                    (seen[kind] == SIZE_MAX ? std::string(kinds[kind]) : "\"" + entries[seen[kind]].name + "\"");
        }
        std::string reason = "the note of " + present + " has no " + missing;
        if (incomplete.size() > 1) {
            reason += " (" + std::to_string(incomplete.size() - 1) + " more incomplete note" +
                      (incomplete.size() > 2 ? "s" : "") + " in the archive)";
        }
        fnd::setError(error, VDArchiveRejectedError(url, entries[incomplete.front().first].name, reason));
        return std::nullopt;
    }
    if (notes.empty()) {
        fnd::setError(error, VDArchiveRejectedError(url, "",
                                                    "it holds no note (a note is a .note metadata entry with a .png "
                                                    "image and a .jpg thumbnail of the same name)"));
        return std::nullopt;
    }
    return notes;
}

// Reads a note's picture entry (its length and CRC checked by the reader) and checks that it is a picture of the
// right kind and size: 801 for an entry that cannot be read, 520 for a picture that is not one.
std::optional<fnd::Data> readArchivedPicture(fnd::ZipReader& reader, const fs::path& url, std::size_t index,
                                             EntryKind kind, fnd::Error* error) {
    const char* what = kind == ImageEntry ? "image" : "thumbnail";
    const char* format = kind == ImageEntry ? "PNG" : "JPEG";
    fnd::Error readError;
    auto data = reader.readData(index, VDArchiveMaximumEntrySize, &readError);
    if (!data) {
        EXLogError("[ARCHV] failed to read %s data in archive, error: %s", what, readError.description().c_str());
        fnd::setError(error, VDArchiveRejectedError(url, readError));
        return std::nullopt;
    }
    const VDPictureHeader header = VDReadPictureHeader(*data);
    const std::string type = kind == ImageEntry ? "public.png" : "public.jpeg";
    if (header.type != type || header.width == 0 || header.height == 0 || header.width > VDArchiveMaximumPictureSide ||
        header.height > VDArchiveMaximumPictureSide) {
        const std::string reason =
            header.type != type ? std::string("the ") + what + " is not a " + format + " picture"
                                : std::string("the ") + what + " is " + std::to_string(header.width) + " × " +
                                      std::to_string(header.height) + " pixels, more than 16,384 a side or empty";
        const std::string& name = reader.entries()[index].name;
        EXLogError("[ARCHV] %s: %s", name.c_str(), reason.c_str());
        fnd::Error refused = VDArchiveRejectedError(url, name, reason);
        refused.code = VDErrorCodeResourceUnreadable;
        fnd::setError(error, refused);
        return std::nullopt;
    }
    return data;
}

// Checks that a picture is whole past its header: a picture cut short or damaged is refused (520) like one that is
// no picture at all. The image's chunks are walked and their checksums compared, nothing inflated (a page's image
// inflates to megabytes, which would make the check cost more than the import's writing); the thumbnail, small, is
// decoded at an eighth of its size, which still reads every byte of it. Any thread.
std::optional<fnd::Error> pictureFailure(const fnd::Data& data, EntryKind kind, const fs::path& url,
                                         const std::string& name) {
    gfx::codecs::DecodeFailure failure;
    if (kind == ImageEntry ? gfx::codecs::checkPNG(data, failure)
                           : gfx::codecs::decodeJPEG(data, 1, failure) != nullptr) {
        return std::nullopt;
    }
    const std::string reason = std::string("the ") + (kind == ImageEntry ? "image" : "thumbnail") +
                               " cannot be decoded (" + (failure.reason.empty() ? "damaged" : failure.reason) + ")";
    EXLogError("[ARCHV] %s: %s", name.c_str(), reason.c_str());
    fnd::Error refused = VDArchiveRejectedError(url, name, reason);
    refused.code = VDErrorCodeResourceUnreadable;
    return refused;
}

// Reads a note's metadata into `note`; 100 naming the file, the entry and what is wrong with it.
bool readArchivedMetadata(fnd::ZipReader& reader, const fs::path& url, ArchivedNote& note, fnd::Error* error) {
    const std::size_t index = note.entries[MetadataEntry];
    const std::string& name = reader.entries()[index].name;
    fnd::Error readError;
    auto metadata = reader.readData(index, VDArchiveMaximumMetadataSize, &readError);
    if (!metadata) {
        EXLogError("[ARCHV] failed to read note representation, error: %s", readError.description().c_str());
        fnd::setError(error, VDArchiveRejectedError(url, readError));
        return false;
    }
    fnd::Error decodeError;
    auto noteEntry = vd_formats::noteEntryFromMetadataRepresentation(metadata, nullptr, &decodeError);
    if (!noteEntry) {
        EXLogError("[ARCHV] failed to decode note representation, error: %s", decodeError.description().c_str());
        const auto reason = decodeError.userInfo.find("reason");
        fnd::Error refused = VDArchiveRejectedError(
            url, name,
            "the metadata cannot be read: " +
                (reason != decodeError.userInfo.end() ? reason->second.stringValue() : decodeError.description()));
        refused.code = VDErrorCodeUnreadableMetadata;
        fnd::setError(error, refused);
        return false;
    }
    note.creationDate = fnd::Date::now();
    if (auto it = noteEntry->find(VDNoteEntryKeyTags); it != noteEntry->end()) {
        note.tags = vd_tagsFromValue(it->second);
    }
    if (auto it = noteEntry->find(VDNoteEntryKeyAnnotation); it != noteEntry->end() && it->second.isString()) {
        note.annotation = it->second.stringValue();
    }
    if (auto it = noteEntry->find(VDNoteEntryKeyCreationDate); it != noteEntry->end() && it->second.isDate()) {
        note.creationDate = *it->second.getDate();
    }
    return true;
}

// The whole archive's check: every note's metadata read, every picture's entry read (length and CRC) and checked
// whole (pictureFailure). It runs beside the import's reading and writing, through a reader of its own: it reads the
// notes in order, checks each image itself (a walk of its chunks) and hands each thumbnail to the global queues,
// which decode several at once on the machine's cores while it reads on (at most kCheckPicturesInFlight thumbnails
// and kCheckBytesInFlight of their bytes under way, so that a large archive's pictures are not all held). The import
// takes each note's metadata from here, and makes no note before the whole check has passed: an archive with a fault
// anywhere makes none. The fault told is the first in archive order. Thread-safe: run() on one thread, the rest from
// any.
class ArchiveCheck : public std::enable_shared_from_this<ArchiveCheck> {
public:
    ArchiveCheck(std::vector<ArchivedNote> notes, fs::path url) : notes_(std::move(notes)), url_(std::move(url)) {}

    std::size_t count() const { return notes_.size(); }

    // Reads and checks every note in order, then waits for the decodes under way. Stops reading at the first fault
    // (a later one cannot come first) or when cancelled.
    void run(fnd::ZipReader& reader) {
        std::optional<fnd::Error> readFailure;
        for (std::size_t index = 0; index < notes_.size(); ++index) {
            {
                std::unique_lock lock(mutex_);
                if (cancelled_ || decodeFailure_) {
                    break;
                }
            }
            ArchivedNote& note = notes_[index];
            fnd::Error entryError;
            if (!readArchivedMetadata(reader, url_, note, &entryError)) {
                readFailure = entryError;
                break;
            }
            for (EntryKind kind : {ImageEntry, ThumbnailEntry}) {
                auto data = readArchivedPicture(reader, url_, note.entries[kind], kind, &entryError);
                if (!data) {
                    readFailure = entryError;
                    break;
                }
                if (kind == ImageEntry) {
                    // Quicker than a hand-over to another thread.
                    readFailure = pictureFailure(*data, kind, url_, reader.entries()[note.entries[kind]].name);
                    if (readFailure) {
                        break;
                    }
                    continue;
                }
                if (!startDecode(std::make_shared<const fnd::Data>(std::move(*data)), kind,
                                 reader.entries()[note.entries[kind]].name, 2 * index + (kind == ThumbnailEntry))) {
                    readFailure = VDArchiveRejectedError(url_, "", "its pictures could not be checked in time");
                    break;
                }
            }
            if (readFailure) {
                break;
            }
            std::lock_guard lock(mutex_);
            read_ = index + 1;
            changed_.notify_all();
        }
        std::unique_lock lock(mutex_);
        if (!waitLocked(lock, [&] { return inFlight_ == 0; })) {
            readFailure = VDArchiveRejectedError(url_, "", "its pictures could not be checked in time");
        }
        // A thumbnail decoded before the entry found faulty here comes first in the archive.
        if (decodeFailure_) {
            failure_ = decodeFailure_->second;
        } else if (readFailure) {
            failure_ = readFailure;
        } else if (cancelled_ && read_ < notes_.size()) {
            failure_ = VDArchiveRejectedError(url_, "", "its check was stopped");
        }
        finished_ = true;
        changed_.notify_all();
    }

    // The note at `index`, its metadata read; nullptr when the check ended before it (a fault, or stopped).
    const ArchivedNote* note(std::size_t index) {
        std::unique_lock lock(mutex_);
        if (!waitLocked(lock, [&] { return read_ > index || finished_; })) {
            return nullptr;
        }
        return read_ > index ? &notes_[index] : nullptr;
    }

    bool finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }

    // Waits for the check's end: nullopt when the whole archive passed, else its first fault.
    std::optional<fnd::Error> result() {
        std::unique_lock lock(mutex_);
        if (!waitLocked(lock, [&] { return finished_; })) {
            return VDArchiveRejectedError(url_, "", "its pictures could not be checked in time");
        }
        return failure_;
    }

    // Reads no further: the import ended for another reason. result() still waits for the decodes under way.
    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }

private:
    // Waits, at most the check's bound, until `ready`; false when the bound passed first.
    template <class Ready> bool waitLocked(std::unique_lock<std::mutex>& lock, Ready ready) {
        const fnd::detail::BlockingScope waiting;
        return changed_.wait_for(lock, std::chrono::duration<double>(kCheckDecodeWait), ready);
    }

    // Hands a picture to the global queues once there is room for it; false when no room came within the bound.
    bool startDecode(std::shared_ptr<const fnd::Data> data, EntryKind kind, const std::string& name,
                     std::size_t ordinal) {
        const std::uint64_t size = data->size();
        {
            std::unique_lock lock(mutex_);
            if (!waitLocked(lock, [&] {
                    return inFlight_ == 0 ||
                           (inFlight_ < kCheckPicturesInFlight && bytesInFlight_ + size <= kCheckBytesInFlight);
                })) {
                return false;
            }
            ++inFlight_;
            bytesInFlight_ += size;
        }
        fnd::DispatchQueue::global()->async([self = shared_from_this(), data = std::move(data), kind, name, ordinal] {
            auto failure = pictureFailure(*data, kind, self->url_, name);
            std::lock_guard lock(self->mutex_);
            if (failure && (!self->decodeFailure_ || ordinal < self->decodeFailure_->first)) {
                self->decodeFailure_.emplace(ordinal, std::move(*failure));
            }
            --self->inFlight_;
            self->bytesInFlight_ -= data->size();
            self->changed_.notify_all();
        });
        return true;
    }

    std::vector<ArchivedNote> notes_; // note i is written by run() until read_ > i, then only read
    const fs::path url_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t read_ = 0; // notes whose metadata is read and whose pictures are read and handed over
    std::size_t inFlight_ = 0;
    std::uint64_t bytesInFlight_ = 0;
    // The earliest thumbnail that failed to decode, by its place in the archive (two pictures per note).
    std::optional<std::pair<std::size_t, fnd::Error>> decodeFailure_;
    std::optional<fnd::Error> failure_;
    bool finished_ = false;
    bool cancelled_ = false;
};

// ---- What imports of an archive made ---------------------------------------------------------------------------

// The notes that imports of an archive made in a store, by archive and store: {key: {"notes": [a fingerprint of the
// annotation of the note made of the archive's note at each position, "" for one not made], "dates": [its creation
// date], "complete": whether the import that wrote it made every note, "time": when it was written}}. A note is
// told by what it holds, not by its identifier or its database row, which a local store both changes when it writes
// the note into its folder (a note's creation date goes through its metadata in milliseconds); each note of the
// store stands for one recorded note at most, so that an archive of equal notes counts them. It is written after
// each batch is made, so that an
// import that ends short (a full disk, a folder the store may not write in, a stop, a killed run) leaves it
// incomplete, and the next import of that archive into that store makes only the notes that it does not name or
// that the store no longer holds. A complete record is forgotten by the next import, which makes every note again.
constexpr const char* kArchiveImportsKey = "VDArchiveImports";
// The most recent records kept; older ones are forgotten.
constexpr std::size_t kArchiveImportsKept = 16;

std::mutex& archiveImportsMutex() {
    static std::mutex mutex;
    return mutex;
}

// FNV-1a, 64 bits: the same on every run and every machine, unlike std::hash.
class Fingerprint {
public:
    void add(const void* bytes, std::size_t size) {
        for (const auto* byte = static_cast<const std::uint8_t*>(bytes); size > 0; --size, ++byte) {
            hash_ = (hash_ ^ *byte) * 0x100000001b3ull;
        }
    }
    void add(const std::string& text) { add(text.data(), text.size() + 1); }
    void add(std::uint64_t number) { add(&number, sizeof number); }
    std::string hex() const {
        char text[17];
        std::snprintf(text, sizeof text, "%016" PRIx64, hash_);
        return text;
    }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

// The key of the records of an archive in a store: a fingerprint of the archive's directory (the name, CRC and size
// of each entry, which stand for its bytes) and of the store's folder. An archive written again with other notes has
// another key; one copied or renamed keeps its key.
std::string archiveImportKey(const fnd::ZipReader& reader, const VDNoteStore& store) {
    Fingerprint fingerprint;
    for (const auto& entry : reader.entries()) {
        fingerprint.add(entry.name);
        fingerprint.add(std::uint64_t(entry.crc));
        fingerprint.add(entry.uncompressedSize);
    }
    fingerprint.add(store.storeURL().string());
    return fingerprint.hex();
}

// What the record says of the note made of one of the archive's notes.
struct ArchiveImportMade {
    std::string annotation; // its fingerprint; empty: none was made
    double created = 0;
};

struct ArchiveImportRecord {
    std::vector<ArchiveImportMade> notes;
    bool complete = false;
};

fnd::Dictionary archiveImportRecords() {
    const fnd::Value value = fnd::UserDefaults::standard().objectForKey(kArchiveImportsKey);
    const fnd::Dictionary* records = value.getDictionary();
    return records ? *records : fnd::Dictionary{};
}

// Whether the records are written to disk.
bool setArchiveImportRecords(const fnd::Dictionary& records) {
    fnd::UserDefaults::standard().setObject(kArchiveImportsKey,
                                            records.empty() ? fnd::Value() : fnd::Value(fnd::Dictionary(records)));
    return fnd::UserDefaults::standard().synchronize();
}

std::optional<ArchiveImportRecord> readArchiveImport(const std::string& key) {
    std::lock_guard lock(archiveImportsMutex());
    const auto records = archiveImportRecords();
    const auto it = records.find(key);
    const fnd::Dictionary* found = it != records.end() ? it->second.getDictionary() : nullptr;
    if (!found) {
        return std::nullopt;
    }
    ArchiveImportRecord record;
    const auto column = [&](const char* name) {
        const auto it = found->find(name);
        const fnd::Array* array = it != found->end() ? it->second.getArray() : nullptr;
        return array ? *array : fnd::Array{};
    };
    const fnd::Array made = column("notes"), dates = column("dates");
    for (std::size_t index = 0; index < made.size(); ++index) {
        ArchiveImportMade note;
        note.annotation = made[index].isString() ? made[index].stringValue() : std::string();
        note.created = index < dates.size() ? dates[index].doubleValue() : 0;
        record.notes.push_back(std::move(note));
    }
    const auto complete = found->find("complete");
    record.complete = complete != found->end() && complete->second.boolValue();
    return record;
}

// Writes the record of `key` (the oldest records beyond the kept number forgotten); whether it reached the disk.
bool writeArchiveImport(const std::string& key, const std::vector<ArchiveImportMade>& notes, bool complete) {
    std::lock_guard lock(archiveImportsMutex());
    auto records = archiveImportRecords();
    fnd::Array annotations, dates;
    for (const auto& made : notes) {
        annotations.emplace_back(made.annotation);
        dates.emplace_back(made.created);
    }
    records[key] = fnd::Value(fnd::Dictionary{{"notes", fnd::Value(std::move(annotations))},
                                              {"dates", fnd::Value(std::move(dates))},
                                              {"complete", fnd::Value(complete)},
                                              {"time", fnd::Value(fnd::Date::now().secondsSinceReferenceDate)}});
    while (records.size() > kArchiveImportsKept) {
        auto oldest = records.begin();
        for (auto it = records.begin(); it != records.end(); ++it) {
            const fnd::Dictionary* record = it->second.getDictionary();
            const fnd::Dictionary* old = oldest->second.getDictionary();
            const double time = record && record->count("time") ? record->at("time").doubleValue() : 0;
            const double oldTime = old && old->count("time") ? old->at("time").doubleValue() : 0;
            if (time < oldTime) {
                oldest = it;
            }
        }
        records.erase(oldest);
    }
    return setArchiveImportRecords(records);
}

// What the record says of a note made now.
ArchiveImportMade madeRecord(const VDNotePtr& note) {
    Fingerprint annotation;
    annotation.add(note->annotation().value_or(""));
    const auto date = note->creationDate();
    return {annotation.hex(), date ? date->secondsSinceReferenceDate : 0};
}

// The notes of a store, each of which can stand for one recorded note.
class HeldNotes {
public:
    explicit HeldNotes(const std::vector<VDNotePtr>& notes) {
        for (const auto& note : notes) {
            const ArchiveImportMade made = madeRecord(note);
            notes_[{made.annotation, std::llround(made.created * 1000)}].push_back(note);
        }
    }
    // A note not taken yet that matches the recorded one, taken; nullptr when none is left.
    VDNotePtr take(const ArchiveImportMade& made) {
        if (made.annotation.empty()) {
            return nullptr;
        }
        const std::int64_t milliseconds = std::llround(made.created * 1000);
        for (std::int64_t near = milliseconds - 1; near <= milliseconds + 1; ++near) {
            const auto it = notes_.find({made.annotation, near});
            if (it != notes_.end() && !it->second.empty()) {
                VDNotePtr note = std::move(it->second.back());
                it->second.pop_back();
                return note;
            }
        }
        return nullptr;
    }

private:
    std::map<std::pair<std::string, std::int64_t>, std::vector<VDNotePtr>> notes_;
};

void forgetArchiveImport(const std::string& key) {
    std::lock_guard lock(archiveImportsMutex());
    auto records = archiveImportRecords();
    if (records.erase(key) > 0) {
        (void)setArchiveImportRecords(records);
    }
}

// The space the files of `notes` take on a file system of `blockSize` blocks: each entry's uncompressed size (the
// metadata comes out about as large as its entry) rounded up to whole blocks.
std::uint64_t spaceForNotes(const fnd::ZipReader& reader, const std::vector<ArchivedNote>& notes,
                            const std::vector<bool>& skipped, std::uint64_t blockSize) {
    const auto& entries = reader.entries();
    std::uint64_t space = 0;
    for (std::size_t index = 0; index < notes.size(); ++index) {
        if (skipped[index]) {
            continue;
        }
        for (const std::size_t entry : notes[index].entries) {
            space += (entries[entry].uncompressedSize + blockSize - 1) / blockSize * blockSize;
        }
    }
    return space;
}

// Room kept beyond the notes' files: the store's database grows by their rows, with a journal beside it.
constexpr std::uint64_t kImportSpaceReserve = 1u << 20;

// A refusal at once, before anything is written, when the notes' files cannot fit in the free space of the store's
// folder; nullopt when they fit or the free space cannot be known.
std::optional<fnd::Error> spaceRefusal(const fs::path& archiveURL, const fnd::ZipReader& reader,
                                       const std::vector<ArchivedNote>& notes, const std::vector<bool>& skipped,
                                       const fs::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0 || info.f_frsize == 0) {
        return std::nullopt;
    }
    const std::uint64_t available = std::uint64_t(info.f_frsize) * std::uint64_t(info.f_bavail);
    const std::uint64_t needed = spaceForNotes(reader, notes, skipped, info.f_frsize) + kImportSpaceReserve;
    if (needed <= available) {
        return std::nullopt;
    }
    const std::size_t count = std::size_t(std::count(skipped.begin(), skipped.end(), false));
    fnd::Error refused = fnd::Error::posix(ENOSPC, archiveURL.string());
    refused.userInfo[fnd::kLocalizedDescriptionKey] = fnd::Value(
        "The file \"" + archiveURL.filename().string() + "\" cannot be imported: its " + std::to_string(count) +
        (count == 1 ? " note needs " : " notes need ") + fnd::stringFromByteCount(std::int64_t(needed)) +
        " and the disk that holds " + folder.string() + " has " + fnd::stringFromByteCount(std::int64_t(available)) +
        " free. No note was made: free some space on that disk and open the archive again.");
    return refused;
}

// What a failure says once some of the archive's notes are in the store: how many, what stopped the import, and
// what opening the archive again does.
fnd::Error partialImportError(fnd::Error cause, std::size_t inStore, std::size_t total, bool remembered) {
    std::string said = std::to_string(inStore) + " of the archive's " + std::to_string(total) + " notes " +
                       (inStore == 1 ? "is" : "are") + " in the store; the import stopped there: " +
                       cause.localizedDescription();
    if (!said.empty() && said.back() != '.') {
        said += ".";
    }
    said += remembered ? " Opening the archive again makes only the other " + std::to_string(total - inStore) + "."
                       : " Which notes were made could not be written down, so opening the archive again makes "
                         "those " + std::to_string(inStore) + " a second time.";
    cause.userInfo[fnd::kLocalizedDescriptionKey] = fnd::Value(said);
    cause.userInfo["notesInStore"] = fnd::Value(std::int64_t(inStore));
    return cause;
}

} // namespace

void importNotesFromArchiveAtURL(VDNotesController&, const fs::path& archiveURL, const VDNoteStorePtr& store,
                                 VDArchiveProgressBlock progressBlock, VDArchiveImportCompletion completionHandler) {
    if (!store) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "store == ((void *)0)");
    }
    if (archiveURL.empty()) {
        throw fnd::Exception(fnd::kInvalidArgumentException, "archiveURL == ((void *)0)");
    }
    fnd::DispatchQueue::global()->async([archiveURL, store, progressBlock = std::move(progressBlock),
                                         completionHandler = std::move(completionHandler)] {
        EXLogVerbose("Importing archive [ARCHV] at %s", archiveURL.string().c_str());
        std::vector<VDNotePtr> created;
        std::optional<fnd::Error> failure;
        bool success = false;
        // The archive's notes; whether a batch failed in the store (not the archive); whether the notes made are
        // written down for a later import of the archive.
        std::size_t total = 0;
        bool storeFailed = false;
        bool remembered = true;
        // Write the files of the notes read, and place them (see below).
        auto fileQueue = fnd::DispatchQueue::serial("com.morvane.vindel.archive-import-files");
        auto placeQueue = fnd::DispatchQueue::serial("com.morvane.vindel.archive-import-placing");
        auto recordQueue = fnd::DispatchQueue::serial("com.morvane.vindel.archive-import-recording");
        auto checkQueue = fnd::DispatchQueue::serial("com.morvane.vindel.archive-import-check");
        std::shared_ptr<ArchiveCheck> check;
        [&] {
            fnd::Error error;
            auto reader = VDOpenCheckedArchive(archiveURL, &error);
            if (!reader) {
                EXLogError("[ARCHV] archive loading failed! %s", error.description().c_str());
                failure = error;
                return;
            }
            // The notes' grouping comes from the directory alone; the rest of the check runs beside the import.
            auto notes = groupArchivedNotes(*reader, archiveURL, &error);
            auto checkReader = notes ? reader->duplicate(&error) : nullptr;
            if (notes && !checkReader) {
                error = VDArchiveRejectedError(archiveURL, error);
            }
            if (!checkReader) {
                EXLogError("[ARCHV] the archive is refused: %s", error.description().c_str());
                failure = error;
                return;
            }
            // Notes that an earlier import of this archive made, and that the store still holds, are not made again;
            // they count among this import's notes, first.
            total = notes->size();
            const std::string recordKey = archiveImportKey(*reader, *store);
            std::vector<ArchiveImportMade> madeIds(total);
            std::vector<bool> madeEarlier(total, false);
            if (auto record = readArchiveImport(recordKey)) {
                if (record->complete) {
                    forgetArchiveImport(recordKey);
                } else {
                    HeldNotes held(store->notes().get());
                    for (std::size_t index = 0; index < std::min(total, record->notes.size()); ++index) {
                        if (auto note = held.take(record->notes[index])) {
                            madeIds[index] = madeRecord(note);
                            madeEarlier[index] = true;
                            created.push_back(std::move(note));
                        }
                    }
                    EXLogVerbose("%zu of the archive's notes were made by an earlier import [ARCHV]", created.size());
                }
            }
            // Refused at once when the notes' files cannot fit: a full disk met midway would end the import there.
            if (auto refusal = spaceRefusal(archiveURL, *reader, *notes, madeEarlier,
                                            store->transientResourcesDirectoryURL())) {
                EXLogError("[ARCHV] %s", refusal->description().c_str());
                failure = std::move(refusal);
                return;
            }
            check = std::make_shared<ArchiveCheck>(std::move(*notes), archiveURL);
            checkQueue->async([check, checkReader = std::shared_ptr<fnd::ZipReader>(std::move(checkReader))] {
                check->run(*checkReader);
            });
            const std::size_t expected = check->count();
            EXLogVerbose("Importing %zu notes from archive [ARCHV]", expected);
            // The first batch holds one note, so that a stop at the first progress leaves one note; batches then
            // grow up to kImportBatchLimit. Progress is reported per note once its batch is made. Without a
            // progress block nothing can stop the import, and the small first batches would only cost flushes.
            std::size_t batchSize = progressBlock ? 1 : kImportBatchGrowth * kImportBatchGrowth;
            // Four things overlap: this worker reads the archive; a queue of its own writes the pictures of the
            // notes read as unnamed files (a few at a time, into the batch being gathered, see
            // VDNoteStore::stageNewNotes); once a batch is written, a second queue flushes its files together and
            // names them in place while the first writes the next batch (an unnamed file is made without waiting
            // for the folder, which only the naming takes); a third records the batch in the database, inserting
            // its rows while its files are placed and committing once they are. Only one batch is in flight there
            // (made, and its progress reported on the main queue), so a stop or a failure is known before the next
            // batch is handed over, and notes are made in the archive's order. A batch written for nothing (the one
            // before failed or was stopped) is dropped, and its files with it.
            std::vector<VDNoteStore::NewNote> pending; // read, not handed to the file queue yet
            std::deque<std::size_t> queued;            // the archive positions of the notes read, not made yet
            VDNoteStore::StagedNotesPtr staging;       // the batch being gathered
            std::size_t batchCount = 0;
            std::size_t batchBytes = 0;
            struct StagingOutcome {
                fnd::Error error;
                bool failed = false;
                // Raised while the files were written: raised again where the batch would have been made.
                std::exception_ptr exception;
            };
            auto stagingOutcome = std::make_shared<StagingOutcome>();
            auto stagePending = [&] {
                if (pending.empty()) {
                    return;
                }
                if (!staging) {
                    staging = store->stageNewNotes({});
                }
                fileQueue->async(
                    [store, batch = staging, notes = std::move(pending), outcome = stagingOutcome]() mutable {
                        try {
                            if (!outcome->failed && !store->stageNewNotes(std::move(notes), &outcome->error, batch)) {
                                outcome->failed = true;
                            }
                        } catch (...) {
                            outcome->failed = true;
                            outcome->exception = std::current_exception();
                        }
                        // Let go of the batch here: once the queue is idle, a dropped batch's files are gone.
                        batch.reset();
                    });
                pending.clear();
            };
            struct BatchOutcome {
                std::vector<VDNotePtr> notes;
                fnd::Error error;
                bool stop = false;
            };
            std::future<BatchOutcome> inFlight;
            // Set once a batch failed or asked to stop: no other batch is made after it.
            bool ended = false;
            // Waits for the batch in flight; true when the import ends with it (a failure, or a stop asked for).
            auto finishInFlight = [&]() -> bool {
                if (!inFlight.valid()) {
                    return ended;
                }
                BatchOutcome outcome = inFlight.get();
                if (outcome.notes.empty()) {
                    EXLogError("[ARCHV] failed to create note in store, error: %s",
                               outcome.error.description().c_str());
                    failure = outcome.error;
                    storeFailed = true;
                    ended = true;
                    return true;
                }
                // After a stop, the rest of that batch is already in the store and stays there.
                created.insert(created.end(), outcome.notes.begin(), outcome.notes.end());
                // Batches are made in the order their notes were read.
                for (const auto& note : outcome.notes) {
                    if (queued.empty()) {
                        break;
                    }
                    madeIds[queued.front()] = madeRecord(note);
                    queued.pop_front();
                }
                remembered = writeArchiveImport(recordKey, madeIds, false);
                if (outcome.stop) {
                    EXLogVerbose("Stop requested [ARCHV]");
                    ended = true;
                }
                return ended;
            };
            // Whether the whole archive passed its check, which no note is made before; waits for its end. A fault
            // ends the import with it (the first in the archive, whatever the import itself met after it).
            bool checkPassed = false;
            auto passCheck = [&]() -> bool {
                if (!checkPassed) {
                    if (auto fault = check->result()) {
                        EXLogError("[ARCHV] the archive is refused: %s", fault->description().c_str());
                        failure = std::move(fault);
                        ended = true;
                        return false;
                    }
                    checkPassed = true;
                }
                return true;
            };
            // A batch whose files are being written or placed, waiting to be made.
            struct Written {
                VDNoteStore::StagedNotesPtr staged;
                std::shared_ptr<StagingOutcome> outcome;
                std::shared_future<void> written;
            };
            std::optional<Written> waiting;
            // Hands the waiting batch to the recording queue once the batch before it is made and its files are
            // written: its rows go in while its files are placed, and its commit follows their placing. Without
            // `block`, only when both are done already, so that this worker reads on meanwhile. True when the import
            // ends there.
            auto handOff = [&](bool block) -> bool {
                if (!waiting) {
                    return ended;
                }
                const auto ready = [](const auto& future) {
                    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                };
                if (!block && (!ready(waiting->written) || (inFlight.valid() && !ready(inFlight)) ||
                               (!checkPassed && !check->finished()))) {
                    return false;
                }
                Written batch = std::move(*waiting);
                waiting.reset();
                if (finishInFlight() || !passCheck()) {
                    return true;
                }
                batch.written.wait();
                if (batch.outcome->exception) {
                    std::rethrow_exception(batch.outcome->exception);
                }
                if (batch.outcome->failed) {
                    EXLogError("[ARCHV] failed to create note in store, error: %s",
                               batch.outcome->error.description().c_str());
                    failure = batch.outcome->error;
                    storeFailed = true;
                    ended = true;
                    return true;
                }
                EXLogVerbose("Creating notes in store… [ARCHV]");
                auto promise = std::make_shared<std::promise<BatchOutcome>>();
                inFlight = promise->get_future();
                // The store makes the notes on the recording queue (their rows while the placing queue names their
                // files, then the commit), and publishes them to the main queue itself; their progress follows
                // there in one hop.
                recordQueue->async([staged = std::move(batch.staged), promise, store, progressBlock,
                                    before = created.size(), expected]() mutable {
                    try {
                        auto outcome = std::make_shared<BatchOutcome>();
                        outcome->notes = store->createNotesWithImageData(staged, &outcome->error);
                        staged.reset();
                        if (!progressBlock || outcome->notes.empty()) {
                            promise->set_value(std::move(*outcome));
                            return;
                        }
                        fnd::DispatchQueue::main()->async([outcome, promise, progressBlock, before, expected] {
                            try {
                                for (std::size_t kept = 1; kept <= outcome->notes.size() && !outcome->stop; ++kept) {
                                    // Archives not laid out as exported can make E wrong (0, or fewer than the
                                    // notes): keep within [0, 1].
                                    const float progress =
                                        expected == 0 ? 1.0f
                                                      : std::clamp(float(before + kept) / float(expected), 0.0f, 1.0f);
                                    EXLogVerbose("Notifying progress %f [ARCHV]", double(progress));
                                    progressBlock(progress, &outcome->stop);
                                }
                                promise->set_value(std::move(*outcome));
                            } catch (...) {
                                promise->set_exception(std::current_exception());
                            }
                        });
                    } catch (...) {
                        promise->set_exception(std::current_exception());
                    }
                });
                return false;
            };
            // Ends the gathered batch: the batch before it is handed over, and its files are placed once all are
            // written. True when the import ends there.
            auto flush = [&]() -> bool {
                stagePending();
                if (handOff(true)) {
                    return true;
                }
                if (!staging) {
                    return false;
                }
                auto written = std::make_shared<std::promise<void>>();
                // Once its files are written, the batch is placed on a queue of its own, while the next batch's
                // files are written. A placing that fails makes the batch's creation fail with its error.
                // The placing is queued before the batch counts as written, so that it reaches the files before
                // the batch's creation does (which would otherwise place them itself, after its rows).
                fileQueue->async([placeQueue, store, batch = staging, outcome = stagingOutcome, written]() mutable {
                    if (!outcome->failed) {
                        placeQueue->async([store, batch = std::move(batch)]() mutable {
                            try {
                                fnd::Error error;
                                (void)store->placeStagedNotes(batch, &error);
                            } catch (const std::exception& exception) {
                                EXLogError("[ARCHV] the files of a batch could not be placed: %s", exception.what());
                            } catch (...) {
                                EXLogError("[ARCHV] the files of a batch could not be placed");
                            }
                            batch.reset();
                        });
                    }
                    written->set_value();
                });
                waiting = Written{std::exchange(staging, nullptr),
                                  std::exchange(stagingOutcome, std::make_shared<StagingOutcome>()),
                                  written->get_future().share()};
                batchCount = 0;
                batchBytes = 0;
                batchSize = std::min(batchSize * kImportBatchGrowth, kImportBatchLimit);
                return false;
            };
            // A damaged entry ends the import after the notes read before it, which are made first. Every way
            // out waits for the batch in flight.
            struct AtExit {
                std::function<void()> run;
                ~AtExit() { run(); }
            } flushReadNotes{[&] {
                if (ended || !passCheck()) {
                    return;
                }
                const auto readFailure = failure;
                failure.reset();
                // A batch handed over that failed or was stopped ends the import before anything read after it:
                // its outcome stands, as if the damaged entry had never been reached.
                if (handOff(true) || finishInFlight()) {
                    return;
                }
                if (flush() || handOff(true)) {
                    return;
                }
                (void)finishInFlight();
                if (readFailure) {
                    failure = readFailure;
                }
            }};
            for (std::size_t index = 0; index < expected; ++index) {
                if (madeEarlier[index]) {
                    continue;
                }
                // The note's metadata as the check read it; none once the check has ended on a fault before it.
                const ArchivedNote* checked = check->note(index);
                if (!checked) {
                    return;
                }
                const ArchivedNote& note = *checked;
                // Read again for the making: the check keeps no picture, since an archive's pictures may be far
                // larger than the memory an import should hold. The reader checks their CRCs again.
                auto image = readArchivedPicture(*reader, archiveURL, note.entries[ImageEntry], ImageEntry, &error);
                if (!image) {
                    failure = error;
                    return;
                }
                auto thumbnail =
                    readArchivedPicture(*reader, archiveURL, note.entries[ThumbnailEntry], ThumbnailEntry, &error);
                if (!thumbnail) {
                    failure = error;
                    return;
                }
                // Notes are made in batches, one store transaction each: a transaction per note (its database
                // commit and journal) is what dominates the import of many small notes.
                pending.push_back({std::make_shared<const fnd::Data>(std::move(*image)),
                                   std::make_shared<const fnd::Data>(std::move(*thumbnail)), note.tags, note.annotation,
                                   note.creationDate});
                queued.push_back(index);
                ++batchCount;
                batchBytes += pending.back().imageData->size() + pending.back().thumbnailData->size();
                image.reset();
                thumbnail.reset();
                if (pending.size() >= kImportFilesChunk) {
                    stagePending();
                }
                if ((batchCount >= batchSize || batchBytes >= kImportBatchBytes) ? flush() : handOff(false)) {
                    return;
                }
            }
            if (flush() || handOff(true) || finishInFlight()) {
                return;
            }
            // An archive whose notes were all made earlier made no batch, which would have waited for the check.
            if (!passCheck()) {
                return;
            }
            remembered = writeArchiveImport(recordKey, madeIds, true);
            success = true;
            EXLogVerbose("Finished importing (%zu notes successfully imported) [ARCHV]", created.size());
        }();
        // The check's decodes under way end before the import does.
        if (check) {
            check->cancel();
            (void)check->result();
        }
        // The files of a batch that was never handed over are removed before the import is over (the file queue
        // may still hand a batch to the placing queue).
        fileQueue->sync([] {});
        placeQueue->sync([] {});
        recordQueue->sync([] {});
        if (failure && storeFailed && !created.empty()) {
            failure = partialImportError(*failure, created.size(), total, remembered);
        }
        fnd::DispatchQueue::main()->async([success, created, failure, completionHandler] {
            if (success) {
                EXLogVerbose("Archive loaded [ARCHV]");
            } else {
                EXLogVerbose("Failed to load archive, error: %s",
                             failure ? failure->description().c_str() : "(stopped)");
            }
            if (completionHandler) {
                completionHandler(success, created, failure);
            }
        });
    });
}

std::optional<std::size_t> VDArchivedNoteCount(const fs::path& url, fnd::Error* error) {
    auto reader = VDOpenCheckedArchive(url, error);
    if (!reader) {
        return std::nullopt;
    }
    const auto notes = groupArchivedNotes(*reader, url, error);
    if (!notes) {
        return std::nullopt;
    }
    return notes->size();
}

bool VDArchiveImportNotesKept(const fs::path& archiveURL, const VDNoteStore& store) {
    auto reader = fnd::ZipReader::open(archiveURL);
    if (!reader) {
        return false;
    }
    const std::string key = archiveImportKey(*reader, store);
    const auto record = readArchiveImport(key);
    return record && writeArchiveImport(key, record->notes, false);
}
