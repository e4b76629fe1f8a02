/*
 * Builds a window with one of three photo pickers and drives it into the requested state by
 * calling the delegate methods a tap would reach. The newer and older pickers run on an album
 * library generated in memory or on the shared one; the system chooser gets only a folder. What is
 * picked goes to standard output. The order matters: the library is set, the window shown and laid
 * out, an album row selected, the clock advanced, and only then are grid items selected, because
 * each step works on what the one before it loaded.
 */
#include "PhotoScreens.h"

#include <cstdio>
#include <iostream>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "MorvUI/MVImagePickerAssetCell.h"
#include "MorvUI/MVImagePickerController.h"
#include "MorvUI/MVOldImagePickerController.h"
#include "MorvUI/UIImagePickerControllerAdditions.h"
#include "Photos/MemoryLibrary.h"
#include "Photos/PhotoLibrary.h"
#include "UI/ImagePickerController.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"

namespace photoscreens {

namespace {

// Returned to the caller as a shared_ptr<void>, which still destroys it as a PhotoKept. The
// objects are the library and the controllers behind the window.
struct PhotoKept {
    ui::WindowRef window;
    std::vector<std::shared_ptr<void>> objects;
};

// Three albums of coloured pictures: "Garden" (24, two of them videos), "Notes" (7, one in the cloud) and "Trip"
// (3); the library's own albums follow from them.
std::shared_ptr<photos::MemoryLibrary> generatedLibrary(bool empty) {
    auto library = photos::MemoryLibrary::create();
    struct Album {
        const char* title;
        int count;
        double hue;
    };
    const Album albums[] = {{"Garden", 24, 0.3}, {"Notes", 7, 0.6}, {"Trip", 3, 0.05}};
    // Runs on across the albums while i restarts in each, so every asset gets its own creation
    // date, one hour after the previous: Garden takes 0 to 23, Notes 24 to 30 and Trip 31 to 33.
    int n = 0;
    for (const auto& album : albums) {
        std::vector<std::string> members;
        std::vector<photos::MemoryLibrary::StoredAsset> assets;
        for (int i = 0; i < album.count; ++i, ++n) {
            photos::MemoryLibrary::StoredAsset s;
            // The album title keeps identifiers unique although i restarts: "Garden/IMG_1000.jpg"
            // and "Notes/IMG_1000.jpg" are different assets. The printing handlers append the
            // identifier to their folder, giving "/generated/Garden/IMG_1000.jpg".
            s.asset.localIdentifier = std::string(album.title) + "/IMG_" + std::to_string(1000 + i) + ".jpg";
            s.asset.pixelWidth = 400;
            s.asset.pixelHeight = 300;
            s.asset.creationDate = fnd::Date{800000000.0 + 3600.0 * n};
            // Cycles through five brightness steps, 0.35, 0.475, 0.6, 0.725 and 0.85, so
            // neighbouring pictures differ. The first Garden picture comes out as red 0.305, green
            // 0.28 and blue 0.245.
            const double shade = 0.35 + 0.5 * (i % 5) / 4.0;
            s.color = gfx::Color::colorWithRed(album.hue * shade + 0.2, shade * 0.8, (1 - album.hue) * shade, 1);
            // The title is a C string, so one side is made a std::string to compare the text and
            // not the pointers. In Garden, i = 22 becomes a video of 3725 seconds (1:02:05) and i
            // = 23 one of 75 seconds (1:15), which covers durations with and without hours.
            if (album.title == std::string("Garden") && i >= album.count - 2) {
                s.asset.mediaType = photos::MediaType::Video;
                s.asset.duration = i == album.count - 1 ? 75 : 3725;
            }
            if (album.title == std::string("Notes") && i == album.count - 1) {
                s.downloadSeconds = 3;
            }
            assets.push_back(s);
            members.push_back(s.asset.localIdentifier);
        }
        library->addAssets(assets);
        library->setAlbum({std::string("album/") + album.title, album.title}, members);
    }
    if (empty) {
        // photoScreen later fetches this album by the same identifier and title, so the two places
        // must agree.
        library->setAlbum({"album/Empty", "Empty"}, {});
    }
    return library;
}

// The condition is never true, so the main loop runs for the whole time given and does not end
// early.
void settle(double seconds) {
    // Thumbnails are decoded off the main queue: give them real time to arrive.
    fnd::MainLoop::runUntil([] { return false; }, seconds);
}

// Prints what a picker hands back, one line per picked item.
MVImagePickerCompletionHandler printingHandler(const std::filesystem::path& folder) {
    // The folder is captured by copy because the handler is called long after this function has
    // returned. Finishing without a result list counts as cancelled, while an empty list prints
    // nothing.
    return [folder](bool finished, const std::optional<std::vector<MVPhotoAssetResult>>& results) {
        if (!finished || !results) {
            std::cout << "Cancelled." << std::endl;
            return;
        }
        for (const auto& result : *results) {
            std::cout << (folder / result.phasset->localIdentifier).string();
            // Image data is looked at first, then the asset, and the error text is printed only
            // when both are missing.
            if (result.imageData) {
                std::cout << "  " << result.imageData->size() << " bytes, " << result.dataUTI.value_or("") << "\n";
            } else if (result.asset) {
                std::cout << "  video " << result.asset->url.string() << "\n";
            } else {
                std::cout << "  " << (result.error ? result.error->localizedDescription() : "no data") << "\n";
            }
        }
        // The item lines end in plain newlines, so this one flush brings the whole batch out while
        // the window stays open.
        std::cout.flush();
    };
}

// Prints what the older picker hands back, one picked file a line.
MVOldImagePickerCompletionBlock printingBlock(const std::filesystem::path& folder) {
    // The flag has the opposite sense to the one in printingHandler: true means cancelled here,
    // finished there.
    return [folder](const std::optional<std::vector<photos::PhotoAssetRef>>& assets, bool cancelled) {
        if (cancelled || !assets) {
            std::cout << "Cancelled." << std::endl;
            return;
        }
        for (const auto& asset : *assets) {
            std::cout << (folder / asset->identifier()).string() << "\n";
        }
        std::cout.flush();
    };
}

// The older picker: its groups, or (OldGrid) the "Garden" album's grid with three pictures checked.
void showOldPicker(PhotoKept& kept, State state) {
    const bool live = state == State::OldLive;
    // The generated library is converted to the base type so that both branches of the conditional
    // have the same type.
    auto library = live ? photos::Library::shared() : std::shared_ptr<photos::Library>(generatedLibrary(false));
    auto picker = std::make_shared<MVOldImagePickerController>(std::make_shared<MVAssetsLibrary>(library));
    picker->completionBlock = printingBlock(live ? photos::PhotoLibrary::libraryFolder() : "/generated");
    picker->allowsMultipleSelection = true;
    kept.objects.push_back(library);
    auto navigation = std::make_shared<ui::NavigationController>(picker);
    kept.window->setRootViewController(navigation);
    kept.objects.push_back(navigation);
    kept.window->makeKeyAndVisible();
    kept.window->layoutIfNeeded();
    // The groups are loaded off the main queue and shown on it; the window opens with them.
    (void)picker->operationQueue()->waitUntilAllOperationsAreFinished(10);
    // The wait above has a limit and its result is ignored, so after that the code goes on with
    // whatever has loaded. Draining runs what the finished operations queued for the main loop,
    // which has to happen before the groups are read below.
    fnd::MainLoop::drain();
    kept.window->layoutIfNeeded();
    if (state == State::OldGrid) {
        const auto& groups = picker->assetsGroups();
        for (std::size_t row = 0; row < groups.size(); ++row) {
            // The row is found by name, so it does not depend on the order in which the picker
            // lists its groups. Without a match the list stays on top and the cast to the grid
            // controller below gives null, which skips the selection.
            if (groups[row]->name() == "Garden") {
                picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(), ui::IndexPath::forRow(row, 0));
            }
        }
        // Null unless the shared clock is a manual one, and then the loop is skipped. Otherwise
        // thirty steps of 1/30 add up to one second, with the main loop drained after each step so
        // that timed work such as the push advances gradually.
        auto clock = std::dynamic_pointer_cast<fnd::ManualClock>(fnd::Clock::sharedPtr());
        for (int i = 0; i < 30 && clock; ++i) {
            clock->advance(1.0 / 30);
            fnd::MainLoop::drain();
        }
        kept.window->layoutIfNeeded();
        if (auto* grid = dynamic_cast<MVOldImagePickerAssetsViewController*>(navigation->topViewController())) {
            auto& collection = *grid->collectionView();
            const std::size_t count = grid->assets().size();
            // Counted from the end of the grid: with Garden's 24 assets these are items 15, 18 and
            // 20. The subtraction is unsigned, so the album needs at least nine assets.
            for (std::size_t item : {count - 9, count - 6, count - 4}) {
                grid->collectionViewDidSelectItemAtIndexPath(collection, ui::IndexPath::forItem(item, 0));
            }
        }
    }
    settle(0.5);
}

} // namespace

