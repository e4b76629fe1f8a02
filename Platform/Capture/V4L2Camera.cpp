/*
 * Probes a V4L2 video node, offers one format per frame size and streams the camera's pictures as
 * full-range 4:2:0 frames. create() asks the node what it can do and closes it again;
 * startStreaming() opens it anew, sets the format, maps the driver's buffers and hands descriptor
 * and buffers to a thread in streamLoop(), which converts the pictures and releases both when it
 * ends. The stream's end is asked for through stop_, and joinThread() then waits for it.
 * streamMutex_ guards the handlers, the thread object and the moment the descriptor goes out of
 * use. formatList_ and modes_ are parallel lists: entry i of one belongs to entry i of the other.
 */
#include "Capture/V4L2Camera.h"

#include <fcntl.h>
#include <grp.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "Capture/CaptureLog.h"
#include "Capture/FrameConversion.h"
#include "Foundation/Clock.h"
#include "Graphics/ImageIO.h"

namespace capture {

namespace fs = std::filesystem;

namespace {

// The native formats this layer converts, most preferred first.
constexpr std::array<std::uint32_t, 5> kNativeFormats{V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_YUV420,
                                                      V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG};

// Buffers in these formats hold a whole JPEG picture, so they have no row stride to respect and no
// limited range to expand.
bool isCompressed(std::uint32_t fourcc) {
    return fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_JPEG;
}

// The position in the list, lower being better: NV12 gives 0, YUYV 1, MJPEG 3. A format that is
// not listed gives 5, behind those that are.
int preference(std::uint32_t fourcc) {
    return int(std::find(kNativeFormats.begin(), kNativeFormats.end(), fourcc) - kNativeFormats.begin());
}

// The first letter sits in the lowest byte, so 0x56595559 reads 0x59, 0x55, 0x59, 0x56 and becomes
// "YUYV".
std::string fourccText(std::uint32_t fourcc) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[std::size_t(i)] = char((fourcc >> (8 * i)) & 0xff);
    return text;
}

// The cause lands in the middle of a sentence that gets its full stop here, so pass it without
// one.
fnd::Error deviceError(const std::string& path, const std::string& cause) {
    return fnd::Error::withDescription(kAVFoundationErrorDomain, kErrorDeviceNotAvailable,
                                       "Cannot use \"" + path + "\" as a camera: " + cause + ".");
}

// Has an error code of its own, so that a caller can tell missing permission from a device that
// does not work.
fnd::Error accessError(const std::string& path) {
    return fnd::Error::withDescription(kAVFoundationErrorDomain, kErrorApplicationIsNotAuthorizedToUseDevice,
                                       "The application is not authorised to use the camera: " + path +
                                           " refused access (permission denied).");
}

// Repeats a request that a signal interrupted, so callers see the outcome of the request itself.
// errno is still that of the last attempt, and callers read it before they make another call.
int xioctl(const V4L2DeviceIO& io, int fd, unsigned long request, void* argument) {
    int result;
    do
        result = io.ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

// The device's capabilities, or the reason it is no streaming capture device.
bool checkCapabilities(const V4L2DeviceIO& io, int fd, const std::string& path, std::string* card, fnd::Error* error) {
    v4l2_capability capability{};
    if (xioctl(io, fd, VIDIOC_QUERYCAP, &capability) < 0) {
        // ENOTTY and EINVAL mean that whatever was opened does not know the query, such as an
        // ordinary file; other codes are reported in the system's words.
        if (error)
            *error = deviceError(path, errno == ENOTTY || errno == EINVAL ? "it is not a V4L2 device"
                                                                          : std::string(std::strerror(errno)));
        return false;
    }
    // One camera can have several nodes. `capabilities` describes the whole device, `device_caps`
    // the opened node alone, so the latter decides when the driver fills it in; otherwise a
    // metadata node could pass for a capture node.
    const std::uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
        if (error)
            *error = deviceError(path, "it is not a video capture device");
        return false;
    }
    // Frames arrive in mapped buffers that are queued and dequeued, which needs streaming I/O; a
    // device that offers just read() cannot be used.
    if (!(caps & V4L2_CAP_STREAMING)) {
        if (error)
            *error = deviceError(path, "it does not stream frames");
        return false;
    }
    // Written on success alone; after a failure the caller's string stays as it was, and create()
    // then names the camera by its path.
    if (card)
        *card = reinterpret_cast<const char*>(capability.card);
    return true;
}

// A format as the application sees it, with the native format and frame interval that produce it.
// create() splits the two halves into its parallel lists.
struct Candidate {
    DeviceFormat format;
    std::uint32_t fourcc = 0;
    // Seconds per frame as a fraction, the way V4L2 counts: 1/30 is 30 frames a second.
    std::uint32_t numerator = 1, denominator = 30; // the fastest interval
};

// Walks the driver's frame intervals for one native format and size, keeping the lowest and
// highest rate. The interval of the highest rate goes out through the two pointers as the exact
// fraction, since startStreaming() has to hand it back to the driver.
FrameRateRange ratesOf(const V4L2DeviceIO& io, int fd, std::uint32_t fourcc, int width, int height,
                       std::uint32_t* numerator, std::uint32_t* denominator) {
    FrameRateRange range;
    v4l2_frmivalenum interval{};
    interval.pixel_format = fourcc;
    interval.width = std::uint32_t(width);
    interval.height = std::uint32_t(height);
    // An interval is a time, so the rate is its inverse: 1001/30000 s gives about 29.97 frames a
    // second. Fractions with a zero are skipped, as they would divide by zero or give a rate of 0,
    // which stands for "none yet" below.
    auto consider = [&](const v4l2_fract& f) {
        if (f.numerator == 0 || f.denominator == 0)
            return;
        const double rate = double(f.denominator) / double(f.numerator);
        if (range.maxFrameRate == 0 || rate > range.maxFrameRate)
            range.maxFrameRate = rate, *numerator = f.numerator, *denominator = f.denominator;
        if (range.minFrameRate == 0 || rate < range.minFrameRate)
            range.minFrameRate = rate;
    };
    // V4L2 lists have no count: the driver ends one by refusing the first index past its end. The
    // other enumerations here work the same way.
    for (interval.index = 0; xioctl(io, fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            consider(interval.discrete);
        } else {
            // A stepwise or continuous range is described whole in the first answer, hence the
            // break. The shortest time is the highest rate, and consider() sorts the two ends out
            // by itself.
            consider(interval.stepwise.min);
            consider(interval.stepwise.max);
            break;
        }
    }
    if (range.maxFrameRate == 0) // the driver does not list intervals: assume the usual rate
        range = {30, 30}, *numerator = 1, *denominator = 30;
    return range;
}

// One '420f' format per frame size, from the native format that serves it best.
std::vector<Candidate> listFormats(const V4L2DeviceIO& io, int fd, float fieldOfView) {
    // Keyed by width and height, so that a size found under several native formats ends up as one
    // entry.
    std::map<std::pair<int, int>, Candidate> bySize;
    // Enters a size for one native format, or lets it compete with the entry that the size already
    // has.
    auto offer = [&](std::uint32_t fourcc, int width, int height) {
        Candidate c;
        c.fourcc = fourcc;
        c.format.pixelFormat = gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange;
        c.format.width = width, c.format.height = height;
        c.format.videoFieldOfView = fieldOfView;
        c.format.frameRateRanges = {ratesOf(io, fd, fourcc, width, height, &c.numerator, &c.denominator)};
        auto [it, inserted] = bySize.emplace(std::make_pair(width, height), c);
        // emplace() leaves an existing entry untouched, so from here on `it` points to the rival
        // found earlier.
        if (inserted)
            return;
        Candidate& old = it->second;
        // For example, 1280 x 720 as YUYV at 10 and MJPEG at 30 frames a second keeps MJPEG; with
        // both at 30, YUYV stays because (false, 1) sorts before (true, 3). The margin of 0.01
        // absorbs rounding yet still tells 29.97 from 30.
        const double oldRate = old.format.frameRateRanges.front().maxFrameRate;
        const double newRate = c.format.frameRateRanges.front().maxFrameRate;
        // Faster wins; at the same rate, uncompressed (and then the preferred format) wins.
        if (newRate > oldRate + 0.01 || (std::abs(newRate - oldRate) <= 0.01 &&
                                         std::make_pair(isCompressed(c.fourcc), preference(c.fourcc)) <
                                             std::make_pair(isCompressed(old.fourcc), preference(old.fourcc))))
            old = c;
    };
    v4l2_fmtdesc description{};
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (description.index = 0; xioctl(io, fd, VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
        const std::uint32_t fourcc = description.pixelformat;
        // Emulated formats are made in software from another native format. They are skipped so
        // that the conversion happens once, in this layer, from what the camera really sends.
        if (std::find(kNativeFormats.begin(), kNativeFormats.end(), fourcc) == kNativeFormats.end() ||
            (description.flags & V4L2_FMT_FLAG_EMULATED))
            continue;
        v4l2_frmsizeenum size{};
        size.pixel_format = fourcc;
        for (size.index = 0; xioctl(io, fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                offer(fourcc, int(size.discrete.width), int(size.discrete.height));
            } else {
                // A range of sizes: its smallest and largest.
                offer(fourcc, int(size.stepwise.min_width), int(size.stepwise.min_height));
                // The size limits may be equal or already known from another format; offer()
                // merges them by size.
                offer(fourcc, int(size.stepwise.max_width), int(size.stepwise.max_height));
                break;
            }
        }
    }
    std::vector<Candidate> list;
    for (auto& [size, candidate] : bySize)
        list.push_back(candidate);
    // Largest first, as cameras usually list them.
    std::sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
        // Compares areas: 1920 x 1080 (2,073,600) comes before 1280 x 720 (921,600). Sizes of
        // equal area have no fixed order between them.
        return a.format.width * a.format.height > b.format.width * b.format.height;
    });
    return list;
}

