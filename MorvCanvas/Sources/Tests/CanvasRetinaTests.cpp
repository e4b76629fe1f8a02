// The distance map of the ink, the 1-bit ink mask with the wiping of faint grey away from the ink, the
// distance-map texture, and the capped seed fill.
#include <algorithm>

#include <gtest/gtest.h>

#include <leptonica/allheaders.h>

#include "CanvasTestSupport.h"

using canvastest::Page;
using canvastest::preparedCanvas;

namespace {

std::uint8_t retinaAt(const VDCanvas& canvas, std::size_t x, std::size_t y) {
    return canvas.retinaData()[y * canvas.width() + x];
}

bool maskAt(const VDCanvas& canvas, int x, int y) {
    l_uint32 value = 0;
    pixGetPixel(canvas.binaryMaskPix()->pix(), x, y, &value);
    return value != 0;
}

TEST(CanvasRetinaTests, WhitePageHasAnEmptyMapAndMask) {
    auto canvas = preparedCanvas(Page(40, 30));
    for (auto value : canvas->retinaData()) {
        ASSERT_EQ(value, 0);
    }
    l_int32 count = -1;
    pixCountPixels(canvas->binaryMaskPix()->pix(), &count, nullptr);
    EXPECT_EQ(count, 0);
    for (auto value : canvas->bitmapData()) {
        ASSERT_EQ(value, 255);
    }
}

TEST(CanvasRetinaTests, BlackSquareIsInkWithANineByNineMask) {
    Page page(40, 40);
    page.fill(15, 15, 20, 20, 0); // 5 x 5 black square, columns and rows 15 to 19
    auto canvas = preparedCanvas(page);
    for (int y = 10; y < 25; ++y) {
        for (int x = 10; x < 25; ++x) {
            const bool onSquare = x >= 15 && x < 20 && y >= 15 && y < 20;
            const bool inMask = x >= 13 && x < 22 && y >= 13 && y < 22;
            if (onSquare) {
                EXPECT_GE(retinaAt(*canvas, x, y), 128) << x << "," << y;
            } else {
                EXPECT_LT(retinaAt(*canvas, x, y), 128) << x << "," << y;
            }
            EXPECT_EQ(maskAt(*canvas, x, y), inMask) << x << "," << y;
        }
    }
    l_int32 count = 0;
    pixCountPixels(canvas->binaryMaskPix()->pix(), &count, nullptr);
    EXPECT_EQ(count, 81);
}

TEST(CanvasRetinaTests, FaintGreyAwayFromInkIsWipedAndGreyNearInkKept) {
    Page page(60, 40);
    page.fill(10, 10, 40, 13, 0); // a stroke, rows 10 to 12
    page.at(20, 13) = 200;        // 1 pixel below the stroke
    page.at(50, 30) = 200;        // far from any ink
    auto canvas = preparedCanvas(page);
    EXPECT_EQ(canvas->bitmapData()[13 * 60 + 20], 200);
    EXPECT_EQ(canvas->bitmapData()[30 * 60 + 50], 255);
    EXPECT_EQ(canvas->bitmapData()[11 * 60 + 20], 0);
}

TEST(CanvasRetinaTests, FirstAndLastRowsStayOutsideTheInkAtThePageEdge) {
    Page page(32, 24, 0); // ink everywhere, touching every edge
    auto canvas = preparedCanvas(page);
    const auto w = canvas->width(), h = canvas->height();
    for (std::size_t x = 0; x < w; ++x) {
        EXPECT_EQ(retinaAt(*canvas, x, 0), 0);
        EXPECT_EQ(retinaAt(*canvas, x, h - 1), 0);
    }
    EXPECT_EQ(retinaAt(*canvas, 0, h / 2), 0);       // left column: full border stroke
    EXPECT_LE(retinaAt(*canvas, w - 1, h / 2), 128); // right column: half-covered
    EXPECT_EQ(retinaAt(*canvas, w / 2, h / 2), 255); // deep inside the ink

    // An update of an inner rectangle keeps the rule for the whole rows.
    canvas->updateRetinaImageInRect(gfx::Rect(4, 4, 8, 8));
    for (std::size_t x = 0; x < w; ++x) {
        EXPECT_EQ(retinaAt(*canvas, x, 0), 0);
        EXPECT_EQ(retinaAt(*canvas, x, h - 1), 0);
    }
}

// Updating the map of a rectangle computes it over the rectangle grown by the stop, which cannot see ink beyond
// that; the ring between the two must keep the whole page's values. Ink lies 2 pixels outside the grown rectangle
// on every side and inside the rectangle itself, so a ring left with the grown rectangle's values would differ.
TEST(CanvasRetinaTests, MapOfARectangleLeavesTheRestOfThePageAsItWas) {
    Page page(80, 80);
    page.fill(18, 18, 62, 19, 0); // a square outline 2 pixels outside the grown rectangle (20, 20, 40, 40)
    page.fill(18, 61, 62, 62, 0);
    page.fill(18, 18, 19, 62, 0);
    page.fill(61, 18, 62, 62, 0);
    page.fill(36, 36, 44, 40, 0); // and a blot inside the rectangle
    auto canvas = preparedCanvas(page);
    const fnd::Data whole = canvas->retinaData();
    canvas->updateRetinaImageInRect(gfx::Rect(30, 30, 20, 20));
    EXPECT_EQ(canvas->retinaData(), whole);
}

// The ink mask holds every pixel within 2 (in x and in y) of a map byte at 128 or above, clipped to the page: on a
// page whose width is not a whole number of mask words, with ink on every edge, lone pixels and a stroke.
TEST(CanvasRetinaTests, InkMaskIsTheMapsInkGrownByTwoPixels) {
    Page page(68, 45);
    page.fill(0, 10, 3, 14, 0);   // left edge
    page.fill(65, 30, 68, 33, 0); // right edge, in the last, partial word of each row
    page.fill(20, 0, 24, 2, 0);   // top edge
    page.fill(40, 43, 44, 45, 0); // bottom edge
    page.fill(10, 25, 60, 27, 0); // a stroke
    page.at(33, 8) = 0;           // lone pixels
    page.at(62, 40) = 0;
    auto canvas = preparedCanvas(page);
    const auto w = int(canvas->width()), h = int(canvas->height());
    ASSERT_EQ(w % 32, 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bool ink = false;
            for (int yy = std::max(y - 2, 0); yy <= std::min(y + 2, h - 1); ++yy) {
                for (int xx = std::max(x - 2, 0); xx <= std::min(x + 2, w - 1); ++xx) {
                    ink = ink || retinaAt(*canvas, std::size_t(xx), std::size_t(yy)) >= 128;
                }
            }
            ASSERT_EQ(maskAt(*canvas, x, y), ink) << x << "," << y;
        }
    }
}

