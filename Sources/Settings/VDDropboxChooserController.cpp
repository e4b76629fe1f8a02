/*
 * Lets the user walk through Dropbox folders, create new ones and choose one. Every folder level
 * is a table controller of its own; tapping a row pushes the next, handing on the completion
 * block, the disabled paths and the client provider. A listing is fetched on a background queue
 * and returns to the main queue in listingDidFinish, which stores the state the table methods read
 * and then updates the screen or shows an alert. Select and Cancel both end in the completion
 * block. Requests can outlast the screen, so their callbacks hold it weakly.
 */
#include "VDDropboxChooserController.h"

#include <cmath>

#include "Foundation/DispatchQueue.h"
#include "Foundation/Locale.h"
#include "Localization.h"
#include "MorvUI/MVActivityHUD.h"
#include "MorvUI/MVLabel.h"
#include "NoteStore/VDNoteStore.h"
#include "ServiceStores/Dropbox/DropboxAccount.h"
#include "ServiceStores/Dropbox/DropboxErrors.h"
#include "Services/Http/HttpClient.h"
#include "UI/ActivityIndicatorView.h"
#include "UI/AlertController.h"
#include "UI/NavigationController.h"
#include "UI/TableView.h"
#include "UI/TextField.h"
#include "VDDropboxFolderListing.h"

using svc::dbx::Metadata;

namespace {

// Size in points that folderImageForName brings an icon to, so that rows line up whatever the size
// of the image file.
constexpr double kFolderImageWidth = 42;
constexpr double kFolderImageHeight = 50;
constexpr double kHeaderHeight = 24;
constexpr const char* kCellReuseIdentifier = "Cell";

} // namespace

VDDropboxChooserController::VDDropboxChooserController() : VDDropboxChooserController("/") {}

VDDropboxChooserController::VDDropboxChooserController(std::string directoryPath)
    : ui::TableViewController(ui::TableViewStyle::Grouped), directoryPath_(std::move(directoryPath)) {
    // An empty path stands for the root. This has to be settled before the title is derived from
    // the path and before isRoot() is asked.
    if (directoryPath_.empty()) {
        directoryPath_ = "/";
    }
    setTitle(vd_dropboxLastComponent(directoryPath_));
    navigationItem().setPrompt(ex_translate("dropboxchooser_folder_prompt"));
}

void VDDropboxChooserController::setDisabledDirectoryURLs(std::vector<std::string> paths) {
    disabledDirectoryURLs_ = std::move(paths);
    // The button exists only once the view has loaded. Before that, storing the paths is enough,
    // since viewDidLoad applies the same rule; afterwards the button has to be brought up to date
    // here.
    if (selectItem_) {
        selectItem_->setEnabled(!isRoot() && !isDisabled());
    }
}

// Returns a copy made under the lock, so callers run the block without holding the mutex and the
// block may itself set a new one.
VDDropboxChooserController::CompletionBlock VDDropboxChooserController::completionBlock() const {
    std::lock_guard lock(completionMutex_);
    return completionBlock_;
}

void VDDropboxChooserController::setCompletionBlock(CompletionBlock block) {
    std::lock_guard lock(completionMutex_);
    completionBlock_ = std::move(block);
}

// Compares this folder alone, using Dropbox's notion of equal paths rather than plain string
// equality. Folders below a disabled one can still be chosen unless they are listed themselves.
bool VDDropboxChooserController::isDisabled() const {
    for (const auto& path : disabledDirectoryURLs_) {
        if (vd_sameDropboxPath(path, directoryPath_)) {
            return true;
        }
    }
    return false;
}

// Asked again for each request instead of being kept, so a change of account takes effect with the
// next one. A provider, when set, replaces the shared account entirely. The result can be null,
// which createFolderWithName checks for.
std::shared_ptr<svc::dbx::DropboxClient> VDDropboxChooserController::client() const {
    if (clientProvider_) {
        return clientProvider_();
    }
    return vd_dropbox::DropboxAccount::shared()->client();
}

// ---- Screen ------------------------------------------------------------------------------------------------------

