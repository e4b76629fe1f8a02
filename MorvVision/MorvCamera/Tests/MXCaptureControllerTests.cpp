/*
 * Drives MXCaptureController end to end against a fake camera that plays pictures from disk, a
 * hand-driven clock and a fake accelerometer. A test usually picks a camera with useCamera, builds
 * the controller with makeController, starts it, and then moves frames or time forward itself.
 * Work that ends on another queue is awaited by running the main loop until a condition holds, so
 * a check placed before that wait could see old state. Results are read from the controller, from
 * the recording delegate and from the files written.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "EXLogCapture.h"
#include "MXCameraTestSupport.h"

using namespace camtest;

namespace {

// A page detection that answers fixed corners and confidence, and counts its calls.
struct FakeDetection {
    // Corners in pixels of the searched picture. The tests list them from the corner nearest (0,
    // 0), then along the width, so the opposite corner is points[2].
    std::array<gfx::Point, 4> points{};
    // Above the one-half limit for cropping, so a fake left as it is counts as a confident find.
    float confidence = 0.9f;
    // Atomic so that a test can read the count even if the search runs on another thread.
    std::atomic<int> calls{0};
};

// Adds the two steps the tests share to the camera fixture: putting fake page searches in place
// and carrying one shot through to its completion.
class CaptureControllerTest : public CameraFixture {
protected:
    // A null argument leaves that search as it was. Each callback holds its own shared_ptr, so the
    // fake lives as long as the controller keeps the callback, and it reads the corners and the
    // confidence at each call, so changes made later by a test take effect.
    void installDetections(const std::shared_ptr<FakeDetection>& live, const std::shared_ptr<FakeDetection>& final) {
        if (live)
            controller_->setLivePageDetection([live](const gfx::PixelBufferRef&, double) {
                ++live->calls;
                return MXPageDetectionResult{live->points, live->confidence, 0};
            });
        if (final)
            controller_->setFinalPageDetection([final](const cif::Image&) {
                ++final->calls;
                return MXPageDetectionResult{final->points, final->confidence, 0};
            });
    }

    // Takes a picture and lets frames come until the shot has ended; returns the completion's context.
    MXCaptureContextRef shoot(const fnd::Dictionary& options, int maxFrames = 40) {
        bool done = false;
        MXCaptureContextRef result;
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // returning a context cannot do.
        EXPECT_TRUE(controller_->takePictureWithOptions(
            options, [&](const MXCaptureContextRef& context, const std::optional<fnd::Error>&) {
                // Stays null when the shot fails or never completes, so callers check the returned
                // context before using it.
                result = context;
                done = true;
            }));
        // Frames come one at a time and stop once the completion has run. The default of 40 leaves
        // ample room for a shot that compares ten frames.
        for (int i = 0; i < maxFrames && !done; ++i) {
            advanceFrames(1);
            fnd::MainLoop::runUntil([&] { return done; }, 0.05);
        }
        // No more frames are sent here; this wait is for work still going on after the last one,
        // such as writing files.
        EXPECT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 10));
        return result;
    }
};

// Checks the eight defaults, then that a batch costs one session update and one device update
// however many keys it holds.
TEST_F(CaptureControllerTest, ParametersHaveTheirDefaultsAndABatchReconfiguresOnce) {
    useCamera(makeFrames(2));
    makeController();
    const auto parameters = controller_->captureParameters();
    // Three numeric modes and the five switches checked in the loop below.
    EXPECT_EQ(parameters.size(), 8u);
    EXPECT_EQ(parameters.at(MXCaptureParameterCaptureMode).integerValue(), 0);
    EXPECT_EQ(parameters.at(MXCaptureParameterFlashMode).integerValue(), 2);
    EXPECT_EQ(parameters.at(MXCaptureParameterTorchMode).integerValue(), 0);
    for (const char* key : {MXCaptureParameterHiresBufferEnabled, MXCaptureParameterContinuousBufferEnabled,
                            MXCaptureParameterStabilizationEnabled, MXCaptureParameterSharpnessSelectionEnabled,
                            MXCaptureParameterPageDetectionEnabled})
        EXPECT_FALSE(parameters.at(key).boolValue()) << key;
    // The first device update set automatic flash on the camera.
    EXPECT_EQ(camera_->flashMode(), capture::FlashMode::Auto);

    // The second batch is empty and must still cause exactly one update of each kind, so callers
    // can use it to force a reconfiguration.
    for (const fnd::Dictionary& batch : {fnd::Dictionary{{MXCaptureParameterCaptureMode, 1},
                                                         {MXCaptureParameterFlashMode, 0},
                                                         {MXCaptureParameterTorchMode, 1},
                                                         {MXCaptureParameterHiresBufferEnabled, true},
                                                         {MXCaptureParameterContinuousBufferEnabled, true},
                                                         {MXCaptureParameterStabilizationEnabled, true},
                                                         {MXCaptureParameterSharpnessSelectionEnabled, true},
                                                         {MXCaptureParameterPageDetectionEnabled, true}},
                                         fnd::Dictionary{}}) {
        // The counts are read anew for each batch because making the controller and the earlier
        // batch have already raised them.
        const int sessions = controller_->sessionUpdateCount(), devices = controller_->deviceUpdateCount();
        controller_->setCaptureParameters(batch);
        EXPECT_EQ(controller_->sessionUpdateCount(), sessions + 1);
        EXPECT_EQ(controller_->deviceUpdateCount(), devices + 1);
    }
    EXPECT_EQ(camera_->torchMode(), capture::TorchMode::On);
    EXPECT_FLOAT_EQ(camera_->torchLevel(), 0.5f);
    // Capture mode 1 takes its pictures from the video frames, so the video output exists and the
    // photo output does not.
    EXPECT_TRUE(controller_->videoDataOutput());
    EXPECT_FALSE(controller_->photoOutput());
}

TEST_F(CaptureControllerTest, InitialisationFailsClearly) {
    // No camera at all: NO, nothing written.
    capture::CaptureDevice::setVideoDevicesForTesting(std::vector<capture::CaptureDeviceRef>{});
    controller_ = MXCaptureController::create();
    // Filled in beforehand so that a write by the failing call would show.
    fnd::Error error{"untouched", 1};
    bool access = false;
    EXPECT_FALSE(controller_->initializeCaptureSession(&error, &access));
    EXPECT_EQ(error.domain, "untouched");
    EXPECT_FALSE(access);

    // Access denied: NO, access NO, the authorisation error.
    useCamera(makeFrames(1));
    for (auto status : {capture::AuthorizationStatus::Denied, capture::AuthorizationStatus::Restricted}) {
        capture::CaptureDevice::setAuthorizationStatus(status);
        controller_ = MXCaptureController::create();
        // Set to true before each call, so the false checked afterwards must have been written by
        // the call.
        access = true;
        EXPECT_FALSE(controller_->initializeCaptureSession(&error, &access));
        EXPECT_FALSE(access);
        EXPECT_EQ(error.domain, capture::kAVFoundationErrorDomain);
        EXPECT_EQ(error.code, capture::kErrorApplicationIsNotAuthorizedToUseDevice);
    }
    // The status is set through a static function and outlives the controller, so it is put back
    // before the source checks, which need access to be granted.
    capture::CaptureDevice::setAuthorizationStatus(capture::AuthorizationStatus::Authorized);

    // A missing source and a file that is no video: NO, access YES, an error naming the source.
    std::ofstream(root_ / "notes.txt") << "not a video";
    for (const auto& source : {root_ / "missing.mp4", root_ / "notes.txt"}) {
        useCamera(source);
        controller_ = MXCaptureController::create();
        // The reverse of the loop above: starts as false, so that the true checked below proves
        // the call reported access as granted although the source failed.
        access = false;
        EXPECT_FALSE(controller_->initializeCaptureSession(&error, &access));
        EXPECT_TRUE(access);
        EXPECT_NE(error.localizedDescription().find(source.string()), std::string::npos) << error.description();
    }
}

TEST_F(CaptureControllerTest, FramesAreNumberedAndEveryThirdIsSearched) {
    useCamera(makeFrames(3));
    makeController({{MXCaptureParameterContinuousBufferEnabled, true}, {MXCaptureParameterPageDetectionEnabled, true}});
    auto live = std::make_shared<FakeDetection>();
    // The corners of the whole 320 by 240 frame, which makes the normalised results exact zeros
    // and ones.
    live->points = {gfx::Point{0, 0}, {320, 0}, {320, 240}, {0, 240}};
    installDetections(live, nullptr);
    startAndWaitUntilReady(); // brings the first frame
    advanceFrames(8);
    // One frame from the start and eight more make nine, and a search on every third frame makes
    // three.
    EXPECT_EQ(controller_->currentBufferIdentifier(), 9u);
    EXPECT_EQ(live->calls.load(), 3);
    ASSERT_EQ(delegate_->detections.size(), 3u);
    const auto& result = delegate_->detections.front().second;
    EXPECT_TRUE(delegate_->detections.front().first);
    // Corners are normalised with y flipped: (0, 0) -> (0, 1) and (W, H) -> (1, 0).
    EXPECT_EQ(result.points[0], (gfx::Point{0, 1}));
    // The corner (320, 240) gives x = 320 / 320 = 1 and y = 1 - 240 / 240 = 0.
    EXPECT_EQ(result.points[2], (gfx::Point{1, 0}));
    // Analysis frames flowed (tracking is off, so every frame is steady); the first frame was number 1.
    ASSERT_FALSE(delegate_->analysed.empty());
    EXPECT_EQ(delegate_->analysed.front(), 1u);
    EXPECT_EQ(controller_->previewBufferSize(), (gfx::Size{320, 240}));

    // A delegate that says no suppresses every search.
    delegate_->allowDetection = false;
    // Six more frames would bring two more searches, yet the count must stay at three.
    advanceFrames(6);
    EXPECT_EQ(live->calls.load(), 3);
}

// A range with nothing to cross has a known answer even without records, while a forward range
// over untracked frames has none.
TEST_F(CaptureControllerTest, TrackingTransformsOverEmptyAndReversedRanges) {
    useCamera(makeFrames(1));
    makeController();
    // Starts as something other than the identity, so the check below proves that the call
    // overwrote it.
    gfx::Transform3D transform = gfx::Transform3D::scale(2, 2, 2);
    EXPECT_TRUE(controller_->getTrackingTransform(&transform, 5, 5));
    EXPECT_EQ(transform, gfx::Transform3D::identity());
    // A range that runs backwards, from 7 to 3, succeeds like the empty one.
    EXPECT_TRUE(controller_->getTrackingTransform(&transform, 7, 3));
    // Nothing has been tracked, so there is no transform to give for the frames from 0 to 2.
    EXPECT_FALSE(controller_->getTrackingTransform(&transform, 0, 2));
    int visited = 0;
    controller_->enumerateTrackingTransforms(0, 3, 1, [&](std::uint64_t id, const gfx::Transform3D&, bool missing) {
        // Frames are visited from the newest back: 3, 2, 1. The start of the range, 0, is left
        // out, which makes three visits, each flagged as missing because no record exists.
        EXPECT_EQ(id, std::uint64_t(3 - visited));
        EXPECT_TRUE(missing);
        ++visited;
    });
    EXPECT_EQ(visited, 3);
    EXPECT_THROW(controller_->updateTrackingWithPixelBuffer(nullptr, 1, 0), fnd::Exception);
}

TEST_F(CaptureControllerTest, TrackingRecordsArePrunedPastThirtyTwoBitIdentifiers) {
    useCamera(makeFrames(1));
    makeController();
    auto frame = gfx::PixelBuffer::create(64, 48, gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange);
    // Starts 20 below 2^32, so the 60 identifiers run up to 2^32 + 39. Cut to 32 bits, base + 20
    // would become 0 and seem older than the frames before it, which would upset both the pruning
    // and the search by date.
    const std::uint64_t base = (std::uint64_t(1) << 32) - 20;
    for (std::uint64_t id = base; id < base + 60; ++id)
        controller_->updateTrackingWithPixelBuffer(frame, id, double(id));
    // 60 frames went in and 41 records remain, so old ones are dropped as new ones come.
    EXPECT_EQ(controller_->trackingRecordCount(), 41u);
    EXPECT_EQ(controller_->lastTrackedBufferIdentifier(), base + 59);
    // Each frame's date equals its identifier. The frame dated exactly base + 30 does not count as
    // after that date, so the answer is the next one.
    EXPECT_EQ(controller_->trackedBufferIdentifierAfterDate(double(base + 30)), base + 31);
}

// Follows one shot from request to completion: the refusal of a second shot, the order and queue
// of each state, the files written and the page found on the picture.
TEST_F(CaptureControllerTest, AShotRunsItsStatesAndWritesThePictureAndItsThumbnail) {
    useCamera(makeFrames(3));
    makeController({{MXCaptureParameterContinuousBufferEnabled, true}, {MXCaptureParameterPageDetectionEnabled, true}});
    auto final = std::make_shared<FakeDetection>();
    // On a 320 by 240 frame these lie at 64 / 320 = 0.2 and 256 / 320 = 0.8 across, and at 48 /
    // 240 = 0.2 and 192 / 240 = 0.8 down.
    final->points = {gfx::Point{64, 48}, {256, 48}, {256, 192}, {64, 192}};
    installDetections(std::make_shared<FakeDetection>(), final);
    startAndWaitUntilReady();
    advanceFrames(2);

    // A second shot while one runs is refused and told at once.
    bool refusedCalled = false;
    const fnd::Dictionary options{{MXTakePictureRequestPictureURL, true},
                                  {MXTakePictureRenderPictureThumbnail, true},
                                  {MXTakePictureUserInfo, "mine"}};
    bool done = false;
    MXCaptureContextRef context;
    ASSERT_TRUE(controller_->takePictureWithOptions(
        options, [&](const MXCaptureContextRef& c, const auto&) { context = c, done = true; }));
    // The refusal runs the second completion before the call returns, with neither a context nor
    // an error. The first shot must go on undisturbed.
    EXPECT_FALSE(controller_->takePictureWithOptions(options, [&](const MXCaptureContextRef& c, const auto& e) {
        EXPECT_FALSE(c);
        EXPECT_FALSE(e);
        refusedCalled = true;
    }));
    EXPECT_TRUE(refusedCalled);
    // The shot needs frames to move on, so each round sends one and then gives the queues a moment
    // to finish.
    for (int i = 0; i < 10 && !done; ++i)
        advanceFrames(1), fnd::MainLoop::runUntil([&] { return done; }, 0.2);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 10));

    ASSERT_TRUE(context);
    EXPECT_EQ(delegate_->stateList(),
              (std::vector<MXCaptureState>{MXCaptureStatePictureRequested, MXCaptureStateShutter,
                                           MXCaptureStatePictureAcquired, MXCaptureStatePictureProcessed,
                                           MXCaptureStateDone}));
    // The request is announced before a context exists; from the shutter on, each state carries
    // the same context that the completion receives.
    EXPECT_FALSE(delegate_->states[0].context);
    for (std::size_t i = 1; i < delegate_->states.size(); ++i)
        EXPECT_EQ(delegate_->states[i].context, context);
    // Processed is reported from the queue that writes the files, Done from the main queue, so a
    // delegate cannot assume one queue for all states.
    EXPECT_EQ(delegate_->states[3].queue, "com.morvane.capture-controller.io-write-queue");
    EXPECT_EQ(delegate_->states[4].queue, "main");
    EXPECT_EQ(context->userInfo().stringValue(), "mine");
    EXPECT_FALSE(context->error());

    ASSERT_TRUE(context->pictureURL());
    ASSERT_TRUE(context->pictureThumbnailURL());
    const auto picture = *context->pictureURL(), thumbnail = *context->pictureThumbnailURL();
    EXPECT_TRUE(std::filesystem::exists(picture));
    EXPECT_TRUE(std::filesystem::exists(thumbnail));
    EXPECT_EQ(picture.parent_path(), MXCaptureController::temporaryImagesDirectoryURLNoCreate());
    EXPECT_EQ(picture.extension(), ".jpeg");
    // The thumbnail shares the picture's UUID name, which lets either file be found from the
    // other.
    EXPECT_EQ(thumbnail.filename().string(), picture.stem().string() + "-thumbnail.jpeg");
    EXPECT_TRUE(fnd::UUID::fromString(picture.stem().string()));
    ASSERT_TRUE(context->pictureThumbnail());
    EXPECT_EQ(context->pictureThumbnail()->CGImage()->width(), 320u);

    // The page found on the picture, each corner divided by the frame's size.
    ASSERT_TRUE(context->cropFrameValue());
    // Unlike the live results, these corners keep y pointing down: a flip would have given (0.2,
    // 0.8) here.
    EXPECT_EQ((*context->cropFrameValue())[0], (gfx::Point{0.2, 0.2}));
    EXPECT_EQ((*context->cropFrameValue())[2], (gfx::Point{0.8, 0.8}));
    EXPECT_FALSE(controller_->isTakingPicture());
    bool ranAtOnce = false;
    // With no shot running there is nothing to wait for, so the block runs before the call
    // returns.
    EXPECT_TRUE(controller_->performBlockWhenPictureProcessingIsFinished([&] { ranAtOnce = true; }));
    EXPECT_TRUE(ranAtOnce);
}

// Readiness needs both a running session and 0.1 s on the clock since it started.
TEST_F(CaptureControllerTest, ShotsAreRefusedUntilTheSessionHasRunForATenthOfASecond) {
    useCamera(makeFrames(1));
    makeController();
    bool called = false;
    EXPECT_FALSE(controller_->takePictureWithOptions({}, [&](const auto& c, const auto& e) {
        called = true;
        EXPECT_FALSE(c);
        EXPECT_FALSE(e);
    }));
    EXPECT_TRUE(called);
    controller_->startRunning();
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return delegate_->starts == 1; }, 5));
    // Only half of the tenth has passed, so the session runs but a shot is still refused.
    clock_->advance(0.05);
    fnd::MainLoop::drain();
    // A null completion is allowed, and a refused shot announces no state at all.
    EXPECT_FALSE(controller_->takePictureWithOptions({}, nullptr));
    EXPECT_TRUE(delegate_->stateList().empty());
    // 0.05 + 0.06 = 0.11 s, just past the limit.
    clock_->advance(0.06);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return controller_->sessionIsReadyToShoot(); }, 5));
    // Becoming ready is not reported as a second start.
    EXPECT_EQ(delegate_->starts, 1);
}

TEST_F(CaptureControllerTest, CropQuadrilateralNeedsConfidenceAboveOneHalfAndAFrameSize) {
    struct Case {
        const char* name;
        bool continuous;
        float confidence;
        bool cropped;
    } cases[] = {
        {"confident", true, 0.51f, true},
        {"exactly one half", true, 0.5f, false},
        {"no live frames, so no frame size", false, 0.9f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useCamera(makeFrames(2));
        makeController({{MXCaptureParameterContinuousBufferEnabled, c.continuous},
                        {MXCaptureParameterPageDetectionEnabled, true}});
        auto final = std::make_shared<FakeDetection>();
        final->points = {gfx::Point{32, 24}, {288, 24}, {288, 216}, {32, 216}};
        final->confidence = c.confidence;
        installDetections(std::make_shared<FakeDetection>(), final);
        startAndWaitUntilReady();
        // Only the thumbnail is asked for, so the context must come back with a thumbnail and
        // without a picture URL.
        auto context = shoot({{MXTakePictureRenderPictureThumbnail, true}});
        ASSERT_TRUE(context);
        EXPECT_EQ(context->cropFrameValue().has_value(), c.cropped);
        EXPECT_FALSE(context->pictureURL());
        EXPECT_TRUE(context->pictureThumbnail());
        if (const auto crop = context->cropFrameValue()) {
            for (const auto& p : *crop) {
                // Corners divided by a frame size of zero would come out infinite or not a number.
                EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
            }
        }
        // Each case builds its own camera and controller, so this one is stopped, its pending work
        // is run and it is destroyed before the next begins.
        controller_->stopRunning();
        settle();
        controller_.reset();
    }
}

// Feeds a folder whose frames can be told apart by a grey mark, so the chosen frame can be read
// back from the sample buffer.
TEST_F(CaptureControllerTest, BufferBasedShotKeepsTheEarliestSharpestOfTenFrames) {
    // Pictures 3 and 7 are sharp, the others blurred; each carries its index in its top-left block.
    const auto folder = root_ / "frames";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 10; ++i) {
        auto frame = pageFrame(320, 240, fixturePage(320, 240), i == 3 || i == 7 ? 0 : 3);
        // The frame is copied row by row into an RGB bitmap, where the mark can be painted before
        // it is saved as PNG.
        auto marked = gfx::Bitmap::create(320, 240, 32, gfx::kAlphaNoneSkipLast, gfx::ColorSpace::createSRGB());
        std::vector<std::uint8_t> row(320 * 4);
        for (std::size_t y = 0; y < 240; ++y) {
            frame->readRowRGBA(y, row.data());
            if (y < 16)
                for (std::size_t x = 0; x < 16; ++x)
                    row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = std::uint8_t(20 * i + 10);
            marked->writeRowRGBA(y, row.data());
        }
        char name[32];
        // The zero-padded number makes the order by name the same as the order by index.
        std::snprintf(name, sizeof name, "frame-%03d.png", i);
        writePNG(marked, folder / name);
    }
    useCamera(folder);
    makeController({{MXCaptureParameterCaptureMode, 1}, {MXCaptureParameterSharpnessSelectionEnabled, true}});
    startAndWaitUntilReady();
    advanceFrames(1);
    const auto numbered = controller_->currentBufferIdentifier();
    // Read just before the shot, because the frame the shot sees first depends on how many the
    // camera has already delivered.
    const auto delivered = camera_->framesDelivered();
    int expected = -1;
    // Walks the next ten frames, wrapping round the folder, to the first sharp one. With 2
    // delivered, k = 1 gives picture 3; with 4 delivered, k = 3 gives picture 7.
    for (std::uint64_t k = 0; k < 10 && expected < 0; ++k)
        if (int index = int((delivered + k) % 10); index == 3 || index == 7)
            expected = index;
    auto context = shoot({{MXTakePictureRequestSampleBuffer, true}, {MXTakePictureRequestPictureURL, true}});
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->sampleBuffer());
    const auto buffer = context->sampleBuffer()->imageBuffer();
    // The base address may be read only while the buffer is locked.
    buffer->lockBaseAddress(gfx::PixelBuffer::kLockReadOnly);
    // Row 4, column 4 of the brightness plane, well inside the 16 by 16 mark and away from its
    // edges, where compression or scaling could mix in the page.
    const int marker =
        static_cast<const std::uint8_t*>(buffer->baseAddressOfPlane(0))[4 * buffer->bytesPerRowOfPlane(0) + 4];
    buffer->unlockBaseAddress(gfx::PixelBuffer::kLockReadOnly);
    // Neighbouring marks are 20 apart, so a tolerance of 3 absorbs conversion error without
    // confusing two pictures.
    EXPECT_NEAR(marker, 20 * expected + 10, 3);
    EXPECT_TRUE(context->pictureURL());
    // The frames of the shot were neither numbered nor searched.
    EXPECT_EQ(controller_->currentBufferIdentifier(), numbered);
}

TEST_F(CaptureControllerTest, BufferBasedShotWhoseFramesStopFailsAfterTwoSeconds) {
    capture::FileCameraConfiguration configuration;
    // Without looping the camera runs dry after its four pictures, fewer than the ten a sharpness
    // shot compares.
    configuration.loop = false;
    useCamera(makeFrames(4), configuration);
    makeController({{MXCaptureParameterCaptureMode, 1}, {MXCaptureParameterSharpnessSelectionEnabled, true}});
    startAndWaitUntilReady();
    bool done = false;
    std::optional<fnd::Error> failure;
    ASSERT_TRUE(controller_->takePictureWithOptions({{MXTakePictureRequestPictureURL, true}},
                                                    [&](const MXCaptureContextRef& c, const auto& e) {
                                                        // A failed shot hands over an error and no context.
                                                        EXPECT_FALSE(c);
                                                        failure = e, done = true;
                                                    }));
    // Four frames come, then none: the shot gives up 2 s after the last one.
    for (int i = 0; i < 40 && !done; ++i) {
        clock_->advance(0.1);
        settle();
    }
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return done; }, 5));
    EXPECT_TRUE(failure);
    EXPECT_EQ(delegate_->stateList().back(), MXCaptureStateFailed);
    // A failure must also free the controller, or later shots would be refused.
    EXPECT_FALSE(controller_->isTakingPicture());
}

// A picture that cannot be written costs only its URLs: the shot still ends as Done with a
// context, and the log tells why.
TEST_F(CaptureControllerTest, AFailedWriteLeavesNoURL) {
    useCamera(makeFrames(2));
    makeController();
    // The images folder cannot be made: a file stands in its place.
    std::filesystem::create_directories(MXCaptureController::temporaryImagesDirectoryURLNoCreate().parent_path());
    std::ofstream(MXCaptureController::temporaryImagesDirectoryURLNoCreate()) << "in the way";
    // Capturing starts before the shot so that the message about the failed write is caught.
    auto log = EXLogCapture::add();
    startAndWaitUntilReady();
    auto context = shoot({{MXTakePictureRequestPictureURL, true}, {MXTakePictureRenderPictureThumbnail, true}});
    ASSERT_TRUE(context);
    EXPECT_FALSE(context->pictureURL());
    EXPECT_FALSE(context->pictureThumbnailURL());
    EXPECT_TRUE(log->contains("Could not write the picture"));
    EXPECT_EQ(delegate_->stateList().back(), MXCaptureStateDone);
}

TEST_F(CaptureControllerTest, OrientationFollowsTheAccelerometer) {
    useCamera(makeFrames(1));
    makeController();
    startAndWaitUntilReady();
    EXPECT_EQ(controller_->deviceOrientation(), 1);
    struct Case {
        double x, y, z;
        long device, image;
    } cases[] = {
        {0, -1, 0, 1, 3}, {1, 0, 0, 4, 1}, {0, 1, 0, 2, 2}, {-1, 0, 0, 3, 0}, {0, 0, -1, 3, 0}, // face up keeps it
    };
    for (const auto& c : cases) {
        // 80 samples 0.01 s apart hold each pose for 0.8 s of clock time.
        for (int i = 0; i < 80; ++i) {
            clock_->advance(0.01);
            accelerometer_->send(c.x, c.y, c.z);
        }
        // Samples are handled on this queue and the outcome then reaches the main queue, so the
        // two are awaited in that order.
        ASSERT_TRUE(controller_->steadyActionManager()->processingQueue()->waitUntilAllOperationsAreFinished(5));
        ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return controller_->deviceOrientation() == c.device; }, 2));
        // When a pose leaves the orientation unchanged, the wait above ends at once; draining lets
        // a wrong change still on its way arrive before the checks.
        fnd::MainLoop::drain();
        EXPECT_EQ(controller_->deviceOrientation(), c.device);
        EXPECT_EQ(controller_->imageOrientation(), c.image);
    }
    EXPECT_EQ(delegate_->orientations.back(), 3);
}

// Covers two timed effects of a focus request: the end of its focus event after 1 s, and the end
// of a user lock after 3 s.
TEST_F(CaptureControllerTest, FocusEventsAndTheFocusLock) {
    useCamera(makeFrames(1));
    makeController();
    // Drops what the setup recorded, so the later check that settings exist speaks for the focus
    // requests alone.
    camera_->clearRecordedSettings();
    controller_->autoFocusAtPoint({0.3, 0.4}, true);
    EXPECT_TRUE(controller_->focusIsUserLocked());
    EXPECT_EQ(camera_->focusMode(), capture::FocusMode::AutoFocus);
    EXPECT_EQ(camera_->focusPointOfInterest(), (gfx::Point{0.3, 0.4}));
    EXPECT_EQ(camera_->exposureMode(), capture::ExposureMode::ContinuousAutoExposure);
    clock_->advance(0.5);
    fnd::MainLoop::drain();
    // Comes 0.5 s after the first request, before that one's event has ended.
    controller_->autoFocusAtPoint({0.6, 0.6}, false);
    const double second = clock_->now();
    for (int i = 0; i < 40; ++i) {
        clock_->advance(0.1);
        fnd::MainLoop::drain();
    }
    // Two begins and a single end: the second request replaces the pending end of the first.
    ASSERT_EQ(delegate_->focus.size(), 3u);
    EXPECT_EQ(delegate_->focus[0].first, 1u);
    EXPECT_EQ(delegate_->focus[1].first, 1u);
    EXPECT_EQ(delegate_->focus[2].first, 0u);
    // The end is timed from the second request. The clock moves in steps of 0.1 s, so it can be
    // seen up to one step late, hence 0.11.
    EXPECT_NEAR(delegate_->focus[2].second - second, 1.0, 0.11);
    EXPECT_FALSE(controller_->focusIsUserLocked());
    EXPECT_FALSE(camera_->recordedSettings().empty());

    // A lock on its own ends 3 s later; the next settled exposure change restarts continuous focus at the centre.
    controller_->autoFocusAtPoint({0.2, 0.2}, true);
    // 2.9 s is still inside the lock; the further 0.2 s brings it to 3.1 s and past the end.
    clock_->advance(2.9);
    fnd::MainLoop::drain();
    EXPECT_TRUE(controller_->focusIsUserLocked());
    clock_->advance(0.2);
    fnd::MainLoop::drain();
    EXPECT_FALSE(controller_->focusIsUserLocked());
    // A change counts as settled when the flag goes from true back to false; the end of the lock
    // alone does not restart continuous focus.
    camera_->adjustingExposure().set(true);
    camera_->adjustingExposure().set(false);
    EXPECT_EQ(camera_->focusMode(), capture::FocusMode::ContinuousAutoFocus);
    EXPECT_EQ(camera_->focusPointOfInterest(), (gfx::Point{0.5, 0.5}));
}

TEST_F(CaptureControllerTest, CameraWithoutFocusControlsIgnoresFocusRequests) {
    capture::FileCameraConfiguration configuration;
    // Default capabilities stand for a camera without focus controls. The request must then leave
    // no setting on the camera and no event at the delegate.
    configuration.capabilities = capture::DeviceCapabilities{};
    useCamera(makeFrames(1), configuration);
    makeController();
    camera_->clearRecordedSettings();
    controller_->autoFocusAtPoint({0.3, 0.4}, false);
    fnd::MainLoop::drain();
    EXPECT_TRUE(camera_->recordedSettings().empty());
    EXPECT_TRUE(delegate_->focus.empty());
}

TEST_F(CaptureControllerTest, AlbumSaving) {
    useCamera(makeFrames(1));
    makeController();
    // A real JPEG made in memory, since the library is given encoded data rather than an image.
    const fnd::Data jpeg = [] {
        fnd::Data data;
        auto destination = gfx::ImageDestination::createWithData(&data, gfx::kUTTypeJPEG, 1);
        destination->addImage(pageFrame(64, 48, fixturePage(64, 48)), {});
        EXPECT_TRUE(destination->finalize());
        return data;
    }();
    const auto library = photos::PhotoLibrary::libraryFolder();

    // A missing album is made and the picture lands in it and in the library.
    std::optional<bool> saved;
    controller_->savePictureData(jpeg, "Pages", {}, [&](bool ok, const auto&) { saved = ok; });
    // Checks that the completion ran at all, and the next line what it said. The main loop is not
    // run in between, so the completion must come before the call returns.
    ASSERT_TRUE(saved);
    EXPECT_TRUE(*saved);
    std::size_t inAlbum = 0;
    for (const auto& entry : std::filesystem::directory_iterator(library / "Pages"))
        inAlbum += entry.path().extension() == ".jpeg";
    EXPECT_EQ(inAlbum, 1u);

    // A read-only album: a warning, NO without an error, nothing written.
    std::filesystem::create_directories(library / "Locked");
    photos::PhotoLibrary::setAlbumReadOnly("Locked", true);
    auto log = EXLogCapture::add();
    // Filled beforehand, so finding it empty proves that the completion passed no error.
    std::optional<fnd::Error> error{fnd::Error{"untouched", 1}};
    saved.reset();
    controller_->savePictureData(jpeg, "Locked", {}, [&](bool ok, const auto& e) { saved = ok, error = e; });
    // Unlocked before the assertions: a fatal one leaves the test at once and would otherwise
    // leave the album read-only.
    photos::PhotoLibrary::setAlbumReadOnly("Locked", false);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(*saved);
    EXPECT_FALSE(error);
    EXPECT_TRUE(std::filesystem::is_empty(library / "Locked"));
    EXPECT_TRUE(log->contains("Found album Locked, but it is not editable (no photo will be saved)"));
}

TEST_F(CaptureControllerTest, ACameraThatStopsDeliveringStopsTheSession) {
    const auto folder = makeFrames(3);
    useCamera(folder);
    makeController({{MXCaptureParameterContinuousBufferEnabled, true}});
    startAndWaitUntilReady();
    advanceFrames(2);
    // With its pictures gone the camera has nothing to read for the next frame, which the clock
    // step below makes due.
    std::filesystem::remove_all(folder);
    clock_->advance(1.0 / 30.0);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return !controller_->captureSession()->isRunning(); }, 5));
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return delegate_->stops == 1; }, 5));
    // One failure must give one interruption and one stop, and leave the session marked as
    // interrupted and not ready to shoot.
    EXPECT_EQ(delegate_->interruptions.size(), 1u);
    EXPECT_TRUE(controller_->sessionInterrupted());
    EXPECT_FALSE(controller_->sessionIsReadyToShoot());
}

} // namespace
