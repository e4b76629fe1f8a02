/*
 * Checks how image adapters exchange pixels with Leptonica, OpenCV, pixel buffers, images and
 * filter recipes, and how planar pixel buffers are saved to and loaded from a directory. The tests
 * place known bytes on one side of a conversion and read them on the other, looking at channel
 * order, row length and whether memory is shared or copied. Refused calls run through a helper
 * that returns the raised exception's name and reason as a pair, so a test can compare either or
 * both. The directory tests share a builder of patterned two-plane buffers, then either compare
 * planes after a round trip or damage the saved files and expect an error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <leptonica/allheaders.h>
#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include "CVPixelBuffer+MorvVision.h"
#include "Foundation/PropertyList.h"
#include "ImageFilters/Context.h"
#include "MXImageAdapter.h"
#include "MXImageAdapterTestSupport.h"
#include "MXPixImage.h"

namespace fs = std::filesystem;

namespace {

using mxtest::bytes;
using mxtest::raised;

// Removes what an earlier run left and returns the path without creating it. Image-writing tests
// must create the folder themselves; the pixel-buffer tests leave that to the save call.
fs::path freshFolder(const std::string& name) {
    fs::path p = fs::path(::testing::TempDir()) / ("mxadapter-" + name);
    fs::remove_all(p);
    return p;
}

} // namespace

// ---- Leptonica ----

TEST(MXImageAdapterLeptonicaTests, WordByteOrderRoundTrip) {
    // Five pixels are one more than fit in a 32-bit word, so the row needs a second, partly filled
    // word.
    std::vector<std::uint8_t> pixels = {1, 2, 3, 4, 5};
    auto a = MXImageAdapter::imageAdapterWithData(pixels.data(), 5, 1, 5, 8, 1, kMXImageFormat_8LUM);
    auto pix = a->getPixImage();
    ASSERT_TRUE(pix);
    EXPECT_EQ(pixGetXRes(pix->pix()), 150);
    const auto* words = reinterpret_cast<const std::uint8_t*>(pixGetData(pix->pix()));
    // Leptonica keeps the leftmost pixel in the highest byte of each 32-bit word. Read byte by
    // byte on a little-endian machine, 1 2 3 4 appears as 4 3 2 1, and the lone 5 comes after
    // three bytes of padding.
    EXPECT_EQ(std::vector<std::uint8_t>(words, words + 8), (std::vector<std::uint8_t>{4, 3, 2, 1, 0, 0, 0, 5}));
    std::uint32_t value = 0;
    pixGetPixel(pix->pix(), 4, 0, &value); // Leptonica's own view agrees
    EXPECT_EQ(value, 5u);

    // The target starts as zeros, so equality below shows that the pixels were written and put
    // back in left-to-right order, without the padding.
    std::vector<std::uint8_t> back(5, 0);
    auto b = MXImageAdapter::imageAdapterWithData(back.data(), 5, 1, 5, 8, 1, kMXImageFormat_8LUM);
    EXPECT_TRUE(b->readFromPix(pix->pix()));
    EXPECT_EQ(back, pixels);

    // 16-bit grey has no conversion in either direction: both reading from a Pix and making one
    // raise.
    std::vector<std::uint16_t> wide(5);
    auto c = MXImageAdapter::imageAdapterWithData(wide.data(), 5, 1, 10, 16, 1, kMXImageFormat_16FLUM);
    EXPECT_EQ(raised([&] { c->readFromPix(pix->pix()); }),
              std::make_pair(std::string(fnd::kInvalidArgumentException), std::string("1")));
    EXPECT_EQ(raised([&] { c->getPixImage(); }).second, "1");
    EXPECT_EQ(raised([&] { MXPixImage::pixImageWithPIX(nullptr); }).second, "pix == NULL");
}

TEST(MXImageAdapterLeptonicaTests, MasksAndGreyImagesOfPix) {
    Pix* bits = pixCreate(10, 2, 1);
    pixSetPixel(bits, 0, 0, 1);
    pixSetPixel(bits, 9, 1, 1);
    // The test calls no pixDestroy itself; each Pix it creates is handed to an MXPixImage.
    MXPixImage owner(bits);
    gfx::ImageRef mask = MXImageAdapter::createImageMaskWithPix(bits);
    ASSERT_TRUE(mask);
    ASSERT_EQ(mask->width(), 10u);
    // Set bits block painting: they come out black, everything else white.
    EXPECT_EQ(mask->row(0)[0], 0);
    EXPECT_EQ(mask->row(0)[1], 255);
    EXPECT_EQ(mask->row(1)[9], 0);
    EXPECT_EQ(mask->row(1)[8], 255);

    // pixCreate clears the pixels, so the 77 set below is the one non-zero value in the row.
    Pix* grey = pixCreate(3, 1, 8);
    MXPixImage greyOwner(grey);
    pixSetPixel(grey, 2, 0, 77);
    gfx::ImageRef image = MXImageAdapter::createImageWithPix(grey);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->row(0)[2], 77);
    // The 1-bit Pix that was fine as a mask is refused here, since grey images take a depth of 8
    // only.
    EXPECT_EQ(raised([&] { MXImageAdapter::createImageWithPix(bits); }).second, "pix == NULL || (pix->d != 8)");
    // Masks accept depths 1 and 8, so 32 is a depth that fails.
    Pix* deep = pixCreate(2, 2, 32);
    MXPixImage deepOwner(deep);
    EXPECT_EQ(raised([&] { MXImageAdapter::createImageMaskWithPix(deep); }).second,
              "pix == NULL || (pix->d != 1 && pix->d != 8)");
}

// ---- OpenCV ----

TEST(MXImageAdapterOpenCVTests, HeadersShareTheAdapterMemory) {
    // Rows are 8 bytes long for 5 pixels, leaving 3 bytes of padding. A header that assumed
    // tightly packed rows would address the wrong bytes from the second row on.
    auto a = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(5, 3, 8, 8, 1, kMXImageFormat_8LUM);
    std::memset(a->imageData(), 0, a->totalBytes());
    IplImage header;
    ASSERT_TRUE(a->getSharedIplImage(&header));
    EXPECT_EQ(header.widthStep, 8);
    EXPECT_EQ(header.depth, IPL_DEPTH_8U);
    // cvarrToMat makes a view without copying by default, so the write below goes straight to the
    // adapter's memory.
    cv::Mat view = cv::cvarrToMat(&header);
    view.at<std::uint8_t>(2, 4) = 42;
    // Row 2, column 4 is byte 2 * 8 + 4 = 20.
    EXPECT_EQ(bytes(*a)[2 * 8 + 4], 42);

    auto f = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(2, 2, 0, 32, 1, kMXImageFormat_32FLUM);
    ASSERT_TRUE(f->getSharedIplImage(&header));
    EXPECT_EQ(header.depth, IPL_DEPTH_32F);

    auto ybr = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(2, 2, 0, 8, 3, kMXImageFormat_24YBR);
    EXPECT_EQ(raised([&] { ybr->getSharedIplImage(&header); }),
              std::make_pair(std::string(fnd::kInvalidArgumentException), std::string("1")));
    EXPECT_EQ(raised([&] { a->getSharedIplImage(nullptr); }).second, "res == nil");

    // Six columns of 2-byte elements give the 12-byte row expected below.
    cv::Mat mat(4, 6, CV_16UC1, cv::Scalar(3));
    auto overMat = MXImageAdapter::imageAdapterWithCVMat(&mat, kMXImageFormat_16FLUM);
    // Equal pointers show that the adapter works on the Mat's pixels in place.
    EXPECT_EQ(overMat->imageData(), mat.data);
    EXPECT_EQ(overMat->bitsPerComponent(), 16u);
    EXPECT_EQ(overMat->bytesPerRow(), 12u);
    EXPECT_EQ(overMat->imageDataSource(), nullptr);
    // 64-bit elements fall outside the accepted sizes of 8, 16 and 32 bits.
    cv::Mat unsupported(2, 2, CV_64FC1);
    EXPECT_EQ(raised([&] { MXImageAdapter::imageAdapterWithCVMat(&unsupported, kMXImageFormat_Unknown); }).second,
              "bpc != 8 && bpc != 16 && bpc != 32");

    cv::Mat source(3, 5, CV_8UC1);
    cv::randu(source, 0, 255);
    IplImage sourceHeader = cvIplImage(source);
    // The source rows are 5 bytes long and the adapter's 8, so the copy must go row by row: pixel
    // (3, 1) moves from byte 8 of the source to byte 11 of the adapter.
    EXPECT_TRUE(a->readFromIplImage(&sourceHeader));
    EXPECT_EQ(bytes(*a)[1 * 8 + 3], source.at<std::uint8_t>(1, 3));
    // Four rows do not fit the adapter's three, so the read is refused.
    cv::Mat tooBig(4, 5, CV_8UC1);
    IplImage tooBigHeader = cvIplImage(tooBig);
    EXPECT_EQ(raised([&] { a->readFromIplImage(&tooBigHeader); }).second, "1");
}

// ---- Pixel buffers, images, recipes ----

TEST(MXImageAdapterPlatformTests, PlaneAdaptersOfBiPlanarBuffers) {
    auto buffer = gfx::PixelBuffer::create(1920, 1080, gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange);
    ASSERT_TRUE(buffer);
    // Plane addresses may be used only while the buffer is locked, so the adapters are made and
    // checked before the unlock.
    ASSERT_TRUE(buffer->lockBaseAddress());
    auto luma = MXImageAdapter::imageAdapterWithPixelBuffer(*buffer, 0);
    auto chroma = MXImageAdapter::imageAdapterWithPixelBuffer(*buffer, 1);
    EXPECT_EQ(luma->width(), 1920u);
    EXPECT_EQ(luma->height(), 1080u);
    EXPECT_EQ(luma->format(), kMXImageFormat_8LUM);
    // The row length comes from the buffer, which may pad rows beyond the picture width.
    EXPECT_EQ(luma->bytesPerRow(), buffer->bytesPerRowOfPlane(0));
    // 4:2:0 chroma has half the width and half the height, with Cb and Cr interleaved as two
    // components per pixel.
    EXPECT_EQ(chroma->width(), 960u);
    EXPECT_EQ(chroma->height(), 540u);
    EXPECT_EQ(chroma->format(), kMXImageFormat_16BR);
    EXPECT_EQ(chroma->componentsPerPixel(), 2u);
    EXPECT_EQ(chroma->imageData(), buffer->baseAddressOfPlane(1));
    // Two planes have the indexes 0 and 1, so 2 finds no format.
    EXPECT_EQ(raised([&] { MXImageAdapter::imageAdapterWithPixelBuffer(*buffer, 2); }),
              std::make_pair(std::string("Unsupported format"), std::string("mxformat == kMXImageFormat_Unknown")));
    // A planar buffer needs a plane index, and the one-plane buffer below must be given without
    // one; each mix-up has its own exception name.
    EXPECT_EQ(raised([&] { MXImageAdapter::imageAdapterWithPixelBuffer(*buffer); }).first, "Unsupported planar");
    buffer->unlockBaseAddress();

    auto grey = gfx::PixelBuffer::create(4, 4, gfx::kPixelFormat_OneComponent16Half);
    ASSERT_TRUE(grey->lockBaseAddress());
    EXPECT_EQ(raised([&] { MXImageAdapter::imageAdapterWithPixelBuffer(*grey, 0); }).first, "Unsupported non-planar");
    auto half = MXImageAdapter::imageAdapterWithPixelBuffer(*grey);
    EXPECT_EQ(half->format(), kMXImageFormat_16FLUM);
    EXPECT_EQ(half->bitsPerComponent(), 16u);
    grey->unlockBaseAddress();
}

TEST(MXImageAdapterPlatformTests, SharedPixelBufferKeepsTheAdapterAlive) {
    auto adapter = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(6, 2, 8, 8, 1, kMXImageFormat_8LUM);
    // A weak pointer observes the adapter's lifetime without prolonging it.
    std::weak_ptr<MXImageAdapter> weak = adapter;
    gfx::PixelBufferRef buffer = adapter->createSharedPixelBuffer();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->pixelFormatType(), gfx::kPixelFormat_OneComponent8);
    // The buffer keeps the adapter's 8-byte rows, although the picture is 6 pixels wide.
    EXPECT_EQ(buffer->bytesPerRow(), 8u);
    // Drops the test's own reference; from here on the adapter lives only through the buffer.
    adapter.reset();
    EXPECT_FALSE(weak.expired());
    ASSERT_TRUE(buffer->lockBaseAddress());
    EXPECT_EQ(buffer->baseAddress(), weak.lock()->imageData());
    buffer->unlockBaseAddress();
    // Releasing the buffer must release the adapter too, or its memory would leak.
    buffer.reset();
    EXPECT_TRUE(weak.expired());

    auto rgba = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(2, 2, 0, 8, 4, kMXImageFormat_32RGBA);
    EXPECT_EQ(raised([&] { rgba->createSharedPixelBuffer(); }),
              std::make_pair(std::string("Only 8-bit lum supported"), std::string("format != kMXImageFormat_8LUM")));
}

TEST(MXImageAdapterPlatformTests, ImagesOfAdapters) {
    auto bgra = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(1, 1, 0, 8, 4, kMXImageFormat_32BGRA);
    const std::uint8_t pixel[4] = {30, 20, 10, 255}; // B, G, R, A
    std::memcpy(bgra->imageData(), pixel, 4);
    gfx::ImageRef image = bgra->createCGImage();
    ASSERT_TRUE(image);
    // Reads the pixel back in R, G, B, A order, so the stored 30, 20, 10 must come out as 10, 20,
    // 30.
    std::vector<std::uint8_t> rgba = image->rgbaPixels();
    EXPECT_EQ(rgba, (std::vector<std::uint8_t>{10, 20, 30, 255}));

    // A copy does not follow later changes; a shared image does.
    fnd::Dictionary shared;
    shared[kMXImageAdapterOptionSharedData] = true;
    auto grey = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(2, 1, 0, 8, 1, kMXImageFormat_8LUM);
    bytes(*grey)[0] = 1;
    gfx::ImageRef copied = grey->createCGImage();
    gfx::ImageRef inPlace = grey->createCGImageWithOptions(shared);
    // Changed after both images were made: the copy still holds 1, while the shared image sees 2.
    bytes(*grey)[0] = 2;
    EXPECT_EQ(copied->row(0)[0], 1);
    EXPECT_EQ(inPlace->row(0)[0], 2);

    // Chroma pairs are always converted into new memory: R = Cb, G = Cr.
    auto chroma = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(1, 1, 0, 8, 2, kMXImageFormat_16BR);
    bytes(*chroma)[0] = 40, bytes(*chroma)[1] = 50;
    gfx::ImageRef pairs = chroma->createCGImageWithOptions(shared);
    // Sharing was asked for, yet the image has its own memory, because two-component pixels have
    // to be expanded.
    EXPECT_NE(pairs->bytes(), bytes(*chroma));
    // Blue is filled with 0 and alpha with 255.
    EXPECT_EQ(pairs->rgbaPixels(), (std::vector<std::uint8_t>{40, 50, 0, 255}));

    auto ybr = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(1, 1, 0, 8, 3, kMXImageFormat_24YBR);
    EXPECT_EQ(raised([&] { ybr->createCGImage(); }).first, "Not implemented");
    EXPECT_EQ(grey->bitmapInfo(), 0u);
    EXPECT_EQ(raised([&] { ybr->bitmapInfo(); }).second, "1");

    const fs::path folder = freshFolder("files");
    fs::create_directories(folder);
    EXPECT_TRUE(grey->writePNGWithFileURL((folder / "a.png").string()));
    EXPECT_TRUE(bgra->writeJPEGWithFileURL((folder / "a.jpg").string()));
    EXPECT_GT(fs::file_size(folder / "a.png"), 0u);
    // The parent folder does not exist. A failed write is reported as false, not raised.
    EXPECT_FALSE(grey->writePNGWithFileURL((folder / "missing" / "a.png").string()));
}

TEST(MXImageAdapterPlatformTests, RecipesRoundTripThroughAdapters) {
    auto rgba = MXImageAdapter::imageAdapterWithAllocatedDataForWidth(2, 1, 0, 8, 4, kMXImageFormat_32RGBA);
    const std::uint8_t pixels[8] = {0, 0, 255, 255, 200, 100, 50, 255}; // blue, then orange
    std::memcpy(rgba->imageData(), pixels, 8);
    // A recipe needs to know the colour space, so the adapter refuses until one is set.
    EXPECT_EQ(raised([&] { rgba->CIImage(); }).second, "self.colorspace == ((void*)0)");
    rgba->setColorspace(gfx::ColorSpace::createDeviceRGB());
    cif::Image image = rgba->CIImage();
    EXPECT_EQ(image.extent(), gfx::Rect(0, 0, 2, 1));

    auto argb = MXImageAdapter::imageAdapterWithCIImage(image);
    ASSERT_EQ(argb->format(), kMXImageFormat_32ARGB);
    // The same two pixels with alpha moved to the front: 0, 0, 255, 255 becomes 255, 0, 0, 255.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes(*argb), bytes(*argb) + 8),
              (std::vector<std::uint8_t>{255, 0, 0, 255, 255, 200, 100, 50}));

    fnd::Dictionary gray;
    gray[kMXImageAdapterOptionForceGray] = true;
    // Forced grey takes the red channel and not a weighted brightness, so blue gives 0 and orange
    // gives 200.
    auto red = MXImageAdapter::imageAdapterWithCIImage(image, gray);
    ASSERT_EQ(red->format(), kMXImageFormat_8LUM);
    EXPECT_EQ(red->bytesPerRow(), 2u);
    EXPECT_EQ(bytes(*red)[0], 0); // pure blue has no red
    EXPECT_EQ(bytes(*red)[1], 200);
    EXPECT_EQ(red->colorspace()->kind(), gfx::ColorSpace::Kind::DeviceGray);
    // A default-made recipe has no extent, so there is no size to allocate for.
    EXPECT_EQ(raised([&] { MXImageAdapter::imageAdapterWithCIImage(cif::Image()); }).second, "w == 0 || h == 0");
}

// ---- Pixel-buffer directories ----

namespace {

// Fills both planes, row padding included, with the low byte of i * 7 + p. At i = 40 that is 280,
// stored as 24 in plane 0, and 25 in plane 1, so swapped planes or shifted rows show up in a
// comparison.
gfx::PixelBufferRef filledBiPlanar(std::size_t w, std::size_t h) {
    auto buffer = gfx::PixelBuffer::create(w, h, gfx::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    buffer->lockBaseAddress();
    for (std::size_t p = 0; p < 2; ++p) {
        auto* base = static_cast<std::uint8_t*>(buffer->baseAddressOfPlane(p));
        for (std::size_t i = 0; i < buffer->bytesPerRowOfPlane(p) * buffer->heightOfPlane(p); ++i) {
            base[i] = std::uint8_t(i * 7 + p);
        }
    }
    buffer->unlockBaseAddress();
    return buffer;
}

// Compares format, plane count and visible pixels. Plane sizes are taken from a for both buffers,
// so b must be at least as large. Keeping the result in a flag, with no early return, lets both
// buffers be unlocked on each path.
bool samePlanes(gfx::PixelBuffer& a, gfx::PixelBuffer& b) {
    a.lockBaseAddress(), b.lockBaseAddress();
    bool same = a.pixelFormatType() == b.pixelFormatType() && a.planeCount() == b.planeCount();
    for (std::size_t p = 0; same && p < a.planeCount(); ++p) {
        for (std::size_t y = 0; same && y < a.heightOfPlane(p); ++y) {
            // Each buffer is stepped by its own row length and only the pixel bytes are compared,
            // so different padding does not count as a difference. A chroma row 15 pixels wide
            // compares 30 bytes.
            same = std::memcmp(static_cast<std::uint8_t*>(a.baseAddressOfPlane(p)) + y * a.bytesPerRowOfPlane(p),
                               static_cast<std::uint8_t*>(b.baseAddressOfPlane(p)) + y * b.bytesPerRowOfPlane(p),
                               a.widthOfPlane(p) * gfx::PixelBuffer::bytesPerPixelOfPlane(a.pixelFormatType(), p)) == 0;
        }
    }
    a.unlockBaseAddress(), b.unlockBaseAddress();
    return same;
}

} // namespace

TEST(PixelBufferFileTests, SavedDirectoryLoadsBackToIdenticalPlanes) {
    auto buffer = filledBiPlanar(30, 20);
    const fs::path folder = freshFolder("roundtrip.pixelbuffer");
    fnd::Error error;
    ASSERT_TRUE(CVPixelBufferSaveToURL_MorvVision(buffer, folder.string(), {}, &error)) << error.description();
    EXPECT_TRUE(fs::exists(folder / "contents.plist"));
    // The raw files hold whole rows with their padding: 20 luma rows, and 10 chroma rows because
    // chroma has half the height.
    EXPECT_EQ(fs::file_size(folder / "plane-0.raw"), buffer->bytesPerRowOfPlane(0) * 20);
    EXPECT_EQ(fs::file_size(folder / "plane-1.raw"), buffer->bytesPerRowOfPlane(1) * 10);
    auto plist = fnd::readPropertyListFile(folder / "contents.plist");
    ASSERT_TRUE(plist);
    EXPECT_EQ((*plist)["format"].integerValue(), 0x34323076); // '420v'
    EXPECT_TRUE((*plist)["isPlanar"].boolValue());
    // Half of the luma width of 30.
    EXPECT_EQ((*plist)["planes"].at(1)["width"].integerValue(), 15);

    gfx::PixelBufferRef loaded;
    ASSERT_TRUE(CVPixelBufferCreateWithURL_MorvVision(&loaded, folder.string(), {}, &error)) << error.description();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->width(), 30u);
    EXPECT_TRUE(samePlanes(*buffer, *loaded));

    // Misuse by the caller, such as a null buffer or one that is not planar, raises an exception
    // and does not go through the error argument.
    EXPECT_EQ(raised([&] { (void)CVPixelBufferSaveToURL_MorvVision(nullptr, folder.string()); }).second,
              "buf == ((void*)0)");
    auto chunky = gfx::PixelBuffer::create(2, 2, gfx::kPixelFormat_32BGRA);
    EXPECT_EQ(raised([&] { (void)CVPixelBufferSaveToURL_MorvVision(chunky, folder.string()); }).first,
              "Not implemented");
}

TEST(PixelBufferFileTests, DamagedDirectoriesFailWithAnError) {
    auto buffer = filledBiPlanar(8, 4);
    const fs::path folder = freshFolder("damaged.pixelbuffer");
    ASSERT_TRUE(CVPixelBufferSaveToURL_MorvVision(buffer, folder.string()));
    // Read once from an intact directory; the cases below start from this list.
    auto plist = *fnd::readPropertyListFile(folder / "contents.plist");

    struct Case {
        const char* what;
        // Changes either the list it is given or the files on disk; the first case ignores its
        // argument and shortens a plane file.
        std::function<void(fnd::Value&)> damage;
    };
    const Case cases[] = {
        {"plane file shorter than its rows",
         [&](fnd::Value&) { fs::resize_file(folder / "plane-1.raw", fs::file_size(folder / "plane-1.raw") - 1); }},
        {"row size times height overflows",
         [&](fnd::Value& p) { (*p.getDictionary())["planes"].getArray()->at(0)["bpr"] = std::int64_t(1) << 40; }},
        {"width beyond any buffer", [&](fnd::Value& p) { p["width"] = std::int64_t(1) << 62; }},
        {"negative height", [&](fnd::Value& p) { p["height"] = -4; }},
        {"unknown format", [&](fnd::Value& p) { p["format"] = 0x79343230; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Saved again for each case, because the one before left a shortened plane file or a
        // damaged contents.plist behind.
        ASSERT_TRUE(CVPixelBufferSaveToURL_MorvVision(buffer, folder.string()));
        fnd::Value damaged = plist;
        c.damage(damaged);
        // Written after the damage is applied, replacing the good list that the save has just
        // made.
        ASSERT_TRUE(fnd::writePropertyListFile(folder / "contents.plist", damaged, fnd::PropertyListFormat::XML));
        gfx::PixelBufferRef loaded;
        fnd::Error error;
        // Damaged data has to come back as false with the error filled in; a non-empty domain is
        // the sign of that.
        EXPECT_FALSE(CVPixelBufferCreateWithURL_MorvVision(&loaded, folder.string(), {}, &error));
        EXPECT_FALSE(error.domain.empty());
    }

    gfx::PixelBufferRef loaded;
    fnd::Error error;
    // A directory that does not exist is reported in the same way as a damaged one.
    EXPECT_FALSE(CVPixelBufferCreateWithURL_MorvVision(&loaded, (folder / "nothing").string(), {}, &error));
    EXPECT_FALSE(error.domain.empty());
    fnd::Dictionary outputFormat;
    outputFormat["outputFormat"] = 1;
    // Puts a sound directory back after the last damaged case, so that the option is what makes
    // the load raise.
    ASSERT_TRUE(CVPixelBufferSaveToURL_MorvVision(buffer, folder.string()));
    EXPECT_EQ(
        raised([&] { (void)CVPixelBufferCreateWithURL_MorvVision(&loaded, folder.string(), outputFormat); }).first,
        "Not implemented");
}
