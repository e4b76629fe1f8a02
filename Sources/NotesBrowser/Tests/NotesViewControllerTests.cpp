// The notes list on a window: batch updates and their counter, coalesced re-configuration, the placeholder, the
// requests that wait for the stores, swiping cards open and shut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <unistd.h>

#include "Foundation/Bundle.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "Graphics/Context.h"
#include "NotesModelTestSupport.h"
#include "UI/CollectionView.h"
#include "UI/Keyboard.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "UI/ScrollView.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDNotesListTestCase.h"
#include "VDNotesViewController.h"
#include "VDSlidingSplitViewController.h"

using namespace ui;

namespace {

class NotesList : public VDNotesListTestCase {
protected:
    NotesList() : VDNotesListTestCase("notes-list") {}
    std::shared_ptr<VDNotesViewController> list;
    bool storesLoaded = true;

    void SetUp() override {
        VDNotesListFixtureOptions options;
        options.months = 2; // March and February 2017, three notes each
        options.notesPerMonth = 3;
        ASSERT_NO_FATAL_FAILURE(makeStores(options));
        makeWindow();
        list = makeList([this] { return storesLoaded; });
    }
    void show() {
        showRoot(std::make_shared<NavigationController>(list), 0.1);
        window->layoutIfNeeded();
    }
    // The fixture's notes of one month (3 March, 2 February), newest first.
    std::vector<VDNotePtr> month(int m) {
        return std::vector<VDNotePtr>(fixture->notes.begin() + (m == 3 ? 0 : 3),
                                      fixture->notes.begin() + (m == 3 ? 3 : 6));
    }
};

TEST_F(NotesList, TwoQuickChangesMakeTwoBatchesEachCompleted) {
    auto march = month(3);
    controller->notes().set({march[0], march[1]});
    show();
    ASSERT_EQ(list->notesInSections()->size(), 1u);
    controller->notes().set({march[0], march[1], month(2)[0]});           // a new month
    controller->notes().set({march[0], march[1], march[2], month(2)[0]}); // while the first batch runs
    EXPECT_EQ(list->batchUpdateCounter(), 2);
    const auto configuredBefore = list->configuredCellCount();
    driver->advance(1.0);
    EXPECT_EQ(list->batchUpdateCounter(), 0);
    EXPECT_GT(list->configuredCellCount(), configuredBefore); // visible cells re-configured after the batches
    ASSERT_EQ(list->notesInSections()->size(), 2u);
    EXPECT_EQ(list->collectionView()->numberOfItemsInSection(0), 3u);
    EXPECT_EQ(list->collectionView()->numberOfItemsInSection(1), 1u);
    // The month's last note removed: its section goes.
    controller->notes().set(march);
    driver->advance(1.0);
    EXPECT_EQ(list->collectionView()->numberOfSections(), 1u);
}

TEST_F(NotesList, SeveralTagColourPostsInOnePassReconfigureOnce) {
    controller->notes().set(month(3));
    show();
    driver->advance(0.5);
    const auto before = list->configuredCellCount();
    for (int i = 0; i < 3; ++i) {
        fnd::NotificationCenter::defaultCenter().post(VDNotesControllerTagColorDidChangeExternallyNotification);
    }
    driver->advance(0.1);
    EXPECT_EQ(list->configuredCellCount() - before, 3u); // one pass over the three visible cells
}

TEST_F(NotesList, CellsShowTheirNotesThumbnailStripAndCorner) {
    controller->notes().set(month(3));
    show();
    driver->advance(1.0);
    // Thumbnails are decoded off the main queue and handed to their cells on it: run it until all three came.
    fnd::MainLoop::runUntil(
        [&] {
            for (std::size_t i = 0; i < 3; ++i) {
                auto cell = std::dynamic_pointer_cast<VDNotesCollectionCell>(
                    list->collectionView()->cellForItemAtIndexPath(IndexPath::forItem(i, 0)));
                if (!cell || !cell->imageView()->image()) {
                    return false;
                }
            }
            return true;
        },
        10);
    for (std::size_t i = 0; i < 3; ++i) {
        auto cell = std::dynamic_pointer_cast<VDNotesCollectionCell>(
            list->collectionView()->cellForItemAtIndexPath(IndexPath::forItem(i, 0)));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->associatedNote(), month(3)[i]);
        EXPECT_TRUE(cell->imageView()->image()) << i; // thumbnails decoded from the store's files
        EXPECT_EQ(cell->ribbonIndicator(), vd_ribbonIndicatorForNoteStatus(month(3)[i]->status()));
    }
}

