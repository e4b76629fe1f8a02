#include "UI/DocumentPickerViewController.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "Foundation/AtomicFileWriter.h"
#include "Foundation/Locale.h"
#include "Foundation/Sandbox.h"
#include "Foundation/TypeIdentifiers.h"
#include "Foundation/UserDirectories.h"
#include "Graphics/Context.h"
#include "Graphics/Path.h"
#include "UI/AlertController.h"
#include "UI/BarButtonItem.h"
#include "UI/TableViewController.h"

namespace ui {

namespace {

constexpr const char* kRowIdentifier = "Entry";
constexpr const char* kRowAccessibilityPrefix = "axDocumentPickerRow-";

bool conformsToAny(const std::filesystem::path& file, const std::vector<std::string>& types) {
    std::string extension = file.extension().string();
    if (extension.size() < 2) {
        return false;
    }
    const std::string identifier = fnd::TypeIdentifiers::preferredIdentifierForExtension(extension.substr(1));
    return std::any_of(types.begin(), types.end(),
                       [&](const std::string& type) { return fnd::TypeIdentifiers::conformsTo(identifier, type); });
}

// Row icons, drawn in points as template images: a folder tab, or a page with a folded corner.
ImagePtr folderIcon() {
    static const ImagePtr icon = Image::imageWithSize(Size(26, 22), false, 0, [](gfx::Context& context) {
                                     gfx::Path path;
                                     path.moveTo({2, 4});
                                     path.lineTo({10, 4});
                                     path.lineTo({12, 7});
                                     path.lineTo({24, 7});
                                     path.lineTo({24, 20});
                                     path.lineTo({2, 20});
                                     path.close();
                                     context.setFillColor(gfx::Color::colorWithWhite(0, 1));
                                     context.addPath(path);
                                     context.fillPath();
                                 })->imageWithRenderingMode(ImageRenderingMode::AlwaysTemplate);
    return icon;
}

ImagePtr documentIcon() {
    static const ImagePtr icon = Image::imageWithSize(Size(26, 26), false, 0, [](gfx::Context& context) {
                                     gfx::Path page;
                                     page.moveTo({5.5, 1.5});
                                     page.lineTo({15.5, 1.5});
                                     page.lineTo({20.5, 6.5});
                                     page.lineTo({20.5, 24.5});
                                     page.lineTo({5.5, 24.5});
                                     page.close();
                                     page.moveTo({15.5, 1.5});
                                     page.lineTo({15.5, 6.5});
                                     page.lineTo({20.5, 6.5});
                                     context.setStrokeColor(gfx::Color::colorWithWhite(0, 1));
                                     context.setLineWidth(1.5);
                                     context.addPath(page);
                                     context.strokePath();
                                 })->imageWithRenderingMode(ImageRenderingMode::AlwaysTemplate);
    return icon;
}

// A free name in the folder for `name`: itself, else "<stem> 2<ext>", "<stem> 3<ext>" and so on.
std::filesystem::path freeDestination(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::path candidate = folder / name;
    const std::filesystem::path original(name);
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)); ++n) {
        candidate = folder / (original.stem().string() + " " + std::to_string(n) + original.extension().string());
    }
    return candidate;
}

