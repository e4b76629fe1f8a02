#include "Capture/FileCamera.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "Capture/CaptureLog.h"
#include "Capture/FrameConversion.h"
#include "Capture/VideoFileReader.h"
#include "Foundation/Clock.h"
#include "Graphics/ImageIO.h"

namespace capture {

namespace fs = std::filesystem;

namespace {

bool isPictureName(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".tif" || ext == ".tiff";
}

fnd::Error sourceError(const std::string& source, const std::string& cause) {
    return fnd::Error::withDescription(kAVFoundationErrorDomain, kErrorDeviceNotAvailable,
                                       "Cannot use \"" + source + "\" as a camera: " + cause + ".");
}

struct Probe {
    std::vector<std::string> pictures;
    bool video = false;
    int width = 0, height = 0;
    double rate = 30;
};

// What the source is and its frame size; false with the cause when it is neither pictures nor a video.
bool probeSource(const std::string& source, Probe& probe, fnd::Error* error) {
    std::error_code ec;
    if (!fs::exists(source, ec)) {
        if (error)
            *error = sourceError(source, "no such file or folder");
        return false;
    }
    if (fs::is_directory(source, ec)) {
        for (const auto& entry : fs::directory_iterator(source, ec))
            if (entry.is_regular_file() && isPictureName(entry.path()))
                probe.pictures.push_back(entry.path().string());
        std::sort(probe.pictures.begin(), probe.pictures.end());
        if (probe.pictures.empty()) {
            if (error)
                *error = sourceError(source, "the folder holds no pictures");
            return false;
        }
    } else if (isPictureName(source)) {
        probe.pictures.push_back(source);
    }
    if (!probe.pictures.empty()) {
        // The first picture that decodes sets the size.
        for (const auto& picture : probe.pictures) {
            auto image = gfx::ImageSource::createWithPath(picture);
            auto bitmap = image ? image->createImageAtIndex(0) : nullptr;
            if (bitmap) {
                probe.width = int(bitmap->width()), probe.height = int(bitmap->height());
                return true;
            }
        }
        if (error)
            *error = sourceError(source, "no picture decodes");
        return false;
    }
    fnd::Error videoError;
    auto reader = VideoFileReader::open(source, &videoError);
    if (!reader) {
        if (error)
            *error = sourceError(source, videoError.localizedDescription());
        return false;
    }
    probe.video = true;
    probe.width = reader->width(), probe.height = reader->height(), probe.rate = reader->frameRate();
    return true;
}

} // namespace

DeviceCapabilities FileCameraConfiguration::defaultCapabilities() {
    DeviceCapabilities c;
    c.hasFlash = c.hasTorch = true;
    c.flashModes = {FlashMode::Off, FlashMode::On, FlashMode::Auto};
    c.torchModes = {TorchMode::Off, TorchMode::On, TorchMode::Auto};
    c.focusModes = {FocusMode::Locked, FocusMode::AutoFocus, FocusMode::ContinuousAutoFocus};
    c.exposureModes = {ExposureMode::Locked, ExposureMode::AutoExpose, ExposureMode::ContinuousAutoExposure};
    c.focusPointOfInterest = c.exposurePointOfInterest = true;
    return c;
}

std::shared_ptr<FileCamera> FileCamera::create(std::string source, FileCameraConfiguration configuration) {
    Probe probe;
    std::vector<DeviceFormat> formats;
    double rate = configuration.frameRate;
    if (probeSource(source, probe, nullptr)) {
        if (rate <= 0)
            rate = probe.rate;
        for (auto type :
             {gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange, gfx::kPixelFormat_420YpCbCr8BiPlanarVideoRange})
            formats.push_back({type, probe.width, probe.height, {{1.0, rate}}, configuration.fieldOfView});
    }
    auto camera = std::shared_ptr<FileCamera>(new FileCamera(source, configuration, std::move(formats)));
    camera->frameRate_ = rate > 0 ? rate : 30;
    return camera;
}

FileCamera::FileCamera(std::string source, FileCameraConfiguration configuration, std::vector<DeviceFormat> formats)
    : CaptureDevice("file:" + source, "File camera (" + fs::path(source).filename().string() + ")",
                    DevicePosition::Back, std::move(formats), configuration.capabilities),
      source_(std::move(source)), configuration_(std::move(configuration)),
      queue_(fnd::DispatchQueue::serial("com.morvane.capture.file-camera")) {}

FileCamera::~FileCamera() {
    generation_++;
}

bool FileCamera::open(fnd::Error* error) {
    Probe probe;
    if (!probeSource(source_, probe, error))
        return false;
    if (formats().empty()) {
        if (error)
            *error = sourceError(source_, "it was not readable when the camera was made");
        return false;
    }
    return true;
}

bool FileCamera::startStreaming(FrameHandler frames, FailureHandler failure, fnd::Error* error) {
    Probe probe;
    if (!probeSource(source_, probe, error))
        return false;
    std::unique_ptr<VideoFileReader> reader;
    if (probe.video && !(reader = VideoFileReader::open(source_, error)))
        return false;
    {
        std::lock_guard lock(handlerMutex_);
        frames_ = std::move(frames);
        failure_ = std::move(failure);
    }
    const std::uint64_t generation = ++generation_;
    queue_->sync([&] {
        pictures_ = std::move(probe.pictures);
        nextPicture_ = 0;
        video_ = std::move(reader);
        origin_ = fnd::Clock::shared().now();
        tickIndex_ = 0;
    });
    streaming_ = true;
    scheduleTick(generation);
    return true;
}

void FileCamera::stopStreaming() {
    streaming_ = false;
    ++generation_;
    // A tick already running finishes before this returns; later ones see the new generation.
    if (!queue_->isCurrent())
        queue_->sync([] {});
    std::lock_guard lock(handlerMutex_);
    frames_ = nullptr;
    failure_ = nullptr;
}

void FileCamera::waitForDueFrames() const {
    queue_->sync([] {});
}

void FileCamera::scheduleTick(std::uint64_t generation) {
    // The next grid point after now: a clock that jumps ahead skips frames instead of delivering a burst.
    const double now = fnd::Clock::shared().now();
    const double interval = 1.0 / frameRate_;
    std::uint64_t next = 0;
    auto advance = [&] {
        const double elapsed = std::max(0.0, now - origin_);
        tickIndex_ = std::max<std::uint64_t>(tickIndex_ + 1, std::uint64_t(std::floor(elapsed / interval)) + 1);
        next = tickIndex_;
    };
    if (queue_->isCurrent())
        advance();
    else
        queue_->sync(advance);
    const double delay = origin_ + double(next) * interval - now;
    std::weak_ptr<CaptureDevice> weak = weak_from_this();
    queue_->after(std::max(0.0, delay), [weak, generation] {
        if (auto self = std::static_pointer_cast<FileCamera>(weak.lock()))
            self->tick(generation);
    });
}

void FileCamera::tick(std::uint64_t generation) {
    if (generation != generation_.load())
        return;
    bool failed = false;
    fnd::Error error;
    auto frame = nextFrame(&failed, &error);
    FrameHandler frames;
    FailureHandler failure;
    {
        std::lock_guard lock(handlerMutex_);
        frames = frames_;
        failure = failure_;
    }
    if (failed) {
        streaming_ = false;
        ++generation_;
        if (failure)
            failure(error);
        return;
    }
    const bool delivered = frame && frames;
    if (delivered)
        frames(frame);
    if (generation == generation_.load())
        scheduleTick(generation);
    // Counted once the next tick is on its way: whoever sees the count move and then moves the clock gets the next
    // frame at the next grid point, not one later.
    if (delivered)
        ++delivered_;
}

SampleBufferRef FileCamera::nextFrame(bool* failed, fnd::Error* error) {
    const double time = fnd::Clock::shared().now();
    if (video_) {
        fnd::Error readError;
        auto buffer = video_->nextFrame(&readError);
        if (!buffer && readError.code == 0 && configuration_.loop) {
            if (!video_->rewind(&readError)) {
                *failed = true, *error = readError;
                return nullptr;
            }
            buffer = video_->nextFrame(&readError);
        }
        if (!buffer) {
            if (readError.code != 0)
                *failed = true, *error = readError;
            return nullptr;
        }
        return SampleBuffer::create(buffer, time);
    }
    if (pictures_.empty())
        return nullptr;
    if (nextPicture_ >= pictures_.size()) {
        if (!configuration_.loop)
            return nullptr;
        nextPicture_ = 0;
    }
    const std::string& path = pictures_[nextPicture_++];
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        *failed = true;
        *error = sourceError(source_, "the picture " + path + " has gone");
        return nullptr;
    }
    auto source = gfx::ImageSource::createWithPath(path);
    fnd::Error decodeError;
    auto bitmap = source ? source->createImageAtIndex(0, &decodeError) : nullptr;
    const auto format = activeFormat();
    if (!bitmap) {
        warn("Dropped the frame " + path + ": " + decodeError.localizedDescription());
        return nullptr;
    }
    if (int(bitmap->width()) != format.width || int(bitmap->height()) != format.height) {
        warn("Dropped the frame " + path + ": its size differs from the camera's " + std::to_string(format.width) +
             "x" + std::to_string(format.height));
        return nullptr;
    }
    fnd::Dictionary attachments;
    if (auto properties = source->copyPropertiesAtIndex(0)) {
        for (const char* key : {"{Exif}", "{TIFF}", "{GPS}"})
            if (auto it = properties->find(key); it != properties->end())
                attachments[key] = it->second;
    }
    return SampleBuffer::create(makeFullRange420FrameFromBitmap(*bitmap), time, std::move(attachments));
}

} // namespace capture