GLuint compile(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// The texture drawn as a full-target quad into a w x h RGBA framebuffer, read back as the red bytes, GL row 0
// first. REQUIRES: a context current.
std::vector<std::uint8_t> drawnTextureRows(const GLTexture& texture, int w, int h) {
    GLuint target = 0, fbo = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    GLuint program = glCreateProgram();
    glAttachShader(program,
                   compile(GL_VERTEX_SHADER, "attribute vec2 p; varying vec2 uv;"
                                             "void main() { uv = p * 0.5 + 0.5; gl_Position = vec4(p, 0, 1); }"));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, "precision highp float; varying vec2 uv; uniform sampler2D t;"
                                                        "void main() { gl_FragColor = texture2D(t, uv); }"));
    glBindAttribLocation(program, 0, "p");
    glLinkProgram(program);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture.handle());
    glUniform1i(glGetUniformLocation(program, "t"), 0);
    const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
    glEnableVertexAttribArray(0);
    glViewport(0, 0, w, h);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4), red(std::size_t(w) * h);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (std::size_t i = 0; i < red.size(); ++i) {
        red[i] = rgba[i * 4];
    }
    glDisableVertexAttribArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &target);
    glDeleteProgram(program);
    return red;
}

TEST(CanvasRetinaTests, RetinaTextureUpdatesTheRowsOfTheRectangle) {
    Page page(32, 20);
    page.fill(8, 8, 24, 12, 0);
    auto canvas = preparedCanvas(page);
    ASSERT_TRUE(canvas->retinaTexture());
    EXPECT_EQ(canvas->retinaTexture()->width(), 32);
    EXPECT_EQ(canvas->retinaTexture()->height(), 20);
    ASSERT_TRUE(canvas->renderbuffer());
    EXPECT_EQ(canvas->renderbuffer()->width(), 512);

    // Luminance textures cannot be framebuffer attachments, so the texture is drawn 1:1 into an RGBA target
    // (fragment centres fall on texel centres) and read back; luminance lands in red.
    auto readRows = [&](std::vector<std::uint8_t>& red) {
        canvas->performSyncOperationInContext([&] { red = drawnTextureRows(*canvas->retinaTexture(), 32, 20); });
    };
    std::vector<std::uint8_t> before;
    readRows(before);
    EXPECT_EQ(before, canvas->retinaData());

    // Change the map in memory; a rectangle of the top 10 rows (bottom-left origin) uploads texture rows 0-9.
    auto& map = const_cast<fnd::Data&>(canvas->retinaData());
    std::fill(map.begin(), map.end(), 77);
    canvas->updateRetinaTexture(gfx::Rect(0, 20 - 10, 32, 10));
    std::vector<std::uint8_t> after;
    readRows(after);
    for (std::size_t y = 0; y < 20; ++y) {
        EXPECT_EQ(after[y * 32 + 5], y < 10 ? 77 : before[y * 32 + 5]) << "row " << y;
    }
}