std::shared_ptr<void> photoScreen(ui::WindowRef* window, State state) {
    auto kept = std::make_shared<PhotoKept>();
    kept->window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    if (state == State::OldAlbums || state == State::OldGrid || state == State::OldLive) {
        showOldPicker(*kept, state);
    } else if (state == State::SystemPicker) {
        auto picker = std::make_shared<ui::ImagePickerController>();
        picker->setFolder(photos::PhotoLibrary::libraryFolder());
        ex_setCompletionHandler(*picker, [](bool picked, const std::optional<ui::ImagePickerMediaInfo>& info) {
            // The parentheses are needed because << binds more tightly than the conditional
            // operator.
            std::cout << (picked && info ? info->imageURL : std::string("Cancelled.")) << std::endl;
        });
        kept->window->setRootViewController(picker);
        kept->objects.push_back(picker);
    } else {
        auto picker = std::make_shared<MVImagePickerController>();
        std::shared_ptr<photos::Library> library;
        if (state == State::LivePicker) {
            library = photos::Library::shared();
            picker->completionHandler = printingHandler(photos::PhotoLibrary::libraryFolder());
            picker->allowsMultipleSelection = true;
        } else {
            library = generatedLibrary(state == State::Empty);
            picker->completionHandler = printingHandler("/generated");
            // Of the states on the generated library, only GridSingle turns multiple selection
            // off.
            picker->allowsMultipleSelection = state != State::GridSingle;
        }
        // Set before the picker goes into the window, so the album list has its library when it is
        // first shown.
        picker->setLibrary(library);
        kept->objects.push_back(library);
        auto navigation = std::make_shared<ui::NavigationController>(picker);
        kept->window->setRootViewController(navigation);
        kept->objects.push_back(navigation);
        kept->window->makeKeyAndVisible();
        kept->window->layoutIfNeeded();
        if (state != State::Albums && state != State::LivePicker) {
            // Open an album: "Garden" for the grids, the empty one for the placeholder, "Notes" for the download.
            auto& table = *picker->tableView();
            // Group 1 matches section 1 in the index path below; both must change together.
            const auto& group = *picker->displayedCollectionsGroups().at(1);
            // For Empty the loop finds no row, since the list leaves that album out, and the grid
            // is pushed by hand further down.
            const std::string wanted = state == State::Empty ? "Empty" : state == State::Download ? "Notes" : "Garden";
            for (std::size_t row = 0; row < group.count(); ++row) {
                if (group.assetCollectionAtIndex(row)->localizedTitle == wanted) {
                    picker->tableViewDidSelectRowAtIndexPath(table, ui::IndexPath::forRow(row, 1));
                }
            }
            if (state == State::Empty) {
                // The list leaves an empty album out; its grid is what an album emptied meanwhile shows.
                auto grid = std::make_shared<MVImagePickerAssetsViewController>();
                grid->setLibrary(library);
                grid->assetsFetchResults = library->fetchAssetsInCollection({"album/Empty", "Empty"});
                grid->setTitle(std::string("Empty"));
                grid->allowsMultipleSelection = true;
                navigation->pushViewController(grid, false);
            }
            auto clock = std::dynamic_pointer_cast<fnd::ManualClock>(fnd::Clock::sharedPtr());
            // The same second of manual time as in showOldPicker, here also covering the grid
            // pushed by hand for Empty.
            for (int i = 0; i < 30 && clock; ++i) {
                clock->advance(1.0 / 30);
                fnd::MainLoop::drain();
            }
            kept->window->layoutIfNeeded();
            // Null when no grid is on top, in which case both selection blocks below are skipped.
            auto* grid = dynamic_cast<MVImagePickerAssetsViewController*>(navigation->topViewController());
            if (grid && state == State::Grid) {
                auto& collection = *grid->collectionView();
                const std::size_t count = grid->assetsFetchResults->count();
                for (std::size_t item : {count - 9, count - 6, count - 4}) {
                    grid->collectionViewDidSelectItemAtIndexPath(collection, ui::IndexPath::forItem(item, 0));
                }
            }
            if (grid && state == State::Download) {
                // Two pictures on their way from the cloud, drawn at the progress they show part-way.
                auto& collection = *grid->collectionView();
                const std::size_t count = grid->assetsFetchResults->count();
                // With the seven Notes pictures these are item 6 at 0.25 and item 4 at 0.7.
                const std::pair<std::size_t, double> rings[] = {{count - 1, 0.25}, {count - 3, 0.7}};
                for (const auto& [item, progress] : rings) {
                    grid->collectionViewDidSelectItemAtIndexPath(collection, ui::IndexPath::forItem(item, 0));
                    // The cast also gives null when there is no cell for the item, so the ring is
                    // then left out.
                    if (auto cell = std::dynamic_pointer_cast<MVImagePickerAssetCell>(
                            collection.cellForItemAtIndexPath(ui::IndexPath::forItem(item, 0)))) {
                        cell->setProgressVisible(true);
                        cell->setProgress(progress);
                    }
                }
            }
        }
        // Comes after the selections, so the thumbnails of an opened grid get this time as well as
        // those of the album list.
        settle(0.5);
    }
    // Every state ends here. For the system chooser this is the first time the window is shown;
    // the other branches have already shown it because they needed a laid-out picker.
    kept->window->makeKeyAndVisible();
    kept->window->layoutIfNeeded();
    *window = kept->window;
    // The caller must hold on to this: *window shares ownership of the window alone, not of the
    // library and controllers kept beside it.
    return kept;
}

} // namespace photoscreens
