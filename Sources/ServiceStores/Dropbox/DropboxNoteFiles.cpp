/*
 * Turns file revisions, tags and folder paths into hashes and names without any request to the
 * service; callers pass in metadata or an index they already hold. A push compares the store hash
 * with its reference before writing, seals the metadata with the image and thumbnail revs, and
 * hashes again once the metadata file has its new rev.
 */
#include "ServiceStores/Dropbox/DropboxNoteFiles.h"

#include <vector>

#include "Foundation/AsciiCase.h"
#include "MorvCore/Logging.h"
#include "NoteStore/VDNoteStore.h"
#include "StringAdditions.h"
#include "VDNoteFormats.h"

namespace vd_dropbox {

namespace {
// Part of both the hash and the seal text, so changing it alters the values for notes with a
// missing part.
const std::string kNull = "(null)";

std::string revOf(const svc::dbx::Metadata* metadata) {
    return metadata ? metadata->rev : kNull;
}

} // namespace

std::uint64_t storeHashForFiles(const svc::dbx::Metadata* meta, const svc::dbx::Metadata* image,
                                const svc::dbx::Metadata* thumbnail) {
    const std::string text = revOf(meta) + revOf(image) + revOf(thumbnail);
    std::uint64_t hash = 14695981039346656037ull;
    // The bytes must be unsigned: a negative char would sign-extend in the XOR and change the
    // hash. The product wraps modulo 2^64.
    for (unsigned char c : text) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

std::string makeSeal(const svc::dbx::Metadata* image, const svc::dbx::Metadata* thumbnail,
                     const std::optional<std::string>& annotation, const std::optional<std::set<std::string>>& tags) {
    if (!image || !thumbnail || !annotation || !tags) {
        MorvCore::logWarning(std::string("Seal incomplete data (") + (image ? "" : "Im") + (thumbnail ? "" : "Th") +
                             (annotation ? "" : "An") + (tags ? "" : "Tg") + ") SEAL");
    }
    // An empty tag set gives an empty string, distinct from missing tags; {"b", "A"} gives "A-b".
    std::string joined = kNull;
    if (tags) {
        joined.clear();
        // std::set orders by plain byte comparison: upper-case letters before lower-case ones.
        for (const auto& tag : *tags) {
            joined += (joined.empty() ? "" : "-") + tag;
        }
    }
    const std::string source = revOf(image) + " " + revOf(thumbnail) + " " + annotation.value_or(kNull) + " " + joined;
    MorvCore::logVerbose("Seal source: " + source);
    return ex_hexMD5(source);
}

std::string availablePrefixForProposedPrefix(const std::string& proposed, const DropboxChangeWatcher::Index& index) {
    auto taken = [&](const std::string& prefix) {
        // Index keys are lower-case file names, so a prefix differing only in case counts as
        // taken.
        return index.count(fnd::asciiLowercased(vd_formats::metadataFilenameForPrefix(prefix))) != 0;
    };
    if (!taken(proposed)) {
        return proposed;
    }
    for (int n = 1;; ++n) {
        std::string candidate = proposed + "-" + std::to_string(n);
        if (!taken(candidate)) {
            return candidate;
        }
    }
}

std::string storeNameForPath(const std::string& dropboxPath) {
    if (fnd::asciiLowercased(dropboxPath) == "/apps/vindel") {
        return "Dropbox";
    }
    std::string path = dropboxPath;
    // "/Notes/Work/" gives "Work"; the size check keeps a lone "/", which gives an empty name.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path.substr(path.rfind('/') + 1);
}

} // namespace vd_dropbox
