// Pictures that lie or stop short: headers declaring more pixels than any decoder should take on trust, and
// encodings cut off anywhere. Each must be refused with an error that says why, never decoded as a picture with a
// hole, never by an allocation failure that escapes.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <zlib.h>

#include "Graphics/Codecs.h"
#include "Graphics/ImageIO.h"
#include "PictureFixtures.h"

using namespace gfx;
using namespace gfx::test;

namespace {

fnd::Data encode(const ImageRef& image, const char* type) {
    fnd::Data data;
    auto destination = ImageDestination::createWithData(&data, type, 1);
    destination->addImage(image, {{kImageDestinationLossyCompressionQuality, 0.9}});
    EXPECT_TRUE(destination->finalize());
    return data;
}

ImageRef noisePicture(std::size_t width, std::size_t height) {
    return makeRGBAImage(width, height, [&] {
        auto rgba = noise(width * height * 4);
        for (std::size_t i = 3; i < rgba.size(); i += 4) {
            rgba[i] = 255;
        }
        return rgba;
    }());
}

// Decodes in full; the error when it fails.
ImageRef decode(const fnd::Data& data, fnd::Error& error) {
    auto source = ImageSource::createWithData(data);
    return source ? source->createImageAtIndex(0, &error) : nullptr;
}

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// How much the peak resident memory may grow while pictures are refused from their headers. AddressSanitizer keeps
// freed blocks in its quarantine (256 MB by default) rather than handing them out again, so under it everything the
// test and the decoders allocate and free stays resident (about 54 MB here). Both bounds stay far below the
// gigabytes of pixels the large declared pictures would take.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kRefusalGrowthKiB = (50 + 256) * 1024;
#else
constexpr long kRefusalGrowthKiB = 50 * 1024;
#endif

} // namespace

TEST(DamagedPictureTest, SizesBeyondTheDecodersLimitAreRefusedFromTheHeader) {
    const auto smallJpeg = encode(noisePicture(16, 16), kUTTypeJPEG);
    struct Case {
        const char* name;
        fnd::Data data;
    };
    const Case cases[] = {
        {"PNG a million pixels square", pngDeclaring(1000000, 1000000, tinyZlibStream())},
        {"PNG wider than any side", pngDeclaring(70000, 1, tinyZlibStream())},
        {"PNG more pixels than in all", pngDeclaring(20000, 20000, tinyZlibStream())},
        {"JPEG 60,000 pixels square", jpegDeclaring(smallJpeg, 60000, 60000)},
        {"JPEG more pixels than in all", jpegDeclaring(smallJpeg, 65000, 5000)},
        {"TIFF a million pixels square", tiffDeclaring(1000000, 1000000, noise(64))},
        {"TIFF wider than any side", tiffDeclaring(100000, 1, noise(64))},
    };
    const long peakBefore = peakResidentKiB();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.data.empty());
        fnd::Error error;
        EXPECT_FALSE(decode(c.data, error));
        EXPECT_EQ(kImageSourceErrorDomain, error.domain);
        EXPECT_EQ(kImageSourceTooLargeError, error.code);
        EXPECT_NE(std::string::npos, error.localizedDescription().find("pixels")) << error.localizedDescription();

        fnd::Error thumbnailError;
        auto source = ImageSource::createWithData(c.data);
        ASSERT_TRUE(source);
        EXPECT_FALSE(source->createThumbnailAtIndex(0, {512, true}, &thumbnailError));
        EXPECT_EQ(kImageSourceTooLargeError, thumbnailError.code);
    }
    // Refused before any pixel memory was taken.
    EXPECT_LT(peakResidentKiB() - peakBefore, kRefusalGrowthKiB);
}