// A control that the driver lists as disabled counts as absent. `out` receives the control's
// limits and is written on success alone.
bool hasControl(const V4L2DeviceIO& io, int fd, std::uint32_t id, v4l2_queryctrl* out = nullptr) {
    v4l2_queryctrl query{};
    query.id = id;
    if (xioctl(io, fd, VIDIOC_QUERYCTRL, &query) < 0 || (query.flags & V4L2_CTRL_FLAG_DISABLED))
        return false;
    if (out)
        *out = query;
    return true;
}

// Menus may have gaps, so that an item within the control's limits can still be missing; the
// driver has to be asked about the very item.
bool hasMenuItem(const V4L2DeviceIO& io, int fd, std::uint32_t id, std::uint32_t item) {
    v4l2_querymenu menu{};
    menu.id = id;
    menu.index = item;
    return xioctl(io, fd, VIDIOC_QUERYMENU, &menu) == 0;
}

// Stretches 16..235 to 0..255: 16 gives 0, 126 gives 128, 235 gives 255. Values outside, such as
// 10, are clamped instead of wrapping round in the byte.
std::uint8_t limitedToFullLuma(int y) {
    return std::uint8_t(std::clamp((y - 16) * 255 / 219, 0, 255));
}
// Stretches around the neutral value 128, which has to stay put or grey would take on a tint: 128
// gives 128, 240 gives 255 and 16 gives 1, the division rounding towards zero.
std::uint8_t limitedToFullChroma(int c) {
    return std::uint8_t(std::clamp((c - 128) * 255 / 224 + 128, 0, 255));
}

