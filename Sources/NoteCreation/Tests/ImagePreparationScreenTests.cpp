// The preparation screen in a window: loading (indicator, Done and tools disabled until the picture is ready), the
// slider's mirrored brightness, the crop menu (detection disabled without a page, a tap outside only closes it),
// Done handing the page to the processing handler on the main queue behind the HUD (the same page the road makes
// without a screen), the road ending once on the main queue however the processing finishes, Done refusing a frame with
// no page or one wholly outside the picture with an alert and no handler run, and Cancel.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "Foundation/MainLoop.h"
#include "Graphics/Context.h"
#include "Localization.h"
#include "MorvUI/MVActivityHUD.h"
#include "MorvUI/MVInteractiveHelpView.h"
#include "MorvUI/MVSmallButton.h"
#include "UI/AlertController.h"
#include "UI/NavigationController.h"
#include "UI/Renderer.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDAppearance.h"
#include "VDCoreImageView.h"
#include "VDImageImport.h"
#include "VDImagePreparationViewController.h"

namespace {

// A light page on a dark table, wide enough for the detector to find it.
gfx::ImageHandle pagePicture() {
    std::optional<fnd::Error> error;
    auto bitmap = VDDecodePictureForRoad(VINDEL_SAMPLE_PICTURE, &error);
    EXPECT_TRUE(bitmap);
    return gfx::Image::withCGImage(bitmap);
}

// An even grey: nothing to detect.
gfx::ImageHandle plainPicture() {
    // The bitmap is 8-bit grey without alpha, so one byte is one pixel and a fill with a single
    // value leaves no edge for the detector. The fill runs over bytesPerRow times height, not
    // width times height, so any padding at the row ends is covered too.
    auto bitmap = gfx::Bitmap::create(640, 480, 8, gfx::kAlphaNone, gfx::ColorSpace::createDeviceGray());
    std::fill(bitmap->mutableBytes(), bitmap->mutableBytes() + bitmap->bytesPerRow() * bitmap->height(),
              std::uint8_t(128));
    return gfx::Image::withCGImage(bitmap);
}

// One record for each call of the completion handler. Tests count the records as well as read
// them, since a second call would show up as a second entry.
struct PreparationEnding {
    bool success = false;
    bool hasPage = false;
    VDImageImportResult result;
    std::optional<fnd::Error> error;
    // Taken inside the handler, because which queue is current can only be asked while the call is
    // running.
    bool onMainQueue = false;
};

// Holds a whole screen in its window for one test. The completion handler captures this, so the
// object has to stay where it was built; the unique_ptr member and the declared destructor leave
// it neither copyable nor movable.
struct Screen {
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<VDImagePreparationViewController> screen = std::make_shared<VDImagePreparationViewController>();
    std::shared_ptr<VDImagePreparationNavigationController> navigation;
    std::unique_ptr<ui::TestDriver> driver;
    std::vector<PreparationEnding> endings;