void VDDropboxChooserController::viewDidLoad() {
    TableViewController::viewDidLoad();
    tableView()->setEstimatedRowHeight(44);
    // Only the root gets Cancel; on deeper levels the left side stays free for the navigation
    // bar's Back button.
    if (isRoot()) {
        // The controller holds the button and the button holds its handler, so a strong reference
        // here would keep the controller alive forever.
        std::weak_ptr<ui::ViewController> weak = sharedController();
        cancelItem_ = ui::BarButtonItem::make(ui::BarButtonSystemItem::Cancel, [weak](ui::BarButtonItem&) {
            if (auto self = weak.lock()) {
                static_cast<VDDropboxChooserController*>(self.get())->cancelAction();
            }
        });
        navigationItem().setLeftBarButtonItem(cancelItem_);
    }
    // Turns a member function into a button handler that does nothing once the controller is gone.
    // The cast is sound because the weak pointer was taken from this very object.
    auto on =
        [weak = std::weak_ptr<ui::ViewController>(sharedController())](void (VDDropboxChooserController::*action)()) {
            return [weak, action](ui::BarButtonItem&) {
                if (auto self = weak.lock()) {
                    (static_cast<VDDropboxChooserController*>(self.get())->*action)();
                }
            };
        };
    selectItem_ = ui::BarButtonItem::make(std::optional<std::string>(ex_translate("dropboxchooser_button_select")),
                                          ui::BarButtonItemStyle::Done, on(&VDDropboxChooserController::doneAction));
    // The root can be browsed but not chosen, and neither can a disabled folder. With "/Notes"
    // disabled, Select is off in "/" and "/Notes" but on in a folder inside "/Notes".
    selectItem_->setEnabled(!isRoot() && !isDisabled());
    navigationItem().setRightBarButtonItem(selectItem_);
    createItem_ =
        ui::BarButtonItem::make(std::optional<std::string>(ex_translate("dropboxchooser_button_create")),
                                ui::BarButtonItemStyle::Plain, on(&VDDropboxChooserController::addFolderAction));
    reloadItem_ = ui::BarButtonItem::make(ui::BarButtonSystemItem::Refresh,
                                          on(&VDDropboxChooserController::reloadContentsOfFolderAction));
    // The flexible space pushes the create button to the left edge and the reload button to the
    // right.
    setToolbarItems({createItem_, ui::BarButtonItem::make(ui::BarButtonSystemItem::FlexibleSpace), reloadItem_});
}

void VDDropboxChooserController::viewWillAppear(bool animated) {
    TableViewController::viewWillAppear(animated);
    // Set before a listing is started below, because listingDidFinish leaves the table and alerts
    // alone while this is false.
    viewVisible_ = true;
    if (auto* navigation = navigationController()) {
        navigation->setToolbarHidden(false, animated);
    }
    // On return from a pushed folder its row is still selected; it fades out along with the
    // transition.
    if (auto selected = tableView()->indexPathForSelectedRow()) {
        tableView()->deselectRowAtIndexPath(*selected, animated);
    }
    // The flag is cleared before the request goes out, so coming back from a subfolder shows the
    // list already held instead of fetching it again.
    if (updateContentsWhenViewAppears_) {
        updateContentsWhenViewAppears_ = false;
        setShowsActivityIndicator(true);
        std::weak_ptr<ui::ViewController> weak = sharedController();
        // The spinner goes away on success and failure alike, since listingDidFinish calls the
        // handler on each of its paths.
        updateContentsOfDirectoryWithCompletionHandler([weak] {
            if (auto self = weak.lock()) {
                static_cast<VDDropboxChooserController*>(self.get())->setShowsActivityIndicator(false);
            }
        });
    }
}

void VDDropboxChooserController::viewWillDisappear(bool animated) {
    TableViewController::viewWillDisappear(animated);
    // From here on, a late listing is stored without touching the table, and a late answer to a
    // folder creation is dropped.
    viewVisible_ = false;
}

void VDDropboxChooserController::viewDidLayoutSubviews() {
    TableViewController::viewDidLayoutSubviews();
    if (placeholderView_) {
        placeholderView_->setFrame(placeholderFrame());
    }
}

// The visible part of the table, in content coordinates: the origin is 0,0 because the content
// starts below the top inset. Bounds of 320 by 480 with insets of 64 and 44 give 320 by 372.
ui::Rect VDDropboxChooserController::placeholderFrame() {
    auto table = tableView();
    const auto inset = table->contentInset();
    return ui::Rect(0, 0, table->bounds().width(), table->bounds().height() - inset.top - inset.bottom);
}

