/*
 * Encodes pictures as MPEG-4 video into a temporary file and puts it at the destination once the
 * stream is complete. create() builds the encoder, the container and one reusable frame, and
 * writes the header. Each append call then checks its input, converts it into that shared frame
 * and passes it to encode(), which moves the finished packets into the container. finish() drains
 * the encoder, writes the trailer and replaces the destination. The frame counter in the state
 * supplies the timestamps, so frames must be appended in display order.
 */
#include "Media/VideoWriter.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "Foundation/AtomicFileWriter.h"
#include "Media/FFmpegFunctions.h"
#include "Media/MediaError.h"

namespace media {

// Owns what one recording needs, including a half-built one: create() fills it step by step, and
// the destructor copes with members that are still null.
struct VideoWriter::State {
    // `temporary` is the file being written; `path` is the destination, and also picks the
    // container and appears in the error texts.
    std::string path, temporary;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    // Each converter is made by the first frame of its kind and kept for the later ones.
    SwsContext* fromBGRA = nullptr;
    SwsContext* fromNV12 = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Number of the next frame, used as its timestamp in units of the encoder's time base.
    std::int64_t next = 0;
    // Set only after the destination has been replaced; until then the destructor deletes the
    // temporary file.
    bool finished = false;

    ~State() {
        ffmpeg().sws_freeContext(fromBGRA);
        ffmpeg().sws_freeContext(fromNV12);
        ffmpeg().av_frame_free(&frame);
        ffmpeg().av_packet_free(&packet);
        ffmpeg().avcodec_free_context(&codec);
        // avformat_free_context does not close the output file, so `pb` is closed first, while
        // `format` still exists.
        if (format) {
            if (format->pb)
                ffmpeg().avio_closep(&format->pb);
            ffmpeg().avformat_free_context(format);
        }
        // An abandoned or failed recording leaves no temporary file behind. When creation stopped
        // before the file was opened, there is nothing to remove and the result is ignored.
        if (!finished && !temporary.empty())
            std::remove(temporary.c_str());
    }
};

namespace {

fnd::Error writerError(const std::string& path, const std::string& cause) {
    return mediaError(kMediaErrorCannotWrite, "Cannot write the video \"" + path + "\": " + cause);
}

// Sends a frame (null: the end) and writes every packet that comes out.
int encode(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVPacket* packet, AVFrame* frame) {
    // A refused frame gives a negative code, which skips the loop and is returned as it is.
    int rc = ffmpeg().avcodec_send_frame(codec, frame);
    while (rc >= 0) {
        rc = ffmpeg().avcodec_receive_packet(codec, packet);
        // EAGAIN means the encoder wants another frame before it gives more packets, EOF that it
        // is fully drained after the null frame. Both are the normal way out.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return 0;
        if (rc < 0)
            return rc;
        // The encoder counts in its own time base, but the container may have chosen another for
        // the stream. Timestamp 3 at 1/25 s becomes 1536 in a stream that counts in 1/12800 s.
        ffmpeg().av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // This call takes over the packet's data and leaves the packet blank, so the same one can
        // receive again.
        rc = ffmpeg().av_interleaved_write_frame(format, packet);
    }
    return rc;
}

// A converter into the encoder's full-range 4:2:0 planes.
SwsContext* makeConverter(int width, int height, AVPixelFormat source, bool sourceFullRange) {
    SwsContext* context = ffmpeg().sws_getContext(width, height, source, width, height, AV_PIX_FMT_YUV420P,
                                                  SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (context) {
        // The scaler would otherwise assume limited-range output, with white at luma 235. Here the
        // output range is set to full, so white stays 255, matching the range the encoder is told.
        // Brightness 0 with contrast and saturation 1 << 16 (1.0 in 16.16 fixed point) leaves the
        // colours unadjusted.
        const int* table = ffmpeg().sws_getCoefficients(SWS_CS_ITU601);
        ffmpeg().sws_setColorspaceDetails(context, table, sourceFullRange ? 1 : 0, table, 1, 0, 1 << 16, 1 << 16);
    }
    return context;
}

} // namespace

std::unique_ptr<VideoWriter> VideoWriter::create(const std::string& path, int width, int height, double frameRate,
                                                 fnd::Error* error, int keyFrameInterval) {
    // Once the writer exists, returning through this also destroys it, and the State destructor
    // releases whatever was built so far.
    auto fail = [&](const std::string& cause) -> std::unique_ptr<VideoWriter> {
        fnd::setError(error, writerError(path, cause));
        return nullptr;
    };
    // 4:2:0 stores colour at half size both ways (640x480 has 320x240 colour planes), hence the
    // even sides. `!(frameRate > 0)` also refuses NaN, which `frameRate <= 0` would let through.
    if (width <= 0 || height <= 0 || width % 2 || height % 2 || !(frameRate > 0))
        return fail("the frame size must be even and the rate positive");
    // Comes before the State is made, because its destructor already calls through ffmpeg().
    if (std::string failure; !loadFFmpeg(&failure))
        return fail(failure);
    std::unique_ptr<VideoWriter> writer(new VideoWriter());
    writer->state_ = std::make_unique<State>();
    State& s = *writer->state_;
    s.path = path;
    const std::filesystem::path destination(path);
    // "clips/a.mp4" gives "clips/.a.mp4.tmp.mp4": a hidden file in the same folder.
    s.temporary = (destination.parent_path() /
                   ("." + destination.filename().string() + ".tmp" + destination.extension().string()))
                      .string();
    ffmpeg().av_log_set_level(AV_LOG_ERROR);
    if (ffmpeg().avformat_alloc_output_context2(&s.format, nullptr, nullptr, path.c_str()) < 0 || !s.format)
        return fail("no container for its extension");
    const AVCodec* encoder = ffmpeg().avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!encoder)
        return fail("no MPEG-4 encoder");
    s.stream = ffmpeg().avformat_new_stream(s.format, nullptr);
    s.codec = ffmpeg().avcodec_alloc_context3(encoder);
    if (!s.stream || !s.codec)
        return fail("out of memory");
    s.codec->width = width;
    s.codec->height = height;
    // The rate is kept in thousandths to hold fractional rates: 29.97 becomes 29970 and a time
    // base of 1000/29970 s. At 25 the time base is 1000/25000 s, so frame 50 is shown at 2 s.
    const int rate = int(frameRate * 1000 + 0.5);
    s.codec->time_base = AVRational{1000, rate};
    s.codec->framerate = AVRational{rate, 1000};
    s.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    s.codec->color_range = AVCOL_RANGE_JPEG;
    s.codec->gop_size = keyFrameInterval > 0 ? keyFrameInterval : 15;
    // Without B-frames, packets leave the encoder in display order.
    s.codec->max_b_frames = 0;
    s.codec->thread_count = 1;
    // Fixed quantizer of 2 rather than a target bit rate: the quality stays steady and the file
    // size follows the content.
    s.codec->flags |= AV_CODEC_FLAG_QSCALE;
    s.codec->global_quality = FF_QP2LAMBDA * 2;
    // Some containers, MP4 among them, keep the codec's configuration in the file header instead
    // of in the stream. The encoder must know before it is opened.
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER)
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int rc = ffmpeg().avcodec_open2(s.codec, encoder, nullptr); rc < 0)
        return fail("the encoder does not open (" + ffmpegReason(rc) + ")");
    // Copied after opening, since that is when the encoder produces the configuration data the
    // header needs.
    ffmpeg().avcodec_parameters_from_context(s.stream->codecpar, s.codec);
    // Only a request: writing the header may replace it, which is why encode() rescales.
    s.stream->time_base = s.codec->time_base;
    s.stream->avg_frame_rate = s.codec->framerate;
    if (int rc = ffmpeg().avio_open(&s.format->pb, s.temporary.c_str(), AVIO_FLAG_WRITE); rc < 0)
        return fail("the file cannot be made (" + ffmpegReason(rc) + ")");
    if (int rc = ffmpeg().avformat_write_header(s.format, nullptr); rc < 0)
        return fail("the header cannot be written (" + ffmpegReason(rc) + ")");
    s.frame = ffmpeg().av_frame_alloc();
    s.packet = ffmpeg().av_packet_alloc();
    if (!s.frame || !s.packet)
        return fail("out of memory");
    // The format and size must be set before av_frame_get_buffer, which works out the planes from
    // them.
    s.frame->format = s.codec->pix_fmt;
    s.frame->width = width;
    s.frame->height = height;
    s.frame->color_range = AVCOL_RANGE_JPEG;
    if (ffmpeg().av_frame_get_buffer(s.frame, 0) < 0)
        return fail("out of memory");
    return writer;
}

