// The notes list in the program's window on a desktop: once the launch has brought the sample notes into the grid
// (thumbnails drawn), the window host shows exactly the pixels the window renders headless.
#include <gtest/gtest.h>

#include <memory>

#include "ApplicationTestSupport.h"
#include "UI/Renderer.h"
#include "UI/SDL/TestSupport/VirtualDisplay.h"
#include "UI/SDL/WindowHost.h"
#include "VDNotesCollectionCell.h"
#include "VDNotesViewController.h"

namespace {

using NotesWindowTest = ApplicationLaunchTest;

// Whether the list shows notes and every card on screen has its thumbnail.
bool notesAreIn(const VDNotesViewController& list) {
    if (!list.notesInSections() || list.notesInSections()->empty() || !list.collectionView()) {
        return false;
    }
    const auto visible = list.collectionView()->indexPathsForVisibleItems();
    if (visible.empty()) {
        return false;
    }
    for (const auto& path : visible) {
        auto cell =
            std::dynamic_pointer_cast<VDNotesCollectionCell>(list.collectionView()->cellForItemAtIndexPath(path));
        if (!cell || !cell->imageView()->image()) {
            return false;
        }
    }
    return true;
}

} // namespace

TEST_F(NotesWindowTest, TheHostShowsTheWindowsPixelsOnceTheNotesAreIn) {
    if (!freshProcess()) {
        GTEST_SKIP() << "needs a process of its own";
    }
    // Large enough for the tablet window at scale 2, pixel for pixel.
    uitest::VirtualDisplay display(1600, 2100);
    VINDEL_NEED_DISPLAY(display);
    fnd::UserDefaults::standard().setBool("skipWelcomeSheet", true);
    auto delegate = launch();
    auto list = delegate->notesViewController();
    ASSERT_TRUE(list);
    // Nothing draws frames before the host opens: the window is laid out here, which configures the cards and
    // asks for their thumbnails.
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            delegate->window()->layoutIfNeeded();
            return notesAreIn(*list);
        },
        60))
        << "the sample notes did not reach the grid";
    // Whatever the arrival of the notes started (batch animations) has ended.
    ASSERT_TRUE(fnd::MainLoop::runUntil([] { return !ui::AnimationEngine::hasRunningAnimations(); }, 10));

    ui::WindowHostOptions options;
    options.displayScale = 1;
    options.showsStatusBar = false;
    ui::WindowHost host(delegate->window(), options);
    std::string error;
    ASSERT_TRUE(host.open(&error)) << error;
    host.present();
    host.pumpEvents();
    const auto shown = host.readBackPixels();
    const auto rendered = ui::renderWindow(*delegate->window());
    ASSERT_TRUE(shown && rendered);
    ASSERT_EQ(shown->width(), rendered->width());
    ASSERT_EQ(shown->height(), rendered->height());
    std::size_t differing = 0;
    for (std::size_t y = 0; y < shown->height(); y += 2) {
        for (std::size_t x = 0; x < shown->width(); x += 2) {
            const auto a = ui::pixelAt(shown, x, y), b = ui::pixelAt(rendered, x, y);
            differing += a == b ? 0 : 1;
        }
    }
    EXPECT_EQ(differing, 0u);
}
