// Opened documents: the handlers that another application's file or URL is offered to, in order: an image becomes
// a note, a note archive is imported through the notes list, an account callback goes to the account manager, the
// sample-notes URL downloads a note package, and a note package is imported.
#include <algorithm>
#include <fstream>
#include <utility>

#include "EXDebug.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/Bundle.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/QueueCheck.h"
#include "Foundation/URL.h"
#include "Foundation/UUID.h"
#include "Foundation/UserDefaults.h"
#include "Localization.h"
#include "MorvUI/MVActivityHUD.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "NoteStoreConstants.h"
#include "Services/Http/HttpClient.h"
#include "StringAdditions.h"
#include "UI/ApplicationTermination.h"
#include "URLAdditions.h"
#include "VDAccountManager.h"
#include "VDAppDelegate.h"
#include "VDImageImport.h"
#include "VDImagePreparationContext.h"
#include "VDNotesController+Archiving.h"
#include "VDNotesController+Vindelzar.h"
#include "VDNotesController.h"

namespace {

constexpr const char* kSampleBaseDefaultsKey = "VDSamplePackageBaseURL";
constexpr const char* kDefaultSampleBase = "https://vindel.morvane.com/samples";
constexpr const char* kDefaultSampleFilename = "vindel-samples.zip";
constexpr std::uint64_t kSampleMaximumBytes = 64ull << 20;
constexpr double kSampleDownloadTimeout = 60.0;
// Set once the first launch's sample notes are all made; and the moment of their first import, which their dates
// count back from (kept for good, so that restoring them dates them as they were).
constexpr const char* kSampleNotesImportedKey = "sampleNotesImported";
constexpr const char* kSampleNotesImportDateKey = "sampleNotesImportDate";

bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

// A file named by a URL or a path ("file://" URLs decoded); nullopt for other schemes.
std::optional<std::filesystem::path> filePathOf(const std::filesystem::path& url) {
    const auto parsed = fnd::URL::parse(url.string());
    if (!parsed || parsed->scheme().empty()) {
        return url;
    }
    return parsed->filePath();
}

// Where sample packages are downloaded to: each in a folder of its own there, under the package's own name (which
// the import's messages name), removed with its folder once imported or refused.
std::filesystem::path sampleDownloadFolder() {
    return ex_temporaryDirectoryURL() / "vindelzar packages";
}

bool isSampleDownload(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::equivalent(path.parent_path().parent_path(), sampleDownloadFolder(), ignored);
}

void removeSampleDownload(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path.parent_path(), ignored);
}

// The name a downloaded package is kept under: its own, with ".vindelzar" added when its extension does not say it
// is a package (or a zip file), so that it is opened as one.
std::string sampleDownloadName(const std::string& filename) {
    const std::string extension = fnd::asciiLowercased(std::filesystem::path(filename).extension().string());
    return extension == ".vindelzar" || extension == ".zip" ? filename : filename + ".vindelzar";
}

// Why a finished sample download cannot be imported, in words for the user; nullopt when it can. The download asks
// for no redirection (a sample address answers with the package itself) and caps the body, so the server's answer
// is checked here: its status, then the zip signature that every note package starts with.
std::optional<fnd::Error> sampleDownloadFailure(const std::string& address,
                                                const std::optional<svc::http::Response>& response,
                                                const fnd::Error* error) {
    auto failure = [](const std::string& text) {
        return fnd::Error::withDescription(VDErrorDomain, VDErrorCodeServiceUnavailable, text);
    };
    if (error) {
        if (error->domain == svc::http::kURLErrorDomain &&
            error->code == svc::http::kURLErrorDataLengthExceedsMaximum) {
            return failure("The sample notes at " + address + " are larger than " +
                           std::to_string(kSampleMaximumBytes >> 20) + " MB allowed: the download was stopped.");
        }
        return *error;
    }
    const long status = response ? response->status : 0;
    if (status >= 300 && status < 400) {
        return failure("The sample address " + address + " redirects to another address (status " +
                       std::to_string(status) + "), which is not followed.");
    }
    if (status != 200) {
        return failure("The server answered with status " + std::to_string(status) + ".");
    }
    std::ifstream file(response->file, std::ios::binary);
    char signature[4] = {};
    if (!file.read(signature, sizeof signature) || std::string(signature, 4) != std::string("PK\x03\x04", 4)) {
        return failure("The answer from " + address + " is not a note package (it is no zip archive).");
    }
    return std::nullopt;
}

