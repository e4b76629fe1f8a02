// Note archives: a zip file ("vindelpack") that carries notes of any stores out of the program and back into a
// store. The archive holds a folder entry "Notes/", then for each note, in export order, "Notes/Note NNNN.note"
// (its metadata JSON with "seal": "seal", deflated), ".png" (its ink bitmap, stored) and ".jpg" (its thumbnail,
// stored). The importer groups entries by name without extension, whatever their order or folder, so archives
// that other tools rewrote still import as long as each note keeps its three entries.
//
// Untrusted input: an archive is checked whole before any note is made: its central directory (names climbing out
// of their folder or absolute, links and devices, encryption, sizes, ratios, duplicates, truncation), its notes
// (every entry of a note present, at least one note) and every note's data (declared length, CRC, picture signature
// and size, each picture decoded, each metadata record read); a refused archive makes no note and writes nothing.
//
// Threads: both operations return at once and work on a global queue; note creation and progress hop to the main
// queue synchronously, and completions run there, so the main queue must never wait for an export or import.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/ZipArchive.h"
#include "VDNote.h"
#include "VDNoteStore.h"

class VDNotesController;

// Codes of the application's error domain (VDErrorDomain) for archives and packages.
// 800: a note's image, thumbnail or metadata is not available while an archive is written (user info "store", the
// store's name, and "note", the note's store identifier).
inline constexpr std::int64_t VDErrorCodeArchiveNoteDataMissing = 800;
// 801: an archive or package is refused or damaged (user info NSFilePath, "entry" when one is concerned, "reason").
inline constexpr std::int64_t VDErrorCodeArchiveRejected = 801;
// 802: an archive's destination is something the finished archive must not replace (user info NSFilePath).
inline constexpr std::int64_t VDErrorCodeArchiveDestinationRefused = 802;

inline constexpr const char* VDNoteArchiveExtension = "vindelpack";
inline constexpr const char* VDNoteArchiveTypeIdentifier = "com.morvane.vindel.notearchive";

// Limits on what an archive or package may hold.
inline constexpr std::uint64_t VDArchiveMaximumEntrySize = 128ull << 20;
inline constexpr std::uint64_t VDArchiveMaximumMetadataSize = 1ull << 20;
inline constexpr std::uint32_t VDArchiveMaximumPictureSide = 16384;

// Progress from 0 to 1 after each note; setting *stop ends the work after that note. Main queue.
using VDArchiveProgressBlock = std::function<void(float progress, bool* stop)>;
using VDArchiveExportCompletion = std::function<void(bool success, const std::optional<fnd::Error>& error)>;
using VDArchiveImportCompletion =
    std::function<void(bool success, const std::vector<VDNotePtr>& notes, const std::optional<fnd::Error>& error)>;

// "Note 0001" … "Note 9999", "Note 10000": the base name of the note at 1-based position `position`.
std::string VDArchiveBaseNameForPosition(std::size_t position);

// The file an archive meant for `url` is written as: `url` itself when nothing is there or a regular file is, or
// the regular file that a symbolic link at `url` leads to (the link stays, its file is replaced). Anything else
// there (a folder, a FIFO, a device, a socket, or a link to one of those or to nothing) is refused, since the
// finished archive is renamed over what it replaces: nullopt with error 802 saying what is there.
std::optional<std::filesystem::path> VDArchiveDestination(const std::filesystem::path& url, fnd::Error* error);

// Writes the notes, in order, as an archive at `url` (as VDArchiveDestination resolves it, or its error 802). The
// archive is written under a hidden name beside its file and renamed over it only when complete, so a failure or a
// stop leaves whatever was at `url` untouched and no partial file, nor does a signal that ends the process (the
// hidden files of exports killed outright are removed by the next export to `url`, VDPartialArchive.h); a failure
// names `url`'s file. Each store's answer
// for a note's data is awaited at most VDServiceWaitTimeout seconds; no answer, or no data, is error 800. A stop set by
// the progress block ends with failure and no error.
void exportArchiveWithNotes(VDNotesController& controller, std::vector<VDNotePtr> notes, std::filesystem::path url,
                            VDArchiveProgressBlock progressBlock, VDArchiveExportCompletion completionHandler);

// Creates the archive's notes in `store`, in the order in which each note's last entry appears. A refused archive
// makes no note: error 801 for its directory, a damaged entry, entries that do not make whole notes or no note at
// all; 520 for a picture that is not a PNG image or JPEG thumbnail, cannot be decoded, or is larger than 16,384
// pixels a side; 100 for metadata that is not a note's JSON record; ENOSPC (POSIX) when the notes' files do not fit
// in the free space of the store's folder, which is looked at before anything is written. Each names the file, the
// entry and the cause.
// An import remembers which of the archive's notes it made in the store (in the user defaults, by the archive's
// directory and the store's folder), batch by batch. One that ends short (a store that fails while the notes are
// made, a stop, a killed run) keeps the notes made, and the next import of the archive into the store makes only
// the others: the notes made earlier that the store still holds come first in `notes`, as if made again. A store's
// failure then says how many of the archive's notes are in the store, and what opening the archive again does
// (user info "notesInStore"). After an import that made every note, the next one makes every note again.
// Progress is k ÷ N after the k-th of the archive's N notes.
// REQUIRES: a store (raises "store == ((void *)0)") and a URL (raises "archiveURL == ((void *)0)").
void importNotesFromArchiveAtURL(VDNotesController& controller, const std::filesystem::path& archiveURL,
                                 const VDNoteStorePtr& store, VDArchiveProgressBlock progressBlock,
                                 VDArchiveImportCompletion completionHandler);

// After an import whose notes the store kept instead of writing them into its folder (they are written at its next
// start): the import counts as ended short, so that opening the archive again waits for those notes instead of
// making them a second time. Whether that is written down (false too when no import of the archive is known).
bool VDArchiveImportNotesKept(const std::filesystem::path& archiveURL, const VDNoteStore& store);

// ---- Shared by the archive and package readers ----------------------------------------------------------------

// Opens an archive and checks its directory with the limits above; nullptr with error 801 naming the file, the
// entry and the reason.
std::unique_ptr<fnd::ZipReader> VDOpenCheckedArchive(const std::filesystem::path& url, fnd::Error* error);
// Error 801 for a zip error (or a reason of our own), naming the file, the entry and the reason.
fnd::Error VDArchiveRejectedError(const std::filesystem::path& url, const std::string& entry,
                                  const std::string& reason);
fnd::Error VDArchiveRejectedError(const std::filesystem::path& url, const fnd::Error& zipError);
// What a picture's first bytes say it is: "public.png", "public.jpeg", or empty; with its size when the header
// gives it.
struct VDPictureHeader {
    std::string type;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
VDPictureHeader VDReadPictureHeader(const fnd::Data& data);

// How many notes the archive at `url` holds, from its directory alone (no entry is read): nullopt with error 801 for
// an archive that importNotesFromArchiveAtURL would refuse from its directory.
std::optional<std::size_t> VDArchivedNoteCount(const std::filesystem::path& url, fnd::Error* error);