// Lookup tables of one conversion (identity for full range).
struct RangeTables {
    std::array<std::uint8_t, 256> luma{}, chroma{};
    // Filled once for a frame, after which a sample costs one lookup instead of a multiplication,
    // a division and a clamp.
    explicit RangeTables(bool limited) {
        for (int v = 0; v < 256; ++v) {
            luma[std::size_t(v)] = limited ? limitedToFullLuma(v) : std::uint8_t(v);
            chroma[std::size_t(v)] = limited ? limitedToFullChroma(v) : std::uint8_t(v);
        }
    }
};

// Sizes are checked before the casts, since a negative one would turn into a huge unsigned number.
gfx::PixelBufferRef newFrame(int width, int height) {
    if (width <= 0 || height <= 0)
        return nullptr;
    return gfx::PixelBuffer::create(std::size_t(width), std::size_t(height),
                                    gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange);
}

// A new full-range 4:2:0 frame, locked for writing while this lives, with its luma and interleaved chroma planes
// (and their bytes a row) and the range tables of the conversion at hand. `frame` is null when none could be made.
struct FrameWriter {
    FrameWriter(int width, int height, bool limitedRange) : frame(newFrame(width, height)), t(limitedRange) {
        if (!frame)
            return;
        // The plane addresses are asked for under the lock and used until the destructor gives it
        // up.
        frame->lockBaseAddress();
        luma = static_cast<std::uint8_t*>(frame->baseAddressOfPlane(0));
        chroma = static_cast<std::uint8_t*>(frame->baseAddressOfPlane(1));
        ls = frame->bytesPerRowOfPlane(0);
        cs = frame->bytesPerRowOfPlane(1);
    }
    // In `return w.frame` the result is made before this runs, so the caller receives the frame
    // already unlocked.
    ~FrameWriter() {
        if (frame)
            frame->unlockBaseAddress();
    }
    // A copy would unlock the same frame a second time.
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    gfx::PixelBufferRef frame;
    const RangeTables t;
    std::uint8_t* luma = nullptr;
    std::uint8_t* chroma = nullptr;
    // Bytes per row of the two planes. Rows may be padded, so the loops step by these and not by
    // the width.
    std::size_t ls = 0, cs = 0;
};

} // namespace

// YUYV packs two pixels into four bytes, Y0 U Y1 V. Luma is copied sample by sample, while chroma,
// present in every row, is halved vertically. The result is null when the sizes make no sense, the
// data is too short or no frame can be made.
gfx::PixelBufferRef makeFullRange420FrameFromYUYV(const std::uint8_t* data, std::size_t size, int width, int height,
                                                  int bytesPerLine, bool limitedRange) {
    // A driver that reports no row length is taken to pack its rows tightly.
    const std::size_t stride = bytesPerLine > 0 ? std::size_t(bytesPerLine) : std::size_t(width) * 2;
    // The signs are tested before `height - 1` is cast. The last row needs its pixels but not its
    // padding: 640 x 480 at a stride of 1344 needs 1344 * 479 + 1280 = 645,056 bytes.
    if (!data || width <= 0 || height <= 0 || stride < std::size_t(width) * 2 ||
        size < stride * std::size_t(height - 1) + std::size_t(width) * 2)
        return nullptr;
    FrameWriter w(width, height, limitedRange);
    if (!w.frame)
        return nullptr;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = data + std::size_t(y) * stride;
        for (int x = 0; x < width; ++x)
            w.luma[std::size_t(y) * w.ls + std::size_t(x)] = w.t.luma[row[2 * x]];
    }
    // Each chroma sample of 4:2:0 averages the 4:2:2 samples of its two rows (the last row alone at odd heights).
    for (int cy = 0; cy < (height + 1) / 2; ++cy) {
        const std::uint8_t* a = data + std::size_t(2 * cy) * stride;
        const std::uint8_t* b = 2 * cy + 1 < height ? a + stride : a;
        for (int cx = 0; cx < (width + 1) / 2; ++cx) {
            // Four bytes carry one U (at 1) and one V (at 3). The + 1 rounds halves up, so 100 and
            // 101 give 101; averaging comes before the table, and even 255 with 255 stays at index
            // 255.
            const std::size_t i = std::size_t(cx) * 4;
            w.chroma[std::size_t(cy) * w.cs + 2 * std::size_t(cx)] = w.t.chroma[(a[i + 1] + b[i + 1] + 1) / 2];
            w.chroma[std::size_t(cy) * w.cs + 2 * std::size_t(cx) + 1] = w.t.chroma[(a[i + 3] + b[i + 3] + 1) / 2];
        }
    }
    return w.frame;
}