void showFailure(const std::string& title, const std::string& message) {
    auto alert = ui::AlertController::alertControllerWithTitle(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ex_actionWithTitle(ex_translate("OK"), ui::AlertActionStyle::Cancel, nullptr));
    ex_presentAnimated(alert, true);
}

} // namespace

VDAppDelegate::DocumentRoad VDAppDelegate::openDocumentURL(const std::filesystem::path& url, fnd::Error* error) {
    if (handleOpenInWithFileURL(url, error)) {
        return DocumentRoad::Picture;
    }
    if (importNotesArchiveAtURL(url)) {
        return DocumentRoad::Archive;
    }
    if (VDAccountManager::sharedManager().handleOpenURL(url.string())) {
        return DocumentRoad::AccountCallback;
    }
    if (importVindelzarFromCallbackURL(url.string())) {
        return DocumentRoad::SampleLink;
    }
    return importVindelzarFromFileURL(url, false) ? DocumentRoad::Package : DocumentRoad::None;
}

bool VDAppDelegate::importNotesArchiveAtURL(const std::filesystem::path& url) {
    const auto path = filePathOf(url);
    std::error_code ignored;
    if (!path || !path->is_absolute() || !std::filesystem::is_regular_file(*path, ignored)) {
        return false;
    }
    const auto uti = ex_getUTI(*path);
    if (!uti || !ex_conformsToUTI(*uti, VDNoteArchiveTypeIdentifier)) {
        return false;
    }
    if (!notesViewController_ || !notesViewController_->popAndDismissPresentedViewControllers()) {
        return false;
    }
    if (!hasFinishLoadingNoteStores_) {
        archiveWaitedForStores_ = true;
    }
    notesViewController_->importNotesArchiveAtURL(*path);
    return true;
}