TEST_F(NotesList, AMonthsShortLastRowStartsUnderTheFirstColumns) {
    // Three notes in March fill a row; two in February start at the left, under March's first two cards.
    controller->notes().set({month(3)[0], month(3)[1], month(3)[2], month(2)[0], month(2)[1]});
    show();
    driver->advance(1.0);
    const auto x = [&](std::size_t item, std::size_t section) {
        return list->collectionView()
            ->layoutAttributesForItemAtIndexPath(IndexPath::forItem(item, section))
            ->frame()
            .x();
    };
    EXPECT_DOUBLE_EQ(x(0, 1), x(0, 0));
    EXPECT_DOUBLE_EQ(x(1, 1), x(1, 0));
}

TEST_F(NotesList, SearchResultsStartAtTheTopOfAScrolledList) {
    // A short window: the six notes' grid scrolls, and is scrolled to its end before the search.
    makeWindow(Rect(0, 0, 768, 300));
    controller->notes().set(fixture->notes);
    show();
    driver->advance(1.0);
    const auto& grid = list->collectionView();
    const double top = -grid->contentInset().top;
    grid->setContentOffset({0, grid->contentSize().height + grid->contentInset().bottom - grid->bounds().height()});
    ASSERT_GT(grid->contentOffset().y, top + 250);
    const auto tags = fixture->notes.front()->tags();
    ASSERT_TRUE(tags && !tags->empty());
    const struct {
        std::string text;
        bool found;
    } searches[] = {{*tags->begin(), true}, {"zzz", false}};
    list->setSearchActive(true, false);
    for (const auto& search : searches) {
        list->searchBar()->textField()->setText(search.text);
        list->searchBarTextDidChange();
        driver->advance(0.5);
        window->layoutIfNeeded();
        EXPECT_DOUBLE_EQ(grid->contentOffset().y, top) << search.text;
        if (search.found) {
            // The newest note, which carries the tag, shows in the visible part of the grid.
            ASSERT_TRUE(list->indexPathForNote(fixture->notes.front())) << search.text;
            auto cell = grid->cellForItemAtIndexPath(*list->indexPathForNote(fixture->notes.front()));
            ASSERT_TRUE(cell) << search.text;
            EXPECT_GT(cell->frame().intersection(grid->bounds()).size.height, 0) << search.text;
        } else {
            EXPECT_EQ(list->placeholderView()->text(), "No notes found");
            const auto& placeholder = list->placeholderView();
            const ui::Rect shown = placeholder->convertRectToView(placeholder->bounds(), grid.get());
            EXPECT_GT(shown.intersection(grid->bounds()).size.height, 0) << "the placeholder is out of view";
        }
    }
}

// Three months of eight notes each, in a short window: the grid scrolls through several months.
class LongNotesList : public VDNotesListTestCase {
protected:
    LongNotesList() : VDNotesListTestCase("long-notes-list") {}
    std::shared_ptr<VDNotesViewController> list;

    void SetUp() override {
        VDNotesListFixtureOptions options;
        options.months = 3;
        options.notesPerMonth = 8;
        ASSERT_NO_FATAL_FAILURE(makeStores(options));
        makeWindow(Rect(0, 0, 768, 400));
        list = makeList([] { return true; });
        controller->notes().set(fixture->notes);
        showRoot(std::make_shared<NavigationController>(list), 0.1);
        window->layoutIfNeeded();
        driver->advance(1.0);
    }
};

