#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <sys/mman.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "Capture/CaptureLog.h"
#include "Capture/CaptureSession.h"
#include "Capture/FrameConversion.h"
#include "Capture/V4L2Camera.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/Semaphore.h"
#include "Foundation/UUID.h"
#include "Graphics/ImageIO.h"

namespace fs = std::filesystem;
using capture::V4L2Camera;

namespace {

struct Plane {
    std::vector<int> luma, chroma; // row by row, chroma as Cb Cr pairs
};

Plane planesOf(const gfx::PixelBuffer& constBuffer) {
    auto& buffer = const_cast<gfx::PixelBuffer&>(constBuffer);
    EXPECT_EQ(buffer.pixelFormatType(), gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange);
    buffer.lockBaseAddress(gfx::PixelBuffer::kLockReadOnly);
    Plane p;
    for (int plane = 0; plane < 2; ++plane) {
        const auto* base = static_cast<const std::uint8_t*>(buffer.baseAddressOfPlane(std::size_t(plane)));
        const std::size_t rowBytes = plane == 0 ? buffer.width() : buffer.widthOfPlane(1) * 2;
        for (std::size_t y = 0; y < buffer.heightOfPlane(std::size_t(plane)); ++y)
            for (std::size_t x = 0; x < rowBytes; ++x)
                (plane == 0 ? p.luma : p.chroma).push_back(base[y * buffer.bytesPerRowOfPlane(std::size_t(plane)) + x]);
    }
    buffer.unlockBaseAddress(gfx::PixelBuffer::kLockReadOnly);
    return p;
}

// A 4 x 2 YUYV picture: rows (Y0 U Y1 V ...) with distinct samples, padded to `stride` bytes per row.
std::vector<std::uint8_t> yuyvFixture(int rows, int stride) {
    const std::uint8_t samples[3][8] = {
        {16, 100, 235, 140, 50, 128, 60, 240}, {20, 110, 30, 150, 70, 16, 80, 200}, {90, 60, 91, 70, 92, 80, 93, 90}};
    std::vector<std::uint8_t> data(std::size_t(stride * rows), 0xEE);
    for (int y = 0; y < rows; ++y)
        std::memcpy(&data[std::size_t(y * stride)], samples[y], 8);
    return data;
}

int full(int luma) {
    return std::clamp((luma - 16) * 255 / 219, 0, 255);
}
int fullC(int chroma) {
    return std::clamp((chroma - 128) * 255 / 224 + 128, 0, 255);
}

TEST(V4L2FrameConversion, YUYVBecomesFullRange420WithChromaOfBothRows) {
    struct Case {
        const char* name;
        int rows, stride;
        bool limited;
        std::vector<int> luma, chroma;
    };
    const Case cases[] = {
        {"full range, packed", 2, 8, false, {16, 235, 50, 60, 20, 30, 70, 80}, {105, 145, 72, 220}},
        {"full range, padded rows", 2, 12, false, {16, 235, 50, 60, 20, 30, 70, 80}, {105, 145, 72, 220}},
        // An odd height: the last chroma row comes from the last luma row alone.
        {"odd height",
         3,
         8,
         false,
         {16, 235, 50, 60, 20, 30, 70, 80, 90, 91, 92, 93},
         {105, 145, 72, 220, 60, 70, 80, 90}},
        {"limited range expanded",
         2,
         8,
         true,
         {full(16), full(235), full(50), full(60), full(20), full(30), full(70), full(80)},
         {fullC(105), fullC(145), fullC(72), fullC(220)}},
    };
    for (const auto& c : cases) {
        const auto data = yuyvFixture(c.rows, c.stride);
        auto frame = capture::makeFullRange420FrameFromYUYV(data.data(), data.size(), 4, c.rows, c.stride, c.limited);
        ASSERT_TRUE(frame) << c.name;
        EXPECT_EQ(frame->width(), 4u);
        EXPECT_EQ(frame->height(), std::size_t(c.rows));
        const auto planes = planesOf(*frame);
        EXPECT_EQ(planes.luma, c.luma) << c.name;
        EXPECT_EQ(planes.chroma, c.chroma) << c.name;
    }
    EXPECT_EQ(full(16), 0);
    EXPECT_EQ(full(235), 255);
    const auto data = yuyvFixture(2, 8);
    EXPECT_FALSE(capture::makeFullRange420FrameFromYUYV(data.data(), data.size() - 1, 4, 2, 8, false)) << "short";
    EXPECT_FALSE(capture::makeFullRange420FrameFromYUYV(data.data(), data.size(), 4, 2, 6, false)) << "stride";
}

TEST(V4L2FrameConversion, NV12AndYU12KeepTheirPlanesAcrossStrides) {
    // 4 x 2 luma with rows of 6 bytes, then one chroma row (Cb Cr Cb Cr) of the same stride.
    const std::vector<std::uint8_t> nv12 = {10, 20, 30, 40, 0, 0, 50, 60, 70, 80, 0, 0, 100, 110, 120, 130, 0, 0};
    auto frame = capture::makeFullRange420FrameFromNV12(nv12.data(), nv12.size(), 4, 2, 6, false);
    ASSERT_TRUE(frame);
    auto planes = planesOf(*frame);
    EXPECT_EQ(planes.luma, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80}));
    EXPECT_EQ(planes.chroma, (std::vector<int>{100, 110, 120, 130}));
    frame = capture::makeFullRange420FrameFromNV12(nv12.data(), nv12.size(), 4, 2, 6, true);
    ASSERT_TRUE(frame);
    EXPECT_EQ(planesOf(*frame).luma.front(), 0) << "limited 10 clamps to 0";
    EXPECT_FALSE(capture::makeFullRange420FrameFromNV12(nv12.data(), 15, 4, 2, 6, false));

    // YU12: 4 x 2 luma, then a 2 x 1 Cb plane and a 2 x 1 Cr plane.
    const std::vector<std::uint8_t> yu12 = {1, 2, 3, 4, 5, 6, 7, 8, 100, 101, 200, 201};
    frame = capture::makeFullRange420FrameFromYU12(yu12.data(), yu12.size(), 4, 2, 0, false);
    ASSERT_TRUE(frame);
    planes = planesOf(*frame);
    EXPECT_EQ(planes.luma, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(planes.chroma, (std::vector<int>{100, 200, 101, 201}));
    EXPECT_FALSE(capture::makeFullRange420FrameFromYU12(yu12.data(), yu12.size() - 1, 4, 2, 0, false));
}