// The list of one folder; a tap opens a folder or picks a file.
class FolderList : public TableViewController {
public:
    FolderList(DocumentPickerViewController* picker, std::filesystem::path folder)
        : picker_(picker), folder_(std::move(folder)) {
        const auto name = folder_.filename().string();
        setTitle(name.empty() ? folder_.string() : name);
        auto cancel = BarButtonItem::make(BarButtonSystemItem::Cancel, [picker](BarButtonItem&) { picker->cancel(); });
        if (picker->isExporting()) {
            navigationItem().setLeftBarButtonItems({cancel}, false);
            navigationItem().setRightBarButtonItems(
                {BarButtonItem::make(std::optional<std::string>("Export Here"), BarButtonItemStyle::Done,
                                     [picker](BarButtonItem&) { picker->exportHere(); })},
                false);
        } else {
            navigationItem().setRightBarButtonItems({cancel}, false);
        }
    }
    const std::filesystem::path& folder() const { return folder_; }
    void viewWillAppear(bool animated) override {
        entries_ = DocumentPickerViewController::entriesOfFolder(folder_, picker_->documentTypes());
        tableView()->reloadData();
        TableViewController::viewWillAppear(animated);
    }
    std::size_t tableViewNumberOfRowsInSection(TableView&, std::size_t) override { return entries_.size(); }
    TableViewCellRef tableViewCellForRowAtIndexPath(TableView& table, const IndexPath& p) override {
        auto cell = table.dequeueReusableCellWithIdentifier(kRowIdentifier);
        if (!cell) {
            cell = View::make<TableViewCell>(TableViewCellStyle::Default, std::string(kRowIdentifier));
        }
        const auto& entry = entries_[p.row];
        cell->textLabel()->setText(entry.name);
        cell->imageView()->setImage(entry.isFolder ? folderIcon() : documentIcon());
        cell->setAccessoryType(entry.isFolder ? TableViewCellAccessoryType::DisclosureIndicator
                                              : TableViewCellAccessoryType::None);
        cell->setAccessibilityIdentifier(kRowAccessibilityPrefix + entry.name);
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(TableView& table, const IndexPath& p) override {
        table.deselectRowAtIndexPath(p, true);
        if (p.row >= entries_.size()) {
            return;
        }
        const auto entry = entries_[p.row];
        if (entry.isFolder) {
            picker_->openFolder(entry.name);
        } else {
            picker_->pickFile(entry.name);
        }
    }

private:
    DocumentPickerViewController* picker_;
    std::filesystem::path folder_;
    std::vector<DocumentPickerViewController::Entry> entries_;
};

} // namespace

DocumentPickerViewController::DocumentPickerViewController(std::vector<std::string> documentTypes,
                                                           DocumentPickerMode mode)
    : documentTypes_(std::move(documentTypes)), mode_(mode) {
    setFolder(defaultStartFolder());
}

DocumentPickerViewController::DocumentPickerViewController(std::filesystem::path url, DocumentPickerMode mode)
    : url_(std::move(url)), mode_(mode) {
    // Folders only: the chooser picks where the file goes.
    setFolder(defaultStartFolder());
}

DocumentPickerViewController::~DocumentPickerViewController() = default;

std::filesystem::path DocumentPickerViewController::defaultStartFolder() {
    if (const char* folder = std::getenv("VINDEL_DOCUMENTS"); folder && *folder) {
        return folder;
    }
    std::error_code ec;
    if (auto documents = fnd::xdgUserDirectory("DOCUMENTS");
        !documents.empty() && std::filesystem::is_directory(documents, ec)) {
        return documents;
    }
    const char* home = std::getenv("HOME");
    return home && *home ? std::filesystem::path(home) : std::filesystem::path("/");
}

std::filesystem::path DocumentPickerViewController::inboxFolder() {
    return fnd::Sandbox::path(fnd::Sandbox::Folder::Temporary) / "Inbox";
}

std::filesystem::path DocumentPickerViewController::folder() const {
    auto* list = dynamic_cast<FolderList*>(topViewController());
    return list ? list->folder() : std::filesystem::path();
}

void DocumentPickerViewController::setFolder(const std::filesystem::path& folder) {
    setViewControllers({std::make_shared<FolderList>(this, folder)}, false);
}

std::vector<DocumentPickerViewController::Entry> DocumentPickerViewController::listedEntries() const {
    return entriesOfFolder(folder(), documentTypes_);
}

std::vector<DocumentPickerViewController::Entry>
DocumentPickerViewController::entriesOfFolder(const std::filesystem::path& folder,
                                              const std::vector<std::string>& documentTypes) {
    std::vector<Entry> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        struct stat info {};
        // Looked at without following links: FIFOs, devices and links are never listed or opened.
        if (name.empty() || name.front() == '.' || ::lstat(it->path().c_str(), &info) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            entries.push_back({name, true});
        } else if (S_ISREG(info.st_mode) && conformsToAny(it->path(), documentTypes)) {
            entries.push_back({name, false});
        }
    }
    constexpr std::uint32_t kNameOrder =
        fnd::CaseInsensitiveSearch | fnd::NumericSearch | fnd::WidthInsensitiveSearch | fnd::ForcedOrderingSearch;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.isFolder != b.isFolder) {
            return a.isFolder;
        }
        return fnd::compareStrings(a.name, b.name, kNameOrder) < 0;
    });
    return entries;
}

void DocumentPickerViewController::openFolder(const std::string& name) {
    pushViewController(std::make_shared<FolderList>(this, folder() / name), true);
}

