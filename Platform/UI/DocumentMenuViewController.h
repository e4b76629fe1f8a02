// DocumentMenuViewController: the document menu of an export, an action sheet listing the caller's own entries
// (those ordered first, then the document picker's entry "Choose Folder…", then those ordered last, each group in
// the order added) and Cancel. Choosing an entry closes the menu and then runs its handler; choosing the picker's
// entry closes it and hands the delegate a new export-mode DocumentPickerViewController for the file, for the
// delegate to present; Cancel closes it and tells the delegate. Entries are added before the menu is presented.
//
// Shared (std::shared_ptr); main queue only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UI/AlertController.h"
#include "UI/DocumentPickerViewController.h"
#include "UI/Image.h"

namespace ui {

enum class DocumentMenuOrder { First = 0, Last = 1 };

class DocumentMenuViewController;

class DocumentMenuDelegate {
public:
    virtual ~DocumentMenuDelegate() = default;
    virtual void documentMenuDidPickDocumentPicker(DocumentMenuViewController& menu,
                                                   const std::shared_ptr<DocumentPickerViewController>& picker) = 0;
    virtual void documentMenuWasCancelled(DocumentMenuViewController& menu) = 0;
};

class DocumentMenuViewController : public AlertController {
public:
    static constexpr const char* kPickerEntryTitle = "Choose Folder\u2026";

    DocumentMenuViewController(std::filesystem::path url, DocumentPickerMode mode);

    const std::filesystem::path& URL() const { return url_; }
    DocumentPickerMode documentPickerMode() const { return mode_; }
    // Held weakly.
    std::shared_ptr<DocumentMenuDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DocumentMenuDelegate>& d) { delegate_ = d; }

    void addOptionWithTitle(std::string title, ImagePtr image, DocumentMenuOrder order, std::function<void()> handler);
    // The entries' titles in the order the menu shows them, the picker's entry included (Cancel not).
    std::vector<std::string> entryTitles() const;
    // What a tap on an entry does (by its title), and what Cancel does.
    void chooseEntry(const std::string& title);
    void cancelMenu();

    void loadView() override;

private:
    struct Option {
        std::string title;
        ImagePtr image;
        DocumentMenuOrder order;
        std::function<void()> handler;
    };
    // The entries in menu order; the picker's entry has no handler.
    std::vector<Option> orderedEntries() const;
    void buildActions();

    std::filesystem::path url_;
    DocumentPickerMode mode_;
    std::weak_ptr<DocumentMenuDelegate> delegate_;
    std::vector<Option> options_;
    bool built_ = false;
};

} // namespace ui