// JPEG data of a 16 x 8 picture: left half red, right half blue.
fnd::Data jpegOfHalves(gfx::ImageRef* bitmapOut) {
    auto bitmap = gfx::Bitmap::create(16, 8, 32, gfx::kAlphaNoneSkipLast, gfx::ColorSpace::createSRGB());
    std::vector<std::uint8_t> row(16 * 4);
    for (int x = 0; x < 16; ++x) {
        row[std::size_t(x) * 4] = x < 8 ? 220 : 20;
        row[std::size_t(x) * 4 + 1] = 30;
        row[std::size_t(x) * 4 + 2] = x < 8 ? 40 : 210;
        row[std::size_t(x) * 4 + 3] = 255;
    }
    for (std::size_t y = 0; y < 8; ++y)
        bitmap->writeRowRGBA(y, row.data());
    fnd::Data data;
    auto destination = gfx::ImageDestination::createWithData(&data, gfx::kUTTypeJPEG, 1);
    destination->addImage(bitmap, {{"kCGImageDestinationLossyCompressionQuality", 1.0}});
    EXPECT_TRUE(destination->finalize());
    if (bitmapOut)
        *bitmapOut = bitmap;
    return data;
}

TEST(V4L2FrameConversion, MJPEGFramesDecodeToFullRange420OrFailWithAReason) {
    gfx::ImageRef bitmap;
    const auto jpeg = jpegOfHalves(&bitmap);
    fnd::Error error;
    auto frame = capture::makeFullRange420FrameFromJPEG(jpeg.data(), jpeg.size(), &error);
    ASSERT_TRUE(frame) << error.localizedDescription();
    EXPECT_EQ(frame->width(), 16u);
    EXPECT_EQ(frame->height(), 8u);
    const auto expected = planesOf(*capture::makeFullRange420FrameFromBitmap(*bitmap));
    const auto got = planesOf(*frame);
    ASSERT_EQ(got.luma.size(), expected.luma.size());
    ASSERT_EQ(got.chroma.size(), expected.chroma.size());
    // Away from the edge between the halves (JPEG blurs it), the samples match within the compression's loss.
    for (int y = 0; y < 8; ++y)
        for (int x : {0, 1, 2, 3, 12, 13, 14, 15})
            EXPECT_NEAR(got.luma[std::size_t(y * 16 + x)], expected.luma[std::size_t(y * 16 + x)], 6) << x << "," << y;
    for (int cy = 0; cy < 4; ++cy)
        for (int i : {0, 1, 14, 15})
            EXPECT_NEAR(got.chroma[std::size_t(cy * 16 + i)], expected.chroma[std::size_t(cy * 16 + i)], 8);

    const fnd::Data truncated(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2));
    error = {};
    EXPECT_FALSE(capture::makeFullRange420FrameFromJPEG(truncated.data(), truncated.size(), &error));
    EXPECT_NE(error.code, 0);
    EXPECT_FALSE(error.localizedDescription().empty());
}

