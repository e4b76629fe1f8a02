/*
 * Runs the older album picker in a real navigation controller and window, over an in-memory
 * library, and checks which groups it lists, how it passes its settings on and what it reports.
 * Tests fill the library and call show(), which builds a new picker, puts it on screen and waits
 * for its groups. Loading runs on the picker's operation queue and its result arrives on the main
 * queue, so a test has to wait for both before it reads the list. Completions from the picker and
 * from the grid it pushes end up in the same vector. The last test covers the photo access alert,
 * which needs the window but not the picker.
 */
#include <gtest/gtest.h>

#include "EXLogCapture.h"
#include "Foundation/MainLoop.h"
#include "ImagePickerTestSupport.h"
#include "MorvUI/MVOldImagePickerController.h"
#include "MorvUI/UIAlertViewAdditions.h"
#include "Photos/MemoryLibrary.h"
#include "Photos/PhotoLibrary.h"
#include "UI/AlertView.h"
#include "UI/Label.h"
#include "UI/NavigationController.h"
#include "UI/Renderer.h"
#include "UI/TableViewCell.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;
using photos::MediaType;

namespace {

// The picker in a navigation controller of a phone-sized window, over an in-memory library.
class OldPickerTest : public ::testing::Test {
protected:
    std::shared_ptr<Window> window = View::make<Window>(Rect(0, 0, 320, 480));
    TestDriver driver{window};
    std::shared_ptr<photos::MemoryLibrary> library = photos::MemoryLibrary::create();
    std::shared_ptr<MVOldImagePickerController> picker;
    std::shared_ptr<NavigationController> navigation;
    std::vector<pickertest::OldPickerCompletion> completions;

    // Takes the controllers off the window first and then runs what is still queued, so that this
    // work does not spill into the next test.
    void TearDown() override {
        window->setRootViewController(nullptr);
        fnd::MainLoop::drain();
    }
    // The identifier is built from the title, so albums in one library need different titles.
    // Members are asset identifiers such as "p0".
    void album(const std::string& title, std::vector<std::string> members) {
        library->setAlbum({"album/" + title, title}, std::move(members));
    }
    // Photos come first and videos after them, numbered in one run: "p" with 2 photos and 1 video
    // gives p0, p1 and the video p2. The index is also the creation date, so a higher number is
    // newer. Prefixes must differ between calls to keep the identifiers apart.
    void addAssets(const std::string& prefix, int photos, int videos) {
        std::vector<photos::MemoryLibrary::StoredAsset> assets;
        for (int i = 0; i < photos + videos; ++i) {
            photos::MemoryLibrary::StoredAsset s;
            s.asset.localIdentifier = prefix + std::to_string(i);
            s.asset.mediaType = i < photos ? MediaType::Image : MediaType::Video;
            s.asset.pixelWidth = s.asset.pixelHeight = 32;
            s.asset.creationDate = fnd::Date{double(i)};
            s.color = gfx::Color::colorWithRed(i == photos - 1 ? 1 : 0, 0, 0.5, 1); // the newest photo red
            assets.push_back(s);
        }
        library->addAssets(assets);
    }
    // Three photos and a video; albums reported b, A, c, and one holding only the video.
    void standardLibrary() {
        addAssets("p", 3, 0);
        addAssets("v", 0, 1);
        album("b", {"p0"});
        album("A", {"p1"});
        album("c", {"p2", "v0"});
        album("movies", {"v0"});
    }
    // Without a library argument the picker gets one over the fixture's current library, so a test
    // may replace that member and call this again. Filter and block are set before the window
    // shows the picker, because loading starts with its view.
    void show(int filter, std::shared_ptr<MVAssetsLibrary> assetsLibrary = nullptr) {
        picker = std::make_shared<MVOldImagePickerController>(
            assetsLibrary ? assetsLibrary : std::make_shared<MVAssetsLibrary>(library));
        picker->filterType = filter;
        picker->completionBlock = [this](const std::optional<std::vector<photos::PhotoAssetRef>>& assets,
                                         bool cancelled) {
            completions.push_back({assets, cancelled});
        };
        navigation = std::make_shared<NavigationController>(picker);
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        driver.advance(0.1);
        waitForGroups();
    }
    // Lets the loading operation finish and its result reach the main queue.
    void waitForGroups() {
        // The wait comes first, since draining earlier could miss a result not yet queued. A
        // failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(picker->operationQueue()->waitUntilAllOperationsAreFinished(10));
        fnd::MainLoop::drain();
        window->layoutIfNeeded();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& group : picker->assetsGroups()) {
            out.push_back(group->name());
        }
        return out;
    }
    // Asks the picker for the cell directly, so the row need not be scrolled into view.
    TableViewCellRef row(std::size_t index) {
        return picker->tableViewCellForRowAtIndexPath(*picker->tableView(), IndexPath::forRow(index, 0));
    }
};

} // namespace

