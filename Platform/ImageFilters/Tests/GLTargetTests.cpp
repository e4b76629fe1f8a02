// Drawing recipes into the framebuffer bound in a GL context: placement, row order, exact values of grey and
// colour pictures, and the refusal without a current context.
#include <gtest/gtest.h>

#include <vector>

#include "GLES/Context.h"
#include "GLES/GL.h"
#include "ImageFilters/Context.h"

namespace {

// A framebuffer over a texture of the format, bound while the fixture lives.
class GLTargetTest : public testing::Test {
protected:
    void makeTarget(int width, int height, GLenum internalFormat, GLenum format) {
        width_ = width, height_ = height;
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, format, GL_UNSIGNED_BYTE,
                     nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
        ASSERT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void SetUp() override {
        gl_ = gles::Context::create();
        if (!gl_) {
            GTEST_SKIP() << "no OpenGL ES context";
        }
        ASSERT_TRUE(gles::Context::setCurrentContext(gl_));
    }
    void TearDown() override {
        if (gl_) {
            glDeleteFramebuffers(1, &framebuffer_);
            glDeleteTextures(1, &texture_);
            gles::Context::setCurrentContext(nullptr);
        }
    }
    // RGBA bytes of GL row y (row 0 at the bottom).
    std::vector<std::uint8_t> readRow(int y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(width_) * 4);
        glReadPixels(0, y, width_, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());
        return row;
    }
    cif::Context context(bool managed = false) {
        return cif::Context::withGLContext(gl_, nullptr, cif::Context::Options{managed, false});
    }

    std::shared_ptr<gles::Context> gl_;
    GLuint texture_ = 0, framebuffer_ = 0;
    int width_ = 0, height_ = 0;
};

// A 3 x 2 grey picture: top row 10 20 30, bottom row 40 50 60.
cif::Image greyPicture() {
    auto bitmap = gfx::Bitmap::create(3, 2, 8, gfx::kAlphaNone, gfx::ColorSpace::createDeviceGray());
    const std::uint8_t values[] = {10, 20, 30, 40, 50, 60};
    for (int y = 0; y < 2; ++y) {
        std::copy(values + y * 3, values + y * 3 + 3, bitmap->mutableBytes() + y * bitmap->bytesPerRow());
    }
    return cif::Image::withBitmap(bitmap);
}

} // namespace

TEST_F(GLTargetTest, GreyPictureLandsExactlyInItsRectangleWithTheBottomRowAtTheLowestGLRow) {
    makeTarget(5, 4, GL_R8, GL_RED);
    ASSERT_TRUE(context().drawImage(greyPicture(), gfx::Rect(1, 1, 3, 2), gfx::Rect(0, 0, 3, 2)));
    const std::vector<std::uint8_t> row0 = readRow(0), row1 = readRow(1), row2 = readRow(2), row3 = readRow(3);
    const std::uint8_t bottom[] = {0, 40, 50, 60, 0}, top[] = {0, 10, 20, 30, 0};
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(0, row0[x * 4]) << x;
        EXPECT_EQ(bottom[x], row1[x * 4]) << x;
        EXPECT_EQ(top[x], row2[x * 4]) << x;
        EXPECT_EQ(0, row3[x * 4]) << x;
    }
}

// A recipe flipped within its extent puts the top row of the picture into GL row 0, which is what a read-back
// that hands GL row 0 first needs to show the picture upright.
TEST_F(GLTargetTest, FlippedColourPictureKeepsItsComponentsWithItsTopRowAtGLRowZero) {
    makeTarget(2, 2, GL_RGBA8, GL_RGBA);
    auto bitmap = gfx::Bitmap::create(2, 2, 32, gfx::kAlphaPremultipliedLast, gfx::ColorSpace::createDeviceRGB());
    const std::uint8_t px[] = {200, 100, 50, 255, 1, 2, 3, 255, 9, 8, 7, 255, 90, 80, 70, 255};
    std::copy(px, px + 16, bitmap->mutableBytes());
    const cif::Image flipped = cif::Image::withBitmap(bitmap).transformed({1, 0, 0, -1, 0, 2});
    ASSERT_TRUE(context().drawImage(flipped, gfx::Rect(0, 0, 2, 2), gfx::Rect(0, 0, 2, 2)));
    const std::vector<std::uint8_t> row0 = readRow(0), row1 = readRow(1);
    EXPECT_EQ(std::vector<std::uint8_t>(px, px + 8), row0);      // top row of the picture
    EXPECT_EQ(std::vector<std::uint8_t>(px + 8, px + 16), row1); // bottom row
}