    // The picture, the detection choice, the preview choice and the completion handler are all set
    // before the window becomes visible, so that nothing the screen does on appearing can run with
    // defaults or end unrecorded. The driver comes last because it needs the finished window.
    Screen(const gfx::ImageHandle& picture, bool detect, double width = 768, double height = 1024,
           bool showsPreview = true) {
        // The themes are set before the first screen is made, as the launch does: a container class takes its
        // bars' colours from them once, when its first instance is made.
        VDAppearance::sharedAppearance().initizalizeDefaults();
        window = std::make_shared<ui::Window>(ui::Rect(0, 0, width, height));
        screen->setContext(VDImagePreparationContext::contextWithSourceImage(picture));
        screen->setShouldSetDetectedPageFrameWhenLoadingContext(detect);
        screen->setShowsPreview(showsPreview);
        screen->setCompletionHandler([this](bool success, const gfx::ImageHandle& page, const std::optional<fnd::Data>&,
                                            const std::optional<fnd::Data>&, const VDImageImportResult& result,
                                            const std::optional<fnd::Error>& error) {
            // Of the page only its presence is kept, and the two data arguments are dropped. Tests
            // that compare page bytes take them from the processing handler instead.
            endings.push_back({success, page != nullptr, result, error, fnd::DispatchQueue::main()->isCurrent()});
        });
        navigation = std::make_shared<VDImagePreparationNavigationController>(screen);
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        driver = std::make_unique<ui::TestDriver>(window);
    }
    // The screen leaves the window first, then time moves on so that work left by the removal can
    // run. Both happen in the destructor's body, while endings still exists for the handler that
    // points into this object.
    ~Screen() {
        window->setRootViewController(nullptr);
        driver->advance(1);
    }
    // Waits until the picture is loaded and its frame set.
    void load() {
        // Both conditions count: the context must be prepared and the indicator gone, as the tests
        // go on to read the frame and the controls. A fatal assertion here returns from load()
        // alone, so the calling test carries on with the failure recorded.
        ASSERT_TRUE(fnd::MainLoop::runUntil(
            [&] { return screen->context()->prepared() && !screen->activityIndicatorVisible(); }, 30));
        driver->advance(0.5);
    }
    // Gives null when no such view is found, which the tests also use as the sign that a control
    // is not on show.
    ui::ViewRef view(const char* identifier) const { return driver->findViewByAccessibilityIdentifier(identifier); }
    // Sends a touch to the middle of the view's bounds instead of calling the control's action.
    // Whatever lies on top gets it, which is how the crop menu test can aim at Done and close the
    // menu.
    void tap(const ui::ViewRef& view) {
        const ui::Rect b = view->bounds();
        driver->tap(view->convertPointToView({b.midX(), b.midY()}, nullptr));
    }
    // Null in two cases: nothing is presented, or what is presented is not an alert. Waiting for a
    // non-null result therefore waits for an alert and for no other presented screen.
    ui::AlertController* alert() const { return dynamic_cast<ui::AlertController*>(screen->presentedViewController()); }
};

// The corners go round the rectangle, so neighbours in the array share an edge: quad(100, 100,
// 300, 300) gives (100, 100), (300, 100), (300, 300), (100, 300). Another order would make the
// sides cross.
VDCropFrame quad(double x0, double y0, double x1, double y1) {
    return VDCropFrame{{gfx::Point{x0, y0}, gfx::Point{x1, y0}, gfx::Point{x1, y1}, gfx::Point{x0, y1}}};
}

} // namespace

TEST(ImagePreparationScreenTest, LoadingDisablesDoneAndToolsThenSetsTheFrame) {
    for (bool detect : {false, true}) {
        Screen s(pagePicture(), detect);
        s.driver->advance(0.05);
        // Loading may already be over after this short advance. The checks of the disabled state
        // are then skipped, since they hold only while the picture is being prepared.
        if (!s.screen->context()->prepared()) {
            EXPECT_TRUE(s.screen->activityIndicatorVisible());
            EXPECT_FALSE(s.screen->doneBarButtonItem()->isEnabled());
            EXPECT_FALSE(s.screen->slider()->isEnabled());
        }
        s.load();
        EXPECT_TRUE(s.screen->doneBarButtonItem()->isEnabled());
        EXPECT_TRUE(s.screen->slider()->isEnabled());
        EXPECT_TRUE(s.view(kVDPrepRotateLeftIdentifier)) << "768 points wide";
        // Expected in both rounds: the page is looked for even when the frame is not to be set
        // from it. The flag decides which frame is chosen, not whether detection runs.
        EXPECT_TRUE(s.screen->preparationView()->pageFrameDetected());
        // The whole picture unless a detected page was asked for.
        EXPECT_EQ(!detect, s.screen->context()->hasFullImageFrame()) << detect;
    }
}

