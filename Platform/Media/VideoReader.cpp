/*
 * Reads video through FFmpeg: checks the address against the rules, opens and probes the source,
 * then hands out frames one at a time as BGRA bitmaps or two-plane pixel buffers. Opening builds a
 * ReaderState on the heap and gives FFmpeg its address, so that callbacks can check nested
 * addresses, bound waits and limit frame sizes. What a callback finds is kept in the state, and
 * failure() turns it into the caller's error. nextFrame feeds packets to the decoder and takes
 * frames out; seek moves the input and leaves skipBefore for nextFrame to act on.
 */
#include "Media/VideoReader.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Graphics/ColorSpace.h"
#include "Media/FFmpegFunctions.h"
#include "Media/MediaError.h"

namespace media {

namespace {

// Both paths are resolved before they are compared, so "..", and symbolic links in the part that
// exists, cannot disguise where a file lies. Any failure to resolve counts as outside.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::error_code ec;
    const auto file = std::filesystem::weakly_canonical(path, ec);
    if (ec)
        return false;
    const auto root = std::filesystem::weakly_canonical(folder, ec);
    if (ec || root.empty())
        return false;
    // Compares whole path components. With the root /a/b, the file /a/b/c.mp4 gives c.mp4 and is
    // inside, while /a/bc/d.mp4 gives ../bc/d.mp4 and is outside, although its text begins with
    // /a/b. The folder itself gives "." and is refused too.
    const auto relative = file.lexically_relative(root);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// The protocols of a file address inside the allowed folders.
std::optional<std::string> fileProtocols(const std::filesystem::path& path, const SourceRules& rules,
                                         const std::string& address, fnd::Error* error) {
    std::vector<std::filesystem::path> folders = rules.fileFolders;
    // Rules that name no folder mean the main bundle, not every folder. This also ensures that
    // folders.front() exists for the message below.
    if (folders.empty())
        folders.push_back(fnd::Bundle::main()->path());
    // A relative path is refused outright, since its meaning would depend on the working
    // directory.
    if (path.is_absolute())
        for (const auto& folder : folders)
            if (isInside(path, folder))
                return "file";
    fnd::setError(error, mediaError(kMediaErrorNotAllowed, "The video \"" + address +
                                                               "\" cannot be played: files are read only from " +
                                                               folders.front().string()));
    return std::nullopt;
}

// The same rules for an address as FFmpeg writes it: "file:" and a path, a plain path, or a URL.
std::optional<std::string> protocolsForText(const std::string& text, const SourceRules& rules, fnd::Error* error) {
    if (text.rfind("file:", 0) == 0 && text.rfind("file://", 0) != 0)
        return fileProtocols(text.substr(5), rules, text, error);
    if (text.find("://") == std::string::npos && !text.empty() && text.front() == '/')
        return fileProtocols(text, rules, text, error);
    if (auto url = fnd::URL::parse(text))
        return rules.protocolsFor(*url, error);
    fnd::setError(error, mediaError(kMediaErrorNotAllowed, "The video \"" + text + "\" has no valid address"));
    return std::nullopt;
}

std::string lowercase(std::string text) {
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // can hold for bytes above 127.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// Decides whether an address may be played and, if so, returns the comma-separated protocols
// FFmpeg may use for it. open() passes them on as the whitelist and also takes the exact answer
// "file" to mean a local source. A refusal sets the error and returns nothing.
std::optional<std::string> SourceRules::protocolsFor(const fnd::URL& url, fnd::Error* error) const {
    const std::string scheme = lowercase(url.scheme());
    const std::string& address = url.absoluteString();
    if (scheme.empty() || scheme == "file") {
        // A file address may name no host, an empty one or localhost. With another host it falls
        // through to the refusal at the end.
        if (auto path = url.filePath();
            path && (scheme.empty() || !url.host() || url.host()->empty() || lowercase(*url.host()) == "localhost"))
            return fileProtocols(*path, *this, address, error);
    } else if (scheme == "https") {
        // The lower layers are listed as well, because FFmpeg's https runs over its tls and tcp
        // protocols and each must be on the whitelist.
        if (url.host() && !url.host()->empty())
            return "https,tls,tcp";
    } else if (scheme == "http") {
        if (url.host() && *url.host() == "127.0.0.1")
            return "http,tcp";
        fnd::setError(error, mediaError(kMediaErrorNotAllowed, "The video \"" + address +
                                                                   "\" cannot be played: plain http is allowed "
                                                                   "only to 127.0.0.1"));
        return std::nullopt;
    }
    fnd::setError(error, mediaError(kMediaErrorNotAllowed, "The video \"" + address +
                                                               "\" cannot be played: only https, http to "
                                                               "127.0.0.1 and the application's own files are "
                                                               "allowed"));
    return std::nullopt;
}

namespace detail {
// Everything one open video needs. FFmpeg's contexts hold raw pointers to this object as their
// opaque value, so it must stay at one address while they live; VideoReader keeps it behind a
// unique_ptr for that.
struct ReaderState {
    std::string address;
    SourceRules rules;
    // Shared with the caller, who may set it from another thread while FFmpeg waits; never null
    // once open() has filled it in.
    std::shared_ptr<std::atomic<bool>> interrupted;
    // The bound of the operation in progress: when it started on the steady clock and on the shared clock.
    std::chrono::steady_clock::time_point realStart;
    double clockStart = 0;
    bool timedOut = false;
    // A network source: its waits are also bounded on the shared clock, so that a test's manual clock can end them.
    // A file's reads never wait long, and a test that moves its clock far must not fail them.
    bool network = false;
    // Set by the checks that FFmpeg calls back: an address refused on the way, a frame too large.
    std::optional<fnd::Error> refusal;

    // These five are owned here and released by the destructor. They stay null until open() or
    // nextFrame() creates them.
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    // The range the scaler was last set up for, 0 or 1; -1 matches neither, so the first frame
    // sets it up.
    int scalerRange = -1;
    int streamIndex = -1;
    // timeBase is the length of one timestamp unit in seconds, and startTime is the stream's first
    // time, also in seconds. A frameRate of 30 stands if the stream declares none; a duration of 0
    // means unknown.
    double timeBase = 0, startTime = 0, frameRate = 30, duration = 0;
    FrameLayout layout = FrameLayout::BGRA;
    // The target of the last seek in seconds: frames that end by then are passed over. Minus
    // infinity lets every frame through.
    double skipBefore = -std::numeric_limits<double>::infinity();
    // Set once the input has ended and the decoder was told to give up the frames it still holds.
    bool draining = false;
    int (*defaultIoOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;

    ~ReaderState() {
        // Also runs after an open that failed halfway. These FFmpeg functions accept null, so
        // whatever was not yet created is skipped. The codec context goes before the format
        // context.
        ffmpeg().sws_freeContext(scaler);
        ffmpeg().av_frame_free(&frame);
        ffmpeg().av_packet_free(&packet);
        ffmpeg().avcodec_free_context(&codec);
        ffmpeg().avformat_close_input(&format);
    }

    // Called at the start of each operation, so the timeout limits a single open, read or seek
    // rather than the whole playback.
    void startBound() {
        realStart = std::chrono::steady_clock::now();
        clockStart = fnd::Clock::shared().now();
        timedOut = false;
    }

    bool isInterrupted() const { return interrupted && interrupted->load(); }

    // The error of a failed FFmpeg call: a refusal or a bound that stopped it, else FFmpeg's reason.
    fnd::Error failure(MediaErrorCode code, const std::string& what, int rc) const {
        // The refusal comes first because FFmpeg passes on only a number: a forbidden address
        // would read as a bare permission error, whereas the stored error names the address and
        // the rule.
        if (refusal)
            return *refusal;
        if (timedOut)
            return mediaError(kMediaErrorTimedOut, "The video \"" + address + "\" cannot be played: " + what +
                                                       " took longer than " + std::to_string(int(rules.timeout)) +
                                                       " s");
        if (isInterrupted())
            return mediaError(code, "The video \"" + address + "\" cannot be played: " + what + " was interrupted");
        return mediaError(code, "The video \"" + address + "\" cannot be played: " + what + " failed (" +
                                    ffmpegReason(rc) + ")");
    }
};
} // namespace detail

using State = detail::ReaderState;

namespace {

// FFmpeg asks this while it waits; a true answer ends the wait with AVERROR_EXIT.
int interruptCallback(void* opaque) {
    auto* s = static_cast<State*>(opaque);
    // Tested before the clocks, so a stop asked for by the caller is not reported as a timeout.
    if (s->isInterrupted())
        return 1;
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - s->realStart).count();
    const double shared = fnd::Clock::shared().now() - s->clockStart;
    // Real time bounds every source. The shared clock counts for network sources alone, so a
    // manual clock moved past the timeout ends a network wait but leaves a file read running.
    if (real >= s->rules.timeout || (s->network && shared >= s->rules.timeout)) {
        s->timedOut = true;
        return 1;
    }
    return 0;
}

// Every address FFmpeg opens, the first and any a playlist names, passes the rules; redirections are refused.
int checkedIoOpen(AVFormatContext* format, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
    auto* s = static_cast<State*>(format->opaque);
    fnd::Error error;
    // Runs before the default opener, so a refused address is never contacted.
    if (!protocolsForText(url ? url : "", s->rules, &error)) {
        s->refusal = error;
        return AVERROR(EPERM);
    }
    // A redirection would be followed inside the protocol, without coming back through this check.
    // Setting the key replaces any value already in the dictionary.
    if (options)
        ffmpeg().av_dict_set(options, "max_redirects", "0", 0);
    return s->defaultIoOpen(format, pb, url, flags, options);
}

// Refuses a frame with a side over the limit before its pixels are allocated.
int checkedGetBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
    auto* s = static_cast<State*>(codec->opaque);
    // A stream can change its frame size after it was opened, which the checks in open() cannot
    // foresee; this one sees every buffer the decoder asks for.
    if (frame->width > s->rules.maxSide || frame->height > s->rules.maxSide) {
        s->refusal =
            mediaError(kMediaErrorTooLarge, "The video \"" + s->address + "\" cannot be played: a frame of " +
                                                std::to_string(frame->width) + " x " + std::to_string(frame->height) +
                                                " pixels has a side over " + std::to_string(s->rules.maxSide));
        return AVERROR(ERANGE);
    }
    return ffmpeg().avcodec_default_get_buffer2(codec, frame, flags);
}

// The decoded frame as a BGRA bitmap. The converter may write a little past the end of a row (it works in blocks of
// pixels): the pixels go into a padded FFmpeg buffer, which the bitmap then keeps without a copy. Null without memory.
gfx::ImageRef convertToBGRA(SwsContext* scaler, const AVFrame* decoded) {
    // Shared ownership lets the bitmap keep the FFmpeg frame alive; the deleter frees it when the
    // last holder lets go.
    std::shared_ptr<AVFrame> converted(ffmpeg().av_frame_alloc(), [](AVFrame* f) { ffmpeg().av_frame_free(&f); });
    if (!converted)
        return nullptr;
    converted->format = AV_PIX_FMT_BGRA;
    converted->width = decoded->width;
    converted->height = decoded->height;
    // Rows are aligned to 64 bytes, so they may be longer than their pixels: 150 pixels take 600
    // bytes and the row at least 640. The bitmap must therefore be given linesize, not width times
    // 4.
    if (ffmpeg().av_frame_get_buffer(converted.get(), 64) < 0)
        return nullptr;
    // Wrapped before the pixels are written, which works because the bitmap refers to this same
    // memory. 32-bit little-endian order with the alpha skipped matches FFmpeg's BGRA bytes, blue
    // first.
    auto bitmap =
        gfx::Bitmap::wrap(converted, converted->data[0], std::size_t(decoded->width), std::size_t(decoded->height), 32,
                          std::size_t(converted->linesize[0]), gfx::kAlphaNoneSkipFirst | gfx::kBitmapByteOrder32Little,
                          gfx::ColorSpace::createDeviceRGB());
    if (bitmap)
        ffmpeg().sws_scale(scaler, decoded->data, decoded->linesize, 0, decoded->height, converted->data,
                           converted->linesize);
    return bitmap;
}

fnd::Error tooLarge(const std::string& address, int width, int height, int limit) {
    return mediaError(kMediaErrorTooLarge, "The video \"" + address + "\" cannot be played: it is " +
                                               std::to_string(width) + " x " + std::to_string(height) +
                                               " pixels, a side over " + std::to_string(limit));
}

} // namespace

// Without a flag from the caller the reader makes its own, so interrupt() works in either case.
std::unique_ptr<VideoReader> VideoReader::open(const fnd::URL& url, const SourceRules& rules, fnd::Error* error) {
    return open(url, rules, nullptr, error);
}

// The order is fixed: rules, FFmpeg itself, callbacks, input, declared sizes, stream information,
// choice of stream, decoder. Each size check comes as soon as the sizes are known, and the
// callbacks are in place before the first byte is read. Any failure returns null with the error
// set, and destroying the half-built reader releases what it had acquired.
std::unique_ptr<VideoReader> VideoReader::open(const fnd::URL& url, const SourceRules& rules,
                                               std::shared_ptr<std::atomic<bool>> interrupted, fnd::Error* error) {
    const auto protocols = rules.protocolsFor(url, error);
    if (!protocols)
        return nullptr;
    if (std::string failure; !loadFFmpeg(&failure)) {
        fnd::setError(error, mediaError(kMediaErrorCannotOpen,
                                        "The video \"" + url.absoluteString() + "\" cannot be played: " + failure));
        return nullptr;
    }
    std::unique_ptr<VideoReader> reader(new VideoReader());
    reader->state_ = std::make_unique<State>();
    State& s = *reader->state_;
    s.address = url.absoluteString();
    s.rules = rules;
    s.network = *protocols != "file";
    // Replaced when null, so that interrupt() can store into it without a check. A caller's flag
    // that is already set ends the opening at FFmpeg's first wait.
    s.interrupted = interrupted ? std::move(interrupted) : std::make_shared<std::atomic<bool>>(false);
    auto fail = [&](fnd::Error failure) -> std::unique_ptr<VideoReader> {
        fnd::setError(error, std::move(failure));
        return nullptr;
    };
    // The level applies to the whole process, not just to this reader. Reasons reach the caller
    // through the error instead.
    ffmpeg().av_log_set_level(AV_LOG_QUIET);
    s.format = ffmpeg().avformat_alloc_context();
    if (!s.format)
        return fail(mediaError(kMediaErrorCannotOpen, "The video \"" + s.address + "\" cannot be played: no memory"));
    s.format->opaque = &s;
    s.format->interrupt_callback = AVIOInterruptCB{interruptCallback, &s};
    // Saved before it is replaced, because checkedIoOpen hands permitted addresses on to it.
    s.defaultIoOpen = s.format->io_open;
    s.format->io_open = checkedIoOpen;
    // A file is opened by its decoded path, not by its URL text. The "file:" in front keeps a
    // colon in the path from being read as a protocol name. filePath() has a value here, since
    // protocolsFor answers "file" only after finding one.
    const std::string target = *protocols == "file" ? "file:" + url.filePath()->string() : s.address;
    AVDictionary* options = nullptr;
    ffmpeg().av_dict_set(&options, "protocol_whitelist", protocols->c_str(), 0);
    // FFmpeg counts this in microseconds, so a timeout of 10 s becomes 10000000.
    ffmpeg().av_dict_set(&options, "rw_timeout", std::to_string(std::int64_t(rules.timeout * 1e6)).c_str(), 0);
    ffmpeg().av_dict_set(&options, "max_redirects", "0", 0);
    s.startBound();
    int rc = ffmpeg().avformat_open_input(&s.format, target.c_str(), nullptr, &options);
    // FFmpeg leaves the options it did not use in the dictionary, so it is freed after success and
    // failure alike.
    ffmpeg().av_dict_free(&options);
    if (rc < 0) {
        // A failed open frees the context.
        s.format = nullptr;
        return fail(s.failure(kMediaErrorCannotOpen, "opening", rc));
    }
    // Sides the container declares are checked before anything is decoded.
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        const AVCodecParameters* p = s.format->streams[i]->codecpar;
        // All video streams are checked, not just the one played later, because reading the stream
        // information may decode any of them.
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && (p->width > rules.maxSide || p->height > rules.maxSide))
            return fail(tooLarge(s.address, p->width, p->height, rules.maxSide));
    }
    std::vector<AVDictionary*> streamOptions(s.format->nb_streams, nullptr);
    // Widened to 64 bits before multiplying, as a side above 46340 would overflow an int. This
    // limits the area: with a limit of 4000, a frame of 8000 x 1000 passes here and is caught by
    // the checks on each side.
    const std::string maxPixels = std::to_string(std::int64_t(rules.maxSide) * rules.maxSide);
    for (auto& o : streamOptions)
        ffmpeg().av_dict_set(&o, "max_pixels", maxPixels.c_str(), 0);
    // Probing gets a bound of its own, so a slow opening does not use up its time.
    s.startBound();
    rc = ffmpeg().avformat_find_stream_info(s.format, streamOptions.empty() ? nullptr : streamOptions.data());
    for (auto& o : streamOptions)
        ffmpeg().av_dict_free(&o);
    if (rc < 0)
        return fail(s.failure(kMediaErrorCannotOpen, "reading the stream information", rc));
    const AVCodec* decoder = nullptr;
    s.streamIndex = ffmpeg().av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (s.streamIndex < 0)
        return fail(mediaError(kMediaErrorCannotOpen, "The video \"" + s.address +
                                                          "\" cannot be played: it holds no video stream (" +
                                                          ffmpegReason(s.streamIndex) + ")"));
    if (!decoder)
        return fail(mediaError(kMediaErrorCannotOpen,
                               "The video \"" + s.address + "\" cannot be played: no decoder for its video"));
    AVStream* stream = s.format->streams[s.streamIndex];
    // Checked again, because reading the stream information can fill in sizes the container did
    // not declare.
    if (stream->codecpar->width > rules.maxSide || stream->codecpar->height > rules.maxSide)
        return fail(tooLarge(s.address, stream->codecpar->width, stream->codecpar->height, rules.maxSide));
    // Lets the demuxer drop packets of other streams early; nextFrame still skips any that get
    // through.
    for (unsigned i = 0; i < s.format->nb_streams; ++i)
        s.format->streams[i]->discard = int(i) == s.streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    s.codec = ffmpeg().avcodec_alloc_context3(decoder);
    if (!s.codec || ffmpeg().avcodec_parameters_to_context(s.codec, stream->codecpar) < 0)
        return fail(mediaError(kMediaErrorCannotOpen, "The video \"" + s.address + "\" cannot be played: no memory"));
    s.codec->opaque = &s;
    s.codec->get_buffer2 = checkedGetBuffer;
    // With one thread the decoder calls checkedGetBuffer on the thread that is decoding, so the
    // callback can write the refusal without a lock.
    s.codec->thread_count = 1;
    s.codec->max_pixels = std::int64_t(rules.maxSide) * rules.maxSide;
    // Damage in a frame is an error rather than a frame patched up from its neighbours.
    s.codec->err_recognition |= AV_EF_EXPLODE;
    if (rc = ffmpeg().avcodec_open2(s.codec, decoder, nullptr); rc < 0)
        return fail(s.failure(kMediaErrorCannotOpen, "opening the decoder", rc));
    if (s.codec->width <= 0 || s.codec->height <= 0)
        return fail(mediaError(kMediaErrorCannotOpen,
                               "The video \"" + s.address + "\" cannot be played: its frame size is unknown"));
    s.timeBase = av_q2d(stream->time_base);
    // Subtracted from every frame's time, so a stream whose stamps begin at 1.4 s still starts at
    // 0 for the caller. seek() adds it back.
    s.startTime = stream->start_time != AV_NOPTS_VALUE ? stream->start_time * s.timeBase : 0;
    // The average rate is preferred, with FFmpeg's guessed base rate as the fallback. The test of
    // both parts keeps a zero out of frameRate, by which nextFrame divides.
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        s.frameRate = av_q2d(rate);
    // The stream counts its length in its own time base, the container in microseconds: 6000000
    // there gives 6.0 s.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        s.duration = stream->duration * s.timeBase;
    else if (s.format->duration != AV_NOPTS_VALUE && s.format->duration > 0)
        s.duration = double(s.format->duration) / AV_TIME_BASE;
    s.packet = ffmpeg().av_packet_alloc();
    s.frame = ffmpeg().av_frame_alloc();
    if (!s.packet || !s.frame)
        return fail(mediaError(kMediaErrorCannotOpen, "The video \"" + s.address + "\" cannot be played: no memory"));
    return reader;
}

