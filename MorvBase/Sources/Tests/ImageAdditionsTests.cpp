/*
 * Checks image helpers by drawing or building small pictures and reading back sizes, scales and
 * single pixels. The tests cover drawing blocks, reduction to a maximum size, colouring by shape,
 * the first page of a PDF, thumbnails and Bézier paths. Inputs are made on the spot, either in
 * memory or as files in a test folder, so each expected pixel follows from numbers in the test.
 * The main screen scale is global state, and the test that changes it sets it back before its
 * checks.
 */
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <filesystem>
#include <fstream>

#include "Foundation/Error.h"
#include "Foundation/Tests/TestFolders.h"
#include "Graphics/ImageIO.h"
#include "ImageAdditions.h"
#include "ImageIO.h"

using gfx::Path;
using gfx::Point;
using gfx::Rect;

namespace {

std::string tempPath(const std::string& name) {
    return (fnd::test::programTestFolder("additions-tests") / name).string();
}

// Premultiplied RGBA of pixel (x, y), counted from the top row.
std::vector<std::uint8_t> pixelAt(const gfx::ImageRef& bitmap, std::size_t x, std::size_t y) {
    const auto all = bitmap->rgbaPixels();
    // Pixels lie row by row from the top with four bytes each. In an image 8 pixels wide, pixel
    // (7, 1) starts at byte (1 * 8 + 7) * 4 = 60. The coordinates must lie inside the image, as
    // nothing here checks them.
    const auto at = all.begin() + static_cast<long>((y * bitmap->width() + x) * 4);
    return {at, at + 4};
}

// A US-letter page, white, with its top-left quarter black.
std::string letterPDF() {
    const std::string path = tempPath("letter.pdf");
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 612, 792);
    cairo_t* cr = cairo_create(surface);
    // 306 by 396 is half of 612 by 792. No colour is set because a new cairo context paints in
    // opaque black, and its origin is the top-left corner.
    cairo_rectangle(cr, 0, 0, 306, 396);
    cairo_fill(cr);
    // The context holds a reference to the surface, so both must be released before the PDF is
    // finished and the path can be handed out for reading.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return path;
}

} // namespace

TEST(ImageAdditionsTest, DrawingBlocksDrawInPointsFromTheTop) {
    bool called = false;
    // A size with a zero side gives no image, and the block must not run at all, since there is
    // nothing to draw into.
    EXPECT_EQ(nullptr, ex_imageWithSize({0, 10}, false, [&] { called = true; }));
    EXPECT_FALSE(called);

    // The scale is raised just for the drawing and put back before the first ASSERT, which could
    // leave the test early and pass a scale of 2 on to later tests.
    gfx::setMainScreenScale(2);
    const auto image = ex_imageWithSize({4, 3}, false, [] {
        gfx::currentContext()->setFillColor(gfx::Color::colorWithRed(1, 0, 0, 1));
        gfx::currentContext()->fillRect(Rect(0, 0, 4, 1)); // the top point row
    });
    gfx::setMainScreenScale(1);
    ASSERT_TRUE(image);
    EXPECT_EQ(2.0, image->scale());
    EXPECT_EQ((gfx::Size{4, 3}), image->size());
    ASSERT_EQ(8u, image->CGImage()->width());
    // At scale 2 the 4 by 3 points become 8 by 6 pixels, and the top point row covers pixel rows 0
    // and 1. Row 1 is therefore still red and row 2 is clear.
    EXPECT_EQ((std::vector<std::uint8_t>{255, 0, 0, 255}), pixelAt(image->CGImage(), 7, 1));
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 0}), pixelAt(image->CGImage(), 0, 2));
}