// Copies a planar 8-bit luma plane of `stride` bytes a row into the frame's plane, through the range table.
void copyLumaPlane(const std::uint8_t* data, std::size_t stride, int width, int height, const RangeTables& t,
                   std::uint8_t* luma, std::size_t lumaStride) {
    // Goes sample by sample because the two strides may differ and because limited range has to
    // pass through the table.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            luma[std::size_t(y) * lumaStride + std::size_t(x)] = t.luma[data[std::size_t(y) * stride + std::size_t(x)]];
}

// NV12 is a luma plane followed by a half-height plane of U and V pairs with the same stride. That
// is already the layout of the target, so chroma needs just the range table.
gfx::PixelBufferRef makeFullRange420FrameFromNV12(const std::uint8_t* data, std::size_t size, int width, int height,
                                                  int bytesPerLine, bool limitedRange) {
    const std::size_t stride = bytesPerLine > 0 ? std::size_t(bytesPerLine) : std::size_t(width);
    // Odd sizes round up, so that the last column and row still have chroma: a width of 5 gives 6
    // chroma bytes, a height of 5 gives 3 chroma rows.
    const std::size_t chromaRows = std::size_t(height + 1) / 2, chromaBytes = std::size_t((width + 1) / 2) * 2;
    // The first limit comes to `stride < width` for odd and even widths alike. For 640 x 480
    // packed tightly, the second asks for 307,200 luma and 153,600 chroma bytes.
    if (!data || width <= 0 || height <= 0 || stride < chromaBytes - (std::size_t(width) % 2) ||
        size < stride * std::size_t(height) + stride * (chromaRows - 1) + chromaBytes)
        return nullptr;
    FrameWriter w(width, height, limitedRange);
    if (!w.frame)
        return nullptr;
    copyLumaPlane(data, stride, width, height, w.t, w.luma, w.ls);
    // Chroma starts after `height` full strides, the padding of the last luma row included.
    const std::uint8_t* source = data + stride * std::size_t(height);
    for (std::size_t cy = 0; cy < chromaRows; ++cy)
        for (std::size_t i = 0; i < chromaBytes; ++i)
            w.chroma[cy * w.cs + i] = w.t.chroma[source[cy * stride + i]];
    return w.frame;
}

// YU12 keeps U and V in two separate quarter-size planes after the luma; they are woven together
// into the single chroma plane of the target.
gfx::PixelBufferRef makeFullRange420FrameFromYU12(const std::uint8_t* data, std::size_t size, int width, int height,
                                                  int bytesPerLine, bool limitedRange) {
    const std::size_t stride = bytesPerLine > 0 ? std::size_t(bytesPerLine) : std::size_t(width);
    // V4L2 reports one row length, that of the luma plane, and the chroma planes have half of it:
    // 640 gives 320.
    const std::size_t chromaStride = (stride + 1) / 2;
    const std::size_t cw = std::size_t(width + 1) / 2, ch = std::size_t(height + 1) / 2;
    if (!data || width <= 0 || height <= 0 || size < stride * std::size_t(height) + 2 * chromaStride * ch)
        return nullptr;
    FrameWriter w(width, height, limitedRange);
    if (!w.frame)
        return nullptr;
    copyLumaPlane(data, stride, width, height, w.t, w.luma, w.ls);
    const std::uint8_t* u = data + stride * std::size_t(height);
    // The U plane comes first, V directly after it. Swapping them would exchange blue and red
    // tints.
    const std::uint8_t* v = u + chromaStride * ch;
    for (std::size_t cy = 0; cy < ch; ++cy)
        for (std::size_t cx = 0; cx < cw; ++cx) {
            w.chroma[cy * w.cs + 2 * cx] = w.t.chroma[u[cy * chromaStride + cx]];
            w.chroma[cy * w.cs + 2 * cx + 1] = w.t.chroma[v[cy * chromaStride + cx]];
        }
    return w.frame;
}

// Decodes one JPEG picture and converts the bitmap. There are no width, height or range
// parameters: the frame takes the picture's own size, so streamLoop() has to compare it with the
// active format.
gfx::PixelBufferRef makeFullRange420FrameFromJPEG(const std::uint8_t* data, std::size_t size, fnd::Error* error) {
    if (!data || size == 0) {
        if (error)
            *error = fnd::Error::withDescription(kAVFoundationErrorDomain, kErrorDeviceNotAvailable,
                                                 "The camera sent an empty JPEG frame.");
        return nullptr;
    }
    auto source = gfx::ImageSource::createWithData(fnd::Data(data, data + size));
    fnd::Error decodeError;
    auto bitmap = source ? source->createImageAtIndex(0, &decodeError) : nullptr;
    // A null source and a failed decoding both end here. An error code of 0 means that the decoder
    // gave no reason, and a general text stands in.
    if (!bitmap) {
        if (error)
            *error = decodeError.code != 0
                         ? decodeError
                         : fnd::Error::withDescription(kAVFoundationErrorDomain, kErrorDeviceNotAvailable,
                                                       "The camera's JPEG frame does not decode.");
        return nullptr;
    }
    return makeFullRange420FrameFromBitmap(*bitmap);
}

