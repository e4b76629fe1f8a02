// vindel-screens: renders screens of the program headless, as the window shows them (status bar included), into PNG
// files for the gallery in docs/screens/. Each screen is an entry of the table below: a name, what it shows, and
// how to put it on the main screen. The layer's own screens come first; screens of the program follow as they are
// built. Usage: vindel-screens [--out FOLDER] [--list] [NAME...] (all screens when no name is given), or
// vindel-screens --window NAME, which shows one screen live in a window on the desktop, with its fixture, until the
// window is closed.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ArchiveScreens.h"
#include "BrowserScreens.h"
#include "CameraScreens.h"
#include "ChooserScreens.h"
#include "DeviceAdditions.h"
#include "Foundation/Clock.h"
#include "Foundation/Device.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "KitScreens.h"
#include "NoteCreationScreens.h"
#include "NoteScreens.h"
#include "OptionsScreens.h"
#include "PhotoScreens.h"
#include "PreparationScreens.h"
#include "ScreenSupport.h"
#include "SettingsRootScreens.h"
#include "SettingsScreens.h"
#include "ShareScreens.h"
#include "SharingLayerScreens.h"
#include "SupportScreens.h"
#include "UI/Application.h"
#include "UI/FrameRenderer.h"
#include "UI/Renderer.h"
#include "UI/Screen.h"
#include "UI/Tests/ProbeScreens.h"
#include "UI/Window.h"
#include "VDAppDelegate.h"
#include "VDAppearance.h"
#include "VDNavigationController.h"
#include "VDNotesListFixture.h"
#include "VDNotesViewController.h"
#include "VDWindowedRun.h"
#include "WelcomeScreens.h"