// Columns 0, 2, 4, … joined alternately at the bottom and at the top: filling it from the top of column 0
// needs about one raster and anti-raster pass per two columns.
Pix* serpentineMask(int columns, int height) {
    Pix* mask = pixCreate(columns * 2 - 1, height, 1);
    for (int c = 0; c < columns; ++c) {
        for (int y = 0; y < height; ++y) {
            pixSetPixel(mask, c * 2, y, 1);
        }
        if (c + 1 < columns) {
            pixSetPixel(mask, c * 2 + 1, c % 2 == 0 ? height - 1 : 0, 1);
        }
    }
    return mask;
}

TEST(CanvasRetinaTests, SeedFillStopsAfterTheAllowedPasses) {
    Pix* mask = serpentineMask(20, 10);
    Pix* seed = pixCreateTemplate(mask);
    pixSetPixel(seed, 0, 0, 1);
    pixSetPixel(seed, 1, 5, 1); // a seed pixel outside the mask

    struct Case {
        int connectivity;
        int passes;
        const char* expectation;
    };
    const Case cases[] = {{8, 0, "seed"},   {4, 2, "partial"}, {8, 2, "partial"},
                          {4, 100, "full"}, {8, 100, "full"},  {6, 100, "unfilled"}};
    l_int32 maskCount = 0;
    pixCountPixels(mask, &maskCount, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.connectivity) + "/" + std::to_string(c.passes));
        Pix* filled = vd::cappedSeedFill(nullptr, seed, mask, c.connectivity, c.passes);
        const std::string expectation = c.expectation;
        if (expectation == "unfilled") {
            EXPECT_EQ(filled, nullptr);
            continue;
        }
        ASSERT_NE(filled, nullptr);
        l_int32 count = 0, same = 0;
        pixCountPixels(filled, &count, nullptr);
        if (expectation == "seed") {
            pixEqual(filled, seed, &same);
            EXPECT_TRUE(same);
        } else if (expectation == "partial") {
            EXPECT_GT(count, 10);
            EXPECT_LT(count, maskCount);
        } else {
            EXPECT_EQ(count, maskCount + 1); // the mask plus the seed pixel outside it
        }
        pixDestroy(&filled);
    }
    // With a destination given and a bad connectivity, that destination comes back untouched.
    Pix* destination = pixCreateTemplate(mask);
    EXPECT_EQ(vd::cappedSeedFill(destination, seed, mask, 6, 10), destination);
    l_int32 count = -1;
    pixCountPixels(destination, &count, nullptr);
    EXPECT_EQ(count, 0);
    // So does one whose mask or seed is not 1 bit deep.
    Pix* grey = pixConvert1To8(nullptr, mask, 255, 0);
    EXPECT_EQ(vd::cappedSeedFill(destination, seed, grey, 8, 10), destination);
    EXPECT_EQ(vd::cappedSeedFill(nullptr, grey, mask, 8, 10), nullptr);
    pixCountPixels(destination, &count, nullptr);
    EXPECT_EQ(count, 0);
    pixDestroy(&grey);
    pixDestroy(&destination);
    pixDestroy(&seed);
    pixDestroy(&mask);
}

} // namespace