// The usual name is enough even when no such node exists at the moment, so an unplugged camera
// still counts as one. Other paths have to lead to a character device; stat() follows symbolic
// links, so a link to a node counts too.
bool isV4L2DevicePath(const std::string& source) {
    if (source.starts_with("/dev/video"))
        return true;
    struct stat info {};
    return ::stat(source.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// Fills the table with the real calls. libv4l2 passes descriptors it does not know to the plain
// system calls, so the same functions serve both kinds that `open` returns.
V4L2DeviceIO V4L2DeviceIO::system() {
    V4L2DeviceIO io;
    io.open = [](const std::string& path, int flags) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        if (fd < 0)
            return fd;
        // Hand V4L2 devices to libv4l2 (without its own format conversion); other files stay plain descriptors,
        // whose capability query then fails as it should.
        v4l2_capability capability{};
        if (::ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0 && v4l2_fd_open(fd, V4L2_DISABLE_CONVERSION) < 0) {
            // close() may overwrite errno, and the caller needs the reason why libv4l2 refused.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
        return fd;
    };
    io.close = [](int fd) { return v4l2_close(fd); };
    io.ioctl = [](int fd, unsigned long request, void* argument) { return v4l2_ioctl(fd, request, argument); };
    io.mmap = [](std::size_t length, int fd, std::int64_t offset) {
        return v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    };
    io.munmap = [](void* start, std::size_t length) { return v4l2_munmap(start, length); };
    io.waitReadable = [](int fd, int timeoutMs) {
        pollfd entry{fd, POLLIN, 0};
        const int result = ::poll(&entry, 1, timeoutMs);
        // poll() returns a positive count for an unplugged device too, which would look like a
        // waiting frame. It is turned into a failure, except when POLLIN is set as well: then the
        // frame is fetched first.
        if (result > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(entry.revents & POLLIN)) {
            errno = ENODEV;
            return -1;
        }
        return result;
    };
    return io;
}

// Hands back a camera even when the node cannot be used: it then has no formats, `error` tells
// why, and accessRefused() marks missing permission. enumerate() relies on this and does not test
// for null.
std::shared_ptr<V4L2Camera> V4L2Camera::create(std::string path, fnd::Error* error, V4L2DeviceIO io,
                                               V4L2CameraConfiguration configuration) {
    std::vector<DeviceFormat> formats;
    std::vector<Mode> modes;
    DeviceCapabilities capabilities;
    capabilities.torchAvailable = false;
    Controls controls;
    bool refused = false;
    std::string card;
    const int fd = io.open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        refused = errno == EACCES || errno == EPERM;
        if (error)
            *error = refused ? accessError(path) : deviceError(path, std::strerror(errno));
    } else {
        if (checkCapabilities(io, fd, path, &card, error)) {
            for (const auto& c : listFormats(io, fd, configuration.fieldOfView)) {
                formats.push_back(c.format);
                // Pushed in step with `formats`, because a format's index is the way back to its
                // native mode.
                modes.push_back({c.fourcc, c.numerator, c.denominator});
            }
            if (formats.empty() && error)
                *error = deviceError(path, "it offers no pixel format this program reads (NV12, YUYV, YU12, MJPEG)");
            // Locked is offered as soon as some focus control exists. With V4L2_CID_FOCUS_ABSOLUTE
            // alone it is the single mode, and applyControls() then writes nothing, which leaves
            // the lens where it is.
            controls.focusAuto = hasControl(io, fd, V4L2_CID_FOCUS_AUTO);
            controls.focusStart = hasControl(io, fd, V4L2_CID_AUTO_FOCUS_START);
            if (controls.focusAuto || controls.focusStart || hasControl(io, fd, V4L2_CID_FOCUS_ABSOLUTE))
                capabilities.focusModes.push_back(FocusMode::Locked);
            if (controls.focusStart)
                capabilities.focusModes.push_back(FocusMode::AutoFocus);
            if (controls.focusAuto)
                capabilities.focusModes.push_back(FocusMode::ContinuousAutoFocus);
            if (hasControl(io, fd, V4L2_CID_EXPOSURE_AUTO)) {
                // Cameras differ in which automatic item they have, and many webcams know aperture
                // priority alone. The first one found is kept, as applyControls() writes it for
                // every mode but Locked.
                for (int item : {V4L2_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY})
                    if (hasMenuItem(io, fd, V4L2_CID_EXPOSURE_AUTO, std::uint32_t(item))) {
                        controls.exposureAuto = true, controls.exposureAutoValue = item;
                        break;
                    }
                if (controls.exposureAuto) {
                    capabilities.exposureModes = {ExposureMode::ContinuousAutoExposure};
                    // Locking means switching to manual exposure, so it is offered just when the
                    // menu has that item; it goes to the front of the list.
                    if (hasMenuItem(io, fd, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL))
                        capabilities.exposureModes.insert(capabilities.exposureModes.begin(), ExposureMode::Locked);
                }
            }
            // An LED control without the torch item may be flash or indicator only and does not
            // count. Intensity is optional: without it the torch is simply on or off.
            if (hasControl(io, fd, V4L2_CID_FLASH_LED_MODE) &&
                hasMenuItem(io, fd, V4L2_CID_FLASH_LED_MODE, V4L2_FLASH_LED_MODE_TORCH)) {
                controls.torch = true;
                controls.torchIntensity = hasControl(io, fd, V4L2_CID_FLASH_TORCH_INTENSITY);
                capabilities.hasTorch = capabilities.torchAvailable = true;
                capabilities.torchModes = {TorchMode::Off, TorchMode::On};
            }
        }
        // The probe keeps nothing open, so a listed camera does not hold its node.
        io.close(fd);
    }
    // The driver's name for the camera with its node ("HD Webcam (/dev/video0)"); the node alone when unread.
    std::string name = card.empty() ? path : card + " (" + path + ")";
    return std::shared_ptr<V4L2Camera>(new V4L2Camera(std::move(path), std::move(name), std::move(io), configuration,
                                                      std::move(formats), std::move(modes), std::move(capabilities),
                                                      controls, refused));
}

// Probes the nodes whose names start with "video". A folder that cannot be read gives an empty
// list, as the iterator reports through `ec` instead of throwing.
std::vector<std::shared_ptr<V4L2Camera>> V4L2Camera::enumerate(const std::string& folder, V4L2DeviceIO io) {
    std::vector<std::string> nodes;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().starts_with("video"))
            nodes.push_back(entry.path().string());
    // video2 before video10.
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        // The names share folder and prefix, so the shorter one has the smaller number.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::vector<std::shared_ptr<V4L2Camera>> usable, refused;
    for (const auto& node : nodes) {
        auto camera = create(node, nullptr, io);
        // Refused cameras stay in the list, behind the usable ones, so that a caller can still
        // choose one and learn about the permission. Nodes that open but offer no usable format
        // are dropped.
        if (camera->accessRefused())
            refused.push_back(camera);
        else if (!camera->formats().empty())
            usable.push_back(camera);
    }
    usable.insert(usable.end(), refused.begin(), refused.end());
    return usable;
}