// A stand-in for a V4L2 driver: formats, one control, mapped buffers and a dequeue that can be made to fail.
struct FakeMode {
    std::uint32_t fourcc;
    std::uint32_t width, height, rate;
};

class FakeDriver {
public:
    std::vector<FakeMode> modes;
    bool focusAuto = true;
    std::map<std::string, int> openErrors; // path -> errno
    std::vector<std::uint8_t> frame;       // what every dequeued buffer holds
    std::atomic<int> dequeueErrno{0};

    std::vector<std::pair<std::uint32_t, int>> controls() {
        std::lock_guard lock(mutex_);
        return controls_;
    }
    v4l2_pix_format format() {
        std::lock_guard lock(mutex_);
        return format_;
    }

    capture::V4L2DeviceIO io() {
        capture::V4L2DeviceIO io;
        io.open = [this](const std::string& path, int) {
            if (auto it = openErrors.find(path); it != openErrors.end()) {
                errno = it->second;
                return -1;
            }
            return 42;
        };
        io.close = [](int) { return 0; };
        io.ioctl = [this](int, unsigned long request, void* argument) { return ioctl(request, argument); };
        io.mmap = [this](std::size_t, int, std::int64_t offset) -> void* {
            std::lock_guard lock(mutex_);
            return buffers_.at(std::size_t(offset / 4096)).data();
        };
        io.munmap = [](void*, std::size_t) { return 0; };
        io.waitReadable = [](int, int) {
            // A camera has a frame ready once per frame interval; a fake that were always readable would make
            // the streaming thread spin. This paces the device; no test waits on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return 1;
        };
        return io;
    }

private:
    int fail(int code) {
        errno = code;
        return -1;
    }
    std::vector<std::uint32_t> fourccs() const {
        std::vector<std::uint32_t> list;
        for (const auto& m : modes)
            if (std::find(list.begin(), list.end(), m.fourcc) == list.end())
                list.push_back(m.fourcc);
        return list;
    }
    std::vector<FakeMode> modesOf(std::uint32_t fourcc) const {
        std::vector<FakeMode> list;
        for (const auto& m : modes)
            if (m.fourcc == fourcc)
                list.push_back(m);
        return list;
    }