// Built on first use and then kept. The 50 by 50 frame is provisional: a 20 by 20 spinner is
// placed at 15,15, and its flexible margins hold it in the middle when the placeholder is
// stretched over the table.
const ui::ViewRef& VDDropboxChooserController::placeholderView() {
    if (!placeholderView_) {
        placeholderView_ = ui::View::make<ui::View>(ui::Rect(0, 0, 50, 50));
        placeholderView_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
        auto spinner = ui::View::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorViewStyle::Gray);
        const auto size = spinner->frame().size;
        spinner->setFrame(ui::Rect((50 - size.width) / 2, (50 - size.height) / 2, size.width, size.height));
        spinner->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleRightMargin |
                                     ui::kAutoresizingFlexibleTopMargin | ui::kAutoresizingFlexibleBottomMargin);
        spinner->startAnimating();
        placeholderView_->addSubview(spinner);
    }
    return placeholderView_;
}

// Keeps a flag, not a count: repeated calls with the same value do nothing, and the first false
// hides the spinner however many requests are running.
void VDDropboxChooserController::setShowsActivityIndicator(bool shows) {
    if (shows == showsActivityIndicator_) {
        return;
    }
    showsActivityIndicator_ = shows;
    if (shows) {
        const auto& placeholder = placeholderView();
        placeholder->setFrame(placeholderFrame());
        tableView()->addSubview(placeholder);
    } else if (placeholderView_) {
        // Uses the member instead of placeholderView(), so hiding does not build a view that was
        // never shown.
        placeholderView_->removeFromSuperview();
    }
}

// Built once and reused at each reload. The 1 by 1 frames are placeholders: the label stretches
// with the view when the table sizes it. This is also where headerLabel_ is created, so it must
// run before the label is used.
const ui::ViewRef& VDDropboxChooserController::headerView() {
    if (!headerView_) {
        headerView_ = ui::View::make<ui::View>(ui::Rect(0, 0, 1, 1));
        headerLabel_ = ui::View::make<MVLabel>(ui::Rect(0, 0, 1, 1));
        headerLabel_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
        headerLabel_->setVerticalAlignment(MVLabelVerticalAlignmentTop);
        headerLabel_->setTextColor(gfx::Color::colorWithWhite(0.302, 1));
        headerLabel_->setTextAlignment(ui::TextAlignment::Center);
        headerLabel_->setFont(ui::Font::systemFontOfSize(14));
        headerView_->addSubview(headerLabel_);
    }
    return headerView_;
}

// Empty until a listing has succeeded, and again after one fails. The header's title, view and
// height all depend on it, so they appear and vanish together. It summarises the full contents,
// files included, while the rows come from the folders.
std::optional<std::string> VDDropboxChooserController::folderSummary() const {
    if (!loaded_ || !contents_) {
        return std::nullopt;
    }
    return vd_folderSummary(*contents_);
}

// ---- Table -------------------------------------------------------------------------------------------------------

std::size_t VDDropboxChooserController::tableViewNumberOfRowsInSection(ui::TableView&, std::size_t) {
    // Without a successful listing there are no rows, which is what allows the cell and selection
    // methods to index displayed_ without checking it.
    return loaded_ && displayed_ ? displayed_->size() : 0;
}

ui::TableViewCellRef VDDropboxChooserController::tableViewCellForRowAtIndexPath(ui::TableView& table,
                                                                                const ui::IndexPath& p) {
    // Cells are reused, so both branches below set the accessory, the selection style and the
    // image; otherwise a row could keep the arrow or icon of the one shown there before.
    auto cell = table.dequeueReusableCellWithIdentifier(kCellReuseIdentifier);
    if (!cell) {
        cell = ui::View::make<ui::TableViewCell>(ui::TableViewCellStyle::Default, kCellReuseIdentifier);
    }
    const Metadata& entry = (*displayed_)[p.row];
    cell->textLabel()->setText(entry.name);
    if (entry.tag == Metadata::Tag::Folder) {
        cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::Default);
        cell->imageView()->setImage(folderImageForName("folder"));
    } else {
        cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
        cell->imageView()->setImage(nullptr);
    }
    return cell;
}

std::optional<std::string> VDDropboxChooserController::tableViewTitleForHeaderInSection(ui::TableView&, std::size_t) {
    return folderSummary();
}

ui::ViewRef VDDropboxChooserController::tableViewViewForHeaderInSection(ui::TableView&, std::size_t) {
    const auto title = folderSummary();
    if (!title) {
        return nullptr;
    }
    // headerView() comes first because it creates the label written to on the next line. The
    // capitals follow the current locale, as some letters change differently from language to
    // language.
    auto view = headerView();
    headerLabel_->setText(fnd::uppercaseString(*title, fnd::Locale::current()));
    return view;
}