namespace {

namespace fs = std::filesystem;

struct Screen {
    const char* name;
    const char* shows;
    // Makes the window; what it returns must stay alive until the screen is drawn.
    std::function<std::shared_ptr<void>(ui::WindowRef* window)> make;
};

template <typename T> std::shared_ptr<void> keep(T value, ui::WindowRef* window) {
    *window = value.window;
    return std::make_shared<T>(std::move(value));
}

// The program as it starts: its launch sequence in a fresh sandbox, the window's root with the welcome sheet over
// it (or without, when `dismissed`).
std::shared_ptr<void> launchedProgram(ui::WindowRef* window, bool dismissed) {
    static std::shared_ptr<VDAppDelegate> delegate;
    if (!delegate) {
        // The launch runs on the system clock (its stores wait for real time); the gallery's clock returns after.
        const auto galleryClock = fnd::Clock::sharedPtr();
        fnd::Clock::setShared(nullptr);
        const fs::path sandbox = screensupport::scratchFolder("launch");
        fnd::Sandbox::setRoot(sandbox);
        VDAppDelegate::initialize();
        delegate = VDAppDelegate::create();
        ui::Application::sharedApplication().setDelegate(delegate);
        ui::Application::sharedApplication().launch();
        fnd::MainLoop::runUntil([] { return delegate->hasFinishLoadingNoteStores(); }, 30);
        // The launch's presentations run on that clock too: they end before the clocks change.
        fnd::MainLoop::runUntil([] { return false; }, 1.0);
        fnd::Clock::setShared(galleryClock);
    }
    auto root = delegate->window()->rootViewController();
    if (dismissed && root && root->presentedViewController()) {
        root->dismissViewControllerAnimated(false, nullptr);
    }
    // The list lays its cards out on the gallery's clock, and their thumbnails are read on the store's threads in
    // real time: lay out and draw once, then wait for them, else the cards are drawn blank.
    if (auto clock = std::dynamic_pointer_cast<fnd::ManualClock>(fnd::Clock::sharedPtr())) {
        for (int i = 0; i < 30; ++i) {
            clock->advance(1.0 / 30);
            fnd::MainLoop::drain();
        }
    }
    ui::FrameRenderer(delegate->window()).renderFrame();
    fnd::MainLoop::runUntil([] { return false; }, 1.5);
    *window = delegate->window();
    return delegate;
}

// The notes list in its navigation container on a window of its own, over the list fixture's stores (none, empty
// or filled), in English and UTC.
struct NotesListScreen {
    ui::WindowRef window;
    std::shared_ptr<VDNotesViewController> list;
    std::shared_ptr<VDNotesListFixture> fixture;
};

enum class ListState { Loading, NoStore, Empty, Grid, StoreRibbons, Swiped, Compact };

std::shared_ptr<void> notesListScreen(ui::WindowRef* window, ListState state) {
    const fs::path folder = screensupport::scratchFolder("list");
    fnd::Sandbox::setRoot(folder / "sandbox");
    fnd::UserDefaults::resetStandard();
    fnd::UserDefaults::standard().setBool("skipWelcomeSheet", true);
    fnd::UserDefaults::standard().setInteger("storeRibbonStyle", state == ListState::StoreRibbons ? 2 : 0);
    const bool compact = state == ListState::Compact;
    ui::Screen::setMainScreenBounds(compact ? ui::Rect(0, 0, 375, 667) : ui::Rect(0, 0, 768, 1024), 2);

    // The program's themes: the list's dark bar under which its title and items show.
    VDAppearance::sharedAppearance().initizalizeDefaults();
    NotesListScreen screen;
    VDNotesListFixtureOptions options;
    options.notesPerMonth = compact ? 4 : 6;
    const bool filled = state != ListState::Loading && state != ListState::NoStore && state != ListState::Empty;
    if (state != ListState::NoStore) {
        options.months = filled ? 3 : 0;
        screen.fixture = vd_makeNotesListFixture(folder / "stores", options);
    }
    auto controller = screen.fixture ? screen.fixture->controller : VDNotesController::create();
    screen.list = ui::ViewController::make<VDNotesViewController>(controller);
    screen.list->setSectionsBuilder(std::make_unique<VDNotesSectionsBuilder>(fnd::Locale("en_US"), "UTC"));
    const bool loaded = state != ListState::Loading;
    screen.list->setStoresLoadedProvider([loaded] { return loaded; });
    screen.window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    screen.window->setRootViewController(std::make_shared<VDNavigationController>(screen.list));
    screen.window->makeKeyAndVisible();
    screen.window->layoutIfNeeded();
    if (filled) {
        screensupport::waitForThumbnails(screen.window, *screen.list);
    }
    if (state == ListState::Swiped) {
        auto clock = std::dynamic_pointer_cast<fnd::ManualClock>(fnd::Clock::sharedPtr());
        for (int i = 0; i < 10 && clock; ++i) {
            clock->advance(1.0 / 30);
            fnd::MainLoop::drain();
        }
        screen.window->layoutIfNeeded();
        if (auto cell = std::dynamic_pointer_cast<VDNotesCollectionCell>(
                screen.list->collectionView()->cellForItemAtIndexPath(ui::IndexPath::forItem(1, 0)))) {
            cell->setSwiped(true, false);
        }
    }
    *window = screen.window;
    return std::make_shared<NotesListScreen>(std::move(screen));
}

const std::vector<Screen>& screens() {
    static const std::vector<Screen> all = {
        {"layer-table", "a navigation controller over a sectioned table with a search field",
         [](ui::WindowRef* w) { return keep(probe::makeTableScreen(), w); }},
        {"layer-grid", "a collection grid under a navigation bar, with a toolbar of system items",
         [](ui::WindowRef* w) { return keep(probe::makeGridScreen(), w); }},
        {"layer-form-sheet", "a form sheet with text fields, switches and a slider over the table",
         [](ui::WindowRef* w) { return keep(probe::makeFormSheetScreen(false), w); }},
        {"layer-alert", "an alert with a text field over the form sheet",
         [](ui::WindowRef* w) { return keep(probe::makeFormSheetScreen(true), w); }},
        {"launch-welcome", "the program's window after launch: the welcome sheet over the split container",
         [](ui::WindowRef* w) { return launchedProgram(w, false); }},
        {"launch-root", "the program's window once the welcome sheet is dismissed: the split container",
         [](ui::WindowRef* w) { return launchedProgram(w, true); }},
        {"notes-list-loading", "the notes list while the stores load: spinner and loading text",
         [](ui::WindowRef* w) { return notesListScreen(w, ListState::Loading); }},
        {"notes-list-nostore", "the notes list with no note store",
         [](ui::WindowRef* w) { return notesListScreen(w, ListState::NoStore); }},
        {"notes-list-empty", "the notes list of stores without notes",
         [](ui::WindowRef* w) { return notesListScreen(w, ListState::Empty); }},
        {"notes-list-grid", "three months of notes of a local and an iCloud store, with tag strips and sync corners",
         [](ui::WindowRef* w) { return notesListScreen(w, ListState::Grid); }},
        {"notes-list-store-ribbons", "the grid with store ribbons (icon and store name)",
         [](ui::WindowRef* w) { return notesListScreen(w, ListState::StoreRibbons); }},
        {"notes-list-swiped", "the grid with a card swiped open on its tags, store and delete buttons",
         [](ui::WindowRef* w) { return notesListScreen(w, ListState::Swiped); }},
        {"help-topic-1", "the help overlay on its first topic: the bubble right of the Add button, the line drawn",
         [](ui::WindowRef* w) { return kitscreens::helpScreen(w, 1, false); }},
        {"help-topic-2", "the help overlay after Next: the bubble below the page",
         [](ui::WindowRef* w) { return kitscreens::helpScreen(w, 2, false); }},
        {"help-topic-3", "the help overlay on its last topic, above the tool strip, with Done",
         [](ui::WindowRef* w) { return kitscreens::helpScreen(w, 3, false); }},
        {"help-centred", "the help overlay with a topic without a target: the bubble centred",
         [](ui::WindowRef* w) { return kitscreens::helpScreen(w, 1, true); }},
        {"about", "the about screen: icon, name and version, credits, the web-site row, acknowledgements",
         [](ui::WindowRef* w) { return kitscreens::aboutScreen(w, false, false); }},
        {"about-social", "the about screen with the follow and like rows (an fb handler, two accounts)",
         [](ui::WindowRef* w) { return kitscreens::aboutScreen(w, true, false); }},
        {"about-acknowledgements", "the acknowledgements page made from Markdown",
         [](ui::WindowRef* w) { return kitscreens::aboutScreen(w, false, true); }},
        {"web-page-external", "the web page screen after an address outside was opened in the browser",
         [](ui::WindowRef* w) { return kitscreens::externalPageScreen(w); }},
        {"more-apps", "the more-apps strip in the settings at 768 points: six tiles centred",
         [](ui::WindowRef* w) { return kitscreens::moreAppsScreen(w, 768); }},
        {"more-apps-320", "the more-apps strip at 320 points: the tiles scroll",
         [](ui::WindowRef* w) { return kitscreens::moreAppsScreen(w, 320); }},
        {"notes-list-compact", "the notes list on a 375 x 667 phone: two columns",
         [](ui::WindowRef* w) { return notesListScreen(w, ListState::Compact); }},
        {"sidebar",
         "the sidebar: a local store, a syncing iCloud store, a read-only Dropbox store stopped on an error, "
         "coloured tags with one selected",
         [](ui::WindowRef* w) { return browserscreens::browserScreen(w, browserscreens::State::Sidebar); }},
        {"sidebar-swiped", "the sidebar with a tag row swiped open on Rename and Delete",
         [](ui::WindowRef* w) { return browserscreens::browserScreen(w, browserscreens::State::SidebarSwiped); }},
        {"sidebar-picture", "the sidebar over a picked picture, stored blurred and darkened (background style 2)",
         [](ui::WindowRef* w) { return browserscreens::browserScreen(w, browserscreens::State::SidebarPicture); }},
        {"notes-list-filtered", "the notes list filtered on a tag: the toggle's icon filled",
         [](ui::WindowRef* w) { return browserscreens::browserScreen(w, browserscreens::State::Filtered); }},
        {"notes-list-search-empty", "search mode before typing: the search field in the bar, the grid dimmed",
         [](ui::WindowRef* w) { return browserscreens::browserScreen(w, browserscreens::State::SearchEmpty); }},
        {"notes-list-search", "search mode after typing \"ho\": the notes tagged \"home\"",
         [](ui::WindowRef* w) { return browserscreens::browserScreen(w, browserscreens::State::Search); }},
        {"notes-list-selection", "selection mode: the five actions and Done, three ticked notes framed",
         [](ui::WindowRef* w) { return browserscreens::browserScreen(w, browserscreens::State::Selection); }},
        {"tag-picker", "the tag picker over three selected notes: tags on, off and mixed",
         [](ui::WindowRef* w) { return browserscreens::browserScreen(w, browserscreens::State::TagPicker); }},
        {"move-sheet", "the move sheet for three notes of two stores: the writable stores, the read-only one left out",
         [](ui::WindowRef* w) { return browserscreens::browserScreen(w, browserscreens::State::MoveSheet); }},
        {"date-sheet", "the date sheet for the selected notes in a popover from the date button",
         [](ui::WindowRef* w) { return browserscreens::browserScreen(w, browserscreens::State::DateSheet); }},
        {"date-sheet-phone", "the date sheet on a 375 x 667 phone, from the bottom edge",
         [](ui::WindowRef* w) { return browserscreens::browserScreen(w, browserscreens::State::DateSheetPhone); }},
        {"archive-sheet", "the archive sheet over three selected notes: explanation, Create Archive, the count",
         [](ui::WindowRef* w) { return archivescreens::archiveScreen(w, archivescreens::State::Sheet); }},
        {"archive-sheet-320", "the archive sheet on a 320-point phone: margins and pictogram gap of 20",
         [](ui::WindowRef* w) { return archivescreens::archiveScreen(w, archivescreens::State::Sheet320); }},
        {"archive-sheet-progress", "the archive being written for the share sheet: the progress display at 40 %",
         [](ui::WindowRef* w) { return archivescreens::archiveScreen(w, archivescreens::State::Progress); }},
        {"archive-sheet-failed", "the alert of an archive whose pictures are not on this computer yet",
         [](ui::WindowRef* w) { return archivescreens::archiveScreen(w, archivescreens::State::Failed); }},
        {"photo-picker-albums",
         "the photo picker's albums: the library's own, then three albums with stacked thumbnails",
         [](ui::WindowRef* w) { return photoscreens::photoScreen(w, photoscreens::State::Albums); }},
        {"photo-picker-grid", "an album's grid opened at its newest pictures, three checked: Select (3)",
         [](ui::WindowRef* w) { return photoscreens::photoScreen(w, photoscreens::State::Grid); }},
        {"photo-picker-grid-single", "the album's grid in single selection: Cancel, the videos' durations",
         [](ui::WindowRef* w) { return photoscreens::photoScreen(w, photoscreens::State::GridSingle); }},
        {"photo-picker-download", "pictures coming from the cloud: download rings at 0.25 and 0.7",
         [](ui::WindowRef* w) { return photoscreens::photoScreen(w, photoscreens::State::Download); }},
        {"photo-picker-empty", "an empty album: the placeholder message, the grid does not scroll",
         [](ui::WindowRef* w) { return photoscreens::photoScreen(w, photoscreens::State::Empty); }},
        {"photo-picker", "live (--window): the photo picker on the pictures folder; picked files are printed",
         [](ui::WindowRef* w) { return photoscreens::photoScreen(w, photoscreens::State::LivePicker); }},
        {"system-picker", "live (--window): the system picture chooser on the pictures folder",
         [](ui::WindowRef* w) { return photoscreens::photoScreen(w, photoscreens::State::SystemPicker); }},
        {"old-picker-albums", "the older picker's groups: the camera roll first, then the albums by name with counts",
         [](ui::WindowRef* w) { return photoscreens::photoScreen(w, photoscreens::State::OldAlbums); }},
        {"old-picker-grid", "the older picker's grid of an album at its end, three checked: Select (3), the footer",
         [](ui::WindowRef* w) { return photoscreens::photoScreen(w, photoscreens::State::OldGrid); }},
        {"old-picker", "live (--window): the older picker on the pictures folder; picked files are printed",
         [](ui::WindowRef* w) { return photoscreens::photoScreen(w, photoscreens::State::OldLive); }},
        {"preparation/loading", "the preparation screen loading its picture: indicator, Done and tools disabled",
         [](ui::WindowRef* w) { return preparationscreens::preparationScreen(w, preparationscreens::State::Loading); }},
        {"preparation/detected-page", "the sample photo with its detected page as the crop frame, preview over it",
         [](ui::WindowRef* w) {
             return preparationscreens::preparationScreen(w, preparationscreens::State::Detected);
         }},
        {"preparation/crop-menu", "the crop menu over its item: whole picture and frame detection",
         [](ui::WindowRef* w) {
             return preparationscreens::preparationScreen(w, preparationscreens::State::CropMenu);
         }},
        {"preparation/corner-loupe", "a corner held: the loupe above it, the photo unprocessed",
         [](ui::WindowRef* w) {
             return preparationscreens::preparationScreen(w, preparationscreens::State::CornerLoupe);
         }},
        {"preparation/edge-snapped", "the top edge dragged from the border onto the page's line, snapped",
         [](ui::WindowRef* w) {
             return preparationscreens::preparationScreen(w, preparationscreens::State::EdgeSnapped);
         }},
        {"preparation/turned", "the picture turned a quarter to the right",
         [](ui::WindowRef* w) { return preparationscreens::preparationScreen(w, preparationscreens::State::Turned); }},
        {"preparation/hud", "Done: the page computed behind the HUD",
         [](ui::WindowRef* w) { return preparationscreens::preparationScreen(w, preparationscreens::State::HUD); }},
        {"create-note-sheet",
         "the create-note sheet on a phone: four sources, the writable stores, the last one chosen",
         [](ui::WindowRef* w) {
             return notecreationscreens::noteCreationScreen(w, notecreationscreens::State::Sheet);
         }},
        {"create-note-empty", "the create-note sheet's empty-note panel: portrait and landscape, the back item",
         [](ui::WindowRef* w) {
             return notecreationscreens::noteCreationScreen(w, notecreationscreens::State::EmptyNote);
         }},
        {"document-picker", "the document chooser on a documents folder: folders, then pictures and a note archive",
         [](ui::WindowRef* w) {
             return notecreationscreens::noteCreationScreen(w, notecreationscreens::State::DocumentPicker);
         }},
        {"open-in-menu", "the open-in menu for a JPEG: the applications the desktop registers for it, and Cancel",
         [](ui::WindowRef* w) {
             return sharinglayerscreens::sharingLayerScreen(w, sharinglayerscreens::State::OpenInMenu);
         }},
        {"export-folder-chooser", "an export's folder chooser: the documents folder's folders, Cancel and Export Here",
         [](ui::WindowRef* w) {
             return sharinglayerscreens::sharingLayerScreen(w, sharinglayerscreens::State::FolderChooser);
         }},
        {"mail-composer", "the mail composer while the desktop's mail program opens, with Cancel",
         [](ui::WindowRef* w) {
             return sharinglayerscreens::sharingLayerScreen(w, sharinglayerscreens::State::MailComposer);
         }},
        {"share-sheet", "a note in the paper style shared from template editing: the share sheet from the Action item",
         [](ui::WindowRef* w) { return sharescreens::shareScreen(w, sharescreens::State::Sheet); }},
        {"share-pdf", "the PDF export screen with the registered defaults: A4, 300 DPI, mail, open in, folder",
         [](ui::WindowRef* w) { return sharescreens::shareScreen(w, sharescreens::State::PDF); }},
        {"share-pdf-resolutions", "the PDF screen's resolution list: 300 DPI ticked, 1200 DPI in black and white",
         [](ui::WindowRef* w) { return sharescreens::shareScreen(w, sharescreens::State::PDFResolutions); }},
        {"share-image", "the image export screen: JPEG, 300 DPI, and Save Image among the actions",
         [](ui::WindowRef* w) { return sharescreens::shareScreen(w, sharescreens::State::Image); }},
        {"note-mode0", "the note made from the sample photograph: its ink, two tags and the annotation below",
         [](ui::WindowRef* w) { return notescreens::noteScreen(w, notescreens::State::View); }},
        {"note-loading", "the note screen while its ink is prepared: the spinner, edit and template disabled",
         [](ui::WindowRef* w) { return notescreens::noteScreen(w, notescreens::State::Loading); }},
        {"note-mode1-stroke", "drawing: the tool row with the pen chosen, a stroke drawn, undo enabled",
         [](ui::WindowRef* w) { return notescreens::noteScreen(w, notescreens::State::Stroke); }},
        {"note-pen-panel", "the pen's sizes risen above it: thin, thick, variable",
         [](ui::WindowRef* w) { return notescreens::noteScreen(w, notescreens::State::PenPanel); }},
        {"note-lifted-selection", "a stroke lifted with the lasso: delete, stroke width and commit; no Done",
         [](ui::WindowRef* w) { return notescreens::noteScreen(w, notescreens::State::LiftedSelection); }},
        {"note-slider", "the lifted stroke's width slider",
         [](ui::WindowRef* w) { return notescreens::noteScreen(w, notescreens::State::Slider); }},
        {"note-fullscreen", "the canvas in full screen with its exit button",
         [](ui::WindowRef* w) { return notescreens::noteScreen(w, notescreens::State::Fullscreen); }},
        {"note-mode2", "editing the template: the style picker below the ink",
         [](ui::WindowRef* w) { return notescreens::noteScreen(w, notescreens::State::Template); }},
        {"note-phone-keyboard", "a 375 x 667 phone editing the annotation with the keyboard up: only Done",
         [](ui::WindowRef* w) { return notescreens::noteScreen(w, notescreens::State::PhoneKeyboard); }},
        {"note-ribbon-tags", "the tag ribbon under the ink with three tags, each capsule in its tag's colour",
         [](ui::WindowRef* w) { return notescreens::noteScreen(w, notescreens::State::RibbonTags); }},
        {"note-ribbon-placeholder", "a note without tags: the ribbon's one grey italic \"add a tag\" capsule",
         [](ui::WindowRef* w) { return notescreens::noteScreen(w, notescreens::State::RibbonNoTags); }},
        {"note-annotation-5-lines", "an annotation of five lines under the tag ribbon, the strip grown to hold them",
         [](ui::WindowRef* w) { return notescreens::noteScreen(w, notescreens::State::AnnotationLines); }},
        {"dropbox-chooser-root", "the Dropbox folder chooser on the account's root: Cancel, Select off",
         [](ui::WindowRef* w) { return chooserscreens::dropboxChooserScreen(w, chooserscreens::ChooserScreen::Root); }},
        {"dropbox-chooser-folder", "the chooser on a folder of three notes: the summary, Select on",
         [](ui::WindowRef* w) {
             return chooserscreens::dropboxChooserScreen(w, chooserscreens::ChooserScreen::Folder);
         }},
        {"dropbox-chooser-create", "the chooser's create-folder panel with a name typed",
         [](ui::WindowRef* w) {
             return chooserscreens::dropboxChooserScreen(w, chooserscreens::ChooserScreen::Create);
         }},
        {"settings-stores",
         "the note stores screen: local with its counts, iCloud off without an account, Evernote starting, Dropbox "
         "with two stores of which one failed",
         [](ui::WindowRef* w) { return settingsscreens::settingsScreen(w, settingsscreens::SettingsScreen::Stores); }},
        {"settings-stores-activating", "the note stores screen while the local kind switches on: its HUD",
         [](ui::WindowRef* w) {
             return settingsscreens::settingsScreen(w, settingsscreens::SettingsScreen::Activating);
         }},
        {"settings-delete-unused", "the note stores screen's delete-unused popover",
         [](ui::WindowRef* w) {
             return settingsscreens::settingsScreen(w, settingsscreens::SettingsScreen::DeleteUnused);
         }},
        {"settings-store-details", "the Dropbox store folders: the default folder first, one store read-only",
         [](ui::WindowRef* w) { return settingsscreens::settingsScreen(w, settingsscreens::SettingsScreen::Details); }},
        {"settings-store-details-swiped", "the Dropbox store folders with a row swiped open on Delete",
         [](ui::WindowRef* w) {
             return settingsscreens::settingsScreen(w, settingsscreens::SettingsScreen::DetailsSwiped);
         }},
        {"note-mode2-settings", "a note in style editing on the paper style, its settings open: adjust selected, Reset",
         [](ui::WindowRef* w) { return notescreens::noteScreen(w, notescreens::State::StyleSettings); }},
        {"settings-root", "the settings root as a new user sees it: no review page set, so no review row",
         [](ui::WindowRef* w) { return settingsrootscreens::settingsRootScreen(w, false); }},
        {"settings-root-social", "the settings root with three services in VDSocialServices, scrolled to its end",
         [](ui::WindowRef* w) { return settingsrootscreens::settingsRootScreen(w, true); }},
        {"settings-general", "general settings: restore the samples, save photos to the album (on), tool offset Medium",
         [](ui::WindowRef* w) { return optionsscreens::optionsScreen(w, optionsscreens::OptionsScreen::General); }},
        {"settings-display", "display settings: the neutral background checked, the store ribbon with its title",
         [](ui::WindowRef* w) { return optionsscreens::optionsScreen(w, optionsscreens::OptionsScreen::Display); }},
        {"settings-support", "help and support with a mail program set up: introduction, diagnosis, feedback",
         [](ui::WindowRef* w) { return supportscreens::supportScreen(w, supportscreens::SupportScreen::Support); }},
        {"diagnosis", "the diagnosis screen: send by mail, detailed logging, usage statistics, each with its footer",
         [](ui::WindowRef* w) { return supportscreens::supportScreen(w, supportscreens::SupportScreen::Diagnosis); }},
        {"diagnosis-no-mail", "the diagnosis screen without a mail program: the send row grey, its footer says why",
         [](ui::WindowRef* w) {
             return supportscreens::supportScreen(w, supportscreens::SupportScreen::DiagnosisNoMail);
         }},
        {"diagnosis-settings", "the diagnosis screen as the support settings push it: logging and usage statistics",
         [](ui::WindowRef* w) {
             return supportscreens::supportScreen(w, supportscreens::SupportScreen::DiagnosisSettings);
         }},
        {"camera/viewer", "the picture viewer opened from the thumbnail of the camera library's screen",
         [](ui::WindowRef* w) { return camerascreens::cameraViewerScreen(w); }},
        {"camera/live-detection", "the camera library's screen with page detection on: the outline over the page",
         [](ui::WindowRef* w) { return camerascreens::cameraLiveDetectionScreen(w); }},
        {"camera/countdown", "a sharpest-frame shot counting down on the camera library's screen, second step",
         [](ui::WindowRef* w) { return camerascreens::cameraCountdownScreen(w); }},
        {"camera/options-sheet", "the camera options sheet over the live camera library's screen",
         [](ui::WindowRef* w) { return camerascreens::cameraOptionsSheetScreen(w); }},
        {"camera/refused-access", "camera access refused: the inner view of the camera library's screen",
         [](ui::WindowRef* w) { return camerascreens::cameraRefusedAccessScreen(w); }},
        {"camera/refused-access-alert", "camera access refused on a presented camera screen: the alert",
         [](ui::WindowRef* w) { return camerascreens::cameraRefusedAccessAlertScreen(w); }},
        {"camera/tablet-live", "the camera library's screen on a tablet with page detection on",
         [](ui::WindowRef* w) { return camerascreens::cameraTabletLiveScreen(w); }},
        {"camera/app-live", "the application's camera screen with page detection on: the outline, the bar of controls",
         [](ui::WindowRef* w) { return camerascreens::cameraApplicationLiveScreen(w); }},
        {"camera/app-preparation", "a shot on the application's camera screen: the preparation screen over the camera",
         [](ui::WindowRef* w) { return camerascreens::cameraApplicationPreparationScreen(w); }},
        {"welcome-1", "the welcome sheet slid up over the dimmed window: the introduction, Skip under the card",
         [](ui::WindowRef* w) { return welcomescreens::welcomeScreen(w, welcomescreens::State::Page1); }},
        {"welcome-2", "the welcome sheet's second page: the note stores",
         [](ui::WindowRef* w) { return welcomescreens::welcomeScreen(w, welcomescreens::State::Page2); }},
        {"welcome-3", "the welcome sheet's last page: the tutorial video's box and Get Started, Skip faded out",
         [](ui::WindowRef* w) { return welcomescreens::welcomeScreen(w, welcomescreens::State::Page3); }},
        {"welcome-1-phone", "the welcome sheet on a phone (375 x 667): a compact card with 12-point margins",
         [](ui::WindowRef* w) { return welcomescreens::welcomeScreen(w, welcomescreens::State::Page1Phone); }},
        {"welcome-1-landscape", "the welcome sheet on a tablet on its side (1024 x 768): the same card width",
         [](ui::WindowRef* w) { return welcomescreens::welcomeScreen(w, welcomescreens::State::Page1Landscape); }},
        {"welcome-video", "the tutorial video playing inline on the last page, 2 s in",
         [](ui::WindowRef* w) { return welcomescreens::welcomeScreen(w, welcomescreens::State::Video); }},
        {"note-pixel-view",
         "the pixel view after a magic tap: the ink at pixel scale, the toast \"Pixel Mode Enabled\"",
         [](ui::WindowRef* w) { return notescreens::noteScreen(w, notescreens::State::PixelView); }},
    };
    return all;
}

// 9:41 in the morning of a fixed day, local time: every rendering shows the same time in the status bar.
fnd::Date galleryDate() {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 14;
    local.tm_hour = 9;
    local.tm_min = 41;
    local.tm_isdst = -1;
    return fnd::Date::fromUnixTime(double(std::mktime(&local)));
}

bool render(const Screen& screen, const fs::path& folder) {
    // Each screen starts on the tablet, whatever device the one before it posed as.
    ui::Screen::setMainScreenBounds(ui::Rect(0, 0, 768, 1024), 2);
    fnd::Device::setCurrentForTesting(std::nullopt);
    ex_resetDeviceAdditionsForTesting();
    // Every picture at the same time of day.
    fnd::Clock::setShared(std::make_shared<fnd::ManualClock>(galleryDate()));
    ui::WindowRef window;
    auto kept = screen.make(&window);
    if (!window) {
        std::cerr << "vindel-screens: " << screen.name << " made no window\n";
        return false;
    }
    // Presentations and other animations come to rest on the manual clock.
    auto clock = std::dynamic_pointer_cast<fnd::ManualClock>(fnd::Clock::sharedPtr());
    for (int i = 0; i < 60 && clock; ++i) {
        clock->advance(1.0 / 30);
        fnd::MainLoop::drain();
    }
    ui::FrameRenderer renderer(window);
    renderer.setShowsStatusBar(true);
    renderer.renderFrame();
    const fs::path file = folder / (std::string(screen.name) + ".png");
    // Screens of one subject share a folder ("preparation/loading").
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    if (!ui::writePNG(renderer.snapshot(), file.string())) {
        std::cerr << "vindel-screens: cannot write " << file << "\n";
        return false;
    }
    std::cout << file.string() << "  " << screen.shows << "\n";
    return true;
}

// Shows a screen in a window on the desktop on the system clock, so that its animations and touches run live.
int showLive(const Screen& screen) {
    fnd::Clock::setShared(nullptr);
    ui::WindowRef window;
    auto kept = screen.make(&window);
    if (!window) {
        std::cerr << "vindel-screens: " << screen.name << " made no window\n";
        return 1;
    }
    std::string error;
    if (!VDShowWindowUntilClosed(window, std::nullopt, &error)) {
        std::cerr << "vindel-screens: " << error << "\n";
        return 1;
    }
    return 0;
}

const Screen* screenNamed(const std::string& name) {
    for (const Screen& s : screens()) {
        if (name == s.name) {
            return &s;
        }
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    fs::path folder = "docs/screens";
    std::vector<std::string> names;
    std::optional<std::string> live;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--out" && i + 1 < argc) {
            folder = argv[++i];
        } else if (word == "--window" && i + 1 < argc) {
            live = argv[++i];
        } else if (word == "--list") {
            for (const Screen& s : screens()) {
                std::cout << s.name << "  " << s.shows << "\n";
            }
            return 0;
        } else if (word.size() > 1 && word[0] == '-' && word[1] != '-' && i + 1 < argc) {
            ++i; // "-Key value": a user default for this run, which the standard defaults read from the arguments
        } else if (word.starts_with("-")) {
            std::cerr << "usage: vindel-screens [--out FOLDER] [--list] [NAME...] | --window NAME "
                         "[-Default value...]\n";
            return 2;
        } else {
            names.push_back(word);
        }
    }
    // The tablet the program presents.
    ui::Screen::setMainScreenBounds(ui::Rect(0, 0, 768, 1024), 2);
    if (live) {
        const Screen* screen = screenNamed(*live);
        if (!screen) {
            std::cerr << "vindel-screens: no screen named " << *live << " (see --list)\n";
            return 2;
        }
        const int status = showLive(*screen);
        screensupport::removeScratchFolders();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    int status = 0;
    for (const std::string& name : names) {
        if (!screenNamed(name)) {
            std::cerr << "vindel-screens: no screen named " << name << " (see --list)\n";
            status = 2;
        }
    }
    for (const Screen& s : screens()) {
        // The live entries show the user's own pictures folder: rendered only when named.
        const bool wanted = names.empty() ? !std::string_view(s.shows).starts_with("live ")
                                          : std::find(names.begin(), names.end(), s.name) != names.end();
        if (status == 0 && wanted && !render(s, folder)) {
            status = 1;
        }
    }
    screensupport::removeScratchFolders();
    std::fflush(nullptr);
    // Threads of the launched program live for the process; leave without tearing them down.
    std::_Exit(status);
}
