#include "VDArchiveNoteActivityItemProvider.h"

#include <atomic>
#include <mutex>

#include "EXDebug.h"
#include "Foundation/Bundle.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/Sandbox.h"
#include "Foundation/Semaphore.h"
#include "Foundation/UUID.h"
#include "NoteStoreConstants.h"
#include "VDApplicationCategories.h"
#include "VDNoteStore.h"
#include "VDNotesController+Archiving.h"
#include "VDNotesController.h"

namespace fs = std::filesystem;

VDArchiveNoteActivityItemProvider::VDArchiveNoteActivityItemProvider(std::vector<VDNotePtr> notes)
    : ActivityItemProvider(placeholderURL()), notes_(std::move(notes)) {}

std::shared_ptr<VDArchiveNoteActivityItemProvider>
VDArchiveNoteActivityItemProvider::initWithPlaceholderItem(std::any) {
    throw fnd::Exception(fnd::kInternalInconsistencyException, "Invalid initializer");
}

fs::path VDArchiveNoteActivityItemProvider::placeholderURL() {
    return fnd::Bundle::main()->pathForResource("placeholder", VDNoteArchiveExtension).value_or(fs::path());
}

fs::path VDArchiveNoteActivityItemProvider::temporaryDirectoryURLNoCreate() {
    return fnd::Sandbox::path(fnd::Sandbox::Folder::Temporary) / "com.morvane.archive-activity";
}

fs::path VDArchiveNoteActivityItemProvider::temporaryDirectoryURL() {
    const fs::path folder = temporaryDirectoryURLNoCreate();
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return folder;
}

void VDArchiveNoteActivityItemProvider::cleanupTemporaryDirectory() {
    std::error_code ignored;
    fs::remove_all(temporaryDirectoryURLNoCreate(), ignored);
}

std::any VDArchiveNoteActivityItemProvider::item() {
    if (notes_.empty()) {
        return {};
    }
    auto self = std::static_pointer_cast<VDArchiveNoteActivityItemProvider>(shared_from_this());
    fnd::DispatchQueue::main()->async([self] {
        if (auto delegate = self->delegate()) {
            delegate->archiveNoteActivityItemProviderDidBegin(*self);
        }
    });
    const fs::path folder = temporaryDirectoryURL() / fnd::UUID().string();
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const fs::path url = folder / vd_filenameForExportedResourceWithPrefix("Note Archive", VDNoteArchiveExtension);

    struct State {
        fnd::Semaphore ended;
        std::atomic<std::uint64_t> reports{0};
        std::atomic<bool> abandoned{false};
        std::mutex mutex;
        bool completed = false;
        std::optional<fnd::Error> error;
    };
    auto state = std::make_shared<State>();
    exportArchiveWithNotes(
        *VDNotesController::sharedController(), notes_, url,
        [self, state](float progress, bool* stop) {
            ++state->reports;
            if (state->abandoned) {
                *stop = true;
                return;
            }
            auto delegate = self->delegate();
            if (!delegate) {
                return;
            }
            // The handler sets the flag only while this call lasts.
            bool active = true;
            delegate->archiveNoteActivityItemProviderDidProgress(*self, progress, [stop, &active](int proceed) {
                if (active && proceed == 0) {
                    *stop = true;
                }
            });
            active = false;
        },
        [state](bool success, const std::optional<fnd::Error>& error) {
            {
                std::lock_guard lock(state->mutex);
                state->completed = success;
                state->error = error;
            }
            state->ended.signal();
        });
    // Each note resets the wait: an export ends only when its notes stop coming for the service wait.
    std::uint64_t seen = 0;
    while (!state->ended.wait(VDNoteStore::serviceWaitTimeout())) {
        const std::uint64_t now = state->reports.load();
        if (now == seen) {
            EXLogError("[ARCHV] the archive of %zu notes made no progress in %.0f s; given up", notes_.size(),
                       VDNoteStore::serviceWaitTimeout());
            state->abandoned = true;
            std::lock_guard lock(state->mutex);
            state->completed = false;
            state->error = fnd::Error::withDescription(VDErrorDomain, VDErrorCodeArchiveNoteDataMissing,
                                                       "The archive could not be written in time.");
            break;
        }
        seen = now;
    }
    bool completed = false;
    std::optional<fnd::Error> error;
    {
        std::lock_guard lock(state->mutex);
        completed = state->completed;
        error = state->error;
    }
    fnd::DispatchQueue::main()->async([self, completed, error] {
        if (auto delegate = self->delegate()) {
            delegate->archiveNoteActivityItemProviderDidEnd(*self, completed, error);
        }
    });
    if (completed && !error) {
        return url;
    }
    return {};
}