// The base class is initialised first and gets `formats` while it is still whole; only then is it
// moved into formatList_.
V4L2Camera::V4L2Camera(std::string path, std::string name, V4L2DeviceIO io, V4L2CameraConfiguration configuration,
                       std::vector<DeviceFormat> formats, std::vector<Mode> modes, DeviceCapabilities capabilities,
                       Controls controls, bool accessRefused)
    : CaptureDevice("v4l2:" + path, std::move(name), DevicePosition::Back, formats, std::move(capabilities)),
      path_(path), io_(std::move(io)), configuration_(configuration), modes_(std::move(modes)),
      formatList_(std::move(formats)), controls_(controls), accessRefused_(accessRefused) {}

// The stream thread works on this object's members, so it is told to stop and waited for before
// they go.
V4L2Camera::~V4L2Camera() {
    stop_ = true;
    joinThread();
}

// Looks up the native format behind an offered one; the text is empty for a format that this
// camera does not have.
std::string V4L2Camera::nativePixelFormat(const DeviceFormat& format) const {
    for (std::size_t i = 0; i < formatList_.size(); ++i)
        if (formatList_[i] == format)
            return fourccText(modes_[i].fourcc);
    return {};
}

// Checks that the node can be used now and records a refusal in the authorization status. It
// leaves no descriptor open, as startStreaming() opens its own; the formats remain those that
// create() found.
bool V4L2Camera::open(fnd::Error* error) {
    const int fd = io_.open(path_, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) {
            // The user may not use the camera: that is a refusal of access, not a broken device.
            if (authorizationStatus() != AuthorizationStatus::Restricted)
                setAuthorizationStatus(AuthorizationStatus::Denied);
            // The fallback for when the node's own group cannot be looked up. The hint names the
            // real group where possible, since it differs between systems.
            std::string group = "video";
            struct stat info {};
            if (::stat(path_.c_str(), &info) == 0)
                if (const struct group* entry = ::getgrgid(info.st_gid))
                    group = entry->gr_name;
            warn("Camera access refused: " + path_ + " belongs to the group \"" + group +
                 "\"; add yourself to it (usermod -aG " + group + " $USER) and log in again.");
            if (error)
                *error = accessError(path_);
        } else if (error) {
            *error = deviceError(path_, std::strerror(errno));
        }
        return false;
    }
    const bool ok = checkCapabilities(io_, fd, path_, nullptr, error);
    io_.close(fd);
    if (!ok)
        return false;
    if (formatList_.empty()) {
        if (error)
            *error = deviceError(path_, "it offers no pixel format this program reads (NV12, YUYV, YU12, MJPEG)");
        return false;
    }
    return true;
}

// Waits for the stream thread, if there is one. Set stop_ first, or the wait lasts as long as the
// stream does.
void V4L2Camera::joinThread() {
    std::thread thread;
    {
        std::lock_guard lock(streamMutex_);
        if (!thread_.joinable())
            return;
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach(); // the stream's own handler stops it: the loop ends on its own
            return;
        }
        // Taken out under the lock but joined outside it: the loop needs the same mutex to fetch
        // its handlers, and joining with it held would leave both threads waiting for each other.
        thread = std::move(thread_);
    }
    thread.join();
}

