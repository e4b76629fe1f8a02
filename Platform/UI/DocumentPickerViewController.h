// DocumentPickerViewController: the system's document chooser in import mode. It is a navigation controller over a
// list of one folder: its subfolders (a tap opens one, Back returns) and the files whose type conforms to one of the
// type identifiers asked for (fnd::TypeIdentifiers, from the file name's extension). It opens in the user's
// documents folder: $VINDEL_DOCUMENTS when set, else what `xdg-user-dir DOCUMENTS` names, else $HOME. Hidden entries
// (a leading ".") are left out, and only regular files and folders are listed, never followed through links.
//
// A pick is copied into the sandbox's temporary folder, "<sandbox>/tmp/Inbox", under the file's name ("name 2.ext"
// when that is taken); the original is never changed. The picker then dismisses itself and, once it is gone, tells
// its delegate the copy's path; Cancel dismisses it and tells the delegate it was cancelled. Each picker tells its
// delegate once. A file that cannot be copied is refused with an alert and the list stays.
//
// In export mode (ExportToService, made with the file to export) the picker is a folder chooser over the same
// lists, folders only, starting in the documents folder. "Export Here" copies the file into the folder on top under
// its own name, never replacing a file there (a taken name gets " 2", " 3" ...); the picker then dismisses itself
// and tells its delegate the copy's path. A folder that cannot take the file (read-only, full) is reported to the
// delegate with the error, after the dismissal, and nothing is left there.
//
// The file to export may still be in the making when the chooser shows (setExportFilePending): the chooser is usable
// at once, and "Export Here" pressed before the file is there waits for it, its bar saying the file is being
// prepared, then copies it. A file that could not be made ends the chooser with the error, as a folder's refusal does.
//
// Shared (std::shared_ptr); main queue only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "UI/NavigationController.h"

namespace ui {

enum class DocumentPickerMode { Import = 0, Open = 1, ExportToService = 2, MoveToService = 3 };

class DocumentPickerViewController;

class DocumentPickerDelegate {
public:
    virtual ~DocumentPickerDelegate() = default;
    // `url` is the copy in the Inbox; it is the delegate's to read, move or remove.
    virtual void documentPickerDidPickDocumentAtURL(DocumentPickerViewController& picker,
                                                    const std::filesystem::path& url) = 0;
    virtual void documentPickerWasCancelled(DocumentPickerViewController& picker) = 0;
    // Export mode: the file could not be placed in the chosen folder. The default treats it as a cancel.
    virtual void documentPickerDidFailWithError(DocumentPickerViewController& picker, const fnd::Error& error) {
        (void)error;
        documentPickerWasCancelled(picker);
    }
};

class DocumentPickerViewController : public NavigationController {
public:
    // One row of a folder's list.
    struct Entry {
        std::string name;
        bool isFolder = false;
        bool operator==(const Entry&) const = default;
    };

    DocumentPickerViewController(std::vector<std::string> documentTypes, DocumentPickerMode mode);
    // Export mode (ExportToService or MoveToService, both copy): the file to place in a chosen folder.
    DocumentPickerViewController(std::filesystem::path url, DocumentPickerMode mode);
    ~DocumentPickerViewController() override;

    std::shared_ptr<DocumentPickerDelegate> delegate() const { return delegate_.lock(); }
    // Held weakly, as the platform holds its delegates.
    void setDelegate(const std::shared_ptr<DocumentPickerDelegate>& delegate) { delegate_ = delegate; }
    const std::vector<std::string>& documentTypes() const { return documentTypes_; }
    DocumentPickerMode documentPickerMode() const { return mode_; }
    bool isExporting() const { return !url_.empty(); }
    // The file being exported (export mode).
    const std::filesystem::path& URL() const { return url_; }

    // The folder a new picker opens in (see above).
    static std::filesystem::path defaultStartFolder();
    // The folder of the list on top. setFolder starts the list again in another folder.
    std::filesystem::path folder() const;
    void setFolder(const std::filesystem::path& folder);
    // The folder's rows: folders first, then the files of the asked types, each group by name (case-insensitive,
    // digit runs by value, so "Page 2" comes before "Page 10").
    std::vector<Entry> listedEntries() const;
    static std::vector<Entry> entriesOfFolder(const std::filesystem::path& folder,
                                              const std::vector<std::string>& documentTypes);

    // What a tap on a row does: a folder's list is pushed; a file is picked.
    void openFolder(const std::string& name);
    void pickFile(const std::string& name);
    // What Cancel does.
    void cancel();
    // What "Export Here" does (export mode).
    void exportHere();
    // Export mode: the file is still being made; the chooser's owner calls exportFileDidBecomeReady once it is there,
    // or exportFileDidFail when it cannot be made.
    void setExportFilePending(bool pending) { exportFilePending_ = pending; }
    bool exportFilePending() const { return exportFilePending_; }
    // Whether "Export Here" was pressed and waits for the file.
    bool waitingForExportFile() const { return waitingForExportFile_; }
    void exportFileDidBecomeReady();
    void exportFileDidFail(const fnd::Error& error);

    // The Inbox a pick is copied into.
    static std::filesystem::path inboxFolder();

private:
    // Dismisses the picker (when presented) and then runs `report`, once for the picker's life.
    void finish(std::function<void()> report);
    // Copies the ready file into the folder on top and reports where it went.
    void placeExportFile();
    // Reports a failure to the delegate once the picker has gone.
    void finishWithError(const fnd::Error& error);

    std::weak_ptr<DocumentPickerDelegate> delegate_;
    std::vector<std::string> documentTypes_;
    std::filesystem::path url_;
    DocumentPickerMode mode_;
    bool finished_ = false;
    bool exportFilePending_ = false;
    bool waitingForExportFile_ = false;
    // The folder chosen while the file was still being made.
    std::filesystem::path chosenFolder_;
};

} // namespace ui
