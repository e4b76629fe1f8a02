// VDArchiveNoteActivityItemProvider: the share-sheet item that stands for a note archive of a set of notes. Its
// placeholder is the resource "placeholder.vindelpack"; only when the user picks a destination does it write the
// archive into a fresh folder "com.morvane.archive-activity/<UUID>/" of the temporary folder and hand back the
// file, reporting begin, progress (which may stop the export) and end to its delegate on the main queue.
//
// Ownership: shared; one provider serves one share sheet, and each item() writes a new archive. The delegate is
// held weakly. Threads: item() runs on the share sheet's global queue and never on the main thread (there it
// returns nothing); delegate calls arrive on the main queue.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Foundation/Error.h"
#include "UI/Activity.h"
#include "VDNote.h"

class VDArchiveNoteActivityItemProvider;

// Every operation is optional. Main queue.
class VDArchiveNoteActivityItemProviderDelegate {
public:
    virtual ~VDArchiveNoteActivityItemProviderDelegate() = default;
    virtual void archiveNoteActivityItemProviderDidBegin(VDArchiveNoteActivityItemProvider&) {}
    // A note has been written; call `handler` with nonzero to go on or 0 to stop, before returning (a later call
    // has no effect). Not calling it goes on.
    virtual void archiveNoteActivityItemProviderDidProgress(VDArchiveNoteActivityItemProvider&, float progress,
                                                            const std::function<void(int proceed)>& handler) {
        (void)progress;
        (void)handler;
    }
    virtual void archiveNoteActivityItemProviderDidEnd(VDArchiveNoteActivityItemProvider&, bool completed,
                                                       const std::optional<fnd::Error>& error) {
        (void)completed;
        (void)error;
    }
};

class VDArchiveNoteActivityItemProvider : public ui::ActivityItemProvider {
public:
    explicit VDArchiveNoteActivityItemProvider(std::vector<VDNotePtr> notes);
    // A provider must know its notes: this form raises "Invalid initializer".
    [[noreturn]] static std::shared_ptr<VDArchiveNoteActivityItemProvider> initWithPlaceholderItem(std::any);

    const std::vector<VDNotePtr>& notes() const { return notes_; }
    std::shared_ptr<VDArchiveNoteActivityItemProviderDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VDArchiveNoteActivityItemProviderDelegate> delegate) { delegate_ = delegate; }

    // The archive's file (std::filesystem::path), or nothing when there are no notes or the export failed or was
    // stopped. An export whose notes stop coming for VDServiceWaitTimeout seconds is given up.
    std::any item() override;
    std::string activityViewControllerDataTypeIdentifierForActivityType(ui::ActivityViewController&,
                                                                        const std::string&) override {
        return "public.file-url";
    }

    static std::filesystem::path temporaryDirectoryURLNoCreate();
    static std::filesystem::path temporaryDirectoryURL();
    static void cleanupTemporaryDirectory();
    // The resource whose path is the placeholder item.
    static std::filesystem::path placeholderURL();

private:
    std::vector<VDNotePtr> notes_;
    std::weak_ptr<VDArchiveNoteActivityItemProviderDelegate> delegate_;
};