// Sets the stream up step by step and starts the thread last. Until then this method owns the
// descriptor and the mapped buffers, and every failure after opening goes through fail(), which
// gives them back.
bool V4L2Camera::startStreaming(FrameHandler frames, FailureHandler failure, fnd::Error* error) {
    stop_ = true;
    joinThread();
    const DeviceFormat active = activeFormat();
    Mode mode;
    bool found = false;
    for (std::size_t i = 0; i < formatList_.size(); ++i)
        if (formatList_[i] == active)
            mode = modes_[i], found = true;
    if (!found) {
        if (error)
            *error = deviceError(path_, "it has no format to stream");
        return false;
    }
    // Non-blocking, so that dequeueing without a finished frame returns EAGAIN and the loop gets
    // back to looking at stop_.
    const int fd = io_.open(path_, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        const int saved = errno;
        if (error)
            *error = saved == EACCES || saved == EPERM ? accessError(path_) : deviceError(path_, std::strerror(saved));
        return false;
    }
    std::vector<Buffer> buffers;
    auto fail = [&](const std::string& what) {
        // The text is built first because releaseStream() makes calls of its own that can change
        // errno.
        const std::string cause = what + ": " + std::strerror(errno);
        releaseStream(fd, buffers);
        if (error)
            *error = deviceError(path_, cause);
        return false;
    };
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = std::uint32_t(active.width);
    format.fmt.pix.height = std::uint32_t(active.height);
    format.fmt.pix.pixelformat = mode.fourcc;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (xioctl(io_, fd, VIDIOC_S_FMT, &format) < 0)
        return fail("setting the format " + fourccText(mode.fourcc) + " failed");
    // V4L2 drivers may answer with the nearest format they support and still report success. A
    // different size or layout would be misread by the converters, so it ends the attempt.
    if (format.fmt.pix.pixelformat != mode.fourcc || int(format.fmt.pix.width) != active.width ||
        int(format.fmt.pix.height) != active.height) {
        // No call has failed at this point, but fail() prints errno, so it needs a value that
        // fits.
        errno = EINVAL;
        return fail("the driver changed the format " + active.description());
    }
    // Full range when the driver says so (and for JPEG, which is full range by definition).
    const bool limited = !isCompressed(mode.fourcc) && format.fmt.pix.quantization != V4L2_QUANTIZATION_FULL_RANGE &&
                         format.fmt.pix.colorspace != V4L2_COLORSPACE_JPEG;
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parameters.parm.capture.timeperframe = {mode.intervalNumerator, mode.intervalDenominator};
    xioctl(io_, fd, VIDIOC_S_PARM, &parameters); // a driver without rate control keeps its own
    v4l2_requestbuffers request{};
    // With two buffers or more, the driver can fill one while another is being converted. The
    // driver may change the count, so the loop below goes by what comes back in `request`.
    request.count = std::uint32_t(std::max(2, configuration_.bufferCount));
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(io_, fd, VIDIOC_REQBUFS, &request) < 0 || request.count < 2)
        return fail("the driver gave no frame buffers");
    for (std::uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (xioctl(io_, fd, VIDIOC_QUERYBUF, &buffer) < 0)
            return fail("querying a frame buffer failed");
        void* start = io_.mmap(buffer.length, fd, buffer.m.offset);
        if (start == MAP_FAILED)
            return fail("mapping a frame buffer failed");
        // Recorded before it is queued, so that fail() also unmaps this buffer if queueing goes
        // wrong.
        buffers.push_back({start, buffer.length});
        if (xioctl(io_, fd, VIDIOC_QBUF, &buffer) < 0)
            return fail("queueing a frame buffer failed");
    }
    // Passes the descriptor directly, because fd_ is not set yet. Coming before the stream starts,
    // the settings are already in place for the first frames.
    applyControls(fd, {});
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(io_, fd, VIDIOC_STREAMON, &type) < 0)
        return fail("starting the stream failed");
    {
        // The thread starts with the lock held, so it cannot fetch a handler before both are
        // stored. From here on it owns the descriptor and the buffers.
        std::lock_guard lock(streamMutex_);
        frames_ = std::move(frames);
        failure_ = std::move(failure);
        stop_ = false;
        fd_ = fd;
        thread_ = std::thread(&V4L2Camera::streamLoop, this, fd, std::move(buffers), mode, active.width, active.height,
                              int(format.fmt.pix.bytesperline), limited);
    }
    return true;
}

// Called from another thread, it returns after the loop has ended. Called from a handler, it
// returns at once, and the loop ends after that handler does. The handlers are cleared to let go
// of what they hold.
void V4L2Camera::stopStreaming() {
    stop_ = true;
    joinThread();
    std::lock_guard lock(streamMutex_);
    frames_ = nullptr;
    failure_ = nullptr;
}

// The order matters: the driver stops writing, then the mappings go, then a request for 0 buffers
// frees the driver's memory, which it may refuse while mappings exist. Results are ignored, as
// this also cleans up a stream that was set up halfway.
void V4L2Camera::releaseStream(int fd, std::vector<Buffer>& buffers) {
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(io_, fd, VIDIOC_STREAMOFF, &type);
    for (const auto& buffer : buffers)
        io_.munmap(buffer.start, buffer.length);
    buffers.clear();
    v4l2_requestbuffers request{};
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    xioctl(io_, fd, VIDIOC_REQBUFS, &request);
    io_.close(fd);
}

