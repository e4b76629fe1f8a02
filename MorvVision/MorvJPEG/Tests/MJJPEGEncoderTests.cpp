/*
 * Checks the scaler's tile arithmetic, the encoder's calling order and cleanup, and the encoding
 * of camera frames, mostly by decoding the finished JPEG with TurboJPEG or reading its metadata
 * with Exiv2. Pictures are synthetic ramps or flat colours, so the expected pixel values can be
 * computed. The encoder tests run in a fixture with a temporary root of their own, and many end by
 * counting the files left in the temporary folder, which must be none on success and on failure
 * alike.
 */
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "CVPixelBuffer+JPEGEncoding.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UUID.h"
#include "Graphics/ImageIO.h"
#include "Graphics/ImageMetadata.h"
#include "MJJPEGEncoder.h"

namespace fs = std::filesystem;

namespace {

// Packed RGB, three bytes a pixel with no row padding, which is what the index in at() relies on.
// at() does not check its coordinates.
struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* at(int x, int y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
};

// The pitch of 0 asks TurboJPEG for tightly packed rows. Failed decompression gives an empty
// result, so the callers' size checks fail rather than their pixel reads.
Decoded decode(const fnd::Data& jpeg) {
    Decoded d;
    tjhandle handle = tjInitDecompress();
    int subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &d.width, &d.height, &subsampling, &colorspace) == 0) {
        d.rgb.resize(std::size_t(d.width) * d.height * 3);
        if (tjDecompress2(handle, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) != 0) {
            d = {};
        }
    }
    tjDestroy(handle);
    return d;
}

// A file that cannot be opened gives empty data, which then fails in decode.
fnd::Data readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return fnd::Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// RGBX rows of a horizontal red ramp and a vertical green ramp; blue is fixed.
std::vector<std::uint8_t> gradient(int width, int height) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
            p[0] = std::uint8_t(255 * x / (width - 1));
            // The ramp runs from exactly 0 to exactly 255: at width 320, x = 319 gives 255 and x =
            // 160 gives 127. Both dimensions must be at least 2, or the division is by zero.
            p[1] = std::uint8_t(255 * y / (height - 1));
            p[2] = 60;
            p[3] = 0;
        }
    }
    return pixels;
}

// Gives each test a fresh sandbox root under a unique name, so that leftovers of another run
// cannot enter the file counts. TearDown detaches the sandbox from the root before deleting it.
class MJJPEGEncoderTests : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("mjjpeg-" + fnd::UUID().string());
        fnd::Sandbox::setRoot(root_);
    }
    void TearDown() override {
        fnd::Sandbox::setRoot({});
        fs::remove_all(root_);
    }
    // Files left in the temporary folder.
    std::size_t temporaryFileCount() const {
        fs::path tmp = fnd::Sandbox::path(fnd::Sandbox::Folder::Temporary);
        return std::size_t(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()));
    }
    fs::path root_;
};

// In the first case the margin is 4 * 2 = 8, raised to 16; the input tile has 2097152 / 16000 =
// 131 rows and the output tile (131 - 32) / 2 = 49. In the second, rows of 400 bytes give 5242,
// and (5242 - 512) / 100 leaves 47. In the third, rows of 256 bytes give 8192, and (8192 - 32) / 2
// is 4080. Fractions are dropped throughout.
TEST(MJImageScalerTests, TileSizesFollowTheReduction) {
    struct Case {
        int inW, inH, outW, outH;
        bool hq;
        int margin, inTile, outTile;
    } cases[] = {
        {4000, 3000, 2000, 1500, false, 16, 131, 49},
        // 100:1 in high quality asks for a margin of 800, held at 256.
        {100, 10000, 1, 100, true, 256, 5242, 47},
        // Narrow input: the tile holds the rows of 2 MiB, not just the margins.
        {64, 64, 32, 32, false, 16, 8192, 4080},
    };
    for (const Case& c : cases) {
        MJImageScaler scaler(c.inW, c.inH, c.outW, c.outH, std::size_t(c.inW) * 4, c.hq);
        EXPECT_EQ(scaler.inputTile().margin, c.margin) << c.inW << "x" << c.inH;
        EXPECT_EQ(scaler.inputTile().theight, c.inTile) << c.inW << "x" << c.inH;
        EXPECT_EQ(scaler.outputTile().theight, c.outTile) << c.inW << "x" << c.inH;
    }
}