TEST(ImagePreparationScreenTest, ItsContainerPaintsTheBarsInTheDefaultThemeInEveryOrientation) {
    const auto theme = VDAppearance::sharedAppearance().defaultTheme;
    Screen s(pagePicture(), false);
    s.driver->advance(0.1);
    EXPECT_EQ(s.navigation->appearanceTheme(), theme);
    // 30 is 2 + 4 + 8 + 16, so four bits are set, one for each interface orientation.
    EXPECT_EQ(s.navigation->supportedInterfaceOrientations(), 30u);
    // Stops the test if the theme has no bar colour; otherwise a bar without a colour would equal
    // a theme without one and the comparison below would prove nothing.
    ASSERT_TRUE(theme->barTintColor);
    EXPECT_EQ(s.navigation->navigationBar().barTintColor(), theme->barTintColor);
    EXPECT_EQ(s.navigation->toolbar().barTintColor(), theme->toolbarTintColor);
    // A dark bar: light status bar text.
    EXPECT_EQ(s.navigation->preferredStatusBarStyle(), ui::StatusBarStyle::LightContent);
    EXPECT_FALSE(s.screen->isShownByCameraPicker());
}

TEST(ImagePreparationScreenTest, TheSliderShowsTheBrightnessMirrored) {
    Screen s(plainPicture(), false, 480, 800);
    // Set before loading ends, so the check below also shows that loading keeps a brightness the
    // context already has: 0.4 must appear on the slider as -0.4.
    s.screen->context()->setBrightness(0.4);
    s.load();
    EXPECT_FALSE(s.view(kVDPrepRotateLeftIdentifier)) << "480 points wide";
    EXPECT_FLOAT_EQ(-0.4f, s.screen->slider()->value());
    EXPECT_DOUBLE_EQ(200, s.screen->slider()->frame().size.width);
    s.screen->slider()->setValue(0.25f);
    // The action is called by hand after the value is set. It carries the value the other way with
    // the same change of sign, so 0.25 on the slider becomes a brightness of -0.25.
    s.screen->sliderAction();
    EXPECT_FLOAT_EQ(-0.25f, static_cast<float>(s.screen->context()->brightness()));
    s.driver->advance(0.5);
}

TEST(ImagePreparationScreenTest, TheSliderEndsShowTheBundlesBrightnessPicturesInGrey) {
    Screen s(plainPicture(), false);
    s.load();
    auto slider = s.screen->slider();
    struct End {
        const char* artwork;
        ui::ImagePtr shown;
    } ends[] = {{"imageEditorBinarizationMin", slider->minimumValueImage()},
                {"imageEditorBinarizationMax", slider->maximumValueImage()}};
    for (const auto& end : ends) {
        SCOPED_TRACE(end.artwork);
        auto artwork = ui::Image::imageNamed(end.artwork);
        ASSERT_TRUE(artwork) << "the bundle holds the picture";
        ASSERT_TRUE(end.shown);
        EXPECT_EQ(end.shown->size(), artwork->size());
        // Every pixel the artwork covers is the quiet grey, whatever the bar's tint.
        const auto bitmap = end.shown->image()->CGImage();
        ASSERT_TRUE(bitmap);
        // Guards against an empty pass: a picture with no opaque pixel would go through the loops
        // without a single colour check.
        bool sawInk = false;
        for (std::size_t y = 0; y < bitmap->height(); ++y) {
            for (std::size_t x = 0; x < bitmap->width(); ++x) {
                const ui::Pixel p = ui::pixelAt(bitmap, x, y);
                // Partly covered pixels at the edges of the drawing are passed over. An opaque one
                // must have red within 1 of 159 and green and blue equal to red, which rules out
                // any tint.
                if (p.a == 255) {
                    sawInk = true;
                    EXPECT_NEAR(p.r, 159, 1);
                    EXPECT_EQ(p.r, p.g);
                    EXPECT_EQ(p.g, p.b);
                }
            }
        }
        EXPECT_TRUE(sawInk);
    }
    // The pictures take room at the ends: the track is shorter than the slider.
    EXPECT_LT(slider->trackRectForBounds(slider->bounds()).width(), slider->bounds().width() - 40);
}

