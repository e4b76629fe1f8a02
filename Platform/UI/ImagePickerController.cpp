#include "UI/ImagePickerController.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "Foundation/URL.h"
#include "UI/AlertController.h"
#include "UI/BarButtonItem.h"
#include "UI/TableViewController.h"

namespace ui {

namespace {

std::filesystem::path defaultPicturesFolder() {
    if (const char* folder = std::getenv("VINDEL_PICTURES"); folder && *folder) {
        return folder;
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / "Pictures";
}

bool isPictureName(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".jpg" || extension == ".jpeg" || extension == ".png" || extension == ".tif" ||
           extension == ".tiff";
}

// The list of the folder's pictures; a tap picks one.
class ChooserList : public TableViewController {
public:
    explicit ChooserList(ImagePickerController* picker) : picker_(picker) {}
    void viewWillAppear(bool animated) override {
        files_ = picker_->listedFiles();
        tableView()->reloadData();
        TableViewController::viewWillAppear(animated);
    }
    std::size_t tableViewNumberOfRowsInSection(TableView&, std::size_t) override { return files_.size(); }
    TableViewCellRef tableViewCellForRowAtIndexPath(TableView& table, const IndexPath& p) override {
        auto cell = table.dequeueReusableCellWithIdentifier("File");
        if (!cell) {
            cell = View::make<TableViewCell>(TableViewCellStyle::Default, std::string("File"));
        }
        cell->textLabel()->setText(files_[p.row].string());
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(TableView& table, const IndexPath& p) override {
        table.deselectRowAtIndexPath(p, true);
        picker_->pickFile(files_[p.row]);
    }

private:
    ImagePickerController* picker_;
    std::vector<std::filesystem::path> files_;
};

} // namespace

ImagePickerController::ImagePickerController() : folder_(defaultPicturesFolder()) {
    chooser_ = std::make_shared<ChooserList>(this);
    chooser_->setTitle("Photos");
    chooser_->navigationItem().setRightBarButtonItems(
        {BarButtonItem::make(BarButtonSystemItem::Cancel, [this](BarButtonItem&) { cancel(); })}, false);
    setViewControllers({chooser_}, false);
}

ImagePickerController::~ImagePickerController() = default;

void ImagePickerController::setFolder(std::filesystem::path folder) {
    folder_ = std::move(folder);
}

std::vector<std::filesystem::path> ImagePickerController::listedFiles() const {
    std::vector<std::pair<std::int64_t, std::filesystem::path>> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat info {};
        // Only regular files, looked at without following links; FIFOs and devices are never opened.
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !isPictureName(it->path())) {
            continue;
        }
        found.emplace_back(static_cast<std::int64_t>(info.st_mtim.tv_sec), it->path().filename());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<std::filesystem::path> files;
    for (auto& [time, name] : found) {
        files.push_back(std::move(name));
    }
    return files;
}

void ImagePickerController::pickFile(const std::filesystem::path& file) {
    const auto path = folder_ / file;
    auto image = Image::imageWithContentsOfFile(path.string());
    if (!image) {
        auto alert = AlertController::alertControllerWithTitle(
            "Cannot Open Picture", "\"" + file.string() + "\" is not a picture that can be read.",
            AlertControllerStyle::Alert);
        alert->addAction(AlertAction::actionWithTitle("OK", AlertActionStyle::Default, nullptr));
        presentViewController(alert, true);
        return;
    }
    ImagePickerMediaInfo info{"public.image", image, fnd::URL::fileURLWithPath(path).absoluteString()};
    if (auto delegate = delegate_.lock()) {
        delegate->imagePickerControllerDidFinishPickingMediaWithInfo(*this, info);
    }
}

void ImagePickerController::cancel() {
    if (auto delegate = delegate_.lock()) {
        delegate->imagePickerControllerDidCancel(*this);
    }
}

} // namespace ui