// Defined here because destroying the State needs its full definition, which the header does not
// have.
VideoWriter::~VideoWriter() = default;

int VideoWriter::width() const {
    return state_->codec->width;
}
int VideoWriter::height() const {
    return state_->codec->height;
}

namespace {

// Converts into the shared frame and encodes it.
bool convertAndEncode(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVPacket* packet,
                      AVFrame* frame, std::int64_t pts, SwsContext* converter, const std::uint8_t* const planes[4],
                      const int strides[4], const std::string& path, fnd::Error* error) {
    // The encoder may still hold a reference to the previous picture; this gives the frame a
    // buffer of its own before it is overwritten.
    if (ffmpeg().av_frame_make_writable(frame) < 0) {
        fnd::setError(error, writerError(path, "out of memory"));
        return false;
    }
    ffmpeg().sws_scale(converter, planes, strides, 0, codec->height, frame->data, frame->linesize);
    frame->pts = pts;
    if (int rc = encode(codec, format, stream, packet, frame); rc < 0) {
        fnd::setError(error, writerError(path, "a frame does not encode (" + ffmpegReason(rc) + ")"));
        return false;
    }
    return true;
}

} // namespace

bool VideoWriter::appendBGRA(const std::uint8_t* pixels, std::size_t bytesPerRow, fnd::Error* error) {
    State& s = *state_;
    // Rows may be longer than the picture but not shorter: a width of 640 needs at least 2560
    // bytes.
    if (s.finished || !pixels || bytesPerRow < std::size_t(s.codec->width) * 4) {
        fnd::setError(error, writerError(s.path, "a frame is not a BGRA frame of the video's size"));
        return false;
    }
    if (!s.fromBGRA && !(s.fromBGRA = makeConverter(s.codec->width, s.codec->height, AV_PIX_FMT_BGRA, true))) {
        fnd::setError(error, writerError(s.path, "no pixel converter"));
        return false;
    }
    const std::uint8_t* planes[4] = {pixels, nullptr, nullptr, nullptr};
    const int strides[4] = {int(bytesPerRow), 0, 0, 0};
    return convertAndEncode(s.codec, s.format, s.stream, s.packet, s.frame, s.next++, s.fromBGRA, planes, strides,
                            s.path, error);
}

