// The Dropbox folder chooser's dealings with the service, kept apart from its screen: the full listing of one
// folder (pages, cursor resets, bounded waits), the mapping of the client's failures to errors of the Dropbox
// error domain that carry a text the chooser can show, the order and filtering of the listed entries, the
// folder's one-line summary, and the check of a new folder's name. Plain functions; the listing blocks and runs on
// any thread but the main one, the others on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Services/Dropbox/DropboxClient.h"

// How many times a listing starts over after the service reset its cursor before it gives up (code 4).
inline constexpr int kDropboxListingMaximumRestarts = 5;

// The entries of the folder at `path` ("/" is the account's root), in listing order, from every page. A reset
// cursor starts the listing over from an empty list, at most kDropboxListingMaximumRestarts times. Each answer is
// awaited at most `waitSeconds` (the shared clock's seconds); a wait that runs out, a sixth reset, a rate limit,
// 429 or 503 fail with code 4. Without a client (no linked account) it fails at once with code 1 and the text of
// "dropboxchooser_notlinked_msg". A transport failure keeps its URL-loading error (the network is gone); every
// other failure is an error of the Dropbox error domain whose description says what went wrong.
// REQUIRES: not on the main thread.
std::optional<std::vector<svc::dbx::Metadata>>
vd_listDropboxFolder(const std::shared_ptr<svc::dbx::DropboxClient>& client, const std::string& path,
                     double waitSeconds, fnd::Error* error);

// A failure of the create-folder route as the chooser shows it (Dropbox domain, code 3 for no space, else 1, with
// a description; a transport failure keeps its URL-loading error).
fnd::Error vd_chooserErrorForCreateFolderError(const svc::dbx::DropboxError& error);

// The entries that belong in the folder at `path`: named, not deleted, and directly under the folder (by their
// lower-case or display path, compared without regard to case, when the service gave one).
std::vector<svc::dbx::Metadata> vd_entriesDirectlyUnder(const std::string& path,
                                                        std::vector<svc::dbx::Metadata> entries);

// The folders among `entries`, sorted by name as the user reads them: the current locale's collation, case and
// width ignored, runs of digits by value ("A9" before "a10"), names equal under that order by their bytes.
std::vector<svc::dbx::Metadata> vd_sortedFolders(const std::vector<svc::dbx::Metadata>& entries);
int vd_compareFolderNames(const std::string& a, const std::string& b);

// How many of the entries are note metadata files (files whose names pass VDNoteStore::isMetadataFilename).
std::uint64_t vd_numberOfNotes(const std::vector<svc::dbx::Metadata>& entries);

// The folder's summary line (translated), or none: notes first, then empty, then none when it holds folders,
// then one file or the number of files.
std::optional<std::string> vd_folderSummary(const std::vector<svc::dbx::Metadata>& entries);

// The name a new folder gets: `typed` without leading and trailing white space.
std::string vd_trimmedFolderName(const std::string& typed);
// Why a (trimmed) folder name is refused, as the key of its text, or none when it may be created: empty, "." or
// "..", holding "/", "\" or a control character, or longer than 255 bytes.
std::optional<std::string> vd_folderNameProblem(const std::string& name);

// The Dropbox path of the folder `name` in the folder `parent` ("/" + name in the root).
std::string vd_dropboxChildPath(const std::string& parent, const std::string& name);
// The last component of a Dropbox path, "/" for the root.
std::string vd_dropboxLastComponent(const std::string& path);
// Whether two Dropbox paths name one folder (Dropbox ignores case; a trailing "/" does not count).
bool vd_sameDropboxPath(const std::string& a, const std::string& b);