    int ioctl(unsigned long request, void* argument) {
        std::lock_guard lock(mutex_);
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(argument);
            *cap = {};
            std::strcpy(reinterpret_cast<char*>(cap->card), "Fake camera");
            cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* d = static_cast<v4l2_fmtdesc*>(argument);
            const auto list = fourccs();
            if (d->index >= list.size())
                return fail(EINVAL);
            d->pixelformat = list[d->index];
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* s = static_cast<v4l2_frmsizeenum*>(argument);
            const auto list = modesOf(s->pixel_format);
            if (s->index >= list.size())
                return fail(EINVAL);
            s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            s->discrete = {list[s->index].width, list[s->index].height};
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* i = static_cast<v4l2_frmivalenum*>(argument);
            for (const auto& m : modesOf(i->pixel_format))
                if (m.width == i->width && m.height == i->height && i->index == 0) {
                    i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                    i->discrete = {1, m.rate};
                    return 0;
                }
            return fail(EINVAL);
        }
        case VIDIOC_QUERYCTRL: {
            auto* q = static_cast<v4l2_queryctrl*>(argument);
            if (q->id == V4L2_CID_FOCUS_AUTO && focusAuto) {
                q->type = V4L2_CTRL_TYPE_BOOLEAN, q->minimum = 0, q->maximum = 1, q->flags = 0;
                return 0;
            }
            return fail(EINVAL);
        }
        case VIDIOC_S_CTRL: {
            auto* c = static_cast<v4l2_control*>(argument);
            controls_.emplace_back(c->id, c->value);
            return 0;
        }
        case VIDIOC_S_FMT: {
            auto* f = static_cast<v4l2_format*>(argument);
            f->fmt.pix.bytesperline = f->fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV ? f->fmt.pix.width * 2 : 0;
            f->fmt.pix.quantization = V4L2_QUANTIZATION_FULL_RANGE;
            format_ = f->fmt.pix;
            return 0;
        }
        case VIDIOC_S_PARM:
        case VIDIOC_STREAMON:
        case VIDIOC_STREAMOFF:
            return 0;
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(argument);
            buffers_.assign(r->count, std::vector<std::uint8_t>(std::max<std::size_t>(frame.size(), 1)));
            queue_.clear();
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* b = static_cast<v4l2_buffer*>(argument);
            if (b->index >= buffers_.size())
                return fail(EINVAL);
            b->length = std::uint32_t(buffers_[b->index].size());
            b->m.offset = b->index * 4096;
            return 0;
        }
        case VIDIOC_QBUF:
            queue_.push_back(static_cast<v4l2_buffer*>(argument)->index);
            return 0;
        case VIDIOC_DQBUF: {
            if (const int code = dequeueErrno.load())
                return fail(code);
            if (queue_.empty())
                return fail(EAGAIN);
            auto* b = static_cast<v4l2_buffer*>(argument);
            b->index = queue_.front();
            queue_.pop_front();
            std::memcpy(buffers_[b->index].data(), frame.data(), frame.size());
            b->bytesused = std::uint32_t(frame.size());
            b->flags = 0;
            return 0;
        }
        default:
            return fail(ENOTTY);
        }
    }

    std::mutex mutex_;
    std::vector<std::pair<std::uint32_t, int>> controls_;
    v4l2_pix_format format_{};
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::deque<std::uint32_t> queue_;
};

struct V4L2Fixture : ::testing::Test {
    fs::path folder = fs::temp_directory_path() / ("vindel-v4l2-" + fnd::UUID().string());
    void SetUp() override {
        fs::create_directories(folder);
        capture::setWarningHandler([](const std::string&) {});
    }
    void TearDown() override {
        fs::remove_all(folder);
        capture::setWarningHandler(nullptr);
        capture::CaptureDevice::setAuthorizationStatus(capture::AuthorizationStatus::NotDetermined);
    }
};

TEST_F(V4L2Fixture, FoldersWithoutCaptureDevicesListNoCameraAndOtherNodesSayWhy) {
    EXPECT_TRUE(V4L2Camera::enumerate(folder.string()).empty()) << "empty folder";
    EXPECT_TRUE(V4L2Camera::enumerate((folder / "missing").string()).empty()) << "missing folder";
    std::ofstream(folder / "video0") << "not a device";
    std::ofstream(folder / "notes.txt") << "x";
    EXPECT_TRUE(V4L2Camera::enumerate(folder.string()).empty()) << "a plain file named video0";

    struct Case {
        fs::path path;
        const char* cause;
    };
    for (const auto& c : {Case{folder / "video0", "not a V4L2 device"}, Case{folder / "video9", "No such file"}}) {
        fnd::Error made;
        auto camera = V4L2Camera::create(c.path.string(), &made);
        EXPECT_TRUE(camera->formats().empty());
        EXPECT_FALSE(camera->accessRefused());
        fnd::Error error;
        EXPECT_FALSE(camera->open(&error));
        EXPECT_EQ(error.code, capture::kErrorDeviceNotAvailable);
        EXPECT_NE(error.localizedDescription().find(c.cause), std::string::npos) << error.localizedDescription();
        EXPECT_NE(error.localizedDescription().find(c.path.string()), std::string::npos);
        EXPECT_EQ(made.localizedDescription(), error.localizedDescription());
    }
    EXPECT_TRUE(capture::isV4L2DevicePath("/dev/video3"));
    EXPECT_FALSE(capture::isV4L2DevicePath((folder / "video0").string()));
}