bool VideoWriter::appendBitmap(const gfx::Bitmap& bitmap, fnd::Error* error) {
    State& s = *state_;
    if (int(bitmap.width()) != s.codec->width || int(bitmap.height()) != s.codec->height) {
        fnd::setError(error, writerError(s.path, "a frame is not of the video's size"));
        return false;
    }
    // 32-bit little-endian pixels with alpha (or padding) first lie in memory as B, G, R, A already.
    const auto alpha = bitmap.alphaInfo();
    const bool bgra =
        bitmap.bitsPerPixel() == 32 &&
        (bitmap.bitmapInfo() & gfx::kBitmapByteOrderMask) == gfx::kBitmapByteOrder32Little &&
        (alpha == gfx::kAlphaNoneSkipFirst || alpha == gfx::kAlphaPremultipliedFirst || alpha == gfx::kAlphaFirst);
    if (bgra)
        return appendBGRA(bitmap.bytes(), bitmap.bytesPerRow(), error);
    // Any other layout is read row by row as RGBA and rebuilt as tightly packed BGRA. `pixels`
    // holds one row, `converted` the whole picture.
    std::vector<std::uint8_t> pixels(bitmap.width() * 4), converted(bitmap.width() * bitmap.height() * 4);
    for (std::size_t y = 0; y < bitmap.height(); ++y) {
        bitmap.readRowRGBA(y, pixels.data());
        std::uint8_t* out = converted.data() + y * bitmap.width() * 4;
        for (std::size_t x = 0; x < bitmap.width(); ++x) {
            // Red and blue change places: 10, 20, 30 in RGBA becomes 30, 20, 10, and alpha is set
            // to 255.
            out[4 * x] = pixels[4 * x + 2];
            out[4 * x + 1] = pixels[4 * x + 1];
            out[4 * x + 2] = pixels[4 * x];
            out[4 * x + 3] = 255;
        }
    }
    return appendBGRA(converted.data(), bitmap.width() * 4, error);
}

