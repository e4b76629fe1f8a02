// One-page PDF documents: pictures embedded in their own compression, the page size, and data that is no picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "Graphics/Bitmap.h"
#include "Graphics/Image.h"
#include "Graphics/ImageIO.h"
#include "Graphics/PDFContext.h"

using namespace gfx;

namespace {

// Binary mode keeps the bytes of the PDF unchanged; a file that can't be opened gives an empty
// string.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fnd::Data encodePicture(const ImageRef& image, const char* type, fnd::Dictionary properties = {}) {
    fnd::Data data;
    auto destination = ImageDestination::createWithData(&data, type, 1);
    destination->addImage(image, properties);
    EXPECT_TRUE(destination->finalize());
    return data;
}

TEST(PDFContextTest, PicturesAreEmbeddedInTheirOwnCompressionAndFillThePage) {
    // A black left half on white, 64 x 32 pixels.
    std::vector<std::uint8_t> grey(64 * 32, 255);
    // The first 32 bytes of each 64 byte row become black, so the edge runs down the middle.
    for (int y = 0; y < 32; ++y) {
        std::fill_n(grey.begin() + y * 64, 32, 0);
    }
    const ImageRef page = makeGrayImage(64, 32, grey);
    struct Case {
        const char* type;
        fnd::Dictionary properties;
        const char* filter;
    };
    // The TIFF case asks for one bit a pixel and compression 4, the Group 4 fax coding, which PDF
    // can carry as it is under the CCITTFaxDecode filter.
    const std::vector<Case> cases = {
        {kUTTypeJPEG, {}, "/DCTDecode"},
        {kUTTypeTIFF, {{"Depth", 1}, {"{TIFF}", fnd::Dictionary{{"Compression", 4}}}}, "/CCITTFaxDecode"},
        {kUTTypePNG, {}, "/FlateDecode"},
    };
    // The process id keeps parallel runs apart. All cases share this path, so each one must
    // replace the document of the case before.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("pdf-context-test-" + std::to_string(::getpid()) + ".pdf")).string();
    for (const auto& c : cases) {
        auto pdf = PDFContext::create(path, {144, 72});
        ASSERT_TRUE(pdf) << c.type;
        ASSERT_TRUE(pdf->drawImageDataFillingPage(encodePicture(page, c.type, c.properties), c.type)) << c.type;
        // The document has to be closed before it is read back below.
        ASSERT_TRUE(pdf->close()) << c.type;
        // A filter's name stands as plain text in the PDF, so a search of the raw bytes shows how
        // the picture was embedded.
        EXPECT_NE(readText(path).find(c.filter), std::string::npos) << c.type;
        auto box = pdfPageCropBox(path, 0);
        ASSERT_TRUE(box) << c.type;
        EXPECT_EQ(box->width(), 144) << c.type;
        EXPECT_EQ(box->height(), 72) << c.type;
        // The 144 x 72 page and the 64 x 32 rendering share the ratio 2:1, so a picture that fills
        // the page covers the rendering too.
        auto rendered = renderPDFPage(path, 0, 64, 32);
        ASSERT_TRUE(rendered) << c.type;
        std::vector<std::uint8_t> row(4 * 64);
        rendered->readRowRGBA(16, row.data());
        // Columns 8 and 56 lie in the middle of the left and right parts, 24 pixels from the edge
        // at 32; the limits leave room for JPEG loss and resampling.
        EXPECT_LT(row[4 * 8], 40) << c.type;
        EXPECT_GT(row[4 * 56], 215) << c.type;
    }
    std::filesystem::remove(path);
}

TEST(PDFContextTest, DataThatIsNoPictureAndBadPageSizesAreRefused) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("pdf-context-refused-" + std::to_string(::getpid()) + ".pdf"))
            .string();
    std::string error;
    EXPECT_FALSE(PDFContext::create(path, {0, 72}, &error));
    // NaN needs its own case, because a test such as width <= 0 is false for it.
    EXPECT_FALSE(PDFContext::create(path, {std::nan(""), 72}, &error));
    auto pdf = PDFContext::create(path, {72, 72});
    ASSERT_TRUE(pdf);
    EXPECT_FALSE(pdf->drawImageDataFillingPage(fnd::Data{1, 2, 3, 4}, kUTTypeJPEG, &error));
    EXPECT_FALSE(error.empty());
    fnd::Data truncated = encodePicture(makeGrayImage(8, 8, std::vector<std::uint8_t>(64, 0)), kUTTypePNG);
    // Half a PNG still begins with a valid signature, so looking at the first bytes alone would
    // not refuse it.
    truncated.resize(truncated.size() / 2);
    EXPECT_FALSE(pdf->drawImageDataFillingPage(truncated, kUTTypePNG, &error));
    // Refused pictures must leave the context usable: it still closes without an error.
    EXPECT_TRUE(pdf->close());
    std::filesystem::remove(path);
}

} // namespace