VideoReader::~VideoReader() = default;

int VideoReader::width() const {
    return state_->codec->width;
}
int VideoReader::height() const {
    return state_->codec->height;
}
double VideoReader::frameRate() const {
    return state_->frameRate;
}
double VideoReader::duration() const {
    return state_->duration;
}

// Takes effect with the next frame, when the scaler is asked for with the other pixel format.
// Frames already handed out are not changed.
void VideoReader::setFrameLayout(FrameLayout layout) {
    state_->layout = layout;
}

// Does no more than store an atomic flag, so it can be called while another thread waits in
// nextFrame. Nothing here clears the flag, so later operations that wait are ended as well.
void VideoReader::interrupt() {
    state_->interrupted->store(true);
}

// Asks the decoder for a frame first and reads a packet only when it wants input, since one packet
// need not give exactly one frame. Returns nothing both at the end and on failure; only a failure
// writes to the error, so the caller should pass in a cleared one to tell them apart.
std::optional<VideoFrame> VideoReader::nextFrame(fnd::Error* error) {
    State& s = *state_;
    // One bound covers the whole call, including all the frames decoded and passed over after a
    // seek.
    s.startBound();
    const double frameDuration = 1.0 / s.frameRate;
    for (;;) {
        int rc = ffmpeg().avcodec_receive_frame(s.codec, s.frame);
        if (rc == 0) {
            // FFmpeg's best estimate is used first, as it can fill in stamps the stream lacks. A
            // frame without any stamp counts as time 0.
            const std::int64_t stamp =
                s.frame->best_effort_timestamp != AV_NOPTS_VALUE ? s.frame->best_effort_timestamp : s.frame->pts;
            const double time = stamp != AV_NOPTS_VALUE ? stamp * s.timeBase - s.startTime : 0;
            // Frames before a seek's target are decoded (the later ones depend on them) and passed over.
            if (time + frameDuration <= s.skipBefore + 1e-6) {
                // The frame ends by the target. After seek(0.5) at 25 frames a second, frame 11
                // ends at 0.48 s and is dropped, while frame 12 lasts until 0.52 s and is kept.
                // The small tolerance drops frame 24 for a target of 1.0 s even if rounding puts
                // its end just after that.
                ffmpeg().av_frame_unref(s.frame);
                continue;
            }
            // The target is reached, so the frames that follow are no longer compared with it.
            s.skipBefore = -std::numeric_limits<double>::infinity();
            const int w = s.frame->width, h = s.frame->height;
            // 1 stands for full range. The YUVJ formats imply it by their name, even when the
            // frame's range field does not say so.
            const int range = s.frame->color_range == AVCOL_RANGE_JPEG || s.frame->format == AV_PIX_FMT_YUVJ420P ||
                                      s.frame->format == AV_PIX_FMT_YUVJ422P || s.frame->format == AV_PIX_FMT_YUVJ444P
                                  ? 1
                                  : 0;
            const bool bgra = s.layout == FrameLayout::BGRA;
            SwsContext* scaler = ffmpeg().sws_getCachedContext(s.scaler, w, h, AVPixelFormat(s.frame->format), w, h,
                                                               bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12, SWS_BILINEAR,
                                                               nullptr, nullptr, nullptr);
            if (!scaler) {
                ffmpeg().av_frame_unref(s.frame);
                fnd::setError(error, mediaError(kMediaErrorDecodeFailed, "The video \"" + s.address +
                                                                             "\" cannot be played: no converter "
                                                                             "for its pixels"));
                return std::nullopt;
            }
            if (scaler != s.scaler || range != s.scalerRange) {
                // Frames are handed on in full range, whatever range the stream was coded in.
                const int* table = ffmpeg().sws_getCoefficients(SWS_CS_ITU601);
                // The first range is that of the source, the second, 1, asks for full range.
                // Brightness 0 leaves the picture as it is, and so do contrast and saturation of 1
                // << 16, which is 1.0 in 16.16 fixed point.
                ffmpeg().sws_setColorspaceDetails(scaler, table, range, table, 1, 0, 1 << 16, 1 << 16);
                s.scaler = scaler;
                s.scalerRange = range;
            }
            VideoFrame frame;
            if (bgra) {
                frame.image = convertToBGRA(s.scaler, s.frame);
            } else if ((frame.pixelBuffer = gfx::PixelBuffer::create(std::size_t(w), std::size_t(h),
                                                                     gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange))) {
                auto& buffer = *frame.pixelBuffer;
                // The plane addresses are asked for and written to only between lock and unlock.
                // Plane 0 takes the brightness, plane 1 the interleaved colour pairs of NV12.
                buffer.lockBaseAddress();
                std::uint8_t* planes[4] = {static_cast<std::uint8_t*>(buffer.baseAddressOfPlane(0)),
                                           static_cast<std::uint8_t*>(buffer.baseAddressOfPlane(1)), nullptr, nullptr};
                const int strides[4] = {int(buffer.bytesPerRowOfPlane(0)), int(buffer.bytesPerRowOfPlane(1)), 0, 0};
                ffmpeg().sws_scale(s.scaler, s.frame->data, s.frame->linesize, 0, h, planes, strides);
                buffer.unlockBaseAddress();
            }
            // Catches a failed allocation in either layout, since each branch leaves its result
            // null then.
            if (!frame.image && !frame.pixelBuffer) {
                ffmpeg().av_frame_unref(s.frame);
                fnd::setError(error, mediaError(kMediaErrorDecodeFailed,
                                                "The video \"" + s.address + "\" cannot be played: no memory"));
                return std::nullopt;
            }
            // The pixels have been converted into memory of their own, so the decoder may have its
            // buffer back.
            ffmpeg().av_frame_unref(s.frame);
            frame.time = time;
            frame.duration = frameDuration;
            // Rounded, not cut off: 0.2799999 s at 25 frames a second gives 6.9999975, which must
            // be frame 7, not 6.
            frame.index = std::lround(time * s.frameRate);
            return frame;
        }
        // The decoder has handed out its last frame; the error stays untouched, which marks a
        // normal end.
        if (rc == AVERROR_EOF)
            return std::nullopt;
        if (rc != AVERROR(EAGAIN)) {
            fnd::setError(error, s.failure(kMediaErrorDecodeFailed, "decoding a frame", rc));
            return std::nullopt;
        }
        rc = ffmpeg().av_read_frame(s.format, s.packet);
        if (rc == AVERROR_EOF) {
            if (s.draining)
                return std::nullopt;
            // The input has ended, but the decoder may still hold frames it was reordering. An
            // empty packet makes it give them up, after which it reports the end itself. It is
            // sent once, and the loop goes back to collect them.
            s.draining = true;
            ffmpeg().avcodec_send_packet(s.codec, nullptr);
            continue;
        }
        if (rc < 0) {
            fnd::setError(error, s.failure(kMediaErrorDecodeFailed, "reading", rc));
            return std::nullopt;
        }
        if (s.packet->stream_index != s.streamIndex) {
            ffmpeg().av_packet_unref(s.packet);
            continue;
        }
        rc = ffmpeg().avcodec_send_packet(s.codec, s.packet);
        // The decoder keeps its own reference to the data it needs, so the packet is released
        // whether or not it was accepted.
        ffmpeg().av_packet_unref(s.packet);
        if (rc < 0 && rc != AVERROR(EAGAIN)) {
            fnd::setError(error, s.failure(kMediaErrorDecodeFailed, "decoding a frame", rc));
            return std::nullopt;
        }
    }
}

