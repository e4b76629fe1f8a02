// The values the Dropbox store derives from a note's three files ("<prefix>-image.png", "<prefix>-thumb.jpg",
// "<prefix>-meta.json" directly in the store's folder): the store hash (FNV-1a 64 of the three revs, the same in
// every build so the engine's recorded hashes stay valid), the seal written into the metadata file (MD5 of the
// image rev, thumbnail rev, annotation and sorted tags), the first free prefix for a new note, and the store's
// display name. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "Foundation/Value.h"
#include "ServiceStores/Dropbox/DropboxChangeWatcher.h"

namespace vd_dropbox {

// FNV-1a 64 of "<meta rev><image rev><thumb rev>", a missing file counting as "(null)".
std::uint64_t storeHashForFiles(const svc::dbx::Metadata* meta, const svc::dbx::Metadata* image,
                                const svc::dbx::Metadata* thumbnail);

// The lower-case hex MD5 of "<image rev> <thumb rev> <annotation> <tags sorted, joined by '-'>", a missing part
// counting as "(null)"; a missing part is logged as a warning.
std::string makeSeal(const svc::dbx::Metadata* image, const svc::dbx::Metadata* thumbnail,
                     const std::optional<std::string>& annotation, const std::optional<std::set<std::string>>& tags);

// `proposed`, else "<proposed>-1", "-2"…: the first whose metadata file is not in the index.
std::string availablePrefixForProposedPrefix(const std::string& proposed, const DropboxChangeWatcher::Index& index);

// "Dropbox" for "/Apps/Vindel" in any letter case, else the folder's own name.
std::string storeNameForPath(const std::string& dropboxPath);

} // namespace vd_dropbox