TEST_F(OldPickerTest, PhotosOnlyListsTheCameraRollFirstThenAlbumsByName) {
    standardLibrary();
    show(kMVAssetsFilterPhotos);
    ASSERT_EQ(picker->assetsGroups().size(), 4u);
    // The camera roll's name is taken from the list itself, so the test does not depend on its
    // wording.
    const auto roll = picker->assetsGroups().front()->name();
    // Case is ignored; the videos-only album holds nothing under the filter.
    EXPECT_EQ(names(), (std::vector<std::string>{roll, "A", "b", "c"}));
    EXPECT_EQ(picker->title(), std::string("Photos"));
    auto& table = *picker->tableView();
    EXPECT_EQ(picker->tableViewNumberOfRowsInSection(table, 0), 4u);
    EXPECT_EQ(table.rowHeight(), 56);
    EXPECT_EQ(table.separatorStyle(), TableViewCellSeparatorStyle::SingleLine);
    EXPECT_EQ(picker->emptyView()->superview(), nullptr);
    EXPECT_EQ(picker->emptyLabel(), nullptr);

    // Rows: poster, name and the count under the filter.
    auto first = row(0);
    EXPECT_EQ(first->reuseIdentifier(), std::string("Cell"));
    EXPECT_EQ(first->textLabel()->text(), roll);
    EXPECT_EQ(first->detailTextLabel()->text(), std::string("3"));
    // Row 3 is "c", which holds p2 and v0; only the photo counts under this filter.
    EXPECT_EQ(row(3)->detailTextLabel()->text(), std::string("1"));
    // The poster: a grey square as high as the row until the newest picture (red) fills it.
    const auto poster = [&] { return first->imageView()->image(); };
    ASSERT_NE(poster(), nullptr);
    EXPECT_EQ(poster()->size(), (Size{56, 56}));
    // Reads the cell's image anew on each call, so it sees the picture once that has replaced the
    // placeholder.
    const auto centre = [&] {
        const auto bitmap = poster()->image()->CGImage();
        return pixelAt(bitmap, bitmap->width() / 2, bitmap->height() / 2);
    };
    // Equal red and green mark the grey placeholder. This has to be read before the main loop runs
    // and can deliver the picture.
    EXPECT_EQ(centre().r, centre().g);
    fnd::MainLoop::runUntil([&] { return centre().r > 200 && centre().g < 50; }, 10);
    // The wait above may also end by running out of time, so the colours are checked again.
    EXPECT_GT(centre().r, 200);
    EXPECT_LT(centre().g, 50);
    EXPECT_EQ(poster()->size(), (Size{56, 56}));

    // Cancel: no assets, cancelled, and the picker stays where it is.
    picker->cancel();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_FALSE(completions[0].assets.has_value());
    EXPECT_TRUE(completions[0].cancelled);
    EXPECT_EQ(navigation->topViewController(), picker.get());
}

