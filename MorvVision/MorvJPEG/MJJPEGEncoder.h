// MJJPEGEncoder: writes a JPEG file from rows of 32-bit pixels pushed to it in order, never holding the whole
// picture: rows go through libjpeg-turbo's compressor straight into a temporary file. When the output size differs
// from the input size, MJImageScaler turns input rows into output rows in overlapping tiles. After compression the
// image properties (EXIF, TIFF, GPS, orientation) are added without re-encoding, and the result is delivered as
// data or moved (fsynced, renamed) to a destination file.
//
// Calling order: prepare (idle only), beginEncoding, appendLines..., endEncoding; the encoder is then idle again
// and can be reused. Misuse throws fnd::Exception with the failed condition as its reason. A libjpeg error closes
// and deletes the temporary file, destroys the compressor and returns the encoder to idle, then throws
// "MorvJPEG Exception" out of the call that met it. One encoder is used by one thread at a time.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <jpeglib.h>

#include "Foundation/Error.h"
#include "Foundation/Value.h"

inline constexpr const char* kMJJPEGExceptionName = "MorvJPEG Exception";
inline constexpr const char* kMJJPEGEncoderErrorDomain = "MJJPEGEnc";
inline constexpr std::int64_t kMJJPEGEncoderErrorCode = 27;

struct MJJPEGEncoderOptions {
    std::optional<double> quality;                 // clamped into [0, 1]; 0.9 when absent
    std::optional<fnd::Dictionary> metadata;       // image properties embedded after compression
    std::optional<std::pair<double, double>> size; // output width and height, truncated; the input size when absent
    bool highQualityScaling = false;
    std::optional<std::string> fileURL; // file mode with this destination; data mode when absent
};

// Streaming downscaler: input rows in, output rows out, through affine warps of overlapping tiles.
class MJImageScaler {
public:
    struct Tile {
        int width = 0, height = 0; // the whole image's size on this side
        int margin = 0;            // overlap rows (input side)
        int theight = 0;           // rows per tile
        std::unique_ptr<std::uint8_t[]> data;
        int gaccessoff = 0, gtileoff = 0, gtargetoff = 0;
        bool empty = true;
    };

    MJImageScaler(int inWidth, int inHeight, int outWidth, int outHeight, std::size_t inputBpr, bool highQuality);

    // Takes up to `count` rows `inputBpr` apart; returns how many it took.
    int writeLines(const std::uint8_t* rows, int count);
    // Points `out` at the next output rows (outputBpr apart); returns how many are available, at most `count`.
    int readLines(const std::uint8_t** out, int count);

    std::size_t inputBpr() const { return inputBpr_; }
    std::size_t outputBpr() const { return std::size_t(outd_.width) * 4; }
    const Tile& inputTile() const { return ind_; }
    const Tile& outputTile() const { return outd_; }

private:
    bool resample();
    void advanceInput();

    Tile ind_, outd_;
    std::size_t inputBpr_;
    bool hq_;
    double sx_, sy_;
    int onexttarget_ = 0;
};

class MJJPEGEncoder {
public:
    MJJPEGEncoder();
    ~MJJPEGEncoder();
    MJJPEGEncoder(const MJJPEGEncoder&) = delete;
    MJJPEGEncoder& operator=(const MJJPEGEncoder&) = delete;

    // format 1: bytes R, G, B, ignored; 2: B, G, R, ignored; anything else: ignored, R, G, B.
    void prepare(int format, int width, int height, std::size_t bytesPerRow, const MJJPEGEncoderOptions& options);
    bool beginEncoding(fnd::Error* error);
    bool appendLines(const std::uint8_t* rows, int count, fnd::Error* error);
    bool endEncoding(fnd::Error* error);

    const fnd::Data& outputData() const { return outputData_; }
    const std::optional<std::string>& outputFileURL() const { return outputFileURL_; }
    const std::string& debugErrorString() const { return debugErrorString_; }
    const MJImageScaler* scaler() const { return scaler_.get(); }
    bool isStarted() const { return started_; }
    int qualityPercent() const { return int(quality_ * 100.0f); }
    const std::string& transientFilename() const { return transientFilename_; }
    std::string errorSummary() const;

    // The temporary folder joined with "<UUID>.jpg".
    static std::string newTemporaryImageFilename();
    // Test hook: appends a message as libjpeg's message callback does.
    void appendDebugMessage(const char* text);

    struct ErrorManager {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
    };

private:
    template <typename F> bool runLibjpeg(F&& body);
    [[noreturn]] void failAfterLibjpegError();

    bool started_ = false;
    int format_ = 1;
    int inW_ = 0, inH_ = 0, outW_ = 0, outH_ = 0;
    std::size_t inputBpr_ = 0;
    bool dataMode_ = true;
    bool hq_ = false;
    float quality_ = 0.9f;
    int inCounter_ = 0, outCounter_ = 0;
    jpeg_compress_struct cinfo_{};
    ErrorManager jerr_{};
    bool compressorCreated_ = false;
    std::string transientFilename_;
    std::FILE* transientFile_ = nullptr;
    fnd::Data outputData_;
    std::optional<std::string> outputFileURL_;
    std::optional<fnd::Dictionary> outputMetadata_;
    std::unique_ptr<MJImageScaler> scaler_;
    std::string debugErrorString_;
};