bool VideoWriter::appendPixelBuffer(const gfx::PixelBuffer& constFrame, fnd::Error* error) {
    State& s = *state_;
    auto& frame = const_cast<gfx::PixelBuffer&>(constFrame);
    if (s.finished || frame.pixelFormatType() != gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange ||
        int(frame.width()) != s.codec->width || int(frame.height()) != s.codec->height) {
        fnd::setError(error, writerError(s.path, "a frame is not a '420f' frame of the video's size"));
        return false;
    }
    if (!s.fromNV12) {
        // Both sides are full-range 4:2:0: the planes are only rearranged.
        s.fromNV12 = ffmpeg().sws_getContext(s.codec->width, s.codec->height, AV_PIX_FMT_NV12, s.codec->width,
                                             s.codec->height, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
        if (!s.fromNV12) {
            fnd::setError(error, writerError(s.path, "no pixel converter"));
            return false;
        }
    }
    // The plane addresses are used only between lock and unlock. Plane 0 is luma, plane 1 the
    // interleaved Cb and Cr, which is the NV12 layout.
    frame.lockBaseAddress(gfx::PixelBuffer::kLockReadOnly);
    const std::uint8_t* planes[4] = {static_cast<const std::uint8_t*>(frame.baseAddressOfPlane(0)),
                                     static_cast<const std::uint8_t*>(frame.baseAddressOfPlane(1)), nullptr, nullptr};
    const int strides[4] = {int(frame.bytesPerRowOfPlane(0)), int(frame.bytesPerRowOfPlane(1)), 0, 0};
    const bool ok = convertAndEncode(s.codec, s.format, s.stream, s.packet, s.frame, s.next++, s.fromNV12, planes,
                                     strides, s.path, error);
    // The encoder was given the converted copy, so the buffer can be released on success and on
    // failure alike.
    frame.unlockBaseAddress(gfx::PixelBuffer::kLockReadOnly);
    return ok;
}

bool VideoWriter::finish(fnd::Error* error) {
    State& s = *state_;
    if (s.finished) {
        fnd::setError(error, writerError(s.path, "the video is already finished"));
        return false;
    }
    // A null frame makes the encoder give up the packets it still holds; they must be in the file
    // before the trailer.
    int rc = encode(s.codec, s.format, s.stream, s.packet, nullptr);
    if (rc >= 0)
        rc = ffmpeg().av_write_trailer(s.format);
    // Closing writes out the buffered bytes, so it has to precede the copy below.
    if (rc >= 0)
        rc = ffmpeg().avio_closep(&s.format->pb);
    if (rc < 0) {
        fnd::setError(error, writerError(s.path, "the end cannot be written (" + ffmpegReason(rc) + ")"));
        return false;
    }
    // The finished file is flushed to disk and renamed over the destination.
    fnd::AtomicFileWriter writer;
    if (!writer.stageCopy(s.temporary, s.path, error) || !writer.commit(nullptr, error))
        return false;
    std::remove(s.temporary.c_str());
    s.finished = true;
    return true;
}

} // namespace media