std::optional<double> VDDropboxChooserController::tableViewHeightForHeaderInSection(ui::TableView&, std::size_t) {
    return folderSummary() ? std::optional<double>(kHeaderHeight) : std::nullopt;
}

// Checks for a list and for the row's range before reading the entry, so a stale row simply counts
// as not selectable.
bool VDDropboxChooserController::tableViewShouldHighlightRowAtIndexPath(ui::TableView&, const ui::IndexPath& p) {
    return displayed_ && p.row < displayed_->size() && (*displayed_)[p.row].tag == Metadata::Tag::Folder;
}

std::optional<ui::IndexPath> VDDropboxChooserController::tableViewWillSelectRowAtIndexPath(ui::TableView& table,
                                                                                           const ui::IndexPath& p) {
    // Same rule as for highlighting, so a row that cannot light up cannot be selected either, and
    // tableViewDidSelectRowAtIndexPath is left with folders.
    return tableViewShouldHighlightRowAtIndexPath(table, p) ? std::optional<ui::IndexPath>(p) : std::nullopt;
}

void VDDropboxChooserController::tableViewDidSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& p) {
    const Metadata& folder = (*displayed_)[p.row];
    // The path reported by Dropbox is preferred. If it is empty, the path is joined from this
    // folder and the entry's name, for example "/Notes" and "Work".
    const std::string path =
        folder.pathDisplay.empty() ? vd_dropboxChildPath(directoryPath_, folder.name) : folder.pathDisplay;
    auto next = ui::ViewController::make<VDDropboxChooserController>(path);
    // Handed over before the push, because appearing starts the first listing, which already needs
    // the client provider. Sharing the block means that a choice made at any depth reaches the
    // same receiver.
    next->setCompletionBlock(completionBlock());
    next->setDisabledDirectoryURLs(disabledDirectoryURLs_);
    next->setClientProvider(clientProvider_);
    if (auto* navigation = navigationController()) {
        navigation->pushViewController(next, true);
    }
}

ui::ImagePtr VDDropboxChooserController::folderImageForName(const std::string& name) {
    if (auto cached = cachedFolderImages_.find(name); cached != cachedFolderImages_.end()) {
        return cached->second;
    }
    auto image = ui::Image::imageNamed(name);
    // A missing image is not cached, so the next row asks for it again.
    if (!image) {
        return nullptr;
    }
    const auto size = image->size();
    // An image already of the right size is used as it is. One of 29 by 29 is drawn at x =
    // round(6.5) = 7 and y = round(10.5) = 11; one larger than the icon gets negative offsets and
    // loses its edges evenly.
    if (size.width != kFolderImageWidth || size.height != kFolderImageHeight) {
        // Drawn centred on a transparent image of the row's icon size, on whole points.
        const double x = std::round((kFolderImageWidth - size.width) / 2);
        const double y = std::round((kFolderImageHeight - size.height) / 2);
        image = ui::Image::imageWithSize({kFolderImageWidth, kFolderImageHeight}, false, 0, [&](gfx::Context& context) {
            image->drawInRect(context, ui::Rect(x, y, size.width, size.height));
        });
    }
    cachedFolderImages_[name] = image;
    return image;
}

// ---- Listing -----------------------------------------------------------------------------------------------------

void VDDropboxChooserController::updateContentsOfDirectoryWithCompletionHandler(std::function<void()> handler) {
    // Client, path and timeout are read here, on the calling thread, and copied into the block, so
    // the background work never touches the controller.
    std::weak_ptr<ui::ViewController> weak = sharedController();
    auto account = client();
    const std::string path = directoryPath_;
    const double wait = VDNoteStore::serviceWaitTimeout();
    // The listing call hands back its result directly and may take up to the timeout, so it must
    // not run on the main queue.
    fnd::DispatchQueue::global(fnd::DispatchQueue::Priority::Low)->async([weak, account, path, wait, handler] {
        fnd::Error failure;
        std::optional<std::vector<Metadata>> entries = vd_listDropboxFolder(account, path, wait, &failure);
        std::optional<std::vector<Metadata>> folders;
        // Entries are first narrowed to direct children, then the folders are picked out of those.
        // Both lists travel on: one for the summary and the note count, the other for the rows.
        if (entries) {
            entries = vd_entriesDirectlyUnder(path, std::move(*entries));
            folders = vd_sortedFolders(*entries);
        }
        std::optional<fnd::Error> error;
        // What counts is whether a list came back, not whether it has entries: an empty folder is
        // a success with no rows.
        if (!entries) {
            error = failure;
        }
        // The controller's state and views are touched on the main queue only. If the controller
        // is gone by then, the handler still runs, since it may have to take down the reload HUD.
        fnd::DispatchQueue::main()->async([weak, entries, folders, error, handler] {
            if (auto self = weak.lock()) {
                static_cast<VDDropboxChooserController*>(self.get())
                    ->listingDidFinish(entries, folders, error, handler);
            } else if (handler) {
                handler();
            }
        });
    });
}