TEST(ImagePreparationScreenTest, TheHelpItemPointsABubbleAtEachControlAndATapHidesIt) {
    Screen s(plainPicture(), false);
    s.load();
    auto help = s.view(kVDPrepHelpIdentifier);
    ASSERT_TRUE(help) << "the help item stands in the bar";
    s.tap(help);
    s.driver->advance(1.5);
    auto overlay = s.screen->helpView();
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(overlay->interactionHelpVisible());
    EXPECT_EQ(overlay->superview(), s.navigation->view().get()) << "over the bars too";
    EXPECT_EQ(overlay->frame(), s.navigation->view()->bounds());
    // One topic per control, in the order a user meets them, each with its own text and pointing at its control.
    const ui::ViewRef targets[] = {s.screen->preparationView(), s.view(kVDPrepRotateRightIdentifier),
                                   s.screen->slider(), s.view(kVDPrepCropIdentifier), s.view(kVDPrepDoneIdentifier)};
    const auto& topics = overlay->helpTopics();
    // Fatal, because the loop below uses the topic's index to read targets; with more topics than
    // controls it would run past the end of that array.
    ASSERT_EQ(topics.size(), std::size(targets));
    for (std::size_t i = 0; i < topics.size(); ++i) {
        SCOPED_TRACE(i);
        const fnd::Dictionary* topic = topics[i].getDictionary();
        ASSERT_TRUE(topic);
        ASSERT_TRUE(targets[i]);
        EXPECT_EQ(mv_helpTopicTargetView(*topic), targets[i]);
        const auto text = topic->find("text");
        ASSERT_NE(text, topic->end());
        // The prefix belongs to the translation keys, so a text that still starts with it is a key
        // shown in place of its translation.
        EXPECT_FALSE(text->second.getString()->starts_with("pictureprep_")) << "a translated text";
    }
    // The first bubble lies within the screen, clear of the status bar.
    const ui::Rect bubble = overlay->helpView()->frame();
    EXPECT_GE(bubble.minY(), 30);
    EXPECT_LE(bubble.maxY(), 1024);

    overlay->handleSingleTapGestureRecognizer();
    s.driver->advance(1.5);
    EXPECT_FALSE(overlay->interactionHelpVisible());
    // Asked again, it starts over from its first topic.
    s.tap(s.view(kVDPrepHelpIdentifier));
    s.driver->advance(1.5);
    EXPECT_TRUE(overlay->interactionHelpVisible());
    EXPECT_EQ(overlay->indexForSelectedHelpTopic(), 0);
}

TEST(ImagePreparationScreenTest, TheCropMenuOffersDetectionOnlyWithAPageAndATapOutsideOnlyClosesIt) {
    // Detection is asked for on a picture that has nothing to detect, so the screen has to fall
    // back to the full frame.
    Screen s(plainPicture(), true);
    s.load();
    EXPECT_FALSE(s.screen->preparationView()->pageFrameDetected());
    EXPECT_TRUE(s.screen->context()->hasFullImageFrame()) << "no page: the whole picture";
    s.tap(s.view(kVDPrepCropIdentifier));
    s.driver->advance(0.6);
    ASSERT_TRUE(s.screen->cropOptionsVisible());
    auto detection = s.view(kVDCropFrameDetectionIdentifier);
    ASSERT_TRUE(detection);
    EXPECT_FALSE(std::static_pointer_cast<ui::Control>(detection)->isEnabled());
    // A tap on Done while the menu shows closes the menu and does nothing else.
    s.tap(s.view(kVDPrepDoneIdentifier));
    s.driver->advance(0.6);
    EXPECT_FALSE(s.screen->cropOptionsVisible());
    EXPECT_FALSE(s.screen->computing());
    EXPECT_TRUE(s.endings.empty());
    EXPECT_FALSE(s.view(kVDCropFullFrameIdentifier));

    // A menu button acts: the whole picture comes back after the frame was moved.
    s.screen->context()->setCropFrame(quad(100, 100, 300, 300));
    s.tap(s.view(kVDPrepCropIdentifier));
    s.driver->advance(0.6);
    s.tap(s.view(kVDCropFullFrameIdentifier));
    s.driver->advance(0.6);
    EXPECT_FALSE(s.screen->cropOptionsVisible());
    // The full frame was already there after loading. Only because the frame was moved to the
    // small square in between does this check show that the button did something.
    EXPECT_TRUE(s.screen->context()->hasFullImageFrame());
}