TEST_F(GLTargetTest, ManagedDrawIntoALinearSpaceKeepsLinearValues) {
    makeTarget(3, 2, GL_R8, GL_RED);
    const gfx::ColorSpaceRef linear =
        gfx::ColorSpace::createCalibratedRGB({0.95, 1.0, 1.089}, {0, 0, 0}, {1, 1, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    // Mid-grey 128 in sRGB is 0.216 in linear light: 55 as a byte of a linear space.
    auto bitmap = gfx::Bitmap::create(3, 2, 8, gfx::kAlphaNone, gfx::ColorSpace::createDeviceGray());
    std::fill(bitmap->mutableBytes(), bitmap->mutableBytes() + 2 * bitmap->bytesPerRow(), 128);
    ASSERT_TRUE(cif::Context::withGLContext(gl_, linear)
                    .drawImage(cif::Image::withBitmap(bitmap), gfx::Rect(0, 0, 3, 2), gfx::Rect(0, 0, 3, 2)));
    EXPECT_NEAR(55, readRow(0)[0], 1);
}

TEST_F(GLTargetTest, RefusesWithoutItsContextCurrent) {
    makeTarget(2, 2, GL_RGBA8, GL_RGBA);
    fnd::Error error;
    EXPECT_FALSE(cif::Context().drawImage(greyPicture(), gfx::Rect(0, 0, 2, 2), gfx::Rect(0, 0, 2, 2), &error));
    EXPECT_EQ(cif::kContextNoGLTargetError, error.code);
    auto other = gles::Context::create();
    EXPECT_FALSE(cif::Context::withGLContext(other).drawImage(greyPicture(), gfx::Rect(0, 0, 2, 2),
                                                              gfx::Rect(0, 0, 2, 2), &error));
    EXPECT_EQ(cif::kContextErrorDomain, error.domain);
}

// A grey recipe taller than one band of rows (a blur of a textured picture, so that bands must reach into their
// neighbours) goes up band by band and lands as the CPU renderer writes it, byte for byte.
TEST_F(GLTargetTest, TallGreyRecipeDrawnInBandsMatchesTheCPURendering) {
    const int w = 512, h = 2000;
    makeTarget(w, h, GL_R8, GL_RED);
    auto bitmap = gfx::Bitmap::create(w, h, 8, gfx::kAlphaNone, gfx::ColorSpace::createDeviceGray());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bitmap->mutableBytes()[y * bitmap->bytesPerRow() + x] =
                static_cast<std::uint8_t>(((x / 7 + y / 5) % 3) * 100 + (x * y) % 17);
        }
    }
    const gfx::Rect bounds(0, 0, w, h);
    const cif::Image blurred = cif::Image::withBitmap(bitmap).clampedToExtent().gaussianBlurred(3).cropped(bounds);
    ASSERT_TRUE(context().drawImage(blurred, bounds, bounds));
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(w) * h);
    cif::Context(cif::Context::Options{false, false})
        .render(blurred, expected.data(), w, bounds, cif::kFormatL8, gfx::ColorSpace::createDeviceGray());
    int differing = 0;
    for (int y = 0; y < h; ++y) {
        const std::vector<std::uint8_t> row = readRow(y); // GL row y holds picture row h - 1 - y
        for (int x = 0; x < w; ++x) {
            differing += row[static_cast<std::size_t>(x) * 4] != expected[static_cast<std::size_t>(h - 1 - y) * w + x];
        }
    }
    EXPECT_EQ(0, differing);
}