void V4L2Camera::streamLoop(int fd, std::vector<Buffer> buffers, Mode mode, int width, int height, int bytesPerLine,
                            bool limitedRange) {
    std::optional<fnd::Error> failed;
    while (!stop_.load()) {
        // The timeout bounds the wait for a camera that sends nothing: stop_ is looked at again
        // after at most about 100 ms.
        const int ready = io_.waitReadable(fd, 100);
        if (ready < 0 && errno != EINTR) {
            failed = deviceError(path_, std::string("the camera stopped (") + std::strerror(errno) + ")");
            break;
        }
        if (ready <= 0)
            continue;
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(io_, fd, VIDIOC_DQBUF, &buffer) < 0) {
            if (errno == EAGAIN)
                continue;
            failed = deviceError(path_, std::string("the camera stopped (") + std::strerror(errno) + ")");
            break;
        }
        gfx::PixelBufferRef pixels;
        // A picture that the driver marks as damaged is not converted, but its buffer still goes
        // back to the queue below.
        if (buffer.index < buffers.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
            const auto* data = static_cast<const std::uint8_t*>(buffers[buffer.index].start);
            // The driver's byte count is capped at the mapped length, so that the converters do
            // not read past the mapping.
            const std::size_t size = std::min<std::size_t>(buffer.bytesused, buffers[buffer.index].length);
            fnd::Error decodeError;
            switch (mode.fourcc) {
            case V4L2_PIX_FMT_NV12:
                pixels = makeFullRange420FrameFromNV12(data, size, width, height, bytesPerLine, limitedRange);
                break;
            case V4L2_PIX_FMT_YUYV:
                pixels = makeFullRange420FrameFromYUYV(data, size, width, height, bytesPerLine, limitedRange);
                break;
            case V4L2_PIX_FMT_YUV420:
                pixels = makeFullRange420FrameFromYU12(data, size, width, height, bytesPerLine, limitedRange);
                break;
            default:
                pixels = makeFullRange420FrameFromJPEG(data, size, &decodeError);
                // A JPEG brings its own size, and a frame that differs from the active format is
                // dropped.
                if (pixels && (int(pixels->width()) != width || int(pixels->height()) != height))
                    pixels = nullptr;
                break;
            }
            if (!pixels)
                warn("Dropped a frame of " + path_ + ": it does not convert (" + fourccText(mode.fourcc) + ")");
        }
        // The clock is read after the conversion and before the handler runs; the driver's own
        // timestamp is not used.
        const double time = fnd::Clock::shared().now();
        // The buffer goes back whether or not it converted, or the driver would run out of buffers
        // to fill. This can precede the handler, since `pixels` is a frame of its own.
        if (xioctl(io_, fd, VIDIOC_QBUF, &buffer) < 0 && errno != EINVAL) {
            failed = deviceError(path_, std::string("the camera stopped (") + std::strerror(errno) + ")");
            break;
        }
        if (!pixels)
            continue;
        // The handler is copied and then called without the lock, so it may itself stop the stream
        // or change a setting.
        FrameHandler handler;
        {
            std::lock_guard lock(streamMutex_);
            handler = frames_;
        }
        if (handler && !stop_.load()) {
            handler(SampleBuffer::create(std::move(pixels), time));
            ++delivered_;
        }
    }
    {
        // Taking the lock waits for a setting that is just being written; later ones find -1. Only
        // after that may the descriptor be closed.
        std::lock_guard lock(streamMutex_);
        fd_ = -1;
    }
    releaseStream(fd, buffers);
    // Reported after the release, so the device is free again when the handler runs. If a stop was
    // asked for meanwhile, the failure is not reported.
    if (failed && !stop_.load()) {
        FailureHandler handler;
        {
            std::lock_guard lock(streamMutex_);
            handler = failure_;
        }
        if (handler)
            handler(*failed);
    }
}

// Writes one changed setting to a running stream. Without a stream nothing is sent, and the value
// takes effect at the next start, when startStreaming() applies them all.
void V4L2Camera::applySetting(const std::string& name) {
    // Under the stream lock, so that the stream thread does not close the descriptor meanwhile.
    std::lock_guard lock(streamMutex_);
    if (const int fd = fd_.load(); fd >= 0)
        applyControls(fd, name);
}

// Brings the camera's controls in line with the current properties: the one named in `only`, or
// all when it is empty. A control that the driver refuses gives a warning, and the stream goes on.
void V4L2Camera::applyControls(int fd, const std::string& only) {
    auto set = [&](std::uint32_t id, int value) {
        v4l2_control control{id, value};
        if (xioctl(io_, fd, VIDIOC_S_CTRL, &control) < 0)
            warn("The camera " + path_ + " did not take a setting (control " + std::to_string(id) +
                 "): " + std::strerror(errno));
    };
    if ((only.empty() || only == "focusMode") && (controls_.focusAuto || controls_.focusStart)) {
        const FocusMode mode = focusMode();
        // Continuous focus is switched off before a single run is started, as the start control
        // has no defined effect while it is on. Locked and AutoFocus both write 0 here.
        if (controls_.focusAuto)
            set(V4L2_CID_FOCUS_AUTO, mode == FocusMode::ContinuousAutoFocus ? 1 : 0);
        if (mode == FocusMode::AutoFocus && controls_.focusStart)
            set(V4L2_CID_AUTO_FOCUS_START, 1);
    }
    if ((only.empty() || only == "exposureMode") && controls_.exposureAuto) {
        const ExposureMode mode = exposureMode();
        // Locked without a manual item writes nothing, so the camera keeps its present exposure.
        if (mode == ExposureMode::Locked && isExposureModeSupported(ExposureMode::Locked))
            set(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL);
        else if (mode != ExposureMode::Locked)
            set(V4L2_CID_EXPOSURE_AUTO, controls_.exposureAutoValue);
    }
    if ((only.empty() || only == "torchMode") && controls_.torch) {
        const bool on = torchMode() == TorchMode::On;
        set(V4L2_CID_FLASH_LED_MODE, on ? V4L2_FLASH_LED_MODE_TORCH : V4L2_FLASH_LED_MODE_NONE);
        if (on && controls_.torchIntensity) {
            // Asks for the limits anew, as create() kept just the fact that the control exists.
            // The level is spread over them: with limits 10 and 210, a level of 0.5 gives 10 + 100
            // = 110.
            v4l2_queryctrl query{};
            if (hasControl(io_, fd, V4L2_CID_FLASH_TORCH_INTENSITY, &query))
                set(V4L2_CID_FLASH_TORCH_INTENSITY,
                    query.minimum + int(std::lround(double(query.maximum - query.minimum) * torchLevel())));
        }
    }
}

} // namespace capture