bool VDAppDelegate::importVindelzarFromCallbackURL(const std::string& text) {
    const auto url = fnd::URL::parse(text);
    if (!url || !url->hasScheme("vindel") || !url->host()) {
        return false;
    }
    std::string host = *url->host();
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (host != "create_sample_notes") {
        return false;
    }
    auto refuse = [this, text](const std::string& reason) {
        EXLogError("The sample-notes link is refused: %s", reason.c_str());
        // In the window the person who followed the link hears why nothing comes.
        if (confirmsSampleDownloads_) {
            showFailure(ex_translate("samplenotes_downloadfailed_title"),
                        "The link " + text + " is refused: " + reason + ".");
        }
        if (packageEndHandler_) {
            packageEndHandler_(text, 0, 0,
                               fnd::Error::withDescription(VDErrorDomain, VDErrorCodeArchiveRejected, reason));
        }
        return true;
    };
    const std::string filename = url->valueOfQueryItem("filename").value_or(kDefaultSampleFilename);
    // One plain file name: anything else could reach another path of the server.
    const bool safeName = !filename.empty() && filename.size() <= 100 && filename[0] != '.' &&
                          std::all_of(filename.begin(), filename.end(), [](char c) {
                              return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                     c == '.' || c == '_' || c == '-';
                          });
    if (!safeName) {
        return refuse("the file name \"" + filename + "\" is not one plain file name");
    }
    const fnd::Value configured = fnd::UserDefaults::standard().objectForKey(kSampleBaseDefaultsKey);
    std::string base = configured.isString() ? configured.stringValue() : kDefaultSampleBase;
    const auto baseURL = fnd::URL::parse(base);
    if (!baseURL || !baseURL->host() ||
        !(baseURL->hasScheme("https") || (baseURL->hasScheme("http") && isLoopbackHost(*baseURL->host())))) {
        return refuse("the sample address " + base + " is not an https address");
    }
    if (!notesViewController_ || !notesViewController_->popAndDismissPresentedViewControllers()) {
        return refuse("the window is busy with another task; try again once it is done");
    }
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    const std::string address = base + "/" + filename;
    std::weak_ptr<VDAppDelegate> weak = shared_from_this();
    auto download = [weak, address, filename] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        const auto destination = sampleDownloadFolder() / fnd::UUID().string() / sampleDownloadName(filename);
        std::error_code ignored;
        std::filesystem::create_directories(destination.parent_path(), ignored);
        MVActivityHUD::showWithStatus("Downloading Sample Notes", MVActivityHUDMaskTypeDimmed, true, std::nullopt,
                                      nullptr);
        auto client = std::make_shared<svc::http::HttpClient>(fnd::DispatchQueue::main(), "samples");
        self->sampleDownloadClient_ = client;
        svc::http::Request request;
        request.url = address;
        request.responseFile = destination;
        request.maxResponseBytes = kSampleMaximumBytes;
        request.timeout = kSampleDownloadTimeout;
        client->start(request, [weak, destination, address](std::optional<svc::http::Response> response,
                                                            const fnd::Error* error) {
            std::optional<fnd::Error> failure = sampleDownloadFailure(address, response, error);
            MVActivityHUD::sharedDismiss([weak, destination, failure] {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                self->sampleDownloadClient_.reset();
                if (failure) {
                    removeSampleDownload(destination);
                    EXLogError("The sample notes could not be downloaded: %s", failure->description().c_str());
                    showFailure(ex_translate("samplenotes_downloadfailed_title"), failure->localizedDescription());
                    if (self->packageEndHandler_) {
                        self->packageEndHandler_(destination.string(), 0, 0, failure);
                    }
                    return;
                }
                if (!self->importVindelzarFromFileURL(destination, false)) {
                    removeSampleDownload(destination);
                    if (self->packageEndHandler_) {
                        self->packageEndHandler_(
                            destination.string(), 0, 0,
                            fnd::Error::withDescription(VDErrorDomain, VDErrorCodeArchiveRejected,
                                                        "The downloaded sample notes could not be opened."));
                    }
                }
            });
        });
    };
    if (!confirmsSampleDownloads_) {
        download();
        return true;
    }
    // A web page can open this link: the user says whether the notes are wanted.
    auto alert = ui::AlertController::alertControllerWithTitle(ex_translate("samplenotes_confirm_title"), address,
                                                               ui::AlertControllerStyle::Alert);
    std::weak_ptr<VDAppDelegate> weakSelf = shared_from_this();
    alert->addAction(
        ex_actionWithTitle(ex_translate("Cancel"), ui::AlertActionStyle::Cancel, [weakSelf, text](ui::AlertAction&) {
            auto self = weakSelf.lock();
            if (self && self->packageEndHandler_) {
                self->packageEndHandler_(
                    text, 0, 0,
                    fnd::Error::withDescription(VDErrorDomain, VDErrorCodeCancelledInWindow,
                                                "The sample notes were not downloaded: the user cancelled."));
            }
        }));
    alert->addAction(ex_actionWithTitle(ex_translate("samplenotes_confirm_download"), ui::AlertActionStyle::Default,
                                        [download](ui::AlertAction&) { download(); }));
    ex_presentAnimated(alert, true);
    // Whoever handed the link over hears at once that the answer waits for the user.
    if (documentQuestionHandler_) {
        documentQuestionHandler_(text, VDAlertQuestion(*alert));
    }
    return true;
}