// While the grid scrolls, the month of the cards at the top stays right under the bar (never under it); at rest the
// first month stands below the bar with its margin.
TEST_F(LongNotesList, TheMonthOfTheCardsAtTheTopShowsUnderTheBarWhileScrolling) {
    const auto& grid = list->collectionView();
    const NavigationBar& bar = list->navigationController()->navigationBar();
    const double barBottom = bar.convertRectToView(bar.bounds(), nullptr).maxY();
    const double gridTop = grid->convertRectToView(grid->bounds(), nullptr).y() - grid->bounds().y();
    const auto headerTop = [&](std::size_t section) -> std::optional<double> {
        window->layoutIfNeeded();
        auto header =
            grid->supplementaryViewForElementKind(kCollectionElementKindSectionHeader, IndexPath::forItem(0, section));
        if (!header || header->isHidden()) {
            return std::nullopt;
        }
        return header->convertRectToView(header->bounds(), nullptr).y();
    };
    ASSERT_EQ(grid->numberOfSections(), 3u);
    ASSERT_TRUE(headerTop(0));
    EXPECT_GT(*headerTop(0), barBottom);

    const double lastOffset = grid->contentSize().height + grid->contentInset().bottom - grid->bounds().height();
    for (std::size_t section = 0; section < 2; ++section) {
        // The bar's lower edge crosses the month's first row of cards, below where its header scrolled to.
        const Rect card = grid->layoutAttributesForItemAtIndexPath(IndexPath::forItem(0, section))->frame();
        const double offset = card.midY() - (barBottom - gridTop);
        ASSERT_LE(offset, lastOffset) << "the window is too tall for the grid to scroll that far";
        grid->setContentOffset({0, offset});
        const auto top = headerTop(section);
        ASSERT_TRUE(top) << "month " << section;
        EXPECT_NEAR(*top, barBottom, 0.5) << "month " << section;
    }
}

TEST_F(NotesList, ACardShowsTheTopOfAPageTallerThanTheCard) {
    // A whole page as thumbnail (a note of a package): black in its top half, white below. Filling the card from
    // the page's top, the card is black through; a band from the middle would be half white.
    constexpr std::size_t kWidth = 100, kHeight = 200;
    std::vector<std::uint8_t> grey(kWidth * kHeight, 255);
    std::fill(grey.begin(), grey.begin() + kWidth * kHeight / 2, 0);
    auto cell = View::make<VDNotesCollectionCell>(Rect(0, 0, 246, 246));
    window->addSubview(cell);
    window->makeKeyAndVisible();
    cell->setThumbnail(Image::imageWithImage(gfx::Image::withCGImage(gfx::makeGrayImage(kWidth, kHeight, grey))));
    window->layoutIfNeeded();
    const gfx::ImageRef picture = driver->render();
    ASSERT_TRUE(picture);
    const std::vector<std::uint8_t> rgba = picture->rgbaPixels();
    const double scale = double(picture->width()) / window->bounds().width();
    std::size_t dark = 0, counted = 0;
    // The card's middle, away from its rounded corners and the tag strip along its foot.
    for (double y = 40; y < 200; y += 4) {
        for (double x = 40; x < 200; x += 4) {
            const std::uint8_t* p = &rgba[(std::size_t(y * scale) * picture->width() + std::size_t(x * scale)) * 4];
            dark += p[0] < 64;
            ++counted;
        }
    }
    EXPECT_EQ(dark, counted) << "the card shows the middle of the page, not its top";
}

// A card's thumbnail is painted from a copy kept scaled to the card: the window's pixels are those of the
// thumbnail filtered straight, when the copy is made and when it is used again.
TEST_F(NotesList, ACardPaintsItsThumbnailFromAScaledCopyAsItWouldStraight) {
    constexpr std::size_t kWidth = 181, kHeight = 256;
    std::vector<std::uint8_t> grey(kWidth * kHeight);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        grey[i] = static_cast<std::uint8_t>((i * 37 + i / kWidth * 11) & 0xFF);
    }
    const gfx::ImageRef thumbnail = gfx::makeGrayImage(kWidth, kHeight, grey);
    auto cell = View::make<VDNotesCollectionCell>(Rect(10.5, 20.25, 246, 246));
    window->addSubview(cell);
    window->makeKeyAndVisible();
    auto rendered = [&] {
        cell->setThumbnail(Image::imageWithImage(gfx::Image::withCGImage(thumbnail)));
        window->layoutIfNeeded();
        const gfx::ImageRef picture = driver->render();
        return picture ? picture->rgbaPixels() : std::vector<std::uint8_t>();
    };
    gfx::removeAllScaledImages();
    gfx::setScaledImageCacheLimit(0);
    const std::vector<std::uint8_t> straight = rendered();
    gfx::setScaledImageCacheLimit(gfx::kDefaultScaledImageCacheBytes);
    ASSERT_FALSE(straight.empty());
    // The card's rounded clip makes cairo filter a straight paint span by span, which places a few samples a
    // fixed-point step apart: a level or three in a few pixels, never a shifted or stale picture.
    for (const char* when : {"the copy made", "the copy kept"}) {
        SCOPED_TRACE(when);
        const std::vector<std::uint8_t> copied = rendered();
        ASSERT_EQ(copied.size(), straight.size());
        std::size_t differing = 0;
        int largest = 0;
        for (std::size_t i = 0; i < copied.size(); ++i) {
            const int difference = std::abs(int(copied[i]) - int(straight[i]));
            differing += difference != 0;
            largest = std::max(largest, difference);
        }
        EXPECT_LE(largest, 3);
        EXPECT_LT(differing, copied.size() / 100);
    }
    EXPECT_GE(gfx::scaledImageCacheStats().hits, 1u);
    gfx::removeAllScaledImages();
}

