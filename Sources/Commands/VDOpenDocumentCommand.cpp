#include "VDOpenDocumentCommand.h"

#include <algorithm>
#include <memory>

#include "Foundation/Bundle.h"
#include "Foundation/MainLoop.h"
#include "Foundation/TypeIdentifiers.h"
#include "Foundation/URL.h"
#include "NoteStoreConstants.h"
#include "StringAdditions.h"
#include "URLAdditions.h"
#include "VDAppDelegate.h"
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
    // The notes an archive's import made, which are told as imported once their store has written them.
    std::vector<VDNotePtr> notes;
};

bool hasURLScheme(const std::string& argument) {
    const auto url = fnd::URL::parse(argument);
    return url && !url->scheme().empty() && !url->isFileURL();
}

} // namespace

bool VDIsPictureDocument(const std::string& argument) {
    if (hasURLScheme(argument)) {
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
    std::string target = argument;
    if (!hasURLScheme(argument)) {
        std::error_code ec;
        const fs::path path = fs::absolute(argument, ec);
        // A path that cannot be looked at (a loop of symbolic links) is told for what it is below.
        if (ec || (!fs::exists(path, ec) && !ec)) {
            err << "vindel: No such file: " << argument << std::endl;
            return 1;
        }
        if (auto reason = VDUnreadableFileReason(path)) {
            err << "vindel: " << argument << " " << *reason << ": give a picture, a note archive or a note package"
                << std::endl;
            return 1;
        }
        target = path.string();
    }
    auto outcome = std::make_shared<Outcome>();
    const auto bundled = fnd::Bundle::main()->pathForResource("samplenotes", "vindelzar");
    delegate.setPackageEndHandler([outcome, bundled, target](const std::string& source, std::int64_t created,
                                                             std::int64_t skipped,
                                                             const std::optional<fnd::Error>& error) {
        if (bundled && source == bundled->string() && target != source) {
            return; // the first launch's sample notes, not the document
        }
        outcome->done = true;
        outcome->success = !error && created > 0;
        outcome->message = error ? error->localizedDescription()
                                 : std::to_string(created) + " notes made from the package" +
                                       (skipped ? " (" + std::to_string(skipped) + " skipped)" : "");
    });
    if (auto road = delegate.notesArchiveImportRoad()) {
        road->setEndHandler(
            [outcome](bool success, const std::vector<VDNotePtr>& notes, const std::optional<fnd::Error>& error) {
                outcome->done = true;
                outcome->success = success;
                outcome->notes = notes;
                std::string store;
                if (!notes.empty() && notes.front()->store()) {
                    store = " into " + notes.front()->store()->name();
                }
                outcome->message = error ? error->localizedDescription()
                                         : std::to_string(notes.size()) + " notes imported from the archive" + store;
            });
    }
    delegate.setConfirmsSampleDownloads(false);
    if (!delegate.openURL(target)) {
        // A link nobody takes is a wrong command line; a file is a document of a kind the program does not read.
        if (hasURLScheme(argument)) {
            err << "vindel: no handler takes " << argument
                << " (Not a picture, nor a note archive, a note package or a vindel: link)" << std::endl;
            return 2;
        }
        const std::string kind = VDUnreadPictureKind(target);
        err << "vindel: no handler takes " << argument << ": "
            << (kind.empty() ? std::string("Not a picture, nor a note archive or a note package")
                             : "it is " + kind + ", which vindel does not read")
            << " (vindel takes PNG, JPEG and TIFF pictures, note archives and note packages)" << std::endl;
        return 1;
    }
    // The stores load first, then the document is handled; a download takes up to its own time limit.
    if (!fnd::MainLoop::runUntil([&] { return outcome->done; }, 2 * timeout + 120)) {
        err << "vindel: " << argument << " was not handled in time" << std::endl;
        return 1;
    }
    if (!outcome->success) {
        err << "vindel: " << outcome->message << std::endl;
        return 1;
    }
    // An archive's notes count as imported once the store has written them into its folder; until then they wait
    // in the store, and a store that cannot write them (a full disk, a folder it may not write in) says why.
    if (!outcome->notes.empty()) {
        const VDNotesPlacement placement = VDWaitForNotesInPlace(outcome->notes, timeout);
        if (!placement.kept.empty()) {
            err << "vindel: " << outcome->notes.size() << " notes made from the archive, " << placement.placed.size()
                << " written into the local store's folder; the store kept the other " << placement.kept.size() << ": "
                << placement.cause.value_or("the store stopped") << "\n"
                << placement.whereKept << std::endl;
            return 1;
        }
    }
    out << outcome->message << std::endl;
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
        err << "vindel: " << refused.localizedDescription() << std::endl;
        return 1;
    }
    if (!fnd::MainLoop::runUntil([&] { return delegate.hasFinishLoadingNoteStores(); }, timeout)) {
        err << "vindel: the note stores did not load in time" << std::endl;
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
        err << "vindel: the archive was not written in time" << std::endl;
        return 1;
    }
    if (!outcome->success) {
        err << "vindel: the archive could not be written: " << outcome->message << std::endl;
        return 1;
    }
    out << "Exported " << notes.size() << " notes to " << destination.string() << std::endl;
    return 0;
}