TEST_F(V4L2Fixture, ANodeRefusingAccessIsDeniedAndListedAfterTheCamerasThatOpen) {
    FakeDriver driver;
    driver.modes = {{V4L2_PIX_FMT_YUYV, 8, 4, 30}};
    const std::string refused = (folder / "video0").string(), usable = (folder / "video1").string();
    driver.openErrors[refused] = EACCES;
    std::ofstream(folder / "video0") << "";
    std::ofstream(folder / "video1") << "";

    const auto cameras = V4L2Camera::enumerate(folder.string(), driver.io());
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0]->path(), usable);
    EXPECT_FALSE(cameras[0]->accessRefused());
    EXPECT_EQ(cameras[1]->path(), refused);
    EXPECT_TRUE(cameras[1]->accessRefused());

    // Opening the refused node for a session gives the authorisation error and settles access as denied.
    fnd::Error error;
    EXPECT_FALSE(capture::DeviceInput::create(cameras[1], &error));
    EXPECT_EQ(error.domain, capture::kAVFoundationErrorDomain);
    EXPECT_EQ(error.code, capture::kErrorApplicationIsNotAuthorizedToUseDevice);
    EXPECT_EQ(capture::CaptureDevice::authorizationStatus(), capture::AuthorizationStatus::Denied);
    // A denied status then refuses the other camera too, before it is opened.
    error = {};
    EXPECT_FALSE(capture::DeviceInput::create(cameras[0], &error));
    EXPECT_EQ(error.code, capture::kErrorApplicationIsNotAuthorizedToUseDevice);
}

TEST_F(V4L2Fixture, FormatsControlsAndAStreamThatEndsWhenTheCameraIsUnplugged) {
    FakeDriver driver;
    // 16 x 8 comes faster as MJPEG; 8 x 4 only as YUYV.
    driver.modes = {{V4L2_PIX_FMT_YUYV, 16, 8, 5}, {V4L2_PIX_FMT_YUYV, 8, 4, 30}, {V4L2_PIX_FMT_MJPEG, 16, 8, 30}};
    auto yuyv = yuyvFixture(2, 8);
    driver.frame.clear();
    for (int row = 0; row < 4; ++row) // 8 x 4: each fixture row twice over, then again
        for (int half = 0; half < 2; ++half)
            driver.frame.insert(driver.frame.end(), yuyv.begin() + (row % 2) * 8, yuyv.begin() + (row % 2) * 8 + 8);
    const std::string path = (folder / "video0").string();
    auto camera = V4L2Camera::create(path, nullptr, driver.io());

    const auto formats = camera->formats();
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0].width, 16);
    EXPECT_EQ(formats[0].pixelFormat, gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange);
    EXPECT_EQ(formats[0].frameRateRanges, (std::vector<capture::FrameRateRange>{{30, 30}}));
    EXPECT_EQ(camera->localizedName(), "Fake camera (" + path + ")");
    EXPECT_EQ(camera->nativePixelFormat(formats[0]), "MJPG");
    EXPECT_EQ(formats[1].width, 8);
    EXPECT_EQ(camera->nativePixelFormat(formats[1]), "YUYV");
    EXPECT_TRUE(camera->isFocusModeSupported(capture::FocusMode::ContinuousAutoFocus));
    EXPECT_FALSE(camera->isFocusModeSupported(capture::FocusMode::AutoFocus));
    EXPECT_EQ(camera->focusMode(), capture::FocusMode::ContinuousAutoFocus);
    EXPECT_FALSE(camera->hasTorch()) << "no LED control";
    EXPECT_FALSE(camera->isExposureModeSupported(capture::ExposureMode::ContinuousAutoExposure));
    EXPECT_FALSE(camera->isFocusPointOfInterestSupported());
    fnd::Error error;
    ASSERT_TRUE(camera->open(&error)) << error.localizedDescription();

    ASSERT_TRUE(camera->lockForConfiguration());
    camera->setActiveFormat(formats[1]);
    camera->unlockForConfiguration();

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<capture::SampleBufferRef> frames;
    std::optional<fnd::Error> failure;
    ASSERT_TRUE(camera->startStreaming(
        [&](const capture::SampleBufferRef& frame) {
            std::lock_guard lock(mutex);
            frames.push_back(frame);
            changed.notify_all();
        },
        [&](const fnd::Error& e) {
            std::lock_guard lock(mutex);
            failure = e;
            changed.notify_all();
        },
        &error))
        << error.localizedDescription();
    EXPECT_EQ(driver.format().pixelformat, V4L2_PIX_FMT_YUYV);
    EXPECT_EQ(driver.format().width, 8u);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return frames.size() >= 2; }));
        const auto planes = planesOf(*frames.front()->imageBuffer());
        EXPECT_EQ(std::vector<int>(planes.luma.begin(), planes.luma.begin() + 8),
                  (std::vector<int>{16, 235, 50, 60, 16, 235, 50, 60}));
    }
    // Continuous focus went to the driver when the stream started; a change while streaming goes at once.
    camera->setFocusMode(capture::FocusMode::Locked);
    const auto controls = driver.controls();
    ASSERT_GE(controls.size(), 2u);
    EXPECT_EQ(controls.front(), std::make_pair(std::uint32_t(V4L2_CID_FOCUS_AUTO), 1));
    EXPECT_EQ(controls.back(), std::make_pair(std::uint32_t(V4L2_CID_FOCUS_AUTO), 0));

    driver.dequeueErrno = ENODEV;
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return failure.has_value(); }));
        EXPECT_EQ(failure->code, capture::kErrorDeviceNotAvailable);
        EXPECT_NE(failure->localizedDescription().find(path), std::string::npos) << failure->localizedDescription();
    }
    camera->stopStreaming();
    const auto delivered = camera->framesDelivered();

    // The camera streams again once it is back.
    driver.dequeueErrno = 0;
    fnd::Semaphore streamsAgain;
    ASSERT_TRUE(
        camera->startStreaming([&](const capture::SampleBufferRef&) { streamsAgain.signal(); }, nullptr, &error));
    EXPECT_TRUE(streamsAgain.wait(5));
    camera->stopStreaming();
    EXPECT_GT(camera->framesDelivered(), delivered);
}

