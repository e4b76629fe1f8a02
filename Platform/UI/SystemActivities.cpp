#include "UI/SystemActivities.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "Foundation/AtomicFileWriter.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/PropertyList.h"
#include "Foundation/Sandbox.h"
#include "Foundation/TypeIdentifiers.h"
#include "Graphics/ImageIO.h"
#include "Graphics/PDFContext.h"
#include "Photos/PhotoLibrary.h"
#include "UI/MailComposeViewController.h"
#include "UI/NavigationController.h"
#include "UI/PrintPanelController.h"

namespace ui {

namespace {

namespace fs = std::filesystem;

std::atomic<bool> gTestActivitiesShown{false};
std::mutex gMutex;
std::vector<RecordedActivity> gRecorded;

std::string typeOfFile(const fs::path& file) {
    const std::string extension = file.extension().string();
    return extension.size() > 1 ? fnd::TypeIdentifiers::preferredIdentifierForExtension(extension.substr(1)) : "";
}

// The first item that is an existing file conforming to `type`.
std::optional<fs::path> firstFileOfType(const std::vector<std::any>& items, const std::string& type) {
    for (const auto& item : items) {
        const auto* file = std::any_cast<fs::path>(&item);
        std::error_code ec;
        if (file && fs::is_regular_file(*file, ec) && fnd::TypeIdentifiers::conformsTo(typeOfFile(*file), type)) {
            return *file;
        }
    }
    return std::nullopt;
}

fnd::Error failure(const std::string& description) {
    return fnd::Error::withDescription("com.morvane.system-activity", 1, description);
}

// Mail: the items as attachments (files, bytes) and body (text) of a new message in the desktop's mail program.
class MailActivity : public Activity, public MailComposeViewControllerDelegate {
public:
    std::string activityType() const override { return kActivityTypeMail; }
    std::optional<std::string> activityTitle() const override { return std::string("Mail"); }
    bool canPerformWithActivityItems(const std::vector<std::any>& items) const override {
        if (!MailComposeViewController::canSendMail()) {
            return false;
        }
        for (const auto& item : items) {
            if (item.type() == typeid(fs::path) || item.type() == typeid(fnd::Data) ||
                item.type() == typeid(std::string)) {
                return true;
            }
        }
        return false;
    }
    void prepareWithActivityItems(const std::vector<std::any>& items) override {
        composer_ = std::make_shared<MailComposeViewController>();
        std::string body;
        for (const auto& item : items) {
            if (const auto* file = std::any_cast<fs::path>(&item)) {
                if (auto data = fnd::readFileData(*file)) {
                    const auto mime = fnd::TypeIdentifiers::preferredMIMEType(typeOfFile(*file));
                    composer_->addAttachmentData(std::move(*data), mime.value_or("application/octet-stream"),
                                                 file->filename().string());
                }
            } else if (const auto* data = std::any_cast<fnd::Data>(&item)) {
                composer_->addAttachmentData(*data, "application/octet-stream", "Attachment");
            } else if (const auto* text = std::any_cast<std::string>(&item)) {
                body += (body.empty() ? "" : "\n") + *text;
            }
        }
        composer_->setMessageBody(body);
        composer_->setMailComposeDelegate(std::dynamic_pointer_cast<MailActivity>(sharedActivity()));
    }
    std::shared_ptr<ViewController> activityViewController() override { return composer_; }
    void mailComposeControllerDidFinishWithResult(MailComposeViewController& controller, MailComposeResult result,
                                                  const std::optional<fnd::Error>&) override {
        const bool completed = result == MailComposeResult::Saved || result == MailComposeResult::Sent;
        auto self = sharedActivity();
        auto finish = [self, completed] { self->activityDidFinish(completed); };
        if (controller.presentingViewController()) {
            controller.dismissViewControllerAnimated(true, finish);
        } else {
            finish();
        }
    }

private:
    std::shared_ptr<MailComposeViewController> composer_;
};

// An activity on the first picture file among the items.
class ImageFileActivity : public Activity {
public:
    bool canPerformWithActivityItems(const std::vector<std::any>& items) const override {
        return firstFileOfType(items, "public.image").has_value();
    }
    void prepareWithActivityItems(const std::vector<std::any>& items) override {
        file_ = firstFileOfType(items, "public.image");
    }

protected:
    std::optional<fs::path> file_;
};

// Closes a chooser the activity showed and then runs `finish`; a chooser still on its way in is closed once it is
// in (a dismissal during the presentation would be refused, and the activity would never end).
void dismissThenFinish(const std::weak_ptr<ViewController>& weakShown, std::function<void()> finish) {
    auto shown = weakShown.lock();
    if (shown && shown->isBeingPresented()) {
        fnd::DispatchQueue::main()->after(0.05, [weakShown, finish] { dismissThenFinish(weakShown, finish); });
    } else if (shown && shown->presentingViewController()) {
        shown->dismissViewControllerAnimated(true, finish);
    } else {
        finish();
    }
}

// Print: the printer chooser over the picture, which sends it to the printer chosen as a PDF page; the chooser goes
// before the sheet hears the outcome.
class PrintActivity : public ImageFileActivity {
public:
    std::string activityType() const override { return kActivityTypePrint; }
    std::optional<std::string> activityTitle() const override { return std::string("Print"); }
    std::shared_ptr<ViewController> activityViewController() override {
        if (!file_) {
            return nullptr;
        }
        std::weak_ptr<Activity> weak = sharedActivity();
        auto navigation = std::make_shared<NavigationController>();
        std::weak_ptr<ViewController> weakNavigation = navigation;
        auto panel = ViewController::make<PrintPanelController>(*file_, [weak, weakNavigation](bool printed) {
            dismissThenFinish(weakNavigation, [weak, printed] {
                if (auto self = weak.lock()) {
                    self->activityDidFinish(printed);
                }
            });
        });
        navigation->setViewControllers({panel}, false);
        navigation->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
        return navigation;
    }
};

// Save to the photo library: the picture file copied into the pictures folder, once the library may be used.
class SaveToPhotosActivity : public ImageFileActivity {
public:
    std::string activityType() const override { return kActivityTypeSaveToCameraRoll; }
    std::optional<std::string> activityTitle() const override { return std::string("Save Image"); }
    std::optional<std::filesystem::path> savedFile() const override { return saved_; }
    void performActivity() override {
        auto self = sharedActivity();
        const auto file = file_;
        photos::PhotoLibrary::requestAuthorization([self, file](photos::AuthorizationStatus status) {
            if (status != photos::AuthorizationStatus::Authorized || !file) {
                self->activityDidFinish(false);
                return;
            }
            fnd::DispatchQueue::global()->async([self, file] {
                const auto saved = photos::PhotoLibrary::saveFileToLibrary(*file, nullptr);
                fnd::DispatchQueue::main()->async([self, saved] {
                    std::static_pointer_cast<SaveToPhotosActivity>(self)->saved_ = saved;
                    self->activityDidFinish(saved.has_value());
                });
            });
        });
    }

private:
    std::optional<fs::path> saved_;
};

// An activity without a desktop counterpart, offered to tests only: it records its items and completes.
class RecordingActivity : public Activity {
public:
    RecordingActivity(std::string type, std::string title) : type_(std::move(type)), title_(std::move(title)) {}
    std::string activityType() const override { return type_; }
    std::optional<std::string> activityTitle() const override { return title_; }
    bool canPerformWithActivityItems(const std::vector<std::any>& items) const override { return !items.empty(); }
    void prepareWithActivityItems(const std::vector<std::any>& items) override { items_ = items; }
    void performActivity() override {
        {
            std::lock_guard lock(gMutex);
            gRecorded.push_back({type_, items_});
        }
        activityDidFinish(true);
    }

private:
    std::string type_, title_;
    std::vector<std::any> items_;
};

} // namespace

std::vector<ActivityRef> makeSystemActivities() {
    std::vector<ActivityRef> activities{std::make_shared<MailActivity>(), std::make_shared<PrintActivity>(),
                                        std::make_shared<SaveToPhotosActivity>()};
    if (testActivitiesShown()) {
        activities.push_back(std::make_shared<RecordingActivity>(kActivityTypeMessage, "Message"));
        activities.push_back(std::make_shared<RecordingActivity>(kActivityTypeAirDrop, "AirDrop"));
        activities.push_back(std::make_shared<RecordingActivity>(kActivityTypePostToFlickr, "Flickr"));
        activities.push_back(std::make_shared<RecordingActivity>(kActivityTypeAssignToContact, "Assign to Contact"));
        activities.push_back(std::make_shared<RecordingActivity>(kActivityTypeCopyToPasteboard, "Copy"));
    }
    return activities;
}

void setTestActivitiesShown(bool shown) {
    gTestActivitiesShown.store(shown);
}

bool testActivitiesShown() {
    return gTestActivitiesShown.load();
}

std::vector<RecordedActivity> recordedTestActivities() {
    std::lock_guard lock(gMutex);
    return gRecorded;
}

void clearRecordedTestActivities() {
    std::lock_guard lock(gMutex);
    gRecorded.clear();
}

std::optional<fs::path> printImageFileToPDF(const fs::path& image, const fs::path& folder, fnd::Error* error) {
    auto data = fnd::readFileData(image, error);
    if (!data) {
        return std::nullopt;
    }
    auto source = gfx::ImageSource::createWithData(*data);
    auto properties = source ? source->copyPropertiesAtIndex(0) : std::nullopt;
    if (!properties) {
        fnd::setError(error, failure("\"" + image.filename().string() + "\" holds no picture that can be printed."));
        return std::nullopt;
    }
    auto number = [&](const char* key, double fallback) {
        auto it = properties->find(key);
        return it != properties->end() && it->second.isNumber() ? it->second.doubleValue() : fallback;
    };
    // The page is the picture at its resolution: 1536 x 2048 pixels at 300 dpi give 368.64 x 491.52 points.
    const double dpiX = number(gfx::kImagePropertyDPIWidth, 72), dpiY = number(gfx::kImagePropertyDPIHeight, dpiX);
    const gfx::Size page{number(gfx::kImagePropertyPixelWidth, 0) * 72.0 / (dpiX > 0 ? dpiX : 72),
                         number(gfx::kImagePropertyPixelHeight, 0) * 72.0 / (dpiY > 0 ? dpiY : 72)};
    // cairo writes the document itself; it is made in the temporary folder and then placed like any user file.
    const auto temporaryFolder = fnd::Sandbox::path(fnd::Sandbox::Folder::Temporary);
    std::error_code ec;
    fs::create_directories(temporaryFolder, ec);
    std::string scratch = (temporaryFolder / "print-XXXXXX").string();
    const int fd = ::mkstemp(scratch.data());
    if (fd < 0) {
        fnd::setError(error, fnd::Error::posix(errno, temporaryFolder.string()));
        return std::nullopt;
    }
    ::close(fd);
    std::string description;
    auto pdf = gfx::PDFContext::create(scratch, page, &description);
    const bool drawn =
        pdf && pdf->drawImageDataFillingPage(*data, source->type(), &description) && pdf->close(&description);
    pdf.reset();
    std::optional<fnd::Data> bytes = drawn ? fnd::readFileData(scratch, error) : std::nullopt;
    ::unlink(scratch.c_str());
    if (!drawn) {
        fnd::setError(error, failure("\"" + image.filename().string() + "\" could not be printed: " + description));
        return std::nullopt;
    }
    if (!bytes) {
        return std::nullopt;
    }
    return fnd::writeNewFileData(folder, image.stem().string() + ".pdf", *bytes, error);
}

} // namespace ui