void VDDropboxChooserController::listingDidFinish(std::optional<std::vector<Metadata>> entries,
                                                  std::optional<std::vector<Metadata>> folders,
                                                  std::optional<fnd::Error> error,
                                                  const std::function<void()>& handler) {
    // Each way out of this method calls finish once, so whoever started the listing can rely on
    // its handler to end a spinner or HUD.
    auto finish = [&] {
        if (handler) {
            handler();
        }
    };
    // A failure also clears the previous list, so after a failed reload the table is empty and its
    // header gone, instead of showing old folders as current.
    loaded_ = !error;
    contents_ = loaded_ ? std::move(entries) : std::nullopt;
    displayed_ = loaded_ ? std::move(folders) : std::nullopt;
    numberOfNotes_ = contents_ ? vd_numberOfNotes(*contents_) : 0;
    // The result is kept, but with the screen out of sight there is no table update, no jump to
    // the root and no alert.
    if (!viewVisible_) {
        finish();
        return;
    }
    // Comes before the error handling, so the rows already match the new state when an alert or
    // the way back to the root follows.
    tableView()->reloadData();
    if (error && error->domain == vd_dropbox::kDropboxErrorDomain && error->code == vd_dropbox::kDropboxErrorNotFound) {
        // The folder is gone: back to the root, which lists what there is now.
        if (auto* navigation = navigationController()) {
            navigation->popToRootViewControllerAnimated(true);
        }
        finish();
        return;
    }
    // With something else already presented, such as the panel for a new folder, the error gets no
    // alert of its own.
    if (!error || presentedViewController()) {
        finish();
        return;
    }
    // Connection trouble gets a fixed, translated text; other errors are shown in their own words.
    if (error->domain == svc::http::kURLErrorDomain) {
        presentAlert(ex_translate("dropboxchooser_networkalert_title"),
                     ex_translate("dropboxchooser_networkalert_msg"));
    } else {
        presentAlert(ex_translate("dropboxchooser_genericerror_title"), error->localizedDescription());
    }
    finish();
}

void VDDropboxChooserController::presentAlert(const std::string& title, const std::string& message) {
    auto alert = ui::AlertController::alertControllerWithTitle(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::actionWithTitle(std::string("OK"), ui::AlertActionStyle::Cancel, nullptr));
    presentViewController(alert, true);
}

// ---- Actions -----------------------------------------------------------------------------------------------------

void VDDropboxChooserController::doneAction() {
    selectionDidCompleteWithSuccess(true);
}

void VDDropboxChooserController::cancelAction() {
    selectionDidCompleteWithSuccess(false);
}

void VDDropboxChooserController::selectionDidCompleteWithSuccess(bool success) {
    // Works on a local copy, which stays valid even if the block releases this controller or
    // replaces the stored one.
    auto block = completionBlock();
    if (!block) {
        dismissViewControllerAnimated(true);
        return;
    }
    // Select passes the path and true, Cancel passes no path and false. With a block set, this
    // controller does not close itself; that is up to the receiver.
    block(success ? std::optional<std::string>(directoryPath_) : std::nullopt, success);
}

void VDDropboxChooserController::reloadContentsOfFolderAction() {
    MVActivityHUD::showWithStatus(ex_translate("dropboxchooser_reloadhud_title"), MVActivityHUDMaskTypeDimmed);
    // Captures nothing, as the HUD is shared, and is called even if the controller has gone in the
    // meantime, so the dimmed screen does not stay locked.
    updateContentsOfDirectoryWithCompletionHandler([] { MVActivityHUD::sharedDismiss(); });
}