bool VDAppDelegate::importVindelzarFromFileURL(const std::filesystem::path& url, bool silently,
                                               VDVindelzarImportOptions options) {
    const auto path = filePathOf(url);
    std::error_code ignored;
    if (!path || !path->is_absolute() || !std::filesystem::is_regular_file(*path, ignored)) {
        return false;
    }
    const auto uti = ex_getUTI(*path);
    if (!uti || !ex_conformsToUTI(*uti, "public.zip-archive")) {
        return false;
    }
    if (!hasFinishLoadingNoteStores_) {
        vindelzarArchiveURLToExtractWhenStoresAreLoaded_ = *path;
        vindelzarOptionsWhenStoresAreLoaded_ = std::move(options);
        return true;
    }
    if (!silently) {
        if (!notesViewController_ || !notesViewController_->popAndDismissPresentedViewControllers()) {
            if (packageEndHandler_) {
                packageEndHandler_(path->string(), 0, 0,
                                   fnd::Error::withDescription(VDErrorDomain, VDErrorCodeArchiveRejected,
                                                               "The window is busy with another task; try again once "
                                                               "it is done."));
            }
            return true;
        }
        MVActivityHUD::showWithStatus("Creating Sample Notes", MVActivityHUDMaskTypeDimmed, true, std::nullopt,
                                      nullptr);
    }
    importVindelzarPackage(*path, silently, std::move(options), nullptr);
    return true;
}

void VDAppDelegate::importVindelzarPackage(const std::filesystem::path& path, bool silently,
                                           VDVindelzarImportOptions options, PackageImportEnd ended) {
    const auto bundled = fnd::Bundle::main()->pathForResource("samplenotes", "vindelzar");
    std::error_code ignored;
    options.fromBundle = bundled && std::filesystem::equivalent(*bundled, path, ignored);
    ++packageImportsRunning_;
    // The program's end waits for the import: a run that ends meanwhile (its window closed) keeps every note.
    const ui::BackgroundTaskIdentifier task = ui::beginBackgroundTask();
    std::weak_ptr<VDAppDelegate> weak = shared_from_this();
    importVindelzarFromURL(
        *VDNotesController::sharedController(), path,
        [weak, silently, source = path.string(), task, ended](std::int64_t created, std::int64_t skipped,
                                                              const std::optional<fnd::Error>& error) {
            ui::endBackgroundTask(task);
            if (ended) {
                ended(skipped, error);
            }
            auto self = weak.lock();
            if (!self) {
                return;
            }
            --self->packageImportsRunning_;
            if (isSampleDownload(source)) {
                removeSampleDownload(source);
            }
            auto end = [weak, silently, source, created, skipped, error] {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                if (!silently && created == 0) {
                    showFailure(ex_translate("notelist_importfailedalert_title"),
                                error ? error->localizedDescription() : ex_translate("packageimport_nothing_msg"));
                }
                if (self->packageEndHandler_) {
                    self->packageEndHandler_(source, created, skipped, error);
                }
            };
            if (silently) {
                end();
            } else {
                MVActivityHUD::sharedDismiss(end);
            }
        },
        std::move(options));
}

void VDAppDelegate::importIfNeededVindelzarIfStoresAreLoaded() {
    if (hasFinishLoadingNoteStores_ && vindelzarArchiveURLToExtractWhenStoresAreLoaded_) {
        const auto url = *vindelzarArchiveURLToExtractWhenStoresAreLoaded_;
        vindelzarArchiveURLToExtractWhenStoresAreLoaded_.reset();
        importVindelzarFromFileURL(url, false, std::exchange(vindelzarOptionsWhenStoresAreLoaded_, {}));
    }
}

void VDAppDelegate::createSampleNotesIfNeeded() {
    auto& defaults = fnd::UserDefaults::standard();
    if (defersSampleNotes_ || sampleNotesImporting_ || defaults.boolForKey(kSampleNotesImportedKey)) {
        return;
    }
    const auto url = fnd::Bundle::main()->pathForResource("samplenotes", "vindelzar");
    if (!url) {
        EXLogWarning("The sample notes are missing from the resources");
        return;
    }
    // The moment of the first attempt is kept until the notes are all made: a launch that takes up an import cut
    // off by the end of an earlier run gives the notes the dates they had then, which tells the notes already made
    // from the ones still to make.
    VDVindelzarImportOptions options;
    const fnd::Value started = defaults.objectForKey(kSampleNotesImportDateKey);
    if (started.isNumber()) {
        options.importDate = fnd::Date{started.doubleValue()};
        options.skipsNotesAlreadyMade = true;
        EXLogWarning("Taking up the sample notes that an earlier run did not finish");
    } else {
        options.importDate = fnd::Date::now();
        defaults.setDouble(kSampleNotesImportDateKey, options.importDate->secondsSinceReferenceDate);
    }
    options.shouldStop = sampleNotesShouldStop_;
    sampleNotesImporting_ = true;
    std::weak_ptr<VDAppDelegate> weak = shared_from_this();
    importVindelzarPackage(*url, true, std::move(options),
                           [weak](std::int64_t skipped, const std::optional<fnd::Error>& error) {
                               if (auto self = weak.lock()) {
                                   self->sampleNotesImporting_ = false;
                               }
                               // Every note is made and committed to its store: done for good. An import that ended
                               // early, or a note that its store could not take (a full disk, say), is taken up again
                               // at the next launch.
                               if (!error && skipped == 0) {
                                   fnd::UserDefaults::standard().setBool(kSampleNotesImportedKey, true);
                               }
                           });
}

