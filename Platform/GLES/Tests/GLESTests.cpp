/*
 * Tests the GL layer against a live OpenGL ES context: which thread may hold a context and which
 * objects contexts share, the format table, the pixel-buffer texture cache and the image-file
 * loader. The tests run in a fixture that makes a new context current first, so GL calls in a test
 * body act on that context unless the test switches it. Results are judged by reading pixels back,
 * by asking whether a texture name still exists, or by the status and error values the calls
 * report.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "GLES/Context.h"
#include "GLES/Formats.h"
#include "GLES/TextureCache.h"
#include "GLES/TextureLoader.h"
#include "Graphics/Bitmap.h"
#include "Graphics/ImageIO.h"

namespace {

using gles::Context;

class GLESTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes the framework skip the test body, so tests may use the context
    // without checking it again.
    void SetUp() override {
        context = Context::create();
        ASSERT_TRUE(context);
        ASSERT_TRUE(Context::setCurrentContext(context));
    }
    // Unbinds the context while the fixture still holds its reference; the member itself goes
    // later, with the fixture object.
    void TearDown() override { Context::setCurrentContext(nullptr); }
    std::shared_ptr<Context> context;
};

TEST_F(GLESTest, ContextIsCurrentOnOneThreadAtATimeAndSharesObjectsInItsGroup) {
    EXPECT_EQ(Context::currentContext(), context);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // A generated name counts as a texture for glIsTexture only once it has been bound, so the
    // checks on the other thread depend on this call.
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Submits the creation commands before another context in the share group looks for the
    // texture.
    glFlush();

    // Each flag starts at the opposite of what is expected below. An ASSERT in the thread leaves
    // only the lambda, so a flag never reached still fails its check.
    bool refusedElsewhere = false, sharedSeen = false, unsharedSeen = true;
    std::thread([&] {
        // The context is still current on the main thread, which waits in join(), so binding it
        // here has to be refused.
        refusedElsewhere = !Context::setCurrentContext(context);
        auto sibling = Context::create(gles::API::OpenGLES2, context->sharegroup());
        auto stranger = Context::create();
        ASSERT_TRUE(sibling && stranger);
        ASSERT_TRUE(Context::setCurrentContext(sibling));
        sharedSeen = glIsTexture(texture);
        ASSERT_TRUE(Context::setCurrentContext(stranger));
        unsharedSeen = glIsTexture(texture);
        // Unbinds the context from this thread before the thread ends.
        Context::setCurrentContext(nullptr);
    }).join();
    EXPECT_TRUE(refusedElsewhere);
    EXPECT_TRUE(sharedSeen);
    EXPECT_FALSE(unsharedSeen);
    glDeleteTextures(1, &texture);
}

TEST_F(GLESTest, ScopedContextRestoresThePreviousOne) {
    auto other = Context::create();
    {
        gles::ScopedCurrentContext scope(other);
        EXPECT_TRUE(scope.isCurrent());
        EXPECT_EQ(Context::currentContext(), other);
    }
    EXPECT_EQ(Context::currentContext(), context);
}

// Every ES 2 pair a drawable can have must render and read back through the table's transfer form.
TEST_F(GLESTest, EveryTableFormatRendersAndReadsBack) {
    struct Case {
        GLenum format, type;
    } cases[] = {{GL_RGBA, GL_UNSIGNED_BYTE},  {GL_RED_EXT, GL_UNSIGNED_BYTE}, {GL_RED_EXT, GL_HALF_FLOAT_OES},
                 {GL_RGBA, GL_HALF_FLOAT_OES}, {GL_RGBA, GL_UNSIGNED_SHORT},   {GL_RED_EXT, GL_FLOAT},
                 {GL_RGBA, GL_FLOAT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << "/" << c.type);
        // The table's answer, not the pair itself, drives both the allocation and the read below,
        // so an entry whose three values do not fit together shows up as a GL error or an
        // incomplete framebuffer.
        gles::TextureFormat f = gles::textureFormatFor(c.format, c.type);
        GLuint texture = 0, framebuffer = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, f.internalFormat, 4, 4, 0, f.format, f.type, nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, 4, 4);
        glClearColor(0.5f, 0.25f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // Sized for the largest case: 4 × 4 pixels of four 4-byte floats take 256 bytes. Only the
        // first component is checked, which is red in both the one-channel and the RGBA layouts.
        std::vector<std::uint8_t> pixels(16 * 16);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 4, 4, f.format, f.type, pixels.data());
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        if (c.type == GL_UNSIGNED_BYTE) {
            // 0.5 × 255 is 127.5, which may land on 127 or 128, hence the tolerance; the 16-bit
            // case has the same tie at 32767.5.
            EXPECT_NEAR(pixels[0], 128, 1);
        } else if (c.type == GL_FLOAT) {
            float v;
            std::memcpy(&v, pixels.data(), 4);
            EXPECT_FLOAT_EQ(v, 0.5f);
        } else if (c.type == GL_UNSIGNED_SHORT) {
            std::uint16_t v;
            std::memcpy(&v, pixels.data(), 2);
            EXPECT_NEAR(v, 32768, 1);
        } else {
            std::uint16_t v;
            std::memcpy(&v, pixels.data(), 2);
            EXPECT_EQ(v, 0x3800); // 0.5 as a half float
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
    }
}

TEST_F(GLESTest, CacheTextureUploadsPaddedRowsAndReadsBackWithoutFlip) {
    auto cache = gles::TextureCache::create(context);
    ASSERT_TRUE(cache);
    auto buffer = gfx::PixelBuffer::create(5, 3, gfx::kPixelFormat_OneComponent8);
    ASSERT_TRUE(buffer);
    // Without padding at the end of a row, the test could not tell a stride-aware upload from a
    // tightly packed one.
    ASSERT_GT(buffer->bytesPerRow(), 5u);
    buffer->lockBaseAddress();
    for (std::size_t y = 0; y < 3; ++y) {
        // Fills whole rows, padding included, with 10, 20 and 30, so the padding of the last row
        // holds a known 30 for the check at the end.
        std::memset(static_cast<std::uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow(), int(10 * (y + 1)),
                    buffer->bytesPerRow());
    }
    buffer->unlockBaseAddress();

    // Starts non-zero, so the 0 expected below must have been written by the call.
    int status = 1;
    auto texture = cache->createTextureFromImage(buffer, GL_TEXTURE_2D, GL_RED_EXT, 5, 3, GL_RED_EXT, GL_UNSIGNED_BYTE,
                                                 0, &status);
    ASSERT_TRUE(texture);
    EXPECT_EQ(status, 0);

    // Row 0 of the buffer is GL row 0.
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->name(), 0);
    std::uint8_t rgba[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    EXPECT_EQ(rgba[0], 10);
    // The last pixel of the last row shows a wrong stride: with rows 8 bytes apart, a tightly
    // packed read would take byte 2 × 5 + 4 = 14, which lies in row 1 and holds 20.
    glReadPixels(4, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    EXPECT_EQ(rgba[0], 30);

    // Rendering into it and reading back changes the buffer, row for row.
    glEnable(GL_SCISSOR_TEST);
    // Limits the clear to row 2, so row 0 must still read 10 afterwards and a vertical flip on the
    // way back would be noticed.
    glScissor(0, 2, 5, 1);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    ASSERT_TRUE(texture->readBack());
    buffer->lockBaseAddress(gfx::PixelBuffer::kLockReadOnly);
    auto* bytes = static_cast<const std::uint8_t*>(buffer->baseAddress());
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[4 + 2 * buffer->bytesPerRow()], 255);
    EXPECT_EQ(bytes[5 + 2 * buffer->bytesPerRow()], 30) << "padding left alone";
    buffer->unlockBaseAddress(gfx::PixelBuffer::kLockReadOnly);

    // The name goes with the next flush after the texture is released.
    GLuint name = texture->name();
    texture.reset();
    // The name outlives its texture object and is counted as pending until flush() deletes it, so
    // the name is saved before the reset.
    EXPECT_TRUE(glIsTexture(name));
    EXPECT_EQ(cache->pendingDeletionCount(), 1u);
    cache->flush();
    EXPECT_FALSE(glIsTexture(name));
}

TEST_F(GLESTest, CacheRefusesMismatchedOrMissingInput) {
    auto cache = gles::TextureCache::create(context);
    auto grey = gfx::PixelBuffer::create(4, 4, gfx::kPixelFormat_OneComponent8);
    auto yuv = gfx::PixelBuffer::create(4, 4, gfx::kPixelFormat_420YpCbCr8BiPlanarFullRange);
    struct Case {
        gfx::PixelBufferRef buffer;
        GLsizei width;
        GLenum format, type;
        std::size_t plane;
        int status;
    } cases[] = {
        {nullptr, 4, GL_RED_EXT, GL_UNSIGNED_BYTE, 0, gles::kTextureCacheErrorInvalidArgument},
        {grey, 8, GL_RED_EXT, GL_UNSIGNED_BYTE, 0, gles::kTextureCacheErrorInvalidArgument},
        {grey, 4, GL_RGBA, GL_UNSIGNED_BYTE, 0, gles::kTextureCacheErrorInvalidPixelFormat},
        {grey, 4, GL_RED_EXT, GL_UNSIGNED_BYTE, 1, gles::kTextureCacheErrorInvalidArgument},
        {yuv, 2, GL_RG_EXT, GL_UNSIGNED_BYTE, 1, gles::kTextureCacheSuccess},
    };
    for (const Case& c : cases) {
        int status = 99;
        // The width doubles as the height, so the cases are all square.
        auto texture = cache->createTextureFromImage(c.buffer, GL_TEXTURE_2D, GLint(c.format), c.width, c.width,
                                                     c.format, c.type, c.plane, &status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(texture != nullptr, c.status == 0);
    }
    EXPECT_FALSE(gles::TextureCache::create(nullptr));
}

TEST_F(GLESTest, LoaderMakesTexturesOfPNGFilesAndReportsMissingOnes) {
    std::string path = ::testing::TempDir() + "/gles-loader.png";
    auto image = gfx::makeRGBAImage(2, 1, {255, 0, 0, 255, 0, 0, 255, 255});
    auto destination = gfx::ImageDestination::createWithPath(path, gfx::kUTTypePNG, 1);
    ASSERT_TRUE(destination);
    destination->addImage(image, {});
    // The file has to be finished before the loader below opens it.
    ASSERT_TRUE(destination->finalize());

    fnd::Error error;
    auto info = gles::TextureLoader::textureWithContentsOfFile(path, &error);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 2u);
    EXPECT_EQ(info->height, 1u);
    EXPECT_TRUE(glIsTexture(info->name));
    // The test deletes the loaded texture itself, through the name in the returned info.
    glDeleteTextures(1, &info->name);

    EXPECT_FALSE(gles::TextureLoader::textureWithContentsOfFile(path + ".missing", &error));
    EXPECT_EQ(error.domain, gles::kTextureLoaderErrorDomain);
}

} // namespace