// Only prepare is needed, since clamping happens there. The 0.9 case also guards the float
// rounding, which must give 90 and not 89.
TEST_F(MJJPEGEncoderTests, QualityIsClampedIntoPercent) {
    struct Case {
        std::optional<double> quality;
        int percent;
    } cases[] = {{std::nullopt, 90}, {1.5, 100}, {-0.2, 0}, {0.9, 90}, {0.5, 50}};
    for (const Case& c : cases) {
        MJJPEGEncoder encoder;
        MJJPEGEncoderOptions options;
        options.quality = c.quality;
        encoder.prepare(1, 8, 8, 32, options);
        EXPECT_EQ(encoder.qualityPercent(), c.percent);
    }
}

// Append and end are refused before begin, begin and prepare after it. The last two leave the
// encoding open, so the encoder's destructor has to close and delete its temporary file.
TEST_F(MJJPEGEncoderTests, CallsOutOfOrderRaise) {
    MJJPEGEncoder encoder;
    std::vector<std::uint8_t> row(32);
    encoder.prepare(1, 8, 8, 32, {});
    EXPECT_THROW(encoder.appendLines(row.data(), 1, nullptr), fnd::Exception);
    EXPECT_THROW(encoder.endEncoding(nullptr), fnd::Exception);
    ASSERT_TRUE(encoder.beginEncoding(nullptr));
    EXPECT_THROW(encoder.beginEncoding(nullptr), fnd::Exception);
    EXPECT_THROW(encoder.prepare(1, 8, 8, 32, {}), fnd::Exception);
}

// A libjpeg error leaves nothing behind: no temporary file, no open compressor, and an idle encoder that encodes
// the next picture normally.
TEST_F(MJJPEGEncoderTests, LibjpegErrorCleansUpAndLeavesTheEncoderIdle) {
    auto pixels = gradient(16, 16);
    struct Case {
        const char* what;
        int height;       // of the declared picture
        int rowsAppended; // before endEncoding
    } cases[] = {
        {"empty picture, refused when compression starts", 0, 0},
        {"too few rows, refused when compression finishes", 16, 5},
    };
    for (const Case& c : cases) {
        MJJPEGEncoder encoder;
        encoder.prepare(1, 16, c.height, 64, {});
        // The two cases throw from different calls: the empty picture already in beginEncoding,
        // the short one only in endEncoding, after 5 of 16 rows went through.
        try {
            ASSERT_TRUE(encoder.beginEncoding(nullptr)) << c.what;
            ASSERT_TRUE(encoder.appendLines(pixels.data(), c.rowsAppended, nullptr));
            encoder.endEncoding(nullptr);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const fnd::Exception& e) {
            EXPECT_EQ(e.name(), kMJJPEGExceptionName) << c.what;
            // rfind with position 0 matches only at the start of the string, so this tests for the
            // prefix.
            EXPECT_EQ(e.reason().rfind("error: ", 0), 0u) << e.reason();
            EXPECT_FALSE(e.reason() == "error: ") << "the libjpeg message is kept";
        }
        EXPECT_FALSE(encoder.isStarted()) << c.what;
        EXPECT_EQ(temporaryFileCount(), 0u) << c.what;

        // The same encoder object is used again on purpose: a compressor, file or started flag
        // left over from the failure would show here.
        encoder.prepare(1, 16, 16, 64, {});
        ASSERT_TRUE(encoder.beginEncoding(nullptr));
        ASSERT_TRUE(encoder.appendLines(pixels.data(), 16, nullptr));
        ASSERT_TRUE(encoder.endEncoding(nullptr)) << c.what;
        EXPECT_EQ(decode(encoder.outputData()).width, 16);
        EXPECT_EQ(temporaryFileCount(), 0u);
    }
}

