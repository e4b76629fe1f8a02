/*
 * Compresses rows of 32-bit pixels to JPEG through libjpeg into a temporary file, then adds
 * metadata and delivers the result as bytes or at a destination path. prepare stores the settings,
 * beginEncoding opens the compressor and the file, appendLines feeds rows straight to libjpeg or
 * through the scaler, and endEncoding finishes and delivers. The scaler holds one input tile and
 * one output tile, and resamples once the input tile has reached its target and the output tile
 * has been read to its end. A fatal libjpeg error jumps back into runLibjpeg, whose caller then
 * cleans up and throws.
 */
#include "MJJPEGEncoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <opencv2/imgproc.hpp>
#include <unistd.h>

#include "EXDebug.h"
#include "Foundation/AtomicFileWriter.h"
#include "Foundation/UUID.h"
#include "Graphics/ImageMetadata.h"
#include "URLAdditions.h"

namespace {

// --- scaler -------------------------------------------------------------------------------------------------------

constexpr int kInputTileBytes = 2 * 1024 * 1024;

} // namespace

MJImageScaler::MJImageScaler(int inWidth, int inHeight, int outWidth, int outHeight, std::size_t inputBpr,
                             bool highQuality)
    : inputBpr_(inputBpr), hq_(highQuality) {
    ind_.width = inWidth;
    ind_.height = inHeight;
    outd_.width = outWidth;
    outd_.height = outHeight;
    // The overlap grows with the reduction: 3000 rows to 1500 give 4 * 3000 / 1500 = 8, raised to
    // 16 below. A zero output height skips the division here and raises further down, when the
    // output tile comes out with no rows.
    int margin = outHeight == 0 ? 0 : (highQuality ? 8 : 4) * inHeight / outHeight;
    margin = std::max(margin, 16);
    if (margin >= 257) {
        EXLogWarning("Downscale too high, reducing margins to avoid higher memory requirement (possible artifiacts "
                     "in output)");
        margin = 256;
    }
    ind_.margin = margin;
    int ratioRows = outHeight == 0 ? 0 : (inHeight + outHeight - 1) / outHeight;
    int bytesPerRow = std::max(inWidth * 4, 1);
    // The input tile holds as many rows as fit in 2 MiB, but at least the input rows of one output
    // row plus both margins, so a very wide picture still makes progress. Rows of 4000 pixels give
    // 2097152 / 16000 = 131.
    ind_.theight = std::max(kInputTileBytes / bytesPerRow, ratioRows + 2 * margin);
    FND_RAISE_IF(ind_.theight == 0);
    // Only the rows between the margins count towards output: (131 - 32) * 1500 / 3000 = 49. The
    // product is taken in 64 bits because it can exceed an int.
    outd_.theight = inHeight == 0 ? 0 : int(std::int64_t(ind_.theight - 2 * margin) * outHeight / inHeight);
    FND_RAISE_IF(outd_.theight == 0);
    sx_ = double(outWidth) / inWidth;
    sy_ = double(outHeight) / inHeight;
    // The nothrow form turns a failed allocation into a null pointer, which raises like the other
    // conditions here instead of throwing std::bad_alloc.
    ind_.data.reset(new (std::nothrow) std::uint8_t[std::size_t(ind_.theight) * inWidth * 4]());
    FND_RAISE_IF(ind_.data == nullptr);
    outd_.data.reset(new (std::nothrow) std::uint8_t[std::size_t(outd_.theight) * outWidth * 4]());
    FND_RAISE_IF(outd_.data == nullptr);
    EXLogVerbose("prepare scaler in: %dx%d out: %dx%d, in tile height: %d, out tile height: %d", inWidth, inHeight,
                 outWidth, outHeight, ind_.theight, outd_.theight);
    // With all offsets still zero this sets the first targets: 49 output rows, which wait for 16 +
    // 49 * 2 = 114 input rows.
    advanceInput();
}