TEST(ImageAdditionsTest, MaxSizeKeepsSmallImagesAndScaleAndOrientation) {
    auto blank = [](std::size_t w, std::size_t h) {
        return gfx::Image::withCGImage(gfx::makeGrayImage(w, h, std::vector<std::uint8_t>(w * h, 9)), 2,
                                       gfx::ImageOrientation::Right);
    };
    const auto fits = blank(1024, 768);
    // Compares handles, not contents: an image whose longer side equals the limit is returned
    // itself, without a copy.
    EXPECT_EQ(fits, ex_imageWithMaxSize(fits, 1024));
    // The longer side sets the factor: 4032 becomes 1024 and 3024 * 1024 / 4032 gives 768. The
    // limit counts pixels, not points, as the scale of 2 does not change the result.
    const auto reduced = ex_imageWithMaxSize(blank(4032, 3024), 1024);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(1024u, reduced->CGImage()->width());
    EXPECT_EQ(768u, reduced->CGImage()->height());
    EXPECT_EQ(2.0, reduced->scale());
    EXPECT_EQ(gfx::ImageOrientation::Right, reduced->imageOrientation());
    // An empty handle and an image object without a bitmap are two different ways to have no
    // picture, and both have to raise with the same reason.
    for (const gfx::ImageHandle& missing :
         {gfx::ImageHandle(), std::make_shared<const gfx::Image>(nullptr, 1.0, gfx::ImageOrientation::Up)}) {
        try {
            (void)ex_imageWithMaxSize(missing, 10);
            ADD_FAILURE();
        } catch (const fnd::Exception& e) {
            EXPECT_EQ(fnd::kInvalidArgumentException, e.name());
            EXPECT_EQ("self.CGImage == ((void*)0)", e.reason());
        }
    }
}

TEST(ImageAdditionsTest, OverlayAndTintFollowTheShape) {
    // A 4 x 4 icon: a red 2 x 2 centre in transparent surroundings.
    std::vector<std::uint8_t> rgba(64, 0);
    // Sets red and alpha of the four centre pixels and leaves green and blue at 0. Pixel (1, 1),
    // for example, has its red at byte 20 and its alpha at byte 23.
    for (std::size_t y : {1u, 2u}) {
        for (std::size_t x : {1u, 2u}) {
            rgba[(y * 4 + x) * 4] = 255;
            rgba[(y * 4 + x) * 4 + 3] = 255;
        }
    }
    const auto icon = gfx::Image::withCGImage(gfx::makeRGBAImage(4, 4, rgba));
    const auto blue = gfx::Color::colorWithRed(0, 0, 1, 1);
    const auto overlaid = ex_imageWithOverlayColor(*icon, blue);
    const auto tinted = ex_imageWithTintColor(*icon, blue);
    ASSERT_TRUE(overlaid && tinted);
    // The overlay replaces the colour wherever the icon is opaque, while the clear corners must
    // stay clear and not fill with blue.
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 255, 255}), pixelAt(overlaid->CGImage(), 1, 2));
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 0}), pixelAt(overlaid->CGImage(), 0, 0));
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 0}), pixelAt(overlaid->CGImage(), 3, 3));
    // The tint lies under the picture: opaque pixels keep their own colour, the surroundings stay clear.
    EXPECT_EQ((std::vector<std::uint8_t>{255, 0, 0, 255}), pixelAt(tinted->CGImage(), 2, 1));
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 0}), pixelAt(tinted->CGImage(), 0, 3));
}

TEST(ImageAdditionsTest, PdfFirstPageFitsTheSize) {
    const std::string pdf = letterPDF();
    const auto page = ex_imageWithPDFURL(pdf, {100, 100});
    ASSERT_TRUE(page);
    // The height limits the fit: 100 / 792 is about 0.126, and 612 times that is about 77.3, which
    // becomes a width of 78. The black quarter then reaches to about (39, 50), so (10, 10) lies
    // inside it and (70, 90) outside.
    EXPECT_EQ((gfx::Size{78, 100}), page->size());
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 255}), pixelAt(page->CGImage(), 10, 10));
    EXPECT_EQ((std::vector<std::uint8_t>{255, 255, 255, 255}), pixelAt(page->CGImage(), 70, 90));

    EXPECT_EQ(nullptr, ex_imageWithPDFURL(std::nullopt, {100, 100}));
    const std::string notPDF = tempPath("not.pdf");
    std::ofstream(notPDF) << "plain text";
    EXPECT_EQ(nullptr, ex_imageWithPDFURL(notPDF, {100, 100}));
    // Calls the renderer directly with a file that is no PDF. It must leave the context untouched,
    // so the pixel in the middle is still transparent.
    auto context = gfx::createImageContext({10, 10}, false, 1);
    renderIntoContext(*context, notPDF, {10, 10});
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 0}), pixelAt(context->createImage(), 5, 5));
}