// Rows pushed in any grouping come out as the same picture, with or without a size change.
TEST_F(MJJPEGEncoderTests, RowsInAnyGroupingEncodeThePicture) {
    // Rows of 320 pixels allow an input tile of 2097152 / 1280 = 1638 rows, so each scaled picture
    // fits in one tile and is resampled when its 240th row arrives. The cases vary how the rows
    // reach that point, from one at a time to all at once.
    const int width = 320, height = 240;
    auto pixels = gradient(width, height);
    struct Case {
        int outW, outH;
        bool hq;
        int rowsPerCall;
    } cases[] = {
        {320, 240, false, 240}, {320, 240, false, 7}, {160, 120, false, 1},
        {160, 120, true, 240},  {100, 37, false, 13}, {320, 240, true, 1},
    };
    for (const Case& c : cases) {
        MJJPEGEncoder encoder;
        MJJPEGEncoderOptions options;
        options.quality = 0.95;
        options.highQualityScaling = c.hq;
        if (c.outW != width || c.outH != height) {
            // The fractions must vanish: 160.7 by 120.2 has to give a 160 by 120 picture.
            options.size = {c.outW + 0.7, c.outH + 0.2}; // truncated
        }
        encoder.prepare(1, width, height, std::size_t(width) * 4, options);
        ASSERT_TRUE(encoder.beginEncoding(nullptr));
        // In these cases the width changes whenever the size does, so the width alone tells
        // whether a scaler is expected. High quality without a size change creates none.
        EXPECT_EQ(encoder.scaler() != nullptr, c.outW != width);
        for (int row = 0; row < height; row += c.rowsPerCall) {
            // The last group may be shorter: with 7 rows per call, 34 calls deliver 238 rows and
            // the last one 2.
            int n = std::min(c.rowsPerCall, height - row);
            ASSERT_TRUE(encoder.appendLines(pixels.data() + std::size_t(row) * width * 4, n, nullptr));
        }
        fnd::Error error;
        ASSERT_TRUE(encoder.endEncoding(&error)) << error.description();
        Decoded d = decode(encoder.outputData());
        ASSERT_EQ(d.width, c.outW);
        ASSERT_EQ(d.height, c.outH);
        // Sample points across the picture, including the first and last rows of the output.
        for (auto [fx, fy] : {std::pair{0.5, 0.5}, {0.1, 0.0}, {0.9, 1.0}, {0.25, 0.75}}) {
            // A fraction of 1.0 would land one past the end, so it is held to the last row or
            // column.
            int x = std::min(int(fx * c.outW), c.outW - 1), y = std::min(int(fy * c.outH), c.outH - 1);
            // Uses the scaler's own pixel-centre rule. At output width 160, x = 80 lies at 80.5 *
            // 2 - 0.5 = 160.5 in the input, where the ramp is about 128. A shift by half a pixel
            // is small here; the tolerance of 8 leaves room for JPEG loss.
            double expectR = 255.0 * ((x + 0.5) * width / c.outW - 0.5) / (width - 1);
            double expectG = 255.0 * ((y + 0.5) * height / c.outH - 0.5) / (height - 1);
            EXPECT_NEAR(d.at(x, y)[0], std::clamp(expectR, 0.0, 255.0), 8)
                << c.outW << (c.hq ? " hq" : "") << " rows " << c.rowsPerCall << " at " << x << "," << y;
            EXPECT_NEAR(d.at(x, y)[1], std::clamp(expectG, 0.0, 255.0), 8)
                << c.outW << (c.hq ? " hq" : "") << " rows " << c.rowsPerCall << " at " << x << "," << y;
            EXPECT_NEAR(d.at(x, y)[2], 60, 8);
        }
    }
    EXPECT_EQ(temporaryFileCount(), 0u);
}

// An older file stands at the destination, so the move must replace it. In file mode the encoder
// keeps no copy in outputData.
TEST_F(MJJPEGEncoderTests, FileModeMovesTheFinishedFileToItsDestination) {
    auto pixels = gradient(32, 32);
    fs::path destination = fnd::Sandbox::path(fnd::Sandbox::Folder::Documents) / "picture.jpeg";
    {
        std::ofstream old(destination);
        old << "old";
    }
    MJJPEGEncoder encoder;
    MJJPEGEncoderOptions options;
    options.fileURL = destination.string();
    encoder.prepare(1, 32, 32, 128, options);
    ASSERT_TRUE(encoder.beginEncoding(nullptr));
    encoder.appendLines(pixels.data(), 32, nullptr);
    ASSERT_TRUE(encoder.endEncoding(nullptr));
    EXPECT_TRUE(encoder.outputData().empty());
    EXPECT_EQ(decode(readFile(destination)).width, 32);
    EXPECT_EQ(temporaryFileCount(), 0u);
}

// Compression succeeds and only the final rename fails, so the result is false with an error
// instead of an exception. The finished temporary file must still be deleted.
TEST_F(MJJPEGEncoderTests, FileModeIntoAMissingFolderFailsWithAnError) {
    auto pixels = gradient(8, 8);
    MJJPEGEncoder encoder;
    MJJPEGEncoderOptions options;
    options.fileURL = (root_ / "missing" / "picture.jpeg").string();
    encoder.prepare(1, 8, 8, 32, options);
    ASSERT_TRUE(encoder.beginEncoding(nullptr));
    encoder.appendLines(pixels.data(), 8, nullptr);
    fnd::Error error;
    EXPECT_FALSE(encoder.endEncoding(&error));
    EXPECT_EQ(error.domain, kMJJPEGEncoderErrorDomain);
    EXPECT_FALSE(encoder.isStarted());
    EXPECT_EQ(temporaryFileCount(), 0u);
}

