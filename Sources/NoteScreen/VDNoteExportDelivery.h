// VDNoteExportDelivery: where the export screens hand an exported note: the mail composer, the open-in menu of
// the applications that take the file, the folder chooser of the document picker and the photo library. The
// screens talk to this small interface only, so that the desktop hand-offs stay in the interface layer and tests
// put a recording stand-in in their place. The program installs the desktop's delivery at launch.
//
// Ownership: shared, one installed delivery for the process. Threads: main queue only; every callback comes back
// on the main queue, at most once.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Foundation/Error.h"
#include "Foundation/Object.h"
#include "UI/Geometry.h"
#include "UI/View.h"
#include "UI/ViewController.h"

enum class VDMailComposeResult { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3 };

// Tells a folder chooser shown before its file was made that the file is there (no error) or cannot be made.
using VDExportFileReady = std::function<void(const std::optional<fnd::Error>& failure)>;

class VDNoteExportDelivery {
public:
    virtual ~VDNoteExportDelivery() = default;

    // Whether a mail program can take an attachment now.
    virtual bool canSendMail() = 0;
    // Presents the composer from `presenter` with one attachment; `done` gets the composer's result once it has
    // closed (cancelled and failed composers are dismissed by the delivery).
    virtual void sendMail(ui::ViewController& presenter, const fnd::Data& data, const std::string& mimeType,
                          const std::string& filename, std::function<void(VDMailComposeResult)> done) = 0;

    struct OpenInHandlers {
        // An application is about to receive the file (its identifier).
        std::function<void(const std::string& application)> willBeginSending;
        // The application has the file.
        std::function<void()> didEndSending;
        // The menu closed; `chosen` tells whether an application was picked.
        std::function<void(bool chosen)> didDismissMenu;
        // The chosen application could not be started.
        std::function<void(const fnd::Error& error)> didFailSending;
    };
    // Shows the menu of applications for the file anchored on `rect` of `view`; false when no application takes
    // the file (nothing is shown and no handler runs).
    virtual bool presentOpenInMenu(const std::filesystem::path& file, const std::optional<std::string>& uti,
                                   const ui::Rect& rect, const ui::ViewRef& view, OpenInHandlers handlers) = 0;

    // The folder chooser in export mode; `done` gets where a folder took the file (nothing when the chooser was
    // cancelled) and the error when it could not (a read-only or full folder). Nothing partial is left behind. With
    // `filePending` the file is still being made: the chooser shows at once, and the returned function, called once
    // with no error when the file is there (or with the reason it cannot be made), lets its "Export Here" go on.
    virtual VDExportFileReady exportToDocuments(
        ui::ViewController& presenter, const std::filesystem::path& file, bool filePending,
        std::function<void(const std::optional<std::filesystem::path>& placed, const std::optional<fnd::Error>& error)>
            done) = 0;

    // Asks for the photo library (the shell's explanation alert when refused) and answers whether it is granted.
    virtual void requestPhotoLibraryAccess(ui::ViewController& presenter, std::function<void(bool granted)> done) = 0;
    // Saves the image file into the photo library: where it went, or the error when that failed.
    virtual void saveImageToPhotoLibrary(
        const std::filesystem::path& file,
        std::function<void(const std::optional<std::filesystem::path>& saved, const std::optional<fnd::Error>& error)>
            done) = 0;

    // The installed delivery: the desktop's (mail program, applications registered for the type, folder chooser,
    // pictures folder) unless a test installed its own; never null. nullptr installs the desktop's again.
    static std::shared_ptr<VDNoteExportDelivery> shared();
    static void setShared(std::shared_ptr<VDNoteExportDelivery> delivery);
};

// Saves `file` through the installed delivery's folder chooser, presented from `presenter`: the one road by which the
// note exports and the note archive reach a folder. A placed file ends with the confirmation that names it and its
// folder (vd_presentSavedFileAlert); a folder that cannot take the file, or a file that could not be made, ends in an
// alert titled `failureTitle` that names the cause, presented from `presenter`. `done` hears once whether a folder
// now holds the file (false when the chooser was cancelled or the save failed). With `filePending` the file is still
// being made: the chooser shows at once and the returned function tells it when the file is there. Main queue.
VDExportFileReady vd_saveFileToFolder(ui::ViewController& presenter, const std::filesystem::path& file,
                                      const std::string& failureTitle, std::function<void(bool saved)> done,
                                      bool filePending = false);

// The desktop's delivery: ui::MailComposeViewController, ui::DocumentInteractionController, the document picker in
// export mode, and the photo library (access asked with the shell's explanation alert).
std::shared_ptr<VDNoteExportDelivery> vd_makeDesktopNoteExportDelivery();
