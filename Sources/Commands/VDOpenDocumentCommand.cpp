#include "VDOpenDocumentCommand.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/MainLoop.h"
#include "Foundation/TypeIdentifiers.h"
#include "Foundation/URL.h"
#include "NoteStoreConstants.h"
#include "StringAdditions.h"
#include "URLAdditions.h"
#include "VDAppDelegate.h"
#include "VDDocumentOpening.h"
#include "VDErrorWriter.h"
#include "VDImageImport.h"
#include "VDNotesController+Archiving.h"
#include "VDNotesController.h"
#include "VDNotesInPlace.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    bool done = false;
    bool success = false;
    std::string message;
};

bool hasURLScheme(const std::string& argument) {
    const auto url = fnd::URL::parse(argument);
    return url && !url->scheme().empty() && !url->isFileURL();
}

// The file an argument names, as the document road takes it: a path, absolute or relative to the current folder, or
// a file URL.
fs::path archivePath(const std::string& argument) {
    if (const auto url = fnd::URL::parse(argument); url && url->isFileURL() && url->filePath()) {
        return *url->filePath();
    }
    std::error_code ignored;
    return fs::absolute(argument, ignored);
}

} // namespace

bool VDIsPictureDocument(const std::string& argument) {
    if (hasURLScheme(argument) || VDUnreadableLinkReason(argument)) {
        return false;
    }
    std::error_code ignored;
    const fs::path path = fs::absolute(argument, ignored);
    if (!fs::exists(path, ignored)) {
        // A missing picture is the road's to report (by its name); other missing documents are told here.
        std::string extension = path.extension().string();
        if (!extension.empty()) {
            extension.erase(0, 1);
        }
        return fnd::TypeIdentifiers::conformsTo(fnd::TypeIdentifiers::preferredIdentifierForExtension(extension),
                                                "public.image");
    }
    const auto uti = ex_getUTI(path);
    return uti && ex_conformsToUTI(*uti, "public.image");
}

int VDRunOpenDocument(VDAppDelegate& delegate, const std::string& argument, double timeout, std::ostream& out,
                      std::ostream& err) {
    delegate.setConfirmsSampleDownloads(false);
    // Held by the handler too: an outcome that comes after the wait has given up finds it still there.
    auto outcome = std::make_shared<std::optional<VDDocumentOutcome>>();
    VDOpenDocument(delegate, argument, [outcome](const VDDocumentOutcome& ended) { *outcome = ended; });
    // The stores load first, then the document is handled; a download takes up to its own time limit.
    if (!fnd::MainLoop::runUntil([&] { return outcome->has_value(); }, 2 * timeout + 120)) {
        VDWriteError(err, argument + " was not handled in time");
        return 1;
    }
    const VDDocumentOutcome& ended = **outcome;
    // An archive's notes count as imported once the store has written them into its folder; until then they wait
    // in the store, and a store that cannot write them (a full disk, a folder it may not write in) says why. An
    // import that ended short says how many of its notes are in the store; those too are waited for.
    std::optional<VDNotesPlacement> placement;
    if (!ended.notes.empty()) {
        placement = VDWaitForNotesInPlace(ended.notes, timeout);
    }
    if (placement && !placement->kept.empty()) {
        std::string said = ended.status != 0 ? ended.message + "\n" : std::string();
        said += std::to_string(ended.notes.size()) + " notes made from the archive, " +
                std::to_string(placement->placed.size()) +
                " written into the local store's folder; the store kept the other " +
                std::to_string(placement->kept.size()) + ": " + placement->cause.value_or("the store stopped") + "\n" +
                placement->whereKept;
        // The import counts as ended short, so that the next one waits for the kept notes instead of making them
        // again.
        const auto store = placement->kept.front()->store();
        if (store && VDArchiveImportNotesKept(archivePath(argument), *store)) {
            said += " Opening this archive again waits for these notes instead of making them a second time.";
        }
        VDWriteError(err, said);
        return 1;
    }
    if (ended.status != 0) {
        VDWriteError(err, ended.message);
        return ended.status;
    }
    out << ended.message << std::endl;
    return 0;
}

int VDRunExportArchive(VDAppDelegate& delegate, const fs::path& file, double timeout, std::ostream& out,
                       std::ostream& err) {
    std::error_code ignored;
    const fs::path destination = fs::absolute(file, ignored);
    // What the archive would replace is looked at before anything is read: a FIFO, a device or a folder there is
    // refused at once.
    fnd::Error refused;
    if (!VDArchiveDestination(destination, &refused)) {
        VDWriteError(err, refused.localizedDescription());
        return 1;
    }
    if (!fnd::MainLoop::runUntil([&] { return delegate.hasFinishLoadingNoteStores(); }, timeout)) {
        VDWriteError(err, "the note stores did not load in time");
        return 1;
    }
    // A first launch makes the sample notes: they are part of what is exported.
    fnd::MainLoop::runUntil([&] { return delegate.packageImportsRunning() == 0; }, timeout);
    auto controller = VDNotesController::sharedController();
    std::vector<VDNotePtr> notes;
    if (auto locals = controller->noteStoresWithType(VDNoteStoreTypeLocal)) {
        for (const auto& store : *locals) {
            auto storeNotes = store->notes().get();
            notes.insert(notes.end(), storeNotes.begin(), storeNotes.end());
        }
    }
    std::stable_sort(notes.begin(), notes.end(), [](const VDNotePtr& a, const VDNotePtr& b) {
        return a->creationDate().value_or(fnd::Date{}) < b->creationDate().value_or(fnd::Date{});
    });
    auto outcome = std::make_shared<Outcome>();
    exportArchiveWithNotes(*controller, notes, destination, nullptr,
                           [outcome](bool success, const std::optional<fnd::Error>& error) {
                               outcome->done = true;
                               outcome->success = success;
                               outcome->message = error ? error->localizedDescription() : "";
                           });
    // Each note's data is awaited at most `timeout`; the whole export gets that per note.
    if (!fnd::MainLoop::runUntil([&] { return outcome->done; }, timeout * double(notes.size() + 2))) {
        VDWriteError(err, "the archive was not written in time");
        return 1;
    }
    if (!outcome->success) {
        VDWriteError(err, "the archive could not be written: " + outcome->message);
        return 1;
    }
    out << "Exported " << notes.size() << (notes.size() == 1 ? " note" : " notes") << " to " << destination.string()
        << std::endl;
    return 0;
}