void VDAppDelegate::createSampleNotesSilently(bool silently) {
    if (const auto url = fnd::Bundle::main()->pathForResource("samplenotes", "vindelzar")) {
        VDVindelzarImportOptions options;
        options.skipsNotesAlreadyMade = true;
        const fnd::Value first = fnd::UserDefaults::standard().objectForKey(kSampleNotesImportDateKey);
        if (first.isNumber()) {
            options.importDate = fnd::Date{first.doubleValue()};
        } else {
            // Samples made before their moment was kept: their dates are not known, their annotations are.
            options.comparesCreationDates = false;
        }
        importVindelzarFromFileURL(*url, silently, std::move(options));
    } else {
        EXLogWarning("The sample notes are missing from the resources");
    }
}

void VDAppDelegate::createSampleNotesFromSettingsScreen() {
    if (splitViewController_) {
        splitViewController_->setSidebarOpened(false, true);
    }
    if (auto delegate = sharedAppDelegate()) {
        delegate->createSampleNotesSilently(true);
    }
}

bool VDAppDelegate::handleOpenInWithFileURL(const std::filesystem::path& url, fnd::Error* error) {
    if (url.empty() || !url.is_absolute()) {
        return false;
    }
    const auto uti = ex_getUTI(url);
    if (!uti || !ex_conformsToUTI(*uti, "public.image")) {
        return false;
    }
    std::optional<fnd::Error> decodeError;
    const gfx::ImageRef bitmap = VDDecodePictureForPreparation(url, &decodeError);
    if (!bitmap) {
        if (decodeError) {
            EXLogWarning("The image %s could not be decoded: %s", url.string().c_str(),
                         decodeError->localizedDescription().c_str());
            fnd::setError(error, *decodeError);
        } else {
            EXLogWarning("The image %s could not be decoded", url.string().c_str());
        }
        return false;
    }
    if (!notesViewController_ || !notesViewController_->popAndDismissPresentedViewControllers()) {
        return false;
    }
    openPictureInWindow(gfx::Image::withCGImage(bitmap));
    return true;
}

void VDAppDelegate::openPictureInWindow(const gfx::ImageHandle& image) {
    fnd::checkMainQueue("the application delegate");
    if (!hasFinishLoadingNoteStores_) {
        pictureWaitingForStores_ = image;
        return;
    }
    if (noteImportRoad_) {
        noteImportRoad_->createNoteFromImage(image);
    } else {
        EXLogWarning("No road for an opened image is installed: the image is dropped");
    }
}

void VDAppDelegate::openPictureIfWaitingForStores() {
    if (!hasFinishLoadingNoteStores_) {
        return;
    }
    auto picture = std::exchange(pictureWaitingForStores_, nullptr);
    // Of the requests that waited for the stores at most one runs, and a note archive goes first: the notes list has
    // just started its import.
    const bool archiveRuns = std::exchange(archiveWaitedForStores_, false);
    if (!picture) {
        return;
    }
    if (archiveRuns) {
        EXLogWarning("An image that waited for the note stores is dropped: another request runs first");
        return;
    }
    openPictureInWindow(picture);
}
