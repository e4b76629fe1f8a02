// Note files and their metadata record (through VDNoteFormats), the wording of file errors, and the transient files
// that hold images and thumbnails not yet pushed.
#include <cerrno>
#include <cmath>
#include <system_error>

#include "EXDebug.h"
#include "Foundation/AtomicFileWriter.h"
#include "StringAdditions.h"
#include "VDNoteFiles.h"
#include "VDNoteFormats.h"
#include "VDNoteResourceCaches.h"
#include "VDNoteStore.h"

namespace fs = std::filesystem;

// Names, writes and removes the transient files, converts dates to and from millisecond counts,
// and adds advice to folder errors. A transient name and a resource type become one path in
// resourceURLForTransientName, which both writing and removal go through, so the two agree on the
// file. An empty path means that no file name could be made, and both report it as a failure.
// Milliseconds here count from the Unix epoch: 1500 becomes 1.5 seconds of Unix time.
fnd::Date vd_dateWithMillisecondsSinceReferenceDate(std::int64_t milliseconds) {
    return fnd::Date::fromUnixTime(static_cast<double>(milliseconds) / 1000.0);
}

// Fractions of a millisecond are cut off toward zero, not rounded: 2.0009 seconds of Unix time
// gives 2000.
std::int64_t vd_millisecondsSinceReferenceDate(fnd::Date date) {
    return static_cast<std::int64_t>(std::trunc(date.unixTime() * 1000.0));
}

// Only the description changes: domain and code stay, so callers can still test them, and an error
// outside the POSIX domain comes back untouched.
fnd::Error vd_errorNamingFolderToFix(fnd::Error error, const fs::path& folder) {
    if (error.domain != fnd::kPOSIXErrorDomain) {
        return error;
    }
    const std::string where = folder.string();
    std::string advice;
    std::error_code ec;
    const bool isFolder = fs::is_directory(folder, ec);
    // ENOENT can also come from a symbolic link whose target is gone. symlink_status sees the link
    // itself while is_directory follows it, so such a link counts as something in the folder's
    // place, not as a missing folder.
    if (error.code == ENOTDIR || (error.code == ENOENT && fs::exists(fs::symlink_status(folder, ec)) && !isFolder)) {
        advice = where + " must be a folder, but a file has that name: move the file away (the folder is made again "
                         "when the store next opens)";
    } else if (error.code == ENOENT) {
        advice = where + " is missing: it is made again when the store next opens";
    } else if (error.code == EACCES || error.code == EPERM || error.code == EROFS) {
        advice = "this program must be allowed to write in the folder " + where;
    } else if (error.code == ENOSPC || error.code == EDQUOT) {
        advice = "free some space on the disk that holds " + where;
    } else {
        advice = "in the folder " + where;
    }
    error.userInfo[fnd::kLocalizedDescriptionKey] = fnd::Value(error.localizedDescription() + " (" + advice + ")");
    return error;
}

// ---- File names, property-list text and metadata record ---------------------------------------------------------
// The formats themselves live in VDNoteFormats, testable without a store.

// ---- Transient files -------------------------------------------------------------------------------------------

std::string VDNoteStore::generateNewTransientName() {
    return "TRA-" + ex_stringWithNewUUID();
}

// Gives an empty path when the type has no suffix or the name cannot be made into a file name, so
// callers must check for that before they touch the disk.
fs::path VDNoteStore::resourceURLForTransientName(const std::string& name, std::int64_t type) const {
    auto suffix = VDNoteResourceCaches::cacheSuffixForResourceType(type);
    if (!suffix) {
        return {};
    }
    std::string ext = type == VDNoteStoreResourceTypeImage ? imageExtension() : thumbnailExtension();
    // Names are escaped into one safe file name, as cache keys are, so no name can leave the folder.
    auto file = fnd::ObjectCache::fileNameForKey(name + *suffix + "." + ext);
    if (!file) {
        return {};
    }
    return transientResourcesDirectoryURL() / *file;
}

fs::path VDNoteStore::imageURLForTransientName(const std::string& name) const {
    return resourceURLForTransientName(name, VDNoteStoreResourceTypeImage);
}

fs::path VDNoteStore::thumbnailURLForTransientName(const std::string& name) const {
    return resourceURLForTransientName(name, VDNoteStoreResourceTypeThumbnail);
}

// Undoes the naming step by step: unescape, cut at the last dot, strip the kind. A file that
// unescapes to TRA-7-image.jpg gives TRA-7-image and then TRA-7. A name that cannot be unescaped
// is used as it stands.
std::string VDNoteStore::transientNameFromResourceURL(const fs::path& url) {
    std::string file = url.filename().string();
    std::string unescaped = fnd::ObjectCache::keyForFileName(file).value_or(file);
    auto dot = unescaped.rfind('.');
    std::string name = dot == std::string::npos ? unescaped : unescaped.substr(0, dot);
    name = ex_stringByRemovingSuffix(name, "-image");
    name = ex_stringByRemovingSuffix(name, "-thumbnail");
    return name;
}

bool VDNoteStore::writeTransientData(const fnd::Data& data, bool isThumbnail, const std::string& name,
                                     fnd::Error* error) {
    fs::path url = isThumbnail ? thumbnailURLForTransientName(name) : imageURLForTransientName(name);
    fnd::Error failure;
    bool ok = false;
    if (url.empty()) {
        failure = fnd::Error::posix(ENAMETOOLONG, name);
    } else {
        // Until it is pushed, this file is the only copy of the note's picture: written durably.
        ok = fnd::writeFileDataAtomically(url, data, &failure);
        if (!ok) {
            failure = vd_errorNamingFolderToFix(failure, transientResourcesDirectoryURL());
        }
    }
    if (!ok) {
        EXLogError("Could not write transient data (%s)", failure.description().c_str());
        fnd::setError(error, failure);
    }
    return ok;
}

bool VDNoteStore::removeTransientData(const std::string& name, bool isThumbnail, fnd::Error* error) {
    fs::path url = isThumbnail ? thumbnailURLForTransientName(name) : imageURLForTransientName(name);
    std::error_code ec;
    // fs::remove returns false without setting ec when nothing was there, so a missing file is a
    // failure too, reported as ENOENT.
    if (url.empty() || !fs::remove(url, ec)) {
        fnd::setError(error, fnd::Error::posix(ec ? ec.value() : ENOENT, url.string()));
        return false;
    }
    return true;
}