// --- camera frames ----------------------------------------------------------------------------------------------

gfx::PixelBufferRef frame420(int width, int height, gfx::PixelFormatType type, std::uint8_t y, std::uint8_t cb,
                             std::uint8_t cr) {
    // Builds a flat frame: plane 0 holds luma, plane 1 interleaved Cb and Cr pairs. Rows are
    // addressed by each plane's bytesPerRow, which may exceed its visible width, and the base
    // addresses are used only while the buffer is locked.
    auto buffer = gfx::PixelBuffer::create(width, height, type);
    buffer->lockBaseAddress();
    for (std::size_t r = 0; r < buffer->heightOfPlane(0); ++r) {
        std::memset(static_cast<std::uint8_t*>(buffer->baseAddressOfPlane(0)) + r * buffer->bytesPerRowOfPlane(0), y,
                    buffer->widthOfPlane(0));
    }
    for (std::size_t r = 0; r < buffer->heightOfPlane(1); ++r) {
        auto* row = static_cast<std::uint8_t*>(buffer->baseAddressOfPlane(1)) + r * buffer->bytesPerRowOfPlane(1);
        for (std::size_t x = 0; x < buffer->widthOfPlane(1); ++x) {
            row[2 * x] = cb;
            row[2 * x + 1] = cr;
        }
    }
    buffer->unlockBaseAddress();
    return buffer;
}

// The strip count rounds up: 3024 rows make 94.5 strips, so 95, and 33 rows make 2. For the red
// case, R is 76 + 1.402 * (255 - 128), about 254, while G and B come out at about 0.
TEST_F(MJJPEGEncoderTests, FullRangeFramesConvertInStripsOf32Rows) {
    struct Case {
        int width, height;
        std::uint8_t y, cb, cr;
        int strips;
        int r, g, b; // full-range BT.601
    } cases[] = {
        {4032, 3024, 200, 128, 128, 95, 200, 200, 200}, // 94 strips of 32 and one of 16
        {64, 33, 76, 85, 255, 2, 254, 0, 0},            // pure red; an odd height
        {48, 32, 29, 255, 107, 1, 0, 0, 255},           // pure blue
    };
    for (const Case& c : cases) {
        // Starts at a value no conversion can give, so a count that was never written would be
        // noticed.
        int strips = -1;
        fnd::Error error;
        auto data = CVPixelBufferMakeJPEGData_MorvJPEG(
            frame420(c.width, c.height, gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange, c.y, c.cb, c.cr),
            JPEGEncoderOptionsMake_MorvJPEG(std::nullopt, 0.9f), &error, &strips);
        ASSERT_TRUE(data) << error.description();
        EXPECT_EQ(strips, c.strips);
        Decoded d = decode(*data);
        ASSERT_EQ(d.width, c.width);
        ASSERT_EQ(d.height, c.height);
        // The bottom row belongs to the last strip, which is a partial one in the first two cases;
        // at height 33 it is that strip's only row.
        const std::uint8_t* p = d.at(c.width / 2, c.height - 1);
        EXPECT_NEAR(p[0], c.r, 4);
        EXPECT_NEAR(p[1], c.g, 4);
        EXPECT_NEAR(p[2], c.b, 4);
    }
    EXPECT_EQ(temporaryFileCount(), 0u);
}

// Red and blue are far apart, 10 against 230, so swapped channels cannot pass. The video-range
// frame must be refused by exception, and neither outcome may leave a temporary file.
TEST_F(MJJPEGEncoderTests, BGRAFramesKeepTheirColoursAndVideoRangeFramesAreRefused) {
    auto bgra = gfx::PixelBuffer::create(40, 20, gfx::kPixelFormat_32BGRA);
    bgra->lockBaseAddress();
    for (std::size_t r = 0; r < 20; ++r) {
        auto* row = static_cast<std::uint8_t*>(bgra->baseAddress()) + r * bgra->bytesPerRow();
        for (int x = 0; x < 40; ++x) {
            // Bytes are in memory order blue, green, red, alpha.
            row[4 * x] = 230, row[4 * x + 1] = 20, row[4 * x + 2] = 10, row[4 * x + 3] = 255;
        }
    }
    bgra->unlockBaseAddress();
    auto data = CVPixelBufferMakeJPEGData_MorvJPEG(bgra, {}, nullptr);
    ASSERT_TRUE(data);
    Decoded d = decode(*data);
    EXPECT_NEAR(d.at(20, 10)[0], 10, 6);
    EXPECT_NEAR(d.at(20, 10)[2], 230, 6);

    try {
        CVPixelBufferMakeJPEGData_MorvJPEG(frame420(16, 16, gfx::kPixelFormat_420YpCbCr8BiPlanarVideoRange, 0, 0, 0),
                                           {}, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), fnd::kGenericException);
        EXPECT_EQ(e.reason(), "format420 == NO");
    }
    EXPECT_FALSE(bgra->isLocked());
    EXPECT_EQ(temporaryFileCount(), 0u);
}