// Sets how far the next input tile must be filled and slides its start forward. It takes
// outd_.gtargetoff as the first row of the coming output tile, so resample must update that field
// first. After 49 of 1500 rows the next output target is 98, the input target goes from 114 to 16
// + 196 = 212, and the tile starts at 114 - 32 = 82.
void MJImageScaler::advanceInput() {
    int target = outd_.gtargetoff + std::min(outd_.theight, outd_.height - outd_.gtargetoff);
    onexttarget_ = target;
    int oldTarget = ind_.gtargetoff;
    int oldTileOff = ind_.gtileoff;
    // The coming output begins about one margin before the old input target, and its filter
    // reaches another margin further back, hence twice the margin.
    int newTileOff = std::max(oldTarget - 2 * ind_.margin, 0);
    // The cap at the picture's height matters for the last tiles, which would otherwise wait for
    // rows that never come.
    ind_.gtargetoff =
        int(std::min<std::int64_t>(ind_.margin + std::int64_t(target) * ind_.height / outd_.height, ind_.height));
    // Keep the overlap: the rows from the new tile start to the old target are already in the tile.
    int keep = oldTarget - newTileOff;
    // Source and destination can overlap, so this needs memmove. When the tile start has not
    // moved, the rows are already in place.
    if (keep > 0 && newTileOff != oldTileOff) {
        std::size_t rowBytes = std::size_t(ind_.width) * 4;
        std::memmove(ind_.data.get(), ind_.data.get() + std::size_t(newTileOff - oldTileOff) * rowBytes,
                     std::size_t(keep) * rowBytes);
    }
    ind_.gtileoff = newTileOff;
}

// Copies rows only up to the input target, so it may take fewer than offered, and takes none while
// a full tile waits for the output tile to be read. Offering more rows than the picture has left
// raises before anything is copied. The resample at the end can make room for more rows at once.
int MJImageScaler::writeLines(const std::uint8_t* rows, int count) {
    FND_RAISE_IF(count + ind_.gaccessoff > ind_.height);
    int n = std::min(count, ind_.gtargetoff - ind_.gaccessoff);
    std::size_t rowBytes = std::size_t(ind_.width) * 4;
    // Tile rows are stored without padding, so padding at the end of a source row is left out.
    std::size_t copyBytes = std::min(inputBpr_, rowBytes);
    for (int i = 0; i < n; ++i) {
        std::memcpy(ind_.data.get() + std::size_t(ind_.gaccessoff - ind_.gtileoff + i) * rowBytes,
                    rows + std::size_t(i) * inputBpr_, copyBytes);
    }
    if (n >= 1) {
        ind_.gaccessoff += n;
        ind_.empty = false;
    }
    resample();
    return std::max(n, 0);
}