TEST_F(V4L2Fixture, AnUnpluggedCameraStopsItsSessionWithAnInterruptionAndARuntimeError) {
    FakeDriver driver;
    driver.modes = {{V4L2_PIX_FMT_YUYV, 8, 4, 30}};
    driver.frame.assign(8 * 4 * 2, 128);
    const std::string path = (folder / "video0").string();
    auto camera = V4L2Camera::create(path, nullptr, driver.io());
    fnd::Error error;
    auto input = capture::DeviceInput::create(camera, &error);
    ASSERT_TRUE(input) << error.localizedDescription();
    auto session = capture::CaptureSession::create();
    session->addInput(input);

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> posted;
    std::string runtimeError;
    auto& centre = fnd::NotificationCenter::defaultCenter();
    auto observe = [&](const char* name) {
        return centre.addObserver(name, session.get(), nullptr, [&, name](const fnd::Notification& n) {
            std::lock_guard lock(mutex);
            posted.push_back(name);
            if (auto it = n.userInfo.find(capture::kSessionErrorKey); it != n.userInfo.end())
                runtimeError = it->second.stringValue();
            changed.notify_all();
        });
    };
    auto interrupted = observe(capture::kSessionWasInterruptedNotification);
    auto failed = observe(capture::kSessionRuntimeErrorNotification);

    fnd::Semaphore firstFrame;
    const auto observer = session->addFrameObserver([&](const capture::SampleBufferRef&) { firstFrame.signal(); });
    session->startRunning();
    ASSERT_TRUE(session->isRunning());
    ASSERT_TRUE(firstFrame.wait(5));
    session->removeFrameObserver(observer);
    EXPECT_NE(session->latestFrame(), nullptr);
    driver.dequeueErrno = ENODEV;
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return posted.size() >= 2; }));
    EXPECT_EQ(posted, (std::vector<std::string>{capture::kSessionWasInterruptedNotification,
                                                capture::kSessionRuntimeErrorNotification}));
    EXPECT_NE(runtimeError.find(path), std::string::npos) << runtimeError;
    EXPECT_FALSE(session->isRunning());
}

} // namespace