// Builds metadata from attachments, encodes a frame with it, and reads EXIF and XMP back with an
// independent library. The three dates are taken from one call, so they can be compared for
// equality.
TEST_F(MJJPEGEncoderTests, FrameMetadataIsEmbeddedWithoutReencoding) {
    fnd::Dictionary attachments{
        {gfx::kImagePropertyExifDictionary,
         fnd::Dictionary{{"ExposureTime", 0.01}, {"ISOSpeedRatings", fnd::Array{100}}}},
        {gfx::kImagePropertyGPSDictionary,
         fnd::Dictionary{{"Latitude", 10.5}, {"LatitudeRef", "N"}, {"Longitude", 2.25}, {"LongitudeRef", "W"}}},
        {gfx::kImagePropertyMakerAppleDictionary, fnd::Dictionary{{"1", 3}}},
    };
    fnd::Dictionary metadata = MJFrameMetadataMake(attachments, 6);
    std::string date = metadata[gfx::kImagePropertyTIFFDictionary]["DateTime"].stringValue();
    // The EXIF date form, as in 2000:01:31 12:00:00, has 19 characters, with a colon and not a
    // dash after the year.
    ASSERT_EQ(date.size(), 19u);
    EXPECT_EQ(date[4], ':');
    EXPECT_EQ(metadata[gfx::kImagePropertyExifDictionary]["DateTimeOriginal"].stringValue(), date);
    // The dates are added to the EXIF dictionary that came with the attachments; its other entries
    // must survive.
    EXPECT_EQ(metadata[gfx::kImagePropertyExifDictionary]["ExposureTime"].doubleValue(), 0.01);

    auto data = CVPixelBufferMakeJPEGData_MorvJPEG(
        frame420(64, 48, gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange, 120, 128, 128),
        JPEGEncoderOptionsMake_MorvJPEG(metadata, 0.9f), nullptr);
    ASSERT_TRUE(data);
    EXPECT_EQ(decode(*data).width, 64);

    auto image = Exiv2::ImageFactory::open(data->data(), long(data->size()));
    image->readMetadata();
    const auto& exif = image->exifData();
    const auto& xmp = image->xmpData();
    // A missing key gives a marker text, so the comparison fails readably instead of dereferencing
    // the end iterator.
    auto exifText = [&](const char* key) {
        auto it = exif.findKey(Exiv2::ExifKey(key));
        return it == exif.end() ? std::string("<missing>") : it->toString();
    };
    auto xmpText = [&](const char* key) {
        auto it = xmp.findKey(Exiv2::XmpKey(key));
        return it == xmp.end() ? std::string("<missing>") : it->toString();
    };
    EXPECT_EQ(exifText("Exif.Image.Orientation"), "6");
    EXPECT_EQ(exifText("Exif.Photo.DateTimeOriginal"), date);
    EXPECT_EQ(exifText("Exif.Image.DateTime"), date);
    // XMP writes coordinates as degrees and decimal minutes followed by the hemisphere letter:
    // 10.5 becomes 10 degrees 30.00 minutes north, and 2.25 becomes 2 degrees 15.00 minutes west.
    EXPECT_EQ(xmpText("Xmp.exif.GPSLatitude"), "10,30.00N");
    EXPECT_EQ(xmpText("Xmp.exif.GPSLongitude"), "2,15.00W");
    EXPECT_EQ(xmpText("Xmp.tiff.Orientation"), "6");
    // The attachment holds an array with one element, which must read back as the plain number.
    EXPECT_EQ(xmpText("Xmp.exif.ISOSpeedRatings"), "100");
    EXPECT_EQ(xmpText("Xmp.exif.ExposureTime"), "0.01");
    EXPECT_EQ(temporaryFileCount(), 0u);
}

} // namespace