TEST_F(NotesList, PlaceholderTextFollowsTheState) {
    storesLoaded = false;
    controller->notes().set({});
    show();
    EXPECT_TRUE(list->initialLoading());
    ASSERT_TRUE(list->placeholderView());
    EXPECT_EQ(list->placeholderView()->text(), "Loading notes…");
    EXPECT_TRUE(list->placeholderView()->showsActivityIndicator());
    storesLoaded = true;
    fnd::NotificationCenter::defaultCenter().post(kVDApplicationDidFinishLoadingNoteStoresNotification);
    driver->advance(0.1);
    EXPECT_FALSE(list->initialLoading());
    EXPECT_EQ(list->placeholderView()->text(), "No notes");
    controller->setNoteStores({});
    fnd::NotificationCenter::defaultCenter().post(kVDNotesViewControllerReloadNotesNotification);
    driver->advance(0.1);
    EXPECT_EQ(list->placeholderView()->text(), "No note store");
}

TEST_F(NotesList, OnlyTheArchiveRunsOfTheRequestsThatWaited) {
    storesLoaded = false;
    show();
    std::vector<std::string> ran;
    list->setArchiveRoad([&](const std::filesystem::path&) { ran.push_back("archive"); });
    list->setShortcutRoad([&](const std::string&) { ran.push_back("shortcut"); });
    list->performActionForApplicationShortcutItem("search");
    list->importNotesArchiveAtURL("/tmp/a.vindelpack");
    EXPECT_TRUE(ran.empty());
    storesLoaded = true;
    fnd::NotificationCenter::defaultCenter().post(kVDApplicationDidFinishLoadingNoteStoresNotification);
    EXPECT_EQ(ran, std::vector<std::string>{"archive"});
}

TEST_F(NotesList, ACardSwipesOpenAndAnotherClosesIt) {
    controller->notes().set(month(3));
    show();
    driver->advance(0.5);
    auto cellAt = [&](std::size_t item) {
        return std::dynamic_pointer_cast<VDNotesCollectionCell>(
            list->collectionView()->cellForItemAtIndexPath(IndexPath::forItem(item, 0)));
    };
    auto first = cellAt(0), second = cellAt(1);
    ASSERT_TRUE(first && second);
    auto centre = [&](const std::shared_ptr<VDNotesCollectionCell>& cell) {
        const Rect f = cell->convertRectToView(cell->bounds(), nullptr);
        return Point{f.midX(), f.midY()};
    };
    auto swipeLeft = [&](const std::shared_ptr<VDNotesCollectionCell>& cell) {
        const Point c = centre(cell);
        std::vector<Point> path;
        for (int i = 0; i <= 10; ++i) {
            path.push_back({c.x + 40 - 12.0 * i, c.y});
        }
        driver->drag(path, 0.3);
        driver->advance(1.0);
    };
    swipeLeft(first);
    EXPECT_TRUE(first->swiped());
    EXPECT_EQ(list->currentSwipedNote(), list->noteForIndexPath(IndexPath::forItem(0, 0)));
    swipeLeft(second);
    EXPECT_TRUE(second->swiped());
    EXPECT_FALSE(first->swiped());
    EXPECT_EQ(list->currentSwipedNote(), list->noteForIndexPath(IndexPath::forItem(1, 0)));
    // A vertical drag over a card scrolls the grid, not the card.
    const double before = list->collectionView()->contentOffset().y;
    const Point c = centre(cellAt(2));
    ASSERT_FALSE(cellAt(2)->swiped());
    driver->drag({{c.x, c.y}, {c.x, c.y - 20}, {c.x, c.y - 60}, {c.x, c.y - 100}}, 0.3);
    EXPECT_NE(list->collectionView()->contentOffset().y, before);
    EXPECT_FALSE(cellAt(2)->swiped());
}