TEST(ImageAdditionsTest, ThumbnailsFromDataAndFiles) {
    const auto png = CGImageDataWithType_MorvBase(gfx::makeGrayImage(40, 20, std::vector<std::uint8_t>(800, 50)),
                                                  gfx::kUTTypePNG, std::nullopt, 1);
    ASSERT_TRUE(png);
    const std::string path = tempPath("thumb.png");
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // thumbnail is read from it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), long(png->size()));
    // Three routes lead to the same thumbnail: data with its type named, data alone, and a file.
    // The longer side of 40 shrinks to 10 and the shorter from 20 to 5.
    for (const auto& thumb : {ex_thumbnailFromImageData(*png, std::string(gfx::kUTTypePNG), 10),
                              ex_thumbnailFromImageData(*png, 10), ex_thumbnailFromImageURL(path, 10)}) {
        ASSERT_TRUE(thumb);
        EXPECT_EQ((gfx::Size{10, 5}), thumb->size());
        EXPECT_EQ(1.0, thumb->scale());
    }
    // Three bytes that form no image give a null result, not an exception.
    EXPECT_EQ(nullptr, ex_thumbnailFromImageData(fnd::Data{1, 2, 3}, 10));
}

TEST(ImageAdditionsTest, PathsForOpenRectanglesTrianglesCirclesAndChosenCorners) {
    // The rectangle runs from x 10 to 110 and from y 20 to 70; the points expected below all
    // follow from these edges.
    const Rect r(10, 20, 100, 50);
    using T = Path::ElementType;
    auto types = [](const Path& p) {
        std::vector<T> t;
        for (const auto& e : p.elements()) {
            t.push_back(e.type);
        }
        return t;
    };
    EXPECT_EQ((std::vector<T>{T::MoveTo, T::LineTo, T::LineTo, T::LineTo}), types(ex_openedBezierPathWithRect(r)));
    // The open path stops at the bottom-left corner, since the side back to the start is neither
    // drawn nor closed.
    EXPECT_EQ((Point{10, 70}), ex_openedBezierPathWithRect(r).currentPoint());
    EXPECT_EQ((std::vector<T>{T::MoveTo, T::LineTo, T::LineTo, T::LineTo, T::Close}),
              types(ex_bezierPathWithTriangle({0, 0}, {1, 0}, {0, 1})));

    // Top right only, radii 10 and 5: starts at the top-left corner, one curve round the top-right corner.
    for (bool opened : {false, true}) {
        const Path p = ex_bezierPathWithRoundedRect(r, EXRectCornerTopRight, {10, 5}, opened);
        EXPECT_EQ((Point{10, 20}), p.elements()[0].points[0]);
        int curves = 0;
        for (std::size_t i = 0; i < p.elements().size(); ++i) {
            const auto& e = p.elements()[i];
            if (e.type == T::CurveTo) {
                ++curves;
                // The line before the curve stops one horizontal radius short of the corner, at
                // 110 - 10 = 100. The curve ends one vertical radius below it, at 20 + 5 = 25, so
                // swapped radii would be noticed.
                EXPECT_EQ((Point{100, 20}), p.elements()[i - 1].points[0]);
                EXPECT_EQ((Point{110, 20}), e.points[0]);
                EXPECT_EQ((Point{110, 25}), e.points[2]);
            }
        }
        EXPECT_EQ(1, curves);
        EXPECT_EQ(opened ? T::LineTo : T::Close, p.elements().back().type);
        if (opened) {
            EXPECT_EQ((Point{10, 20}), p.elements().back().points[0]); // the last side is drawn
        }
    }
    const Path all = ex_bezierPathWithRoundedRect(r, EXRectCornerAllCorners, {10, 5});
    // With the top-left corner rounded too, the path starts after that corner's radius, at 10 + 10
    // = 20, and no longer at the corner itself.
    EXPECT_EQ((Point{20, 20}), all.elements()[0].points[0]);
    EXPECT_EQ(r, all.boundingBox());

    // A circle of half the shorter side; clockwise on screen goes from angle 0 towards +y first.
    const Path circle = ex_bezierPathWithOvalInRect(r);
    // The centre is (60, 45) and the radius is 25, half of the height 50, so angle 0 lies at (85,
    // 45). The first curve ends at y 70 when clockwise and at y 20 otherwise.
    EXPECT_EQ((Point{85, 45}), circle.elements()[0].points[0]);
    EXPECT_NEAR(70, circle.elements()[1].points[2].y, 1e-9);
    EXPECT_NEAR(20, ex_bezierPathWithOvalInRect(r, false).elements()[1].points[2].y, 1e-9);
    EXPECT_NEAR(85, circle.currentPoint().x, 1e-9);
}