TEST(ImagePreparationScreenTest, DoneHandsThePageToTheProcessingOnTheMainQueueBehindTheHUD) {
    Screen s(pagePicture(), true);
    bool processedOnMain = false;
    // The finish callback is kept, not called, so the test can hold the processing open and look
    // at the screen between the page being handed over and the road ending.
    std::optional<VDImageProcessingFinish> finish;
    s.screen->setProcessingHandler([&](const gfx::ImageHandle& page, const fnd::Data& imageData,
                                       const fnd::Data& thumbnailData, VDImageProcessingFinish f) {
        processedOnMain =
            fnd::DispatchQueue::main()->isCurrent() && page && !imageData.empty() && !thumbnailData.empty();
        finish = f;
    });
    s.load();
    s.screen->doneAction();
    // Checked straight after doneAction(), before the main loop is given a turn: the computing
    // state, the released preview and the HUD must all be in place by the time the call returns.
    EXPECT_TRUE(s.screen->computing());
    EXPECT_TRUE(s.screen->preparationView()->previewReleased()) << "the page is made without the preview's buffers";
    EXPECT_TRUE(MVActivityHUD::isVisible());
    EXPECT_EQ(ex_translate("pictureprep_preparing_image_hud_title"), MVActivityHUD::sharedView()->status());
    EXPECT_EQ(3u, MVActivityHUD::sharedView()->maskType());
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return finish.has_value(); }, 60));
    EXPECT_TRUE(processedOnMain);
    EXPECT_TRUE(s.endings.empty()) << "the completion waits for the processing to finish";
    // An empty result with no error is enough for success; the ending depends on the error, not on
    // what the processing made.
    VDImageImportResult made;
    (*finish)(made, std::nullopt);
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            s.driver->advance(0.05);
            return !s.endings.empty();
        },
        10));
    ASSERT_EQ(1u, s.endings.size());
    EXPECT_TRUE(s.endings.front().success);
    EXPECT_TRUE(s.endings.front().hasPage);
    EXPECT_FALSE(MVActivityHUD::isVisible());
}

// Done called while the page is still being looked for (a presenter that takes the screen at once) waits for the
// frame to be chosen: computed from the empty frame it would have been refused as holding no page.
TEST(ImagePreparationScreenTest, DoneWhileLoadingIsTakenOnceTheFrameIsChosen) {
    Screen s(pagePicture(), true);
    bool processed = false;
    s.screen->setProcessingHandler(
        [&](const gfx::ImageHandle&, const fnd::Data&, const fnd::Data&, VDImageProcessingFinish finish) {
            processed = true;
            finish({}, std::nullopt);
        });
    s.driver->advance(0.05);
    // A precondition, not the result under test: were loading already finished, doneAction() would
    // take the ordinary path and the wait for the frame would go untested.
    ASSERT_FALSE(s.screen->doneBarButtonItem()->isEnabled()) << "still loading";
    s.screen->doneAction();
    // The request is remembered, not started. Computing may begin only once loading has chosen a
    // frame.
    EXPECT_FALSE(s.screen->computing());
    ASSERT_TRUE(fnd::MainLoop::runUntil(
        [&] {
            s.driver->advance(0.05);
            // An alert also ends the wait, so a refused frame fails at once on the next check
            // instead of using up the whole time limit.
            return !s.endings.empty() || s.alert();
        },
        60));
    EXPECT_FALSE(s.alert());
    ASSERT_EQ(1u, s.endings.size());
    EXPECT_TRUE(s.endings.front().success);
    EXPECT_TRUE(processed);
    EXPECT_FALSE(s.screen->context()->hasFullImageFrame()) << "the page found";
}