void VDDropboxChooserController::addFolderAction() {
    auto panel = ui::AlertController::alertControllerWithTitle(ex_translate("dropboxchooser_createpanel_title"),
                                                               std::nullopt, ui::AlertControllerStyle::Alert);
    // Capitals, corrections and spell checking are off so that the folder gets the name exactly as
    // typed.
    panel->addTextFieldWithConfigurationHandler([](ui::TextField& field) {
        field.setPlaceholder(ex_translate("dropboxchooser_createpanel_placeholder"));
        field.setAutocapitalizationType(ui::TextAutocapitalizationType::None);
        field.setAutocorrectionType(ui::TextAutocorrectionType::No);
        field.setSpellCheckingType(ui::TextSpellCheckingType::No);
    });
    panel->addAction(ui::AlertAction::actionWithTitle(std::string("Cancel"), ui::AlertActionStyle::Cancel, nullptr));
    std::weak_ptr<ui::ViewController> weak = sharedController();
    // The panel holds its action and the action holds this handler; a strong pointer to the panel
    // would close the circle and keep it alive.
    std::weak_ptr<ui::AlertController> weakPanel = panel;
    panel->addAction(ui::AlertAction::actionWithTitle(
        ex_translate("dropboxchooser_createpanel_button_create"), ui::AlertActionStyle::Default,
        [weak, weakPanel](ui::AlertAction&) {
            auto self = weak.lock();
            auto shown = weakPanel.lock();
            if (!self || !shown || shown->textFields().empty()) {
                return;
            }
            const std::string typed = shown->textFields().front()->text();
            // The panel goes first; the request or the refusal's alert follows on the next turn of the main queue.
            fnd::DispatchQueue::main()->async([weak, typed] {
                // Locked again, because the controller may have been released between the tap and
                // this turn of the queue.
                if (auto chooser = weak.lock()) {
                    static_cast<VDDropboxChooserController*>(chooser.get())->createFolderWithTypedName(typed);
                }
            });
        }));
    presentViewController(panel, true);
}

void VDDropboxChooserController::createFolderWithTypedName(const std::string& typed) {
    const std::string name = vd_trimmedFolderName(typed);
    // The check sees the trimmed name, the same one that is sent. Its result is a translation key,
    // not a finished text.
    if (auto problem = vd_folderNameProblem(name)) {
        if (viewVisible_ && !presentedViewController()) {
            presentAlert(ex_translate("dropboxchooser_createalert_title"), ex_translate(*problem));
        }
        return;
    }
    std::weak_ptr<ui::ViewController> weak = sharedController();
    createFolderWithName(name, [weak](std::optional<Metadata> folder, std::optional<fnd::Error> error) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        auto* chooser = static_cast<VDDropboxChooserController*>(self.get());
        // If the user has moved on, the answer is dropped: neither an alert nor a new listing
        // belongs on a screen out of sight.
        if (!chooser->viewVisible_) {
            return;
        }
        if (error) {
            chooser->presentAlert(ex_translate("dropboxchooser_createalert_title"), error->localizedDescription());
        } else if (folder) {
            // The whole folder is listed again instead of inserting one row, so order, summary and
            // note count come from the same path as usual. When neither folder nor error arrives,
            // nothing happens.
            chooser->updateContentsOfDirectoryWithCompletionHandler();
        }
    });
}

// The handler gets a folder, an error, or neither. Without a client or a name it is called before
// this method returns; otherwise it is called later on the main queue, so callers must cope with
// both.
void VDDropboxChooserController::createFolderWithName(const std::string& name, CreateFolderHandler handler) {
    auto account = client();
    if (!account) {
        handler(std::nullopt,
                fnd::Error::withDescription(vd_dropbox::kDropboxErrorDomain, vd_dropbox::kDropboxErrorOther,
                                            ex_translate("dropboxchooser_notlinked_msg")));
        return;
    }
    // An empty name makes no request and is reported as neither success nor error.
    if (name.empty()) {
        handler(std::nullopt, std::nullopt);
        return;
    }
    account->createFolder(vd_dropboxChildPath(directoryPath_, name), false, fnd::DispatchQueue::main(),
                          [handler](std::optional<Metadata> folder, const svc::dbx::DropboxError* failure) {
                              // The service's own error type ends here: it is turned into a
                              // general error within the callback, so the handler receives a value
                              // and not the pointer.
                              if (folder) {
                                  handler(std::move(folder), std::nullopt);
                              } else if (failure) {
                                  handler(std::nullopt, vd_chooserErrorForCreateFolderError(*failure));
                              } else {
                                  handler(std::nullopt, std::nullopt);
                              }
                          });
}