// Cards at rest stand on the grid's own background: the cells and their swipe scroll views are not filled, and the
// window shows what it showed with them filled in the grid's colour, cards at rest and one pulled aside alike.
TEST_F(NotesList, UnfilledCellsShowWhatFilledCellsShowed) {
    controller->notes().set(month(3));
    show();
    driver->advance(0.5);
    auto pixels = [&] {
        const gfx::ImageRef picture = driver->render();
        return picture ? picture->rgbaPixels() : std::vector<std::uint8_t>();
    };
    // The cells and their scroll views filled (or not) in the grid's colour.
    auto fillCells = [&](const std::optional<gfx::Color>& colour) {
        std::function<void(View&)> fillScrollViews = [&](View& view) {
            if (dynamic_cast<ScrollView*>(&view)) {
                view.setBackgroundColor(colour);
            }
            for (const auto& sub : view.subviews()) {
                fillScrollViews(*sub);
            }
        };
        for (const auto& cell : list->collectionView()->visibleCells()) {
            cell->View::setBackgroundColor(colour);
            fillScrollViews(*cell);
        }
        window->layoutIfNeeded();
    };
    const auto grid = list->collectionView()->backgroundColor();
    const std::vector<std::uint8_t> atRest = pixels();
    ASSERT_FALSE(atRest.empty());
    fillCells(grid);
    EXPECT_TRUE(pixels() == atRest) << "cards at rest";
    fillCells(std::nullopt);

    auto second = std::dynamic_pointer_cast<VDNotesCollectionCell>(
        list->collectionView()->cellForItemAtIndexPath(IndexPath::forItem(1, 0)));
    ASSERT_TRUE(second);
    second->setSwiped(true, false);
    window->layoutIfNeeded();
    const std::vector<std::uint8_t> swiped = pixels();
    ASSERT_NE(swiped, atRest);
    fillCells(grid);
    EXPECT_TRUE(pixels() == swiped) << "a card pulled aside";
    // Closed again, the card clips its thumbnail as it did before it was pulled.
    second->setSwiped(false, false);
    window->layoutIfNeeded();
    EXPECT_TRUE(pixels() == atRest) << "a card pulled aside and closed again";
}

TEST_F(NotesList, AnOpenSidebarStopsTheGridsTouches) {
    controller->notes().set(month(3));
    auto split = ViewController::make<VDSlidingSplitViewController>();
    fnd::UserDefaults::standard().setBool("skipWelcomeSheet", true);
    split->setSidebarWidth(280);
    split->setSidebarViewController(ViewController::make());
    split->setContentViewController(std::make_shared<NavigationController>(list));
    window->setRootViewController(split);
    window->makeKeyAndVisible();
    driver->advance(0.5);
    EXPECT_TRUE(list->collectionView()->isUserInteractionEnabled());
    EXPECT_TRUE(list->collectionView()->scrollsToTop());
    split->setSidebarOpened(true, false);
    driver->advance(0.5);
    EXPECT_EQ(split->openingValue(), 1.0);
    EXPECT_EQ(split->openingValueObservable().get(), 1.0);
    EXPECT_FALSE(list->collectionView()->isUserInteractionEnabled());
    EXPECT_FALSE(list->collectionView()->scrollsToTop()); // a status-bar tap does not scroll the hidden grid
    split->setSidebarOpened(false, false);
    driver->advance(0.5);
    EXPECT_TRUE(list->collectionView()->isUserInteractionEnabled());
    EXPECT_TRUE(list->collectionView()->scrollsToTop());
}