TEST(ImagePreparationScreenTest, WithoutThePreviewNothingIsRenderedForItAndThePageIsTheSame) {
    std::vector<fnd::Data> pages;
    // The order matters for the comparisons after the loop: pages[0] is made with the preview
    // shown, pages[1] with it hidden.
    for (bool shows : {true, false}) {
        Screen s(pagePicture(), true, 768, 1024, shows);
        std::optional<fnd::Data> page;
        s.screen->setProcessingHandler(
            [&](const gfx::ImageHandle&, const fnd::Data& imageData, const fnd::Data&, VDImageProcessingFinish f) {
                page = imageData;
                f({}, std::nullopt);
            });
        s.load();
        const VDImagePreparationView& view = *s.screen->preparationView();
        EXPECT_TRUE(view.pageFrameDetected()) << shows;
        EXPECT_FALSE(s.screen->context()->hasFullImageFrame()) << shows;
        VDCoreImageView& preview = view.processedView();
        // The draw count and the cached images are read only after rendering is idle. Without the
        // wait, a count of zero for the hidden preview could just mean that a draw was still to
        // come.
        ASSERT_TRUE(preview.waitUntilRenderingIdle(30));
        EXPECT_EQ(shows, !preview.isHidden());
        EXPECT_EQ(shows, preview.image().has_value());
        EXPECT_EQ(shows, preview.completedDrawCount() > 0);
        for (const char* key : {"udi", "background", "processed"}) {
            EXPECT_EQ(shows, preview.cachedImageForKey(key).has_value()) << key << " " << shows;
        }
        // Changes that would recompute a shown preview leave a hidden one alone.
        s.screen->preparationView()->setBinarizationOpacity(0.5);
        s.screen->preparationView()->updateDisplayOfProcessedView();
        ASSERT_TRUE(preview.waitUntilRenderingIdle(30));
        EXPECT_EQ(shows, preview.completedDrawCount() > 0) << shows;
        // A preview never shown never took a GL context.
        EXPECT_EQ(shows, preview.context() != nullptr) << shows;
        s.screen->doneAction();
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return page.has_value(); }, 60));
        pages.push_back(*page);
    }
    ASSERT_EQ(2u, pages.size());
    EXPECT_FALSE(pages[0].empty());
    EXPECT_TRUE(pages[0] == pages[1]) << "the page does not depend on the preview";

    // The command line's road, without a screen, makes the very page a user gets who keeps the page found and
    // presses Done.
    auto road = VDImageImport::create();
    std::optional<fnd::Data> unshown;
    bool ended = false;
    // Runs with the same picture but no window, controller or Done press, so the byte comparison
    // with pages[0] covers detection, cropping and encoding together.
    road->runWithPicture(pagePicture(), nullptr,
                         [&](bool, const gfx::ImageHandle&, const std::optional<fnd::Data>& imageData,
                             const std::optional<fnd::Data>&, const VDImageImportResult&,
                             const std::optional<fnd::Error>&) {
                             unshown = imageData;
                             ended = true;
                         });
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return ended; }, 60));
    EXPECT_TRUE(road->pageFrameDetected());
    ASSERT_TRUE(unshown);
    EXPECT_TRUE(*unshown == pages[0]) << "one road for the screen and the command line";
}

TEST(ImagePreparationScreenTest, TheRoadEndsOnceOnTheMainQueueHoweverTheProcessingFinishes) {
    // The three ways differ in queue, in timing and in whether finish is called at all. In the
    // first two it is called twice, and the second call must have no effect.
    enum class Finishing { TwiceFromAnotherQueue, LaterOnTheMainQueueTwice, ByThrowing };
    struct Case {
        const char* name;
        Finishing finishing;
        bool success;
    } cases[] = {
        {"twice from another queue", Finishing::TwiceFromAnotherQueue, true},
        {"later on the main queue, twice", Finishing::LaterOnTheMainQueueTwice, true},
        {"by throwing", Finishing::ByThrowing, false},
    };
    for (const Case& c : cases) {
        Screen s(plainPicture(), false);
        bool processedOnTheMainQueue = false;
        s.screen->setProcessingHandler(
            [&](const gfx::ImageHandle&, const fnd::Data&, const fnd::Data&, VDImageProcessingFinish finish) {
                processedOnTheMainQueue = fnd::DispatchQueue::main()->isCurrent();
                switch (c.finishing) {
                case Finishing::TwiceFromAnotherQueue:
                    fnd::DispatchQueue::global()->async([finish] {
                        finish({}, std::nullopt);
                        finish({}, std::nullopt);
                    });
                    break;
                case Finishing::LaterOnTheMainQueueTwice:
                    // Queued, so finish runs only after the handler has returned; the road may not
                    // count on an answer during the call.
                    fnd::DispatchQueue::main()->async([finish] {
                        finish({}, std::nullopt);
                        finish({}, std::nullopt);
                    });
                    break;
                case Finishing::ByThrowing:
                    // Here finish is never called. The road has to catch the exception itself and
                    // end with an error whose description still contains this text.
                    throw std::runtime_error("the store refused the note");
                }
            });
        s.load();
        s.screen->doneAction();
        ASSERT_TRUE(fnd::MainLoop::runUntil(
            [&] {
                s.driver->advance(0.05);
                return !s.endings.empty();
            },
            60))
            << c.name;
        // Time goes on after the first ending so that a second one, if it came, would be recorded
        // before the count is checked.
        s.driver->advance(0.5);
        EXPECT_TRUE(processedOnTheMainQueue) << c.name;
        ASSERT_EQ(1u, s.endings.size()) << c.name;
        EXPECT_TRUE(s.endings.front().onMainQueue) << c.name;
        EXPECT_EQ(c.success, s.endings.front().success) << c.name;
        if (!c.success) {
            ASSERT_TRUE(s.endings.front().error) << c.name;
            EXPECT_NE(std::string::npos,
                      s.endings.front().error->localizedDescription().find("the store refused the note"))
                << c.name;
        }
        EXPECT_FALSE(s.screen->computing()) << c.name;
        EXPECT_FALSE(MVActivityHUD::isVisible()) << c.name;
    }
}