TEST_F(OldPickerTest, TitleAndEmptyMessagePerFilter) {
    // A missing title means the picker has none, as for the unknown filter 7, which still gets the
    // message for photos and videos.
    struct Case {
        int filter;
        std::optional<std::string> title;
        std::string message;
    };
    const Case cases[] = {
        {kMVAssetsFilterAll, "Photos", "No photos or videos in this album"},
        {kMVAssetsFilterPhotos, "Photos", "No photos in this album"},
        {kMVAssetsFilterVideos, "Videos", "No videos in this album"},
        {7, std::nullopt, "No photos or videos in this album"},
    };
    addAssets("p", 2, 0); // pictures only: nothing for the videos filter
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        show(c.filter);
        EXPECT_EQ(picker->title(), c.title);
        if (c.filter == kMVAssetsFilterAll || c.filter == kMVAssetsFilterPhotos || c.filter == 7) {
            // Filter 7 sets no filter: the pictures are listed as under "all".
            EXPECT_EQ(picker->assetsGroups().size(), 1u);
            continue;
        }
        // Only the videos filter gets this far: the library holds two pictures and no video.
        EXPECT_TRUE(picker->assetsGroups().empty());
        EXPECT_EQ(picker->tableView()->separatorStyle(), TableViewCellSeparatorStyle::None);
        auto* label = picker->emptyLabel();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), c.message);
        EXPECT_EQ(label->font()->pointSize(), 25);
        EXPECT_EQ(label->textColor(), gfx::Color::colorWithRed(151.0 / 255, 151.0 / 255, 151.0 / 255, 1));
        // Centred across the table, and above its middle by half the bar area.
        const auto bounds = picker->tableView()->bounds();
        EXPECT_NEAR(label->center().x, bounds.midX(), 0.5);
        EXPECT_LE(label->center().y, bounds.midY());
        EXPECT_EQ(picker->emptyView()->superview(), picker->tableView().get());
    }

    // An empty library shows the message for every filter.
    library = photos::MemoryLibrary::create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        show(c.filter);
        ASSERT_NE(picker->emptyLabel(), nullptr);
        EXPECT_EQ(picker->emptyLabel()->text(), c.message);
    }
}

TEST_F(OldPickerTest, ChoosingAGroupPushesItsGridAndComingBackReloads) {
    standardLibrary();
    show(kMVAssetsFilterAll);
    // These are set after the groups have loaded, so the grid must take them over when a row is
    // chosen.
    picker->allowsMultipleSelection = true;
    picker->limitsMaximumNumberOfSelection = true;
    picker->maximumNumberOfSelection = 2;
    picker->limitsMinimumNumberOfSelection = true;
    picker->minimumNumberOfSelection = 1;
    picker->selectionButtonTitle = "Use";
    picker->selectionTintColor = gfx::Color::colorWithRed(1, 0, 0, 1);
    // With no filter the rows are the camera roll, "A", "b", "c" and "movies", which puts "c" at
    // 3.
    picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(), IndexPath::forRow(3, 0)); // "c"
    driver.advance(1);
    auto* grid = dynamic_cast<MVOldImagePickerAssetsViewController*>(navigation->topViewController());
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->title(), std::string("c"));
    EXPECT_EQ(grid->assetsGroup->name(), "c");
    EXPECT_EQ(grid->filterType, kMVAssetsFilterAll);
    EXPECT_TRUE(grid->allowsMultipleSelection);
    EXPECT_TRUE(grid->limitsMaximumNumberOfSelection);
    EXPECT_EQ(grid->maximumNumberOfSelection, 2u);
    EXPECT_TRUE(grid->limitsMinimumNumberOfSelection);
    EXPECT_EQ(grid->minimumNumberOfSelection, 1u);
    EXPECT_EQ(grid->selectionButtonTitle, std::string("Use"));
    EXPECT_EQ(grid->selectionTintColor, gfx::Color::colorWithRed(1, 0, 0, 1));
    // Both p2 and v0 are listed, as the filter lets photos and videos through.
    EXPECT_EQ(grid->assets().size(), 2u);
    // The grid's picks reach the picker's block.
    grid->cancel();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_TRUE(completions[0].cancelled);

    // An album made while the grid is shown is listed once the user comes back.
    album("Trip", {"p0", "p1"});
    fnd::MainLoop::drain();
    // Coming back starts a new load, so the groups are waited for again before the names are read.
    navigation->popViewControllerAnimated(false);
    driver.advance(1);
    waitForGroups();
    // Names are sorted without regard to case, so "Trip" follows "movies".
    EXPECT_EQ(names().back(), "Trip");
    EXPECT_EQ(navigation->topViewController(), picker.get());
}

