#include "Capture/VideoFileWriter.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "Foundation/AtomicFileWriter.h"

namespace capture {

struct VideoFileWriter::State {
    std::string path, temporary;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::int64_t next = 0;
    bool finished = false;

    ~State() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format) {
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
        if (!finished && !temporary.empty())
            std::remove(temporary.c_str());
    }
};

namespace {

fnd::Error writerError(const std::string& path, const std::string& cause) {
    return fnd::Error::withDescription(fnd::kCocoaErrorDomain, 640,
                                       "Cannot write the video \"" + path + "\": " + cause);
}

std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Sends a frame (null: the end) and writes every packet that comes out.
int encode(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVPacket* packet, AVFrame* frame) {
    int rc = avcodec_send_frame(codec, frame);
    while (rc >= 0) {
        rc = avcodec_receive_packet(codec, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return 0;
        if (rc < 0)
            return rc;
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        rc = av_interleaved_write_frame(format, packet);
    }
    return rc;
}

} // namespace

std::unique_ptr<VideoFileWriter> VideoFileWriter::create(const std::string& path, int width, int height,
                                                         double frameRate, fnd::Error* error) {
    auto fail = [&](const std::string& cause) -> std::unique_ptr<VideoFileWriter> {
        if (error)
            *error = writerError(path, cause);
        return nullptr;
    };
    if (width <= 0 || height <= 0 || width % 2 || height % 2 || frameRate <= 0)
        return fail("the frame size must be even and the rate positive");
    std::unique_ptr<VideoFileWriter> writer(new VideoFileWriter());
    writer->state_ = std::make_unique<State>();
    State& s = *writer->state_;
    s.path = path;
    const std::filesystem::path destination(path);
    s.temporary = (destination.parent_path() /
                   ("." + destination.filename().string() + ".tmp" + destination.extension().string()))
                      .string();
    av_log_set_level(AV_LOG_ERROR);
    if (avformat_alloc_output_context2(&s.format, nullptr, nullptr, path.c_str()) < 0 || !s.format)
        return fail("no container for its extension");
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!encoder)
        return fail("no MPEG-4 encoder");
    s.stream = avformat_new_stream(s.format, nullptr);
    s.codec = avcodec_alloc_context3(encoder);
    if (!s.stream || !s.codec)
        return fail("out of memory");
    s.codec->width = width;
    s.codec->height = height;
    const int rate = int(frameRate * 1000 + 0.5);
    s.codec->time_base = AVRational{1000, rate};
    s.codec->framerate = AVRational{rate, 1000};
    s.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    s.codec->color_range = AVCOL_RANGE_JPEG;
    s.codec->gop_size = 15;
    s.codec->flags |= AV_CODEC_FLAG_QSCALE;
    s.codec->global_quality = FF_QP2LAMBDA * 2;
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER)
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int rc = avcodec_open2(s.codec, encoder, nullptr); rc < 0)
        return fail("the encoder does not open (" + averror(rc) + ")");
    avcodec_parameters_from_context(s.stream->codecpar, s.codec);
    s.stream->time_base = s.codec->time_base;
    s.stream->avg_frame_rate = s.codec->framerate;
    if (int rc = avio_open(&s.format->pb, s.temporary.c_str(), AVIO_FLAG_WRITE); rc < 0)
        return fail("the file cannot be made (" + averror(rc) + ")");
    if (int rc = avformat_write_header(s.format, nullptr); rc < 0)
        return fail("the header cannot be written (" + averror(rc) + ")");
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    s.frame->format = s.codec->pix_fmt;
    s.frame->width = width;
    s.frame->height = height;
    s.frame->color_range = AVCOL_RANGE_JPEG;
    if (av_frame_get_buffer(s.frame, 0) < 0)
        return fail("out of memory");
    s.scaler = sws_getContext(width, height, AV_PIX_FMT_NV12, width, height, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr,
                              nullptr, nullptr);
    if (!s.scaler)
        return fail("no pixel converter");
    return writer;
}

VideoFileWriter::~VideoFileWriter() = default;

bool VideoFileWriter::appendFrame(const gfx::PixelBuffer& constFrame, fnd::Error* error) {
    State& s = *state_;
    auto& frame = const_cast<gfx::PixelBuffer&>(constFrame);
    if (frame.pixelFormatType() != gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange ||
        int(frame.width()) != s.codec->width || int(frame.height()) != s.codec->height) {
        if (error)
            *error = writerError(s.path, "a frame is not a '420f' frame of the video's size");
        return false;
    }
    if (av_frame_make_writable(s.frame) < 0) {
        if (error)
            *error = writerError(s.path, "out of memory");
        return false;
    }
    frame.lockBaseAddress(gfx::PixelBuffer::kLockReadOnly);
    const std::uint8_t* planes[4] = {static_cast<const std::uint8_t*>(frame.baseAddressOfPlane(0)),
                                     static_cast<const std::uint8_t*>(frame.baseAddressOfPlane(1)), nullptr, nullptr};
    const int strides[4] = {int(frame.bytesPerRowOfPlane(0)), int(frame.bytesPerRowOfPlane(1)), 0, 0};
    sws_scale(s.scaler, planes, strides, 0, s.codec->height, s.frame->data, s.frame->linesize);
    frame.unlockBaseAddress(gfx::PixelBuffer::kLockReadOnly);
    s.frame->pts = s.next++;
    if (int rc = encode(s.codec, s.format, s.stream, s.packet, s.frame); rc < 0) {
        if (error)
            *error = writerError(s.path, "a frame does not encode (" + averror(rc) + ")");
        return false;
    }
    return true;
}

bool VideoFileWriter::finish(fnd::Error* error) {
    State& s = *state_;
    int rc = encode(s.codec, s.format, s.stream, s.packet, nullptr);
    if (rc >= 0)
        rc = av_write_trailer(s.format);
    if (rc >= 0)
        rc = avio_closep(&s.format->pb);
    if (rc < 0) {
        if (error)
            *error = writerError(s.path, "the end cannot be written (" + averror(rc) + ")");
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

} // namespace capture