// The crossed frame is quad(100, 100, 300, 300) with its second and third corners swapped. Two of
// its sides then meet at (200, 200), and the two triangles cancel to a signed area of zero. The
// other frame is a proper rectangle, but its right side at x = -500 lies left of the picture, so
// each gets its own alert.
TEST(ImagePreparationScreenTest, DoneRefusesAFrameWithNothingToHandOnAndTheScreenStays) {
    struct Case {
        const char* name;
        VDCropFrame frame;
        std::string alert;
    } cases[] = {
        {"wholly outside", quad(-900, 100, -500, 300), kVDCornersOutsidePictureMessage},
        {"crossed",
         VDCropFrame{{gfx::Point{100, 100}, gfx::Point{300, 300}, gfx::Point{300, 100}, gfx::Point{100, 300}}},
         ex_translate("pictureprep_nopage_alert_title")},
    };
    for (const Case& c : cases) {
        Screen s(plainPicture(), false);
        bool processed = false;
        s.screen->setProcessingHandler([&](const gfx::ImageHandle&, const fnd::Data&, const fnd::Data&,
                                           VDImageProcessingFinish) { processed = true; });
        s.load();
        // Set after load(), because loading chooses a frame itself and would replace this one.
        s.screen->context()->setCropFrame(c.frame);
        s.screen->doneAction();
        ASSERT_TRUE(fnd::MainLoop::runUntil(
            [&] {
                s.driver->advance(0.05);
                return s.alert() != nullptr;
            },
            30))
            << c.name;
        EXPECT_EQ(c.alert, s.alert()->title().value_or("")) << c.name;
        EXPECT_FALSE(processed) << c.name;
        EXPECT_TRUE(s.endings.empty()) << c.name;
        EXPECT_FALSE(s.screen->computing()) << c.name;
        EXPECT_FALSE(MVActivityHUD::isVisible()) << c.name;
        EXPECT_EQ(c.frame, s.screen->context()->cropFrame()) << c.name << ": the frame stays";
        EXPECT_TRUE(s.screen->doneBarButtonItem()->isEnabled()) << c.name;
        // Takes the alert down before this round's Screen is destroyed and the next case builds
        // its own.
        s.screen->dismissViewControllerAnimated(false);
    }
}

TEST(ImagePreparationScreenTest, CancelEndsNoOnce) {
    Screen s(plainPicture(), false);
    s.load();
    s.tap(s.view(kVDPrepCancelIdentifier));
    s.driver->advance(0.3);
    ASSERT_EQ(1u, s.endings.size());
    EXPECT_FALSE(s.endings.front().success);
    EXPECT_FALSE(s.endings.front().hasPage);
    // Cancelling is told apart from a failure by the missing error: both report no success, but a
    // handler that throws leaves an error in the record.
    EXPECT_FALSE(s.endings.front().error);
}