void DocumentPickerViewController::pickFile(const std::string& name) {
    if (finished_) {
        return;
    }
    const auto source = folder() / name;
    fnd::Error error;
    std::error_code ec;
    const auto inbox = inboxFolder();
    std::filesystem::create_directories(inbox, ec);
    const auto destination = freeDestination(inbox, name);
    fnd::AtomicFileWriter writer;
    if (ec || !writer.stageCopy(source, destination, &error) || !writer.commit(nullptr, &error)) {
        const std::string cause = ec ? ec.message() : error.localizedDescription();
        auto alert = AlertController::alertControllerWithTitle(
            "Cannot Open Document", "\"" + name + "\" cannot be opened: " + cause + ".", AlertControllerStyle::Alert);
        alert->addAction(AlertAction::actionWithTitle("OK", AlertActionStyle::Default, nullptr));
        presentViewController(alert, true);
        return;
    }
    std::weak_ptr<DocumentPickerViewController> weak =
        std::static_pointer_cast<DocumentPickerViewController>(shared_from_this());
    finish([weak, destination] {
        auto self = weak.lock();
        if (auto delegate = self ? self->delegate() : nullptr) {
            delegate->documentPickerDidPickDocumentAtURL(*self, destination);
        }
    });
}

void DocumentPickerViewController::exportHere() {
    if (finished_ || url_.empty() || waitingForExportFile_) {
        return;
    }
    chosenFolder_ = folder();
    if (exportFilePending_) {
        // The file comes once made: the chooser says so and takes no other folder meanwhile (Cancel still works).
        waitingForExportFile_ = true;
        if (auto* list = topViewController()) {
            auto preparing = BarButtonItem::make(std::optional<std::string>("Preparing…"), BarButtonItemStyle::Plain,
                                                 [](BarButtonItem&) {});
            preparing->setEnabled(false);
            list->navigationItem().setRightBarButtonItems({preparing}, true);
        }
        return;
    }
    placeExportFile();
}

void DocumentPickerViewController::exportFileDidBecomeReady() {
    exportFilePending_ = false;
    if (waitingForExportFile_ && !finished_) {
        placeExportFile();
    }
}

void DocumentPickerViewController::exportFileDidFail(const fnd::Error& error) {
    exportFilePending_ = false;
    if (!finished_) {
        finishWithError(error);
    }
}

void DocumentPickerViewController::finishWithError(const fnd::Error& error) {
    std::weak_ptr<DocumentPickerViewController> weak =
        std::static_pointer_cast<DocumentPickerViewController>(shared_from_this());
    finish([weak, error] {
        auto self = weak.lock();
        if (auto delegate = self ? self->delegate() : nullptr) {
            delegate->documentPickerDidFailWithError(*self, error);
        }
    });
}

void DocumentPickerViewController::placeExportFile() {
    waitingForExportFile_ = false;
    fnd::Error error;
    const auto placed = fnd::copyFileToNewName(url_, chosenFolder_, url_.filename().string(), &error);
    if (!placed) {
        finishWithError(error);
        return;
    }
    std::weak_ptr<DocumentPickerViewController> weak =
        std::static_pointer_cast<DocumentPickerViewController>(shared_from_this());
    finish([weak, placed] {
        auto self = weak.lock();
        if (auto delegate = self ? self->delegate() : nullptr) {
            delegate->documentPickerDidPickDocumentAtURL(*self, *placed);
        }
    });
}

void DocumentPickerViewController::cancel() {
    if (finished_) {
        return;
    }
    waitingForExportFile_ = false;
    std::weak_ptr<DocumentPickerViewController> weak =
        std::static_pointer_cast<DocumentPickerViewController>(shared_from_this());
    finish([weak] {
        auto self = weak.lock();
        if (auto delegate = self ? self->delegate() : nullptr) {
            delegate->documentPickerWasCancelled(*self);
        }
    });
}

void DocumentPickerViewController::finish(std::function<void()> report) {
    finished_ = true;
    if (presentingViewController() && !isBeingDismissed()) {
        // Kept alive until the report: the presenter lets go of the picker as the dismissal ends.
        auto keep = shared_from_this();
        dismissViewControllerAnimated(true, [keep, report] { report(); });
    } else {
        report();
    }
}

} // namespace ui
