#include "Capture/VideoFileReader.h"

#include <cstring>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "Capture/CaptureDevice.h"

namespace capture {

struct VideoFileReader::State {
    std::string path;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    double rate = 30;
    bool draining = false;

    ~State() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

namespace {

fnd::Error videoError(const std::string& path, const std::string& cause) {
    return fnd::Error::withDescription(kAVFoundationErrorDomain, kErrorDeviceNotAvailable,
                                       "Cannot read the video \"" + path + "\": " + cause + ".");
}

std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

std::unique_ptr<VideoFileReader> VideoFileReader::open(const std::string& path, fnd::Error* error) {
    auto fail = [&](const std::string& cause) -> std::unique_ptr<VideoFileReader> {
        if (error)
            *error = videoError(path, cause);
        return nullptr;
    };
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return fail("no such file");
    av_log_set_level(AV_LOG_QUIET);
    std::unique_ptr<VideoFileReader> reader(new VideoFileReader());
    reader->state_ = std::make_unique<State>();
    State& s = *reader->state_;
    s.path = path;
    if (int rc = avformat_open_input(&s.format, path.c_str(), nullptr, nullptr); rc < 0)
        return fail("not a video (" + averror(rc) + ")");
    if (int rc = avformat_find_stream_info(s.format, nullptr); rc < 0)
        return fail("no stream information (" + averror(rc) + ")");
    const AVCodec* decoder = nullptr;
    s.stream = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (s.stream < 0 || !decoder)
        return fail("no video stream");
    AVStream* stream = s.format->streams[s.stream];
    s.codec = avcodec_alloc_context3(decoder);
    if (!s.codec || avcodec_parameters_to_context(s.codec, stream->codecpar) < 0)
        return fail("no decoder context");
    if (int rc = avcodec_open2(s.codec, decoder, nullptr); rc < 0)
        return fail("the decoder does not open (" + averror(rc) + ")");
    if (s.codec->width <= 0 || s.codec->height <= 0)
        return fail("no frame size");
    AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        s.rate = av_q2d(rate);
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    return reader;
}

VideoFileReader::~VideoFileReader() = default;

int VideoFileReader::width() const {
    return state_->codec->width;
}
int VideoFileReader::height() const {
    return state_->codec->height;
}
double VideoFileReader::frameRate() const {
    return state_->rate;
}

gfx::PixelBufferRef VideoFileReader::nextFrame(fnd::Error* error) {
    State& s = *state_;
    for (;;) {
        int rc = avcodec_receive_frame(s.codec, s.frame);
        if (rc == 0)
            break;
        if (rc == AVERROR_EOF)
            return nullptr;
        if (rc != AVERROR(EAGAIN)) {
            if (error)
                *error = videoError(s.path, "a frame does not decode (" + averror(rc) + ")");
            return nullptr;
        }
        if (s.draining)
            return nullptr;
        rc = av_read_frame(s.format, s.packet);
        if (rc == AVERROR_EOF) {
            s.draining = true;
            avcodec_send_packet(s.codec, nullptr);
            continue;
        }
        if (rc < 0) {
            if (error)
                *error = videoError(s.path, "the file cannot be read (" + averror(rc) + ")");
            return nullptr;
        }
        if (s.packet->stream_index == s.stream)
            rc = avcodec_send_packet(s.codec, s.packet);
        av_packet_unref(s.packet);
        if (rc < 0 && rc != AVERROR(EAGAIN)) {
            if (error)
                *error = videoError(s.path, "a packet does not decode (" + averror(rc) + ")");
            return nullptr;
        }
    }
    const int w = s.frame->width, h = s.frame->height;
    auto buffer =
        gfx::PixelBuffer::create(std::size_t(w), std::size_t(h), gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange);
    s.scaler = sws_getCachedContext(s.scaler, w, h, AVPixelFormat(s.frame->format), w, h, AV_PIX_FMT_NV12, SWS_BILINEAR,
                                    nullptr, nullptr, nullptr);
    if (!buffer || !s.scaler) {
        av_frame_unref(s.frame);
        if (error)
            *error = videoError(s.path, "no converter for its pixel format");
        return nullptr;
    }
    // Frames are handed on in full range, whatever range the stream was coded in.
    const int* srcCoefficients = sws_getCoefficients(SWS_CS_ITU601);
    const bool srcFull = s.frame->color_range == AVCOL_RANGE_JPEG || s.frame->format == AV_PIX_FMT_YUVJ420P ||
                         s.frame->format == AV_PIX_FMT_YUVJ422P || s.frame->format == AV_PIX_FMT_YUVJ444P;
    sws_setColorspaceDetails(s.scaler, srcCoefficients, srcFull ? 1 : 0, sws_getCoefficients(SWS_CS_ITU601), 1, 0,
                             1 << 16, 1 << 16);
    buffer->lockBaseAddress();
    std::uint8_t* planes[4] = {static_cast<std::uint8_t*>(buffer->baseAddressOfPlane(0)),
                               static_cast<std::uint8_t*>(buffer->baseAddressOfPlane(1)), nullptr, nullptr};
    int strides[4] = {int(buffer->bytesPerRowOfPlane(0)), int(buffer->bytesPerRowOfPlane(1)), 0, 0};
    sws_scale(s.scaler, s.frame->data, s.frame->linesize, 0, h, planes, strides);
    buffer->unlockBaseAddress();
    av_frame_unref(s.frame);
    return buffer;
}

bool VideoFileReader::rewind(fnd::Error* error) {
    State& s = *state_;
    if (int rc = av_seek_frame(s.format, s.stream, 0, AVSEEK_FLAG_BACKWARD); rc < 0) {
        if (error)
            *error = videoError(s.path, "it cannot be read again (" + averror(rc) + ")");
        return false;
    }
    avcodec_flush_buffers(s.codec);
    s.draining = false;
    return true;
}

} // namespace capture
