// VDNotesArchiveImportRoad: the road of a note archive that another application (or the command line) handed
// over, which the shell installs in the notes list. Before the stores have loaded it keeps the archive (the latest
// wins) and runs it once "VDApplicationDidFinishLoadingNoteStoresNotification" arrives; with one store it imports
// into it, with several it asks through the alert stack which store to use, naming how many notes the archive holds
// (and tells its question handler). The import runs behind the activity
// HUD ("notelist_importhud_importing_title" with the store's name, determinate, a "Cancel" button that stops it
// after the current note); a failure is told in the alert "notelist_importfailedalert_title"; a cancelled import
// ends silently. The first imported note is kept for the list to show.
//
// Ownership: std::shared_ptr, owned by the application delegate. Threads: main queue only; the archive is read on
// a global queue.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Foundation/ObservationToken.h"
#include "VDNote.h"
#include "VDNoteStore.h"

namespace ui {
class AlertController;
}

// 900 (VDErrorDomain): the user cancelled a question the window asked about an opened document (which store an
// archive goes to, whether sample notes are downloaded).
inline constexpr std::int64_t VDErrorCodeCancelledInWindow = 900;

// An alert's question on one line, for whoever waits for its answer outside the window: "TITLE": MESSAGE (CHOICES).
std::string VDAlertQuestion(const ui::AlertController& alert);
// The store chooser's sentence for an archive of `notes` notes ("the new note" for one; unknown: the archive's).
std::string VDArchiveStoreQuestion(std::optional<std::size_t> notes);

class VDNotesArchiveImportRoad : public std::enable_shared_from_this<VDNotesArchiveImportRoad> {
public:
    static std::shared_ptr<VDNotesArchiveImportRoad> create(std::function<bool()> storesLoaded);

    void importNotesArchiveAtURL(const std::filesystem::path& url);
    void importNotesArchiveIntoStore(const std::filesystem::path& url, const VDNoteStorePtr& store);

    const std::optional<std::filesystem::path>& pendingArchiveURL() const { return pendingArchiveURL_; }
    // The first note of the last import, which the list makes visible.
    const VDNotePtr& firstImportedNote() const { return firstImportedNote_; }
    bool isImporting() const { return importing_; }

    // Told once per import when it ends (after the HUD has gone): success, the notes made, the error.
    using EndHandler =
        std::function<void(bool success, const std::vector<VDNotePtr>& notes, const std::optional<fnd::Error>& error)>;
    void setEndHandler(EndHandler handler) { endHandler_ = std::move(handler); }
    // Told when the road asks which store to use: the archive and the question (VDAlertQuestion). Cancelled, the
    // import ends with error VDErrorCodeCancelledInWindow.
    using QuestionHandler = std::function<void(const std::filesystem::path& url, const std::string& question)>;
    void setQuestionHandler(QuestionHandler handler) { questionHandler_ = std::move(handler); }

private:
    explicit VDNotesArchiveImportRoad(std::function<bool()> storesLoaded) : storesLoaded_(std::move(storesLoaded)) {}

    std::function<bool()> storesLoaded_;
    std::unique_ptr<fnd::ObservationToken> loadObserver_;
    std::optional<std::filesystem::path> pendingArchiveURL_;
    VDNotePtr firstImportedNote_;
    EndHandler endHandler_;
    QuestionHandler questionHandler_;
    bool importing_ = false;
    std::shared_ptr<bool> cancelled_;
};