// Turns a filled input tile into an output tile and moves both on. It declines while output rows
// are still unread, because the warp overwrites them.
bool MJImageScaler::resample() {
    if (ind_.gaccessoff != ind_.gtargetoff || ind_.empty || !outd_.empty || outd_.gaccessoff != outd_.gtargetoff) {
        return false;
    }
    // Output row q of the new tile is global row (old gtargetoff + q); sample the input at pixel centres.
    // Only the rows received are read; edges are extended from them, as the picture's own edges are.
    cv::Mat src(ind_.gtargetoff - ind_.gtileoff, ind_.width, CV_8UC4, ind_.data.get());
    cv::Mat dst(outd_.theight, outd_.width, CV_8UC4, outd_.data.get());
    // With WARP_INVERSE_MAP the matrix leads from output to input. When 3000 rows are halved, the
    // second output tile starts at global row 49, which lies at 49.5 * 2 - 0.5 = 98.5 in the
    // input, or 16.5 within a tile starting at row 82.
    double inverse[6] = {1.0 / sx_, 0,         0.5 / sx_ - 0.5,
                         0,         1.0 / sy_, (outd_.gtargetoff + 0.5) / sy_ - 0.5 - ind_.gtileoff};
    cv::Mat m(2, 3, CV_64F, inverse);
    cv::warpAffine(src, dst, m, dst.size(), (hq_ ? cv::INTER_LANCZOS4 : cv::INTER_LINEAR) | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
    // Once the last input row is in, the tile stays marked as filled, so that the remaining output
    // tiles can be made without new input.
    ind_.empty = ind_.gtargetoff < ind_.height;
    outd_.empty = false;
    // The order counts: the tile start takes the old target, the target moves on, and advanceInput
    // then works from the new target.
    outd_.gtileoff = outd_.gtargetoff;
    outd_.gtargetoff = onexttarget_;
    advanceInput();
    return true;
}

// The pointer leads into the output tile, not to a copy, so the rows must be used before the next
// readLines or writeLines, either of which may resample over them. A call stays within one tile
// and can give fewer rows than asked. After the picture's last row it returns 0.
int MJImageScaler::readLines(const std::uint8_t** out, int count) {
    resample();
    if (outd_.empty) {
        return 0;
    }
    int n = std::min(count, outd_.gtargetoff - outd_.gaccessoff);
    if (n >= 1) {
        *out = outd_.data.get() + std::size_t(outd_.gaccessoff - outd_.gtileoff) * outputBpr();
        outd_.gaccessoff += n;
        if (outd_.gaccessoff == outd_.gtargetoff) {
            outd_.empty = true;
        }
    }
    return std::max(n, 0);
}

// --- libjpeg callbacks --------------------------------------------------------------------------------------------

extern "C" {

// client_data is set only after the compressor has been created, so a message from the creation
// itself reaches the log but not the encoder's list.
static void morvjpeg_output_message(j_common_ptr cinfo) {
    char buffer[JMSG_LENGTH_MAX > 200 ? JMSG_LENGTH_MAX : 200];
    cinfo->err->format_message(cinfo, buffer);
    EXLogError("%s", buffer);
    if (cinfo->client_data && buffer[0] != '\0') {
        static_cast<MJJPEGEncoder*>(cinfo->client_data)->appendDebugMessage(buffer);
    }
}

// The level is ignored: warnings and trace messages alike go to the log and the encoder's message
// list.
static void morvjpeg_emit_message(j_common_ptr cinfo, int) {
    morvjpeg_output_message(cinfo);
}

// Leaves libjpeg's frames for the encoder's boundary, where the error is cleaned up and raised.
static void morvjpeg_error_exit(j_common_ptr cinfo) {
    // The fatal message goes to the log and into the encoder's message list, which the exception carries.
    cinfo->err->output_message(cinfo);
    // This cast holds only while pub is the first member of ErrorManager, so that both share one
    // address.
    auto* manager = reinterpret_cast<MJJPEGEncoder::ErrorManager*>(cinfo->err);
    std::longjmp(manager->jump, 1);
}
}

// --- encoder ------------------------------------------------------------------------------------------------------

MJJPEGEncoder::MJJPEGEncoder() = default;

// Covers an encoding that was begun but not ended: the compressor is freed and the partial
// temporary file closed and deleted.
MJJPEGEncoder::~MJJPEGEncoder() {
    if (compressorCreated_) {
        jpeg_destroy_compress(&cinfo_);
    }
    if (transientFile_) {
        std::fclose(transientFile_);
        std::remove(transientFilename_.c_str());
    }
}

void MJJPEGEncoder::appendDebugMessage(const char* text) {
    debugErrorString_ += text;
    debugErrorString_ += '\n';
}

std::string MJJPEGEncoder::newTemporaryImageFilename() {
    return (ex_temporaryDirectoryURL() / (fnd::UUID().string() + ".jpg")).string();
}

// The in counter counts rows offered, including those of a call that failed; the out counter
// counts rows libjpeg accepted.
std::string MJJPEGEncoder::errorSummary() const {
    return ex_format("in size: %dx%d, out size: %dx%d, in counter: %d, out counter: %d, log: %s", inW_, inH_, outW_,
                     outH_, inCounter_, outCounter_, debugErrorString_.c_str());
}

// Every setting goes back to its default before the options are applied, so a reused encoder
// inherits nothing from the previous picture. Nothing is opened or allocated for the encoding yet.
void MJJPEGEncoder::prepare(int format, int width, int height, std::size_t bytesPerRow,
                            const MJJPEGEncoderOptions& options) {
    FND_RAISE_IF(started_ == true);
    format_ = format;
    inW_ = outW_ = width;
    inH_ = outH_ = height;
    inputBpr_ = bytesPerRow;
    dataMode_ = true;
    hq_ = false;
    outputFileURL_.reset();
    outputMetadata_.reset();
    quality_ = 0.9f;
    if (options.quality) {
        quality_ = float(std::clamp(*options.quality, 0.0, 1.0));
    }
    if (options.metadata) {
        outputMetadata_ = options.metadata;
    }
    if (options.size) {
        outW_ = int(options.size->first);
        outH_ = int(options.size->second);
    }
    hq_ = options.highQualityScaling;
    if (options.fileURL) {
        dataMode_ = false;
        outputFileURL_ = options.fileURL;
    }
}

// Runs one group of libjpeg calls and returns false if error_exit jumped out of it. The jump
// target is valid only while this function is active, so each group sets it anew. Values the body
// was to fill in must not be used after false.
template <typename F> bool MJJPEGEncoder::runLibjpeg(F&& body) {
    // Nothing with a destructor lives between here and libjpeg's frames, which longjmp leaves.
    if (setjmp(jerr_.jump) != 0) {
        return false;
    }
    body();
    return true;
}

// Expects any state between a failed creation and a failed finish, so each resource is checked
// before it is released. The collected messages are kept for the exception's reason.
void MJJPEGEncoder::failAfterLibjpegError() {
    // Close what the failed encoding holds, so that the encoder is idle and nothing is left on disk.
    scaler_.reset();
    if (compressorCreated_) {
        jpeg_destroy_compress(&cinfo_);
        cinfo_.client_data = nullptr;
        compressorCreated_ = false;
    }
    if (transientFile_) {
        std::fclose(transientFile_);
        transientFile_ = nullptr;
    }
    if (!transientFilename_.empty()) {
        std::remove(transientFilename_.c_str());
        transientFilename_.clear();
    }
    started_ = false;
    throw fnd::Exception(kMJJPEGExceptionName, "error: " + debugErrorString_);
}

bool MJJPEGEncoder::beginEncoding(fnd::Error* error) {
    EXLogVerbose("begin");
    FND_RAISE_IF(started_ == true);
    // appendLines chooses its path by whether a scaler exists. endEncoding and the failure paths
    // reset it, so equal sizes find it null here.
    if (inW_ != outW_ || inH_ != outH_) {
        scaler_ = std::make_unique<MJImageScaler>(inW_, inH_, outW_, outH_, inputBpr_, hq_);
    }
    inCounter_ = outCounter_ = 0;
    cinfo_ = jpeg_compress_struct{};
    debugErrorString_.clear();
    // The error manager must be in place before jpeg_create_compress, which can already fail.
    // jpeg_std_error fills in the defaults, so the handlers are replaced after it.
    cinfo_.err = jpeg_std_error(&jerr_.pub);
    jerr_.pub.trace_level = 5;
    jerr_.pub.error_exit = morvjpeg_error_exit;
    jerr_.pub.output_message = morvjpeg_output_message;
    jerr_.pub.emit_message = morvjpeg_emit_message;
    if (!runLibjpeg([this] { jpeg_create_compress(&cinfo_); })) {
        failAfterLibjpegError();
    }
    compressorCreated_ = true;
    cinfo_.client_data = this;
    transientFilename_ = newTemporaryImageFilename();
    FND_RAISE_IF(transientFilename_.empty());
    transientFile_ = std::fopen(transientFilename_.c_str(), "wb");
    // A file that cannot be opened is reported through the error and a false result, not an
    // exception. started_ is still false, so the encoder can be prepared again once the compressor
    // and scaler are gone.
    if (!transientFile_) {
        EXLogError("Could not save to file: %s", transientFilename_.c_str());
        fnd::setError(error, fnd::Error(fnd::kCocoaErrorDomain, 512));
        jpeg_destroy_compress(&cinfo_);
        compressorCreated_ = false;
        transientFilename_.clear();
        scaler_.reset();
        return false;
    }
    J_COLOR_SPACE space = format_ == 1 ? JCS_EXT_RGBX : format_ == 2 ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    // The product is rounded to float before truncation: 0.9f * 100.0f becomes exactly 90.0f,
    // hence 90 and not 89.
    int quality = int(quality_ * 100.0f);
    // jpeg_set_defaults depends on the input colour space and would overwrite the quality tables,
    // so it stands after the first and before jpeg_set_quality. The size given is the output size,
    // since libjpeg sees the rows after scaling. An empty picture fails in jpeg_start_compress.
    if (!runLibjpeg([&] {
            jpeg_stdio_dest(&cinfo_, transientFile_);
            cinfo_.image_width = JDIMENSION(outW_);
            cinfo_.image_height = JDIMENSION(outH_);
            cinfo_.input_components = 4;
            cinfo_.in_color_space = space;
            jpeg_set_defaults(&cinfo_);
            jpeg_set_quality(&cinfo_, quality, TRUE);
            jpeg_start_compress(&cinfo_, TRUE);
        })) {
        failAfterLibjpegError();
    }
    started_ = true;
    return true;
}

// Without a scaler each row goes straight to libjpeg. With one, input and output alternate until
// all rows are taken, and the last input row brings out all remaining output, so endEncoding has
// nothing to flush from the scaler.
bool MJJPEGEncoder::appendLines(const std::uint8_t* rows, int count, fnd::Error* error) {
    FND_RAISE_IF(started_ == false);
    fnd::setError(error, fnd::Error());
    inCounter_ += count;
    if (!scaler_) {
        for (int i = 0; i < count; ++i) {
            JSAMPROW row = const_cast<JSAMPROW>(rows + std::size_t(i) * inputBpr_);
            JDIMENSION written = 0;
            if (!runLibjpeg([&] { written = jpeg_write_scanlines(&cinfo_, &row, 1); })) {
                failAfterLibjpegError();
            }
            outCounter_ += int(written);
        }
        return true;
    }
    int taken = 0;
    // For 3000 rows halved in one call, the scaler takes 114 rows, then 98, then none; 98 output
    // rows are then written from two tiles, which makes room for more input.
    while (taken < count) {
        int before = taken;
        int n;
        while (taken < count && (n = scaler_->writeLines(rows + std::size_t(taken) * inputBpr_, count - taken)) > 0) {
            taken += n;
        }
        const std::uint8_t* out = nullptr;
        bool wroteAny = false;
        while (scaler_->readLines(&out, 1) > 0) {
            JSAMPROW row = const_cast<JSAMPROW>(out);
            JDIMENSION written = 0;
            if (!runLibjpeg([&] { written = jpeg_write_scanlines(&cinfo_, &row, 1); })) {
                failAfterLibjpegError();
            }
            outCounter_ += int(written);
            wroteAny = true;
        }
        // Every round either takes input rows or hands out output rows; anything else would never end.
        FND_RAISE_IF(taken == before && !wroteAny);
    }
    return true;
}

namespace {

// Moves a finished file to its destination: a rename on the same file system, else a copy to a temporary name
// beside the destination that is flushed and renamed. The destination holds the old file or the new, never a part.
bool moveFile(const std::string& from, const std::string& to, std::string* message) {
    namespace fs = std::filesystem;
    // The data is flushed before the rename, so that after a crash the destination's name does not
    // stand for contents that never reached the disk.
    if (!fnd::syncFileToDisk(from)) {
        *message = "cannot flush " + from;
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    if (errno != EXDEV) {
        *message = std::strerror(errno);
        return false;
    }
    fs::path dest(to);
    std::string temp =
        (dest.parent_path() / ("." + dest.filename().string() + ".tmp-" + fnd::UUID().string())).string();
    std::error_code ec;
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (ec || !fnd::syncFileToDisk(temp) || ::rename(temp.c_str(), to.c_str()) != 0) {
        *message = ec ? ec.message() : std::string(std::strerror(errno));
        fs::remove(temp, ec);
        return false;
    }
    fs::remove(from, ec);
    return true;
}

} // namespace

// Finishes the file, embeds the metadata, then moves the file or reads it back. Metadata and move
// failures give false and an error, while a libjpeg failure, such as too few rows, throws. The
// encoder is idle after each of these outcomes.
bool MJJPEGEncoder::endEncoding(fnd::Error* error) {
    EXLogVerbose("end");
    FND_RAISE_IF(started_ == false);
    scaler_.reset();
    EXLogVerbose("Finishing compressing");
    if (!runLibjpeg([this] { jpeg_finish_compress(&cinfo_); })) {
        failAfterLibjpegError();
    }
    // The metadata writer and the move work on the file by name, so everything buffered must be
    // written and the stream closed first.
    std::fflush(transientFile_);
    std::fclose(transientFile_);
    transientFile_ = nullptr;
    EXLogVerbose("Cleaning up encoder compressing");
    jpeg_destroy_compress(&cinfo_);
    compressorCreated_ = false;
    cinfo_.client_data = nullptr;

    // Cleared up front, so that a file-mode or failed encoding does not show the previous
    // picture's data.
    outputData_.clear();
    std::string destination;
    if (dataMode_) {
        destination = transientFilename_;
    } else {
        FND_RAISE_IF(!outputFileURL_);
        destination = *outputFileURL_;
    }
    bool result = true;
    std::optional<fnd::Error> failure;
    // Metadata goes into the temporary file before delivery, so the destination receives only a
    // complete picture. Issues are logged even when the write succeeds.
    if (outputMetadata_ && !outputMetadata_->empty()) {
        EXLogVerbose("Adding metadata");
        std::string message;
        std::vector<gfx::ImageMetadataIssue> issues;
        bool written = gfx::writeImagePropertiesToJPEGFile(transientFilename_, *outputMetadata_, &issues, &message);
        for (const auto& issue : issues) {
            if (issue.isError) {
                EXLogError("%s", issue.message.c_str());
            } else {
                EXLogWarning("%s", issue.message.c_str());
            }
        }
        if (!written) {
            EXLogError("Error while appending metadata: %s", message.c_str());
            debugErrorString_ += message;
            failure = fnd::Error(kMJJPEGEncoderErrorDomain, kMJJPEGEncoderErrorCode,
                                 fnd::Dictionary{{fnd::kLocalizedDescriptionKey, "Image encoding error."},
                                                 {"MJInfo", debugErrorString_}});
            result = false;
        }
    }
    if (result && !dataMode_) {
        std::string message;
        if (!moveFile(transientFilename_, destination, &message)) {
            EXLogError("Failed to move image file: %s", message.c_str());
            failure = fnd::Error(
                kMJJPEGEncoderErrorDomain, kMJJPEGEncoderErrorCode,
                fnd::Dictionary{{fnd::kLocalizedDescriptionKey, "Image encoding error."}, {"MJInfo", message}});
            result = false;
        }
    }
    if (result && dataMode_) {
        EXLogVerbose("Outputting image data");
        std::ifstream in(transientFilename_, std::ios::binary);
        outputData_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // After a successful move the file is already gone; the error_code form keeps that from
    // throwing. In the other cases this deletes it.
    std::error_code ec;
    std::filesystem::remove(transientFilename_, ec);
    transientFilename_.clear();
    started_ = false;
    if (failure) {
        fnd::setError(error, *failure);
    }
    return result;
}
