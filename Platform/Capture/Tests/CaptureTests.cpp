/*
 * Exercises capture on files made on the spot: pictures and a short video stream through a file
 * camera into sessions, outputs and preview layers, and motion samples come from CSV and IIO
 * files. The fixture runs on a manual clock, so a frame or sample falls due when a test advances
 * time, and the test then waits until it is handled. Results can arrive on other threads, so they
 * are collected under a mutex, in atomics or behind semaphores. Greys and colours tell which frame
 * came through. A hand-driven camera stages starts, stops and failures that overlap.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Capture/CaptureLog.h"
#include "Capture/CaptureSession.h"
#include "Capture/FileCamera.h"
#include "Capture/FrameConversion.h"
#include "Capture/MotionManager.h"
#include "Capture/VideoFileReader.h"
#include "Capture/VideoFileWriter.h"
#include "Capture/VideoPreviewLayer.h"
#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Semaphore.h"
#include "Foundation/UUID.h"
#include "Graphics/ImageIO.h"
#include "UI/Animation.h"
#include "UI/Renderer.h"

namespace fs = std::filesystem;

namespace {

// A frame whose every pixel is one colour, with a grey ramp in its first row so that frames can be told apart.
gfx::PixelBufferRef solidFrame(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Four bytes per pixel with no padding between rows, the tightly packed layout handed to the
    // conversion below.
    std::vector<std::uint8_t> rgba(std::size_t(w * h * 4));
    // Each step of four bytes is one opaque pixel. All rows get the same values, so frames are
    // told apart by colour alone.
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        rgba[i] = r, rgba[i + 1] = g, rgba[i + 2] = b, rgba[i + 3] = 255;
    return capture::makeFullRange420FrameFromRGBA(rgba.data(), std::size_t(w), std::size_t(h));
}

// Writes a JPEG of a single grey. JPEG is lossy, so tests compare the luma they read back with a
// tolerance. The assertion at the end returns from this helper only: the calling test is marked as
// failed but carries on.
void writePicture(const fs::path& path, int w, int h, std::uint8_t grey) {
    auto bitmap =
        gfx::Bitmap::create(std::size_t(w), std::size_t(h), 32, gfx::kAlphaNoneSkipLast, gfx::ColorSpace::createSRGB());
    std::vector<std::uint8_t> row(std::size_t(w) * 4, grey);
    // The row was filled with grey throughout, so each fourth byte, at 3, 7, 11 and so on, is put
    // back to 255. The bitmap format skips that byte.
    for (std::size_t x = 3; x < row.size(); x += 4)
        row[x] = 255;
    for (int y = 0; y < h; ++y)
        bitmap->writeRowRGBA(std::size_t(y), row.data());
    auto destination = gfx::ImageDestination::createWithPath(path.string(), gfx::kUTTypeJPEG, 1);
    destination->addImage(bitmap, {});
    ASSERT_TRUE(destination->finalize());
}

// A picture whose left half is one colour and right half another.
struct RGB {
    std::uint8_t r, g, b;
};
// The preview test uses this to see how a picture is turned or cropped: a single colour would look
// the same in every orientation.
void writeHalves(const fs::path& path, int w, int h, RGB left, RGB right) {
    auto bitmap =
        gfx::Bitmap::create(std::size_t(w), std::size_t(h), 32, gfx::kAlphaNoneSkipLast, gfx::ColorSpace::createSRGB());
    std::vector<std::uint8_t> row(std::size_t(w) * 4);
    for (int x = 0; x < w; ++x) {
        // Integer division sets the border. With w = 40, columns 0 to 19 take the left colour and
        // 20 to 39 the right one. An odd width gives its middle column to the right half.
        const auto& c = x < w / 2 ? left : right;
        row[std::size_t(x) * 4] = c.r, row[std::size_t(x) * 4 + 1] = c.g, row[std::size_t(x) * 4 + 2] = c.b;
        row[std::size_t(x) * 4 + 3] = 255;
    }
    for (int y = 0; y < h; ++y)
        bitmap->writeRowRGBA(std::size_t(y), row.data());
    auto destination = gfx::ImageDestination::createWithPath(path.string(), gfx::kUTTypeJPEG, 1);
    destination->addImage(bitmap, {});
    ASSERT_TRUE(destination->finalize());
}

// Reads one brightness value from plane 0, which in the bi-planar 4:2:0 formats holds one luma
// byte per pixel. The point must lie inside the frame, as nothing here checks it.
int lumaAt(const gfx::PixelBuffer& constBuffer, int x, int y) {
    // Locking changes the buffer's state and so is not const. The cast lets callers pass a const
    // frame, and the read-only lock fits the fact that no pixel is written.
    auto& buffer = const_cast<gfx::PixelBuffer&>(constBuffer);
    buffer.lockBaseAddress(gfx::PixelBuffer::kLockReadOnly);
    // Rows are stepped by the plane's stride, which may be larger than the width because of
    // padding. The value is copied out before the unlock, after which the base address must not be
    // used.
    const int v = static_cast<const std::uint8_t*>(buffer.baseAddressOfPlane(0))[y * buffer.bytesPerRowOfPlane(0) + x];
    buffer.unlockBaseAddress(gfx::PixelBuffer::kLockReadOnly);
    return v;
}

// Gives each test an empty folder of its own, a clock that moves only by hand, and camera access
// already granted. Tests that need another status, such as the one for denied access, change it in
// their body, and the next SetUp grants it again.
class CaptureFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The UUID keeps folders of tests running at the same time apart.
        folder_ = fs::temp_directory_path() / ("vindel-capture-" + fnd::UUID().string());
        fs::create_directories(folder_);
        // The clock is shared before the test body makes a camera or a motion source, so they find
        // the manual clock in place from the start.
        clock_ = std::make_shared<fnd::ManualClock>();
        fnd::Clock::setShared(clock_);
        capture::CaptureDevice::setAuthorizationStatus(capture::AuthorizationStatus::Authorized);
    }
    void TearDown() override {
        // Work still queued for the main loop runs first, while the folder and the manual clock
        // still exist. The warning handler and clock are shared by the whole process and would
        // otherwise carry over into the next test.
        fnd::MainLoop::drain();
        capture::setWarningHandler(nullptr);
        fnd::Clock::setShared(nullptr);
        // With an error code, remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    // Advances the clock by one frame interval of a 30 fps camera and waits until `camera` has handled the frame
    // that fell due (delivered it, or dropped a picture that does not decode).
    void nextFrame(capture::FileCamera& camera) {
        // The small extra keeps rounding from leaving the clock just short of the due time. At
        // 1e-7 s a tick, even a dozen ticks add far less than one frame interval.
        clock_->advance(1.0 / 30.0 + 1e-7);
        camera.waitForDueFrames();
    }

    fs::path folder_;
    std::shared_ptr<fnd::ManualClock> clock_;
};

// Converts plain colours to full-range 4:2:0 and back, allowing 2 steps of rounding per channel.
// Black and white check the ends of the range, and red, blue and a mixed green check the chroma.
TEST(FrameConversion, ColoursSurviveTheRoundTripThroughFullRange420) {
    struct Case {
        std::uint8_t r, g, b;
    } cases[] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}, {30, 200, 90}};
    for (const auto& c : cases) {
        // In 4:2:0 one chroma sample serves a block of 2 x 2 pixels. A height of 5 leaves the last
        // row with half a block, where a conversion that handled only whole blocks would go wrong.
        auto frame = solidFrame(6, 5, c.r, c.g, c.b);
        ASSERT_EQ(frame->pixelFormatType(), gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange);
        const auto rgba = capture::rgbaPixelsOfFrame(*frame);
        ASSERT_EQ(rgba.size(), 6u * 5u * 4u);
        // With 6 x 5 pixels there are 120 bytes, so the last pixel starts at byte 116.
        const std::size_t last = rgba.size() - 4; // the odd last row and column
        for (std::size_t at : {std::size_t(0), last}) {
            EXPECT_NEAR(rgba[at], c.r, 2);
            EXPECT_NEAR(rgba[at + 1], c.g, 2);
            EXPECT_NEAR(rgba[at + 2], c.b, 2);
        }
    }
}

TEST_F(CaptureFixture, FileCameraPlaysPicturesInNameOrderAndDropsOneThatDoesNotDecode) {
    // The later name is written first, so that playing in order of creation would show 200 before
    // 60 and fail the luma checks below.
    writePicture(folder_ / "b.jpg", 32, 24, 200);
    writePicture(folder_ / "a.jpg", 32, 24, 60);
    // A picture cut off half-way.
    std::ifstream whole(folder_ / "a.jpg", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(whole)), {});
    std::ofstream(folder_ / "c.jpg", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::vector<std::string> warnings;
    std::mutex mutex;
    // The handler may be called from the camera's thread, so it shares the mutex with the frame
    // handler.
    capture::setWarningHandler([&](const std::string& message) {
        std::lock_guard lock(mutex);
        warnings.push_back(message);
    });

    capture::FileCameraConfiguration configuration;
    configuration.frameRate = 30;
    auto camera = capture::FileCamera::create(folder_.string(), configuration);
    const auto formats = camera->formats();
    // A single picture size is offered in two pixel formats, full range first. The field of view
    // was not configured, so 60 is the default.
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0].pixelFormat, gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange);
    EXPECT_EQ(formats[1].pixelFormat, gfx::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    EXPECT_EQ(formats[0].width, 32);
    EXPECT_EQ(formats[0].videoFieldOfView, 60.0f);

    std::vector<int> lumas;
    fnd::Error error;
    ASSERT_TRUE(camera->startStreaming(
        [&](const capture::SampleBufferRef& frame) {
            std::lock_guard lock(mutex);
            lumas.push_back(lumaAt(*frame->imageBuffer(), 5, 5));
        },
        nullptr, &error));
    // Five ticks in all. If the broken picture uses up one of them, the frames are a, b, a, b,
    // which still makes the four required below.
    for (int i = 0; i < 4; ++i)
        nextFrame(*camera);
    // c.jpg does not count as a frame; the pictures then loop.
    nextFrame(*camera);
    // Streaming ends before the lock is taken. Taking the mutex first could block a frame handler
    // that the stop is waiting for.
    camera->stopStreaming();
    std::lock_guard lock(mutex);
    ASSERT_GE(lumas.size(), 4u);
    EXPECT_NEAR(lumas[0], 60, 3);
    EXPECT_NEAR(lumas[1], 200, 3);
    EXPECT_NEAR(lumas[2], 60, 3);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings.front().find("c.jpg"), std::string::npos) << warnings.front();
}

// Writes six grey frames to a video and reads them back, then checks rewinding and the errors for
// files that cannot be opened.
TEST_F(CaptureFixture, VideosAreWrittenAndReadBackAsFullRangeFrames) {
    const auto path = folder_ / "clip.mp4";
    fnd::Error error;
    auto writer = capture::VideoFileWriter::create(path.string(), 64, 48, 30, &error);
    ASSERT_TRUE(writer) << error.description();
    // The greys are 0, 40, 80, 120, 160 and 200. The tolerance of 6 used further down is well
    // under half a step of 40, so a lost or swapped frame cannot pass as its neighbour.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(writer->appendFrame(
            *solidFrame(64, 48, std::uint8_t(40 * i), std::uint8_t(40 * i), std::uint8_t(40 * i)), &error))
            << error.description();
    EXPECT_FALSE(fs::exists(path)); // not before it is finished
    ASSERT_TRUE(writer->finish(&error)) << error.description();

    auto reader = capture::VideoFileReader::open(path.string(), &error);
    ASSERT_TRUE(reader) << error.description();
    EXPECT_EQ(reader->width(), 64);
    EXPECT_EQ(reader->height(), 48);
    // The margin of 0.01 is narrow enough to tell 30 from 29.97 frames per second.
    EXPECT_NEAR(reader->frameRate(), 30, 0.01);
    std::vector<int> lumas;
    // A null frame ends the loop whether the video is over or reading failed, which is why the
    // exact count is checked next.
    while (auto frame = reader->nextFrame(&error))
        lumas.push_back(lumaAt(*frame, 30, 20));
    ASSERT_EQ(lumas.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(lumas[std::size_t(i)], 40 * i, 6) << i;
    // The reader stands at the end here, so getting a frame again shows that rewind really went
    // back.
    ASSERT_TRUE(reader->rewind(&error));
    EXPECT_TRUE(reader->nextFrame(&error));

    // A missing file and a file that is no video: errors that name the file.
    std::ofstream(folder_ / "notes.txt") << "no video here";
    for (const auto& bad : {folder_ / "missing.mp4", folder_ / "notes.txt"}) {
        fnd::Error failure;
        EXPECT_FALSE(capture::VideoFileReader::open(bad.string(), &failure));
        EXPECT_NE(failure.localizedDescription().find(bad.string()), std::string::npos);
    }
}

TEST_F(CaptureFixture, FileCameraPlaysAVideoAtItsRateAndLoops) {
    const auto path = folder_ / "clip.mp4";
    fnd::Error error;
    auto writer = capture::VideoFileWriter::create(path.string(), 64, 48, 30, &error);
    ASSERT_TRUE(writer) << error.description();
    for (int grey : {40, 120, 200})
        ASSERT_TRUE(writer->appendFrame(*solidFrame(64, 48, std::uint8_t(grey), std::uint8_t(grey), std::uint8_t(grey)),
                                        &error));
    ASSERT_TRUE(writer->finish(&error)) << error.description();
    // The file is finished before the camera opens it: until then nothing exists at this path.
    auto camera = capture::FileCamera::create(path.string());
    ASSERT_FALSE(camera->formats().empty());
    EXPECT_EQ(camera->formats()[0].width, 64);
    std::mutex mutex;
    std::vector<int> lumas;
    ASSERT_TRUE(camera->startStreaming(
        [&](const capture::SampleBufferRef& frame) {
            std::lock_guard lock(mutex);
            lumas.push_back(lumaAt(*frame->imageBuffer(), 30, 20));
        },
        nullptr, &error))
        << error.description();
    auto count = [&] {
        std::lock_guard lock(mutex);
        return lumas.size();
    };
    // A tick can pass without a delivery: tick until five frames came.
    for (int i = 0; i < 12 && count() < 5; ++i)
        nextFrame(*camera);
    camera->stopStreaming();
    std::lock_guard lock(mutex);
    ASSERT_GE(lumas.size(), 5u);
    EXPECT_NEAR(lumas[0], 40, 6);
    // Every frame is one of the video's, and after the last one the video starts again.
    const int order[] = {40, 120, 200};
    // Gives a frame's place in the video, or -1 if its luma matches none of the three greys. The
    // greys lie 80 apart, so with a margin of 6 a luma can match only one.
    auto position = [&](int luma) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(luma - order[i]) <= 6)
                return i;
        return -1;
    };
    bool looped = false;
    for (std::size_t i = 1; i < lumas.size(); ++i) {
        const int before = position(lumas[i - 1]), now = position(lumas[i]);
        ASSERT_GE(now, 0) << lumas[i];
        // A lower place than the frame before means that the video began again: 40, 120, 200, 40
        // gives places 0, 1, 2, 0, and the last step is the loop. A repeated frame keeps its
        // place, and a skipped one still moves up, so neither counts as a loop.
        looped |= now < before;
    }
    EXPECT_TRUE(looped);
}

// Counts what a video output delivers and drops, and can be made to stay busy inside a delivery.
// The counters are atomic because the test reads them from its own thread while callbacks run
// elsewhere.
class RecordingVideoDelegate : public capture::VideoDataOutputDelegate {
public:
    void captureOutputDidOutputSampleBuffer(capture::CaptureOutput&, const capture::SampleBufferRef&,
                                            const std::shared_ptr<capture::CaptureConnection>&) override {
        // Counted before the signal, so a test that has waited on busy already sees this frame in
        // the count.
        ++delivered;
        // A blocking delegate says it has its frame, then stays busy with it until the test lets it go (at most
        // 5 s, so that a failing test cannot hang).
        if (block) {
            busy.signal();
            (void)released.wait(5);
        }
    }
    void captureOutputDidDropSampleBuffer(capture::CaptureOutput&, const capture::SampleBufferRef&) override {
        ++dropped;
    }
    std::atomic<int> delivered{0}, dropped{0};
    std::atomic<bool> block{false};
    fnd::Semaphore busy, released;
};

// Follows one session through its life: a slow delegate costs frames, a photo is taken from a
// running stream, and a photo still pending at the stop ends with an error.
TEST_F(CaptureFixture, SessionDeliversFramesDropsLateOnesAndTakesPhotos) {
    writePicture(folder_ / "a.jpg", 32, 24, 120);
    capture::FileCameraConfiguration configuration;
    configuration.frameRate = 30;
    auto camera = capture::FileCamera::create(folder_.string(), configuration);
    fnd::Error error;
    auto input = capture::DeviceInput::create(camera, &error);
    ASSERT_TRUE(input) << error.description();
    auto session = capture::CaptureSession::create();
    session->setSessionPreset(capture::kSessionPresetPhoto);
    session->addInput(input);
    auto video = capture::VideoDataOutput::create();
    auto photo = capture::PhotoOutput::create();
    session->addOutput(video);
    session->addOutput(photo);
    // The session already has a video data output and refuses a second one.
    EXPECT_FALSE(session->canAddOutput(capture::VideoDataOutput::create()));
    auto delegate = std::make_shared<RecordingVideoDelegate>();
    delegate->block = true;
    video->setSampleBufferDelegate(delegate, fnd::DispatchQueue::serial("test.video"));
    // The settings report the width of the camera's picture, 32, although none was set on the
    // output.
    EXPECT_EQ(video->videoSettings().at(capture::kVideoSettingsWidthKey).integerValue(), 32);

    session->startRunning();
    ASSERT_TRUE(session->isRunning());
    // The camera finishes handling each frame before the next tick, so all three have been offered
    // to the output while the delegate still holds the first. That makes the counts below exact:
    // one delivered, two dropped.
    for (int i = 0; i < 3; ++i)
        nextFrame(*camera);
    // The delegate is busy with the first frame: the two after it are discarded.
    ASSERT_TRUE(delegate->busy.wait(5));
    EXPECT_EQ(delegate->delivered.load(), 1);
    EXPECT_EQ(delegate->dropped.load(), 2);
    // Blocking is switched off before the delegate is let go. In the other order it could return,
    // take another frame and block again with nobody left to signal it.
    delegate->block = false;
    delegate->released.signal();

    struct PhotoDelegate : capture::PhotoCaptureDelegate {
        void willCapturePhoto(const capture::ResolvedPhotoSettings&) override { ++shutter; }
        void didFinishProcessingPhoto(const capture::SampleBufferRef& p, const capture::SampleBufferRef&,
                                      const capture::ResolvedPhotoSettings&,
                                      const std::optional<fnd::Error>& e) override {
            // done is set last. It is atomic, so a thread that sees it true also sees the photo
            // and error stored before it.
            photo = p, error = e, done = true;
        }
        std::atomic<int> shutter{0};
        std::atomic<bool> done{false};
        capture::SampleBufferRef photo;
        std::optional<fnd::Error> error;
    };
    auto photoDelegate = std::make_shared<PhotoDelegate>();
    // The request is made first and the tick supplies the frame for it. The empty sync then waits
    // until the callbacks queued before it have run.
    photo->capturePhoto({}, photoDelegate);
    nextFrame(*camera);
    session->outputCallbackQueue()->sync([] {});
    ASSERT_TRUE(photoDelegate->done);
    ASSERT_TRUE(photoDelegate->photo);
    EXPECT_TRUE(capture::PhotoOutput::jpegPhotoDataRepresentation(photoDelegate->photo));
    EXPECT_EQ(photoDelegate->shutter.load(), 1);

    // A capture waiting when the session stops ends with an error.
    auto waiting = std::make_shared<PhotoDelegate>();
    photo->capturePhoto({}, waiting);
    // No tick follows the request, so no frame can complete it and the stop has to. The sync again
    // lets the callback run before its result is read.
    session->stopRunning();
    session->outputCallbackQueue()->sync([] {});
    EXPECT_TRUE(waiting->done);
    EXPECT_FALSE(waiting->photo);
    ASSERT_TRUE(waiting->error);
    EXPECT_EQ(waiting->error->code, capture::kErrorSessionNotRunning);
}

// Two sessions share one camera, and the second starts before the first stops. The late stop must
// not end streaming for the second session, which is the one the camera now serves.
TEST_F(CaptureFixture, ASessionStoppedAfterAnotherStartedOnTheSameCameraLeavesThatOnesFrames) {
    writePicture(folder_ / "a.jpg", 32, 24, 120);
    capture::FileCameraConfiguration configuration;
    configuration.frameRate = 30;
    auto camera = capture::FileCamera::create(folder_.string(), configuration);
    // Keeps the delegate and its queue beside the session, so the test can count deliveries and
    // flush the queue of either session separately.
    struct Session {
        std::shared_ptr<capture::CaptureSession> session = capture::CaptureSession::create();
        std::shared_ptr<RecordingVideoDelegate> delegate = std::make_shared<RecordingVideoDelegate>();
        fnd::DispatchQueuePtr queue = fnd::DispatchQueue::serial("test.video");
    };
    auto open = [&] {
        Session s;
        fnd::Error error;
        auto input = capture::DeviceInput::create(camera, &error);
        // The lambda returns a value, so it uses EXPECT here: a failing ASSERT needs a function
        // that returns void.
        EXPECT_TRUE(input) << error.description();
        s.session->addInput(input);
        auto video = capture::VideoDataOutput::create();
        s.session->addOutput(video);
        video->setSampleBufferDelegate(s.delegate, s.queue);
        s.session->startRunning();
        EXPECT_TRUE(s.session->isRunning());
        return s;
    };
    // A camera screen closed, its stop still on its way, while the next one opens on the same camera.
    auto closing = open();
    auto opening = open();
    closing.session->stopRunning();
    EXPECT_FALSE(closing.session->isRunning());
    // The count is taken after the stop, so only a frame that arrives afterwards can raise it.
    const int before = opening.delegate->delivered.load();
    nextFrame(*camera);
    // The queue is serial, so once this empty block has run, any delivery queued before it has
    // been counted.
    opening.queue->sync([] {});
    EXPECT_GT(opening.delegate->delivered.load(), before);
    EXPECT_TRUE(camera->isStreaming());
    // The session the camera streams for stops it.
    opening.session->stopRunning();
    EXPECT_FALSE(camera->isStreaming());
}

// A camera whose frames and failure the test hands in, on a queue of the camera's own. Its starts and stops
// say when they have begun and then wait for that queue, as a real camera waits for its delivery thread.
class HandCamera : public capture::CaptureDevice {
public:
    // The constructor is private, so make_shared could not reach it.
    static std::shared_ptr<HandCamera> create() { return std::shared_ptr<HandCamera>(new HandCamera()); }
    bool open(fnd::Error*) override { return true; }
    bool startStreaming(FrameHandler frames, FailureHandler failure, fnd::Error*) override {
        // The signal comes before the wait, so a test can tell that the start has got this far
        // while the queue is still held up.
        startBegun.signal();
        // The wait is done before the mutex is taken. Blocks on the queue take that mutex to fetch
        // a handler, so waiting with it held would lock up both sides.
        queue_->sync([] {});
        std::lock_guard lock(mutex_);
        frames_ = std::move(frames), failure_ = std::move(failure);
        return true;
    }
    void stopStreaming() override {
        stopBegun.signal();
        // A stop can come from a handler running on this very queue. A sync from there would wait
        // for itself forever, so it is left out.
        if (!queue_->isCurrent())
            queue_->sync([] {});
        std::lock_guard lock(mutex_);
        frames_ = nullptr, failure_ = nullptr;
    }
    bool isStreaming() {
        std::lock_guard lock(mutex_);
        return bool(frames_);
    }
    // Hands a frame (or the failure) to whoever streams, on the camera's queue.
    void deliver() {
        // The block refers to the camera by plain pointer, so the test must keep the camera alive
        // until the block has run.
        queue_->async([this] {
            if (auto handler = handlers().first)
                handler(capture::SampleBuffer::create(solidFrame(8, 8, 0, 0, 0), 0));
        });
    }
    void fail() {
        queue_->async([this] {
            if (auto handler = handlers().second)
                handler(fnd::Error::withDescription("test", 1, "The camera went away."));
        });
    }
    // Holds the camera's queue until the returned semaphore is signalled (at most 5 s).
    std::shared_ptr<fnd::Semaphore> hold() {
        auto release = std::make_shared<fnd::Semaphore>();
        fnd::Semaphore held;
        // The release semaphore is shared because the block outlives this call. The other is a
        // local taken by reference, which works because the call waits for its signal.
        queue_->async([release, &held] {
            held.signal();
            (void)release->wait(5);
        });
        EXPECT_TRUE(held.wait(5));
        return release;
    }
    fnd::Semaphore startBegun, stopBegun;

private:
    HandCamera()
        : CaptureDevice("hand", "Hand camera", capture::DevicePosition::Back,
                        {{gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange, 8, 8, {{1, 30}}}}, {}) {}
    // Copies both handlers under the lock and lets the caller run them without it. A handler that
    // stops the camera takes the same mutex, which cannot be locked twice by one thread.
    std::pair<FrameHandler, FailureHandler> handlers() {
        std::lock_guard lock(mutex_);
        return {frames_, failure_};
    }
    fnd::DispatchQueuePtr queue_ = fnd::DispatchQueue::serial("test.hand-camera");
    std::mutex mutex_;
    FrameHandler frames_;
    FailureHandler failure_;
};

// Makes a session with the camera as its input but no outputs, not yet started. Tests watch its
// frames through an observer instead.
std::shared_ptr<capture::CaptureSession> sessionOn(const std::shared_ptr<HandCamera>& camera) {
    auto session = capture::CaptureSession::create();
    fnd::Error error;
    auto input = capture::DeviceInput::create(camera, &error);
    EXPECT_TRUE(input) << error.description();
    session->addInput(input);
    return session;
}

// Runs `work` on a thread of its own; the semaphore is signalled when it returns. A test that gives up waiting for
// it leaves the thread behind, blocked.
std::shared_ptr<fnd::Semaphore> onThread(std::function<void()> work) {
    auto done = std::make_shared<fnd::Semaphore>();
    std::thread([work = std::move(work), done] {
        work();
        done->signal();
    }).detach();
    return done;
}

// A session can end on the camera's thread (its frame handler held the last reference) while a start or stop on
// the same camera waits, under the streaming lock, for that thread.
TEST_F(CaptureFixture, ASessionEndingOnItsCamerasThreadDoesNotWaitForAStartWaitingForThatThread) {
    auto camera = HandCamera::create();
    auto ending = sessionOn(camera);
    ending->startRunning();
    ASSERT_TRUE(ending->isRunning());
    // Uses up the signal of the first start, so that the next wait on startBegun can only mean the
    // second one.
    ASSERT_TRUE(camera->startBegun.wait(5)); // this start's
    auto inHandler = std::make_shared<fnd::Semaphore>(), release = std::make_shared<fnd::Semaphore>();
    // The observer keeps the camera's queue busy until release is signalled. It holds its
    // semaphores by value, as it must not depend on the test's locals.
    ending->addFrameObserver([inHandler, release](const capture::SampleBufferRef&) {
        inHandler->signal();
        (void)release->wait(5);
    });
    camera->deliver();
    ASSERT_TRUE(inHandler->wait(5));
    // Dropped while the frame handler is still running, so the session can end on the camera's
    // thread once the handler returns.
    ending.reset();

    auto next = sessionOn(camera);
    auto started = onThread([next] { next->startRunning(); });
    // The second start is now inside the camera, waiting for the queue that the observer occupies.
    // Releasing the observer only after this point makes the two overlap.
    ASSERT_TRUE(camera->startBegun.wait(5));
    release->signal();
    ASSERT_TRUE(started->wait(5)) << "the start and the ended session wait for each other";
    EXPECT_TRUE(next->isRunning());

    // The camera streams for the new session, whatever became of the ended one's stop.
    fnd::Semaphore frame;
    next->addFrameObserver([&](const capture::SampleBufferRef&) { frame.signal(); });
    camera->deliver();
    EXPECT_TRUE(frame.wait(5));
    // Stopping clears the camera's handlers, so the observer is not called again after the local
    // semaphore it refers to is gone.
    next->stopRunning();
    EXPECT_FALSE(camera->isStreaming());
}

// The camera fails on its thread while a stop waits for that thread: the stop ends, and the session is stopped.
TEST_F(CaptureFixture, ACameraFailingWhileItsSessionStopsLetsTheStopEnd) {
    auto camera = HandCamera::create();
    auto session = sessionOn(camera);
    session->startRunning();
    ASSERT_TRUE(session->isRunning());
    // The order builds the overlap: the queue is held, the failure is queued behind it, and then
    // the stop begins and waits for the queue. On release the failure runs first, with its handler
    // still set, because the stop clears the handlers only after its wait.
    auto release = camera->hold();
    camera->fail();
    auto stopped = onThread([session] { session->stopRunning(); });
    ASSERT_TRUE(camera->stopBegun.wait(5));
    release->signal();
    ASSERT_TRUE(stopped->wait(5)) << "the stop and the camera's failure wait for each other";
    EXPECT_FALSE(session->isRunning());
    EXPECT_FALSE(camera->isStreaming());

    // A failure while running still stops the session and says so.
    std::atomic<int> errors{0};
    // Added after the first failure, so only the one below is counted.
    auto observer = fnd::NotificationCenter::defaultCenter().addObserver(
        capture::kSessionRuntimeErrorNotification, session.get(), nullptr, [&](const fnd::Notification&) { ++errors; });
    session->startRunning();
    ASSERT_TRUE(session->isRunning());
    camera->fail();
    // The hold returns only after the failure queued before it has been handled, so the session's
    // state can be checked straight away.
    camera->hold()->signal();
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(errors.load(), 1);
}

// A camera on a good folder still gives no input when access is denied. The error must carry both
// the domain and the code, as a code has meaning only within its domain.
TEST_F(CaptureFixture, DeniedAccessFailsTheInputWithTheAuthorisationError) {
    writePicture(folder_ / "a.jpg", 32, 24, 120);
    capture::CaptureDevice::setAuthorizationStatus(capture::AuthorizationStatus::Denied);
    fnd::Error error;
    EXPECT_FALSE(capture::DeviceInput::create(capture::FileCamera::create(folder_.string()), &error));
    EXPECT_EQ(error.domain, capture::kAVFoundationErrorDomain);
    EXPECT_EQ(error.code, capture::kErrorApplicationIsNotAuthorizedToUseDevice);
}

TEST(VideoPreviewLayer, PointsOfInterestMapThroughTheAspectFill) {
    // Without a session the picture counts as square; with portrait orientation the sensor is turned a quarter.
    auto layer = capture::VideoPreviewLayer::layerWithSession(nullptr);
    // A square picture filling 200 x 100 is scaled to 200 x 200 and sticks out by 50 above and
    // below. The quarter turn makes x = 200 * (1 - poi.y) and y = 200 * poi.x - 50, so the point
    // 0, 0 lands at 200, -50 and 1, 1 at 0, 150.
    layer->setBounds({0, 0, 200, 100});
    struct Case {
        gfx::Point poi;
        gfx::Point point;
    } cases[] = {{{0.5, 0.5}, {100, 50}}, {{0, 0}, {200, -50}}, {{1, 1}, {0, 150}}};
    for (const auto& c : cases) {
        const auto p = layer->pointForCaptureDevicePointOfInterest(c.poi);
        EXPECT_NEAR(p.x, c.point.x, 1e-9);
        EXPECT_NEAR(p.y, c.point.y, 1e-9);
        // Mapping back must return the starting point, even for points that lie outside the
        // bounds.
        const auto back = layer->captureDevicePointOfInterestForPoint(p);
        EXPECT_NEAR(back.x, c.poi.x, 1e-9);
        EXPECT_NEAR(back.y, c.poi.y, 1e-9);
    }
}

TEST_F(CaptureFixture, AccelerometerSamplesComeFromACSVReplayOrIIO) {
    // The header and the line that does not parse are passed over, leaving three samples at 0,
    // 0.01 and 0.02 s.
    std::ofstream(folder_ / "motion.csv") << "t,x,y,z\n0,0,-1,0\n0.01,0.1,-1,0\nbad line\n0.02,0.2,-1,0\n";
    auto csv = capture::CSVAccelerometer::load((folder_ / "motion.csv").string());
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->sampleCount(), 3u);
    capture::AccelerometerSource::setShared(csv);
    capture::MotionManager manager;
    EXPECT_TRUE(manager.isAccelerometerAvailable());
    std::mutex mutex;
    std::vector<double> xs;
    auto queue = fnd::OperationQueue::create();
    // One operation at a time keeps the samples in order, which the checks by index rely on.
    queue->setMaxConcurrentOperationCount(1);
    manager.startAccelerometerUpdates(queue, [&](const capture::Acceleration& a) {
        std::lock_guard lock(mutex);
        xs.push_back(a.x);
    });
    for (int i = 0; i < 4; ++i) {
        // Each step first waits for the source to hand out the samples that are due, then for the
        // queue to run the handler on them.
        clock_->advance(0.01);
        csv->waitForDueSamples();
        ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(5));
    }
    manager.stopAccelerometerUpdates();
    // The source is shared by the whole process, so it is taken back before the next part uses
    // another one.
    capture::AccelerometerSource::setShared(nullptr);
    {
        std::lock_guard lock(mutex);
        ASSERT_GE(xs.size(), 3u);
        EXPECT_DOUBLE_EQ(xs[0], 0.0);
        EXPECT_DOUBLE_EQ(xs[1], 0.1);
        EXPECT_DOUBLE_EQ(xs[2], 0.2);
    }

    // An IIO device: raw counts times the scale, in g.
    const auto device = folder_ / "iio" / "iio:device0";
    fs::create_directories(device);
    std::ofstream(device / "in_accel_x_raw") << "0\n";
    std::ofstream(device / "in_accel_y_raw") << "-1000\n";
    std::ofstream(device / "in_accel_z_raw") << "500\n";
    // Raw counts times the scale give m/s², and division by 9.80665 gives g: -1000 * 0.00980665 =
    // -9.80665, or -1 g, and 500 counts make 0.5 g.
    std::ofstream(device / "in_accel_scale") << "0.00980665\n";
    auto iio = capture::IIOAccelerometer::find((folder_ / "iio").string());
    ASSERT_TRUE(iio);
    std::atomic<bool> got{false};
    capture::Acceleration sample;
    const int id = iio->subscribe([&](const capture::Acceleration& a) {
        // Only the first sample is kept. The flag turns true before the sample is written, so the
        // test reads the sample only after waiting for the source and unsubscribing.
        if (!got.exchange(true))
            sample = a;
    });
    clock_->advance(0.01);
    iio->waitForDueSamples();
    iio->unsubscribe(id);
    ASSERT_TRUE(got);
    EXPECT_NEAR(sample.y, -1.0, 1e-9);
    EXPECT_NEAR(sample.z, 0.5, 1e-9);
    EXPECT_FALSE(capture::IIOAccelerometer::find((folder_ / "none").string()));
}

TEST_F(CaptureFixture, WithoutAnAccelerometerTheDeviceRestsInPortrait) {
    // No CSV (a missing or empty file) and no IIO device: a device lying still in portrait, at the default update
    // interval, and only while someone listens.
    std::ofstream(folder_ / "empty.csv") << "t,x,y,z\n";
    for (const std::string& csv : {std::string(), (folder_ / "empty.csv").string()}) {
        auto source = capture::AccelerometerSource::machineSource(csv, (folder_ / "none").string());
        // The cast gives null for any other kind of source, so this also checks which fallback was
        // chosen.
        auto resting = std::dynamic_pointer_cast<capture::RestingAccelerometer>(source);
        ASSERT_TRUE(resting) << csv;
        EXPECT_EQ(resting->interval(), capture::MotionManager().accelerometerUpdateInterval());
    }
    capture::AccelerometerSource::setShared(nullptr);
    // Clearing the shared source does not leave callers with nothing: one is still supplied.
    EXPECT_TRUE(capture::AccelerometerSource::shared());

    auto resting = std::make_shared<capture::RestingAccelerometer>();
    capture::AccelerometerSource::setShared(resting);
    capture::MotionManager manager;
    EXPECT_TRUE(manager.isAccelerometerAvailable());
    std::mutex mutex;
    std::vector<capture::Acceleration> samples;
    manager.startAccelerometerUpdates(nullptr, [&](const capture::Acceleration& a) {
        std::lock_guard lock(mutex);
        samples.push_back(a);
    });
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return samples.size();
    };
    for (int i = 0; i < 3; ++i) {
        // The clock moves by exactly one interval each time, so three steps give three samples,
        // neither more nor fewer.
        clock_->advance(resting->interval());
        resting->waitForDueSamples();
    }
    EXPECT_EQ(count(), 3u) << "one sample per interval";
    manager.stopAccelerometerUpdates();
    // Stopped, it falls silent however far the clock moves.
    for (int i = 0; i < 5; ++i) {
        clock_->advance(resting->interval());
        resting->waitForDueSamples();
    }
    EXPECT_EQ(count(), 3u);
    // The shared source is cleared before the test ends, so later tests do not inherit this one.
    capture::AccelerometerSource::setShared(nullptr);
    std::lock_guard lock(mutex);
    ASSERT_GE(samples.size(), 3u);
    for (const auto& a : samples) {
        EXPECT_EQ(a.x, 0);
        EXPECT_EQ(a.y, -1);
        EXPECT_EQ(a.z, 0);
    }
}

} // namespace

// What a rendered pixel shows: one of the test pictures' colours, or nothing.
enum class Shown { Red, Blue, Green, Nothing, Other };
// Names the colour of a rendered pixel. The limits of 180 and 80 allow for losses in JPEG and
// colour conversion: 250, 10, 5 still counts as Red, while a blend at the border of two halves
// comes out as Other.
Shown shownAt(const gfx::ImageRef& image, std::size_t x, std::size_t y) {
    const auto p = ui::pixelAt(image, x, y);
    // Transparency is tested first, because the colour of a fully transparent pixel says nothing.
    if (p.a == 0)
        return Shown::Nothing;
    if (p.r > 180 && p.g < 80 && p.b < 80)
        return Shown::Red;
    if (p.b > 180 && p.r < 80 && p.g < 80)
        return Shown::Blue;
    if (p.g > 180 && p.r < 80 && p.b < 80)
        return Shown::Green;
    return Shown::Other;
}

// Draws the layer and samples single pixels to see how the picture is placed and turned, then
// follows the frames through a change of picture, a stopped session and layers that come and go.
TEST_F(CaptureFixture, PreviewLayerShowsTheSessionsLatestFramePlacedByGravityAndTurnedByOrientation) {
    // Two 40 x 20 frames in turn: red | blue, then all green.
    writeHalves(folder_ / "a.jpg", 40, 20, {255, 0, 0}, {0, 0, 255});
    writeHalves(folder_ / "b.jpg", 40, 20, {0, 255, 0}, {0, 255, 0});
    capture::FileCameraConfiguration configuration;
    configuration.frameRate = 30;
    auto camera = capture::FileCamera::create(folder_.string(), configuration);
    fnd::Error error;
    auto input = capture::DeviceInput::create(camera, &error);
    ASSERT_TRUE(input) << error.description();
    auto session = capture::CaptureSession::create();
    session->addInput(input);
    auto layer = capture::VideoPreviewLayer::layerWithSession(session);
    EXPECT_EQ(layer->videoGravity(), capture::kLayerVideoGravityResizeAspectFill);
    EXPECT_FALSE(layer->contents());

    session->startRunning();
    ASSERT_TRUE(session->isRunning());
    nextFrame(*camera);
    // The tick only waits for the camera. The layer takes up the frame on the main loop, which has
    // to be run here until it has done so.
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return layer->framesShown() == 1; }, 5));
    ASSERT_TRUE(layer->contents());
    // The contents keep the size of the camera's frame. Turning and scaling happen only when the
    // layer is drawn.
    EXPECT_EQ(layer->contents()->size().width, 40);
    EXPECT_EQ(layer->contents()->size().height, 20);

    using O = capture::VideoOrientation;
    // Filling 20 x 20 with a 40 x 20 frame shows its columns 10 to 29, so the border falls at x =
    // 10. Fitting it instead gives a picture of 20 x 10 from y = 5 to 15, which leaves y = 2 and y
    // = 18 empty.
    struct Case {
        O orientation;
        const char* gravity;
        double width, height;
        std::vector<std::pair<gfx::Point, Shown>> pixels;
    } cases[] = {
        // Fill crops the sides of the wide frame; aspect leaves bands above and below; resize stretches.
        {O::LandscapeRight,
         capture::kLayerVideoGravityResizeAspectFill,
         20,
         20,
         {{{2, 2}, Shown::Red}, {{17, 17}, Shown::Blue}}},
        {O::LandscapeRight,
         capture::kLayerVideoGravityResizeAspect,
         20,
         20,
         {{{10, 2}, Shown::Nothing}, {{2, 10}, Shown::Red}, {{17, 10}, Shown::Blue}, {{10, 18}, Shown::Nothing}}},
        {O::LandscapeRight, capture::kLayerVideoGravityResize, 20, 40, {{{2, 2}, Shown::Red}, {{17, 38}, Shown::Blue}}},
        // Portrait turns the sensor's left edge to the top; upside down to the bottom; landscape left flips it.
        {O::Portrait,
         capture::kLayerVideoGravityResizeAspectFill,
         20,
         40,
         {{{10, 3}, Shown::Red}, {{10, 36}, Shown::Blue}}},
        {O::PortraitUpsideDown,
         capture::kLayerVideoGravityResizeAspectFill,
         20,
         40,
         {{{10, 3}, Shown::Blue}, {{10, 36}, Shown::Red}}},
        {O::LandscapeLeft,
         capture::kLayerVideoGravityResizeAspectFill,
         40,
         20,
         {{{3, 10}, Shown::Blue}, {{36, 10}, Shown::Red}}},
    };
    for (const auto& c : cases) {
        ui::Transaction::begin();
        // Without this the changes could be animated, and the drawing that follows might catch a
        // state in between.
        ui::Transaction::setDisableActions(true);
        layer->connection()->setVideoOrientation(c.orientation);
        layer->setVideoGravity(c.gravity);
        layer->setBounds({0, 0, c.width, c.height});
        ui::Transaction::commit();
        // At scale 1 a point in the layer is a pixel of the image, so the case's coordinates can
        // be used directly.
        const auto image = ui::renderLayer(*layer, 1);
        for (const auto& [point, shown] : c.pixels)
            EXPECT_EQ(shownAt(image, std::size_t(point.x), std::size_t(point.y)), shown)
                << c.gravity << " orientation " << int(c.orientation) << " at " << point.x << ", " << point.y;
        // The focus mapping agrees with the drawing: the picture's centre is the bounds' centre.
        const auto centre = layer->pointForCaptureDevicePointOfInterest({0.5, 0.5});
        EXPECT_NEAR(centre.x, c.width / 2, 1e-9);
        EXPECT_NEAR(centre.y, c.height / 2, 1e-9);
    }
    // An unknown gravity leaves the layer at aspect fill, the value the last case had already set.
    layer->setVideoGravity("no such gravity");
    EXPECT_EQ(layer->videoGravity(), capture::kLayerVideoGravityResizeAspectFill);

    // The next frame replaces the picture. Frames after a drawing come drawn as shown for it (the last case: half a
    // turn); a stopped session leaves the last one shown.
    nextFrame(*camera);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return layer->framesShown() == 2; }, 5));
    EXPECT_EQ(shownAt(ui::renderLayer(*layer, 1), 20, 10), Shown::Green);
    // The folder holds two pictures, so the third frame is the red and blue one again.
    nextFrame(*camera);
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return layer->framesShown() == 3; }, 5));
    session->stopRunning();
    // Runs what the stop left queued for the main loop, so that it cannot change the picture
    // between the two drawings.
    fnd::MainLoop::drain();
    // Drawn twice, because a picture that already arrives turned must not be turned once more by a
    // second drawing. Landscape left puts blue on the left both times.
    for (int round = 0; round < 2; ++round) {
        const auto image = ui::renderLayer(*layer, 1);
        EXPECT_EQ(shownAt(image, 3, 10), Shown::Blue);
        EXPECT_EQ(shownAt(image, 36, 10), Shown::Red);
    }

    // A layer made later starts from the session's latest frame; a layer gone no longer hears of frames.
    auto late = capture::VideoPreviewLayer::layerWithSession(session);
    // No tick comes before this, and the session is stopped, so the frame shown can only be the
    // one the session kept.
    ASSERT_TRUE(fnd::MainLoop::runUntil([&] { return late->framesShown() == 1; }, 5));
    // The same frame that the first layer showed turned by half now has red on the left, so each
    // layer applies its own orientation.
    late->connection()->setVideoOrientation(O::LandscapeRight);
    late->setBounds({0, 0, 40, 20});
    const auto image = ui::renderLayer(*late, 1);
    EXPECT_EQ(shownAt(image, 3, 10), Shown::Red);
    EXPECT_EQ(shownAt(image, 36, 10), Shown::Blue);
    // Both layers are gone before the session runs again. The tick and the drain then carry a
    // frame all the way through, so anything still addressed to a destroyed layer would be reached
    // here.
    layer.reset();
    late.reset();
    session->startRunning();
    nextFrame(*camera);
    fnd::MainLoop::drain();
}