// Only moves the position; the next nextFrame() does the decoding. The input goes back to a key
// frame at or before the target, because later frames cannot be decoded without it, and skipBefore
// then drops those before the target. On failure the decoder and the old target are left as they
// were.
bool VideoReader::seek(double seconds, fnd::Error* error) {
    State& s = *state_;
    s.startBound();
    const double target = std::max(seconds, 0.0);
    // Rounded down so that the stamp is never later than the target. With a time base of 1/12800
    // and a start of 0, 0.5 s becomes 6400.
    const auto stamp = std::int64_t(std::floor((target + s.startTime) / s.timeBase));
    if (int rc = ffmpeg().av_seek_frame(s.format, s.streamIndex, stamp, AVSEEK_FLAG_BACKWARD); rc < 0) {
        fnd::setError(error, s.failure(kMediaErrorDecodeFailed, "seeking", rc));
        return false;
    }
    // Discards frames and references from the old position and also ends draining, so reading can
    // go on after the end of the video was reached.
    ffmpeg().avcodec_flush_buffers(s.codec);
    s.draining = false;
    // A target of 0, which negative times become as well, needs no skipping: the first frame
    // decoded is returned whatever its stamp.
    s.skipBefore = target > 0 ? target : -std::numeric_limits<double>::infinity();
    return true;
}

} // namespace media