TEST(DamagedPictureTest, CallersLimitIsCheckedFromTheHeaderBeforeDecoding) {
    const auto jpeg = encode(noisePicture(64, 48), kUTTypeJPEG);
    // Within the decoders' limit, beyond the caller's; the data would not even decode at this size.
    const auto declaredLarge = jpegDeclaring(jpeg, 20000, 100);
    struct Case {
        const char* name;
        const fnd::Data* data;
        std::size_t maxInputSide;
        bool decodes;
    };
    const Case cases[] = {
        {"at the limit", &jpeg, 64, true},
        {"one pixel over", &jpeg, 63, false},
        {"no limit", &jpeg, 0, true},
        {"large header, program limit", &declaredLarge, 16384, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = ImageSource::createWithData(*c.data);
        ASSERT_TRUE(source);
        fnd::Error error;
        const ImageRef image = source->createThumbnailAtIndex(0, {0, true, c.maxInputSide}, &error);
        EXPECT_EQ(c.decodes, image != nullptr);
        if (!c.decodes) {
            EXPECT_EQ(kImageSourceTooLargeError, error.code);
            EXPECT_NE(std::string::npos,
                      error.localizedDescription().find("larger than " + std::to_string(c.maxInputSide)))
                << error.localizedDescription();
        }
    }
}

// Every prefix of a real encoding, cut at every byte, is refused: none comes back as a picture with its missing
// part filled in.
TEST(DamagedPictureTest, NoPrefixOfAnEncodingDecodes) {
    const std::vector<std::uint8_t> rgb = noise(24 * 16 * 3, 7);
    const std::vector<std::uint8_t> grey = noise(24 * 16, 9);
    struct Case {
        const char* name;
        fnd::Data data;
    };
    const Case cases[] = {
        {"PNG", encode(noisePicture(24, 16), kUTTypePNG)},
        {"baseline JPEG", encodeWithLibjpeg(rgb, 24, 16, 3, {})},
        {"progressive JPEG", encodeWithLibjpeg(rgb, 24, 16, 3, {.progressive = true})},
        {"grey JPEG", encodeWithLibjpeg(grey, 24, 16, 1, {.input = JCS_GRAYSCALE})},
        {"TIFF, directory last", encode(noisePicture(24, 16), kUTTypeTIFF)},
        {"TIFF, directory first", tiffDeclaring(24, 16, grey)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fnd::Error error;
        ASSERT_TRUE(decode(c.data, error)) << error.description();
        int decoded = 0;
        for (std::size_t cut = 1; cut < c.data.size(); ++cut) {
            const fnd::Data prefix(c.data.begin(), c.data.begin() + static_cast<std::ptrdiff_t>(cut));
            if (auto source = ImageSource::createWithData(prefix)) {
                fnd::Error prefixError;
                if (source->createImageAtIndex(0, &prefixError)) {
                    ADD_FAILURE() << "decoded when cut to " << cut << " of " << c.data.size() << " bytes";
                    ++decoded;
                } else {
                    EXPECT_EQ(kImageSourceErrorDomain, prefixError.domain);
                }
            }
            if (decoded > 3) {
                break;
            }
        }
    }
}

// Data cut inside the pixels is named as such, so that the user learns the file is incomplete.
TEST(DamagedPictureTest, DataEndingInsideThePixelsIsReportedAsEndingEarly) {
    const std::vector<std::uint8_t> rgb = noise(64 * 64 * 3, 3);
    const auto jpeg = encodeWithLibjpeg(rgb, 64, 64, 3, {});
    const auto progressive = encodeWithLibjpeg(rgb, 64, 64, 3, {.progressive = true});
    const auto png = encode(noisePicture(64, 64), kUTTypePNG);
    const auto tiff = tiffDeclaring(64, 64, noise(64 * 64));
    auto cut = [](const fnd::Data& data, std::size_t size) {
        return fnd::Data(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
    };
    struct Case {
        const char* name;
        fnd::Data data;
    };
    const Case cases[] = {
        {"JPEG cut in half", cut(jpeg, jpeg.size() / 2)},
        {"JPEG without image data", cut(jpeg, jpegScanDataOffset(jpeg))},
        {"JPEG without its end marker", cut(jpeg, jpeg.size() - 2)},
        {"progressive JPEG cut in half", cut(progressive, progressive.size() / 2)},
        {"PNG cut in half", cut(png, png.size() / 2)},
        {"PNG without its end chunk", cut(png, png.size() - 12)},
        {"TIFF cut in half", cut(tiff, tiff.size() / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fnd::Error error;
        EXPECT_FALSE(decode(c.data, error));
        EXPECT_EQ(kImageSourceTruncatedError, error.code) << error.description();
        EXPECT_NE(std::string::npos, error.localizedDescription().find("ends early")) << error.description();
    }
}

// A header within every limit over a few hundred bytes of data: the decode stops where the data does, and the
// memory for the rows it never reached is never touched.
TEST(DamagedPictureTest, LargePictureWhoseDataEndsEarlyCostsLittleMemory) {
    const auto jpeg = jpegDeclaring(encodeWithLibjpeg(noise(16 * 16 * 3), 16, 16, 3, {}), 16000, 16000);
    const auto png = pngDeclaring(16000, 16000, tinyZlibStream());
    const long peakBefore = peakResidentKiB();
    for (const fnd::Data* data : {&jpeg, &png}) {
        fnd::Error error;
        EXPECT_FALSE(decode(*data, error));
        EXPECT_TRUE(error.code == kImageSourceTruncatedError || error.code == kImageSourceDamagedError)
            << error.description();
    }
    // The whole picture would take 768 MB.
    EXPECT_LT(peakResidentKiB() - peakBefore, 200 * 1024);
}

namespace {

// A PNG file chunk by chunk: the header's fields, a palette when given, `rows` (filter bytes included) deflated
// into the image data, and IEND; every checksum right.
fnd::Data pngOf(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colourType, bool interlaced,
                const fnd::Data& rows, const fnd::Data& palette = {}) {
    fnd::Data out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    fnd::Data header;
    appendBE32(header, width);
    appendBE32(header, height);
    header.insert(header.end(), {depth, colourType, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    appendPngChunk(out, "IHDR", header);
    if (!palette.empty()) {
        appendPngChunk(out, "PLTE", palette);
    }
    uLongf size = compressBound(rows.size());
    fnd::Data deflated(size);
    EXPECT_EQ(compress2(deflated.data(), &size, rows.data(), rows.size(), 9), Z_OK);
    deflated.resize(size);
    appendPngChunk(out, "IDAT", deflated);
    appendPngChunk(out, "IEND", {});
    return out;
}

// Rows of `count` rows of `bytes` bytes each, every one with filter `filter` ahead of its noise.
fnd::Data filteredRows(std::size_t count, std::size_t bytes, std::uint8_t filter = 1) {
    fnd::Data rows;
    const auto pixels = noise(count * bytes, 5);
    for (std::size_t row = 0; row < count; ++row) {
        rows.push_back(filter);
        rows.insert(rows.end(), pixels.begin() + row * bytes, pixels.begin() + (row + 1) * bytes);
    }
    return rows;
}

} // namespace

// The PNG check (a walk of the chunks and their checksums, nothing inflated) passes whole pictures of every layout
// and refuses, as the decoder does, every prefix of them and every one of them with a byte changed, and files whose
// structure is wrong under right checksums.
TEST(DamagedPictureTest, ThePNGCheckRefusesWhatTheDecoderRefusesOfDamagedFiles) {
    // Adam7 rows of a 13 x 7 RGB picture: passes of 2, 2, 4, 3, 7, 6 and 13 pixels by 1, 1, 1, 2, 2, 4 and 3 rows.
    fnd::Data interlacedRows;
    for (const auto& [columns, rows] :
         std::vector<std::pair<int, int>>{{2, 1}, {2, 1}, {4, 1}, {3, 2}, {7, 2}, {6, 4}, {13, 3}}) {
        const auto pass = filteredRows(rows, columns * 3, 2);
        interlacedRows.insert(interlacedRows.end(), pass.begin(), pass.end());
    }
    const fnd::Data palette = {0, 0, 0, 255, 255, 255};
    const auto grey = filteredRows(9, 17);
    struct Case {
        const char* name;
        fnd::Data data;
        bool whole;
        bool mutate = true; // also every prefix and every changed byte
    };
    const Case cases[] = {
        {"encoded RGBA", encode(noisePicture(24, 16), kUTTypePNG), true},
        {"grey", pngOf(17, 9, 8, 0, false, grey), true},
        {"interlaced RGB", pngOf(13, 7, 8, 2, true, interlacedRows), true},
        {"one-bit palette", pngOf(9, 5, 1, 3, false, filteredRows(5, 2, 0), palette), true},
        {"16-bit grey and alpha", pngOf(3, 4, 16, 4, false, filteredRows(4, 12, 4)), true},
        {"palette colours without a palette", pngOf(9, 5, 1, 3, false, filteredRows(5, 2, 0)), false, false},
        {"no image data", pngDeclaring(4, 4, {}), false, false},
        {"image data that is no zlib stream", pngDeclaring(4, 4, fnd::Data(40, 0x55)), false, false},
        {"bit depth 3", pngOf(17, 9, 3, 0, false, grey), false, false},
    };
    auto agree = [](const fnd::Data& data) {
        codecs::DecodeFailure checked, decoded;
        const bool passes = codecs::checkPNG(data, checked);
        const bool decodes = codecs::decodePNG(data, decoded) != nullptr;
        if (!passes) {
            EXPECT_FALSE(checked.reason.empty());
        }
        return std::pair{passes, decodes};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [passes, decodes] = agree(c.data);
        EXPECT_EQ(decodes, c.whole);
        EXPECT_EQ(passes, c.whole);
        if (!c.mutate) {
            continue;
        }
        int disagreements = 0;
        for (std::size_t at = 0; at < c.data.size() && disagreements < 4; ++at) {
            const fnd::Data prefix(c.data.begin(), c.data.begin() + static_cast<std::ptrdiff_t>(at));
            fnd::Data changed = c.data;
            changed[at] ^= 0x24;
            for (const fnd::Data* variant : std::initializer_list<const fnd::Data*>{&prefix, &changed}) {
                const auto [variantPasses, variantDecodes] = agree(*variant);
                if (variantPasses != variantDecodes) {
                    ADD_FAILURE() << (variant == &prefix ? "cut to " : "changed at ") << at << " of " << c.data.size()
                                  << ": check " << variantPasses << ", decoder " << variantDecodes;
                    ++disagreements;
                }
            }
        }
    }
}