TEST_F(NotesList, LongPressOnAClosedCardEntersSelectionWithItsNote) {
    controller->notes().set(month(3));
    show();
    driver->advance(0.5);
    auto& grid = *list->collectionView();
    auto centreOf = [&](std::size_t item) {
        const Rect f = grid.cellForItemAtIndexPath(IndexPath::forItem(item, 0))->frame();
        return grid.convertPointToView({f.midX(), f.midY()}, nullptr);
    };
    // Empty space below the cards: nothing.
    const Rect last = grid.cellForItemAtIndexPath(IndexPath::forItem(2, 0))->frame();
    driver->longPress(grid.convertPointToView({last.midX(), last.maxY() + 100}, nullptr));
    EXPECT_FALSE(list->selectionMode());
    // A card swiped open: nothing.
    auto second =
        std::dynamic_pointer_cast<VDNotesCollectionCell>(grid.cellForItemAtIndexPath(IndexPath::forItem(1, 0)));
    second->setSwiped(true, false);
    driver->longPress(centreOf(1));
    EXPECT_FALSE(list->selectionMode());
    second->setSwiped(false, false);

    driver->longPress(centreOf(1));
    EXPECT_TRUE(list->selectionMode());
    EXPECT_EQ(list->selectedNotes(), std::vector<VDNotePtr>{list->noteForIndexPath(IndexPath::forItem(1, 0))});
    driver->advance(0.1);
    EXPECT_TRUE(second->checked());
    list->setSelectionMode(false, false);
    EXPECT_TRUE(list->selectedNotes().empty());
}

// The keyboard moves the placeholder up by the part of the grid it covers and leaves the grid's insets alone;
// when it goes, both are back at rest.
TEST_F(NotesList, KeyboardRaisesThePlaceholderOnly) {
    controller->notes().set({});
    show();
    driver->advance(0.5);
    auto& grid = *list->collectionView();
    ASSERT_EQ(list->placeholderView()->text(), "No notes");
    const EdgeInsets insets = grid.contentInset();
    auto textY = [&] { return list->placeholderView()->textLabel()->convertPointToView({0, 0}, nullptr).y; };
    const double restingY = textY();
    KeyboardSimulator::show(Rect(0, 1024 - 300, 768, 300));
    driver->advance(0.5);
    window->layoutIfNeeded();
    EXPECT_EQ(list->collectionLayout()->placeholderInsets().bottom, 300);
    EXPECT_EQ(list->collectionLayout()->placeholderInsets().top, -8);
    EXPECT_EQ(grid.contentInset().bottom, insets.bottom);
    EXPECT_NEAR(textY(), restingY - 0.44 * 300, 1); // still at 0.44 of the part left free
    // A keyboard beside the window covers nothing.
    KeyboardSimulator::show(Rect(0, 1100, 768, 300));
    driver->advance(0.5);
    EXPECT_EQ(list->collectionLayout()->placeholderInsets().bottom, 0);
    list->setSupplementalContentInsets({0, 0, 120, 0});
    EXPECT_EQ(grid.contentInset().bottom, 120);
    KeyboardSimulator::hide(Rect(0, 1024 - 300, 768, 300));
    driver->advance(0.5);
    EXPECT_EQ(list->collectionLayout()->placeholderInsets().bottom, 0);
    EXPECT_EQ(grid.contentInset().bottom, 0);
    EXPECT_EQ(grid.contentInset().top, insets.top);
}

// A new store list re-configures the cards and the bar; so does developer mode (the bar only).
TEST_F(NotesList, StoreListAndDeveloperModeUpdateCellsAndBar) {
    controller->notes().set(month(3));
    show();
    driver->advance(0.5);
    const auto bar = list->navigationBarUpdateCount();
    const auto cells = list->configuredCellCount();
    controller->setNoteStores({fixture->stores[0]});
    driver->advance(0.1);
    EXPECT_EQ(list->navigationBarUpdateCount(), bar + 1);
    EXPECT_GT(list->configuredCellCount(), cells);
    fnd::NotificationCenter::defaultCenter().post(kVDApplicationDeveloperModeDidChangeNotification);
    EXPECT_EQ(list->navigationBarUpdateCount(), bar + 2);
}

} // namespace