TEST_F(OldPickerTest, ALibraryChangeReloadsTheGroups) {
    standardLibrary();
    show(kMVAssetsFilterVideos);
    // "A" and "b" hold only photos and are left out.
    EXPECT_EQ(names().size(), 3u); // the camera roll, "c", "movies"
    album("clips", {"v0"});
    // Nothing here asks for a reload: the change itself has to start one, so the loop runs until
    // the fourth group appears.
    fnd::MainLoop::runUntil([&] { return names().size() == 4u; }, 10);
    EXPECT_EQ(names().back(), "movies");
    EXPECT_EQ(names()[1], "c");
    EXPECT_EQ(names()[2], "clips");
}

TEST_F(OldPickerTest, AStuckLibraryListsWhatArrivedAtTheLimit) {
    standardLibrary();
    auto stuck = std::make_shared<pickertest::StuckAlbumsLibrary>(library);
    // show() is not used because it would start the loading before a test could shorten the limit.
    picker = nullptr;
    // The loading starts when the view loads; the limit is set before.
    auto controller = std::make_shared<MVOldImagePickerController>(stuck);
    controller->loadTimeout = std::chrono::milliseconds(100);
    picker = controller;
    navigation = std::make_shared<NavigationController>(picker);
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    driver.advance(0.1);
    waitForGroups();
    // The library holds four albums, but only the camera roll arrived within the 100 milliseconds.
    // The load must still finish with that and not fail or hang.
    ASSERT_EQ(picker->assetsGroups().size(), 1u);
    EXPECT_EQ(picker->assetsGroups().front()->type(), MVAssetsGroupType::SavedPhotos);
}

TEST_F(OldPickerTest, WithoutACompletionBlockCancelWarnsAndCallsNothing) {
    // Capturing begins before the cancel, so the warning is among the recorded messages.
    auto capture = EXLogCapture::add();
    show(kMVAssetsFilterAll);
    picker->completionBlock = nullptr;
    picker->cancel();
    EXPECT_TRUE(completions.empty());
    EXPECT_TRUE(capture->contains("no completion block"));
}

TEST_F(OldPickerTest, PhotoAccessAlertAnswersWhetherAccessMayStillBeHad) {
    // Puts up a visible window, where the alerts are looked for below.
    show(kMVAssetsFilterAll);
    struct Case {
        photos::AuthorizationStatus status;
        bool answer;
    };
    using S = photos::AuthorizationStatus;
    for (const auto& c : {Case{S::Denied, false}, Case{S::Restricted, false}, Case{S::NotDetermined, true},
                          Case{S::Authorized, true}}) {
        // The status is set before the alert is asked for, since the answer depends on it: false
        // for denied or restricted, true while access is undecided or granted.
        photos::PhotoLibrary::setAuthorizationStatus(c.status);
        std::vector<bool> answers;
        // The handler refers to this round's answers, so the alert has to be answered before the
        // round ends.
        ex_showPhotoAccessAlertWithCompletionHandler([&](bool granted) { answers.push_back(granted); });
        auto alerts = ButtonListView::visibleInApplicationWindows<AlertView>();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0]->title(), std::string("No Access to Photos"));
        // The message names the application in place of its format's placeholder.
        ASSERT_TRUE(alerts[0]->message());
        EXPECT_EQ(alerts[0]->message()->find("%@"), std::string::npos);
        ASSERT_EQ(alerts[0]->numberOfButtons(), 1);
        EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), std::string("OK"));
        alerts[0]->clickButtonAtIndex(0);
        // Lets the dismissal finish, so the handler has run and the next round finds exactly one
        // alert again.
        driver.advance(1);
        EXPECT_EQ(answers, std::vector<bool>{c.answer});
    }
    // Without a handler the alert is only shown and dismissed.
    ex_showPhotoAccessAlertWithCompletionHandler(nullptr);
    auto alerts = ButtonListView::visibleInApplicationWindows<AlertView>();
    ASSERT_EQ(alerts.size(), 1u);
    alerts[0]->clickButtonAtIndex(0);
    driver.advance(1);
    // The status is static and outlives the fixture, so it is put back for the tests that follow.
    photos::PhotoLibrary::setAuthorizationStatus(photos::AuthorizationStatus::NotDetermined);
}
