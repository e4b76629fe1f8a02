/*
 * Exercises GLTexture against a live GL context: which specifiers it refuses, what it uploads, and
 * who may destroy the GL name. Each test runs inside GLTest, which makes a new context current
 * before the body, so the raw gl calls here act on the same state as the wrapper. Pixels are
 * checked by reading them back through a framebuffer. Sampler settings are queried from whichever
 * texture is bound, so those checks rely on the wrapper leaving its texture bound after a load.
 * Refusals are compared by exception name through raisedName, where "" means that nothing was
 * thrown.
 */
#include <cstring>

#include "GLAllocator.h"
#include "GLES/TextureCache.h"
#include "GLFramebuffer.h"
#include "GLTestSupport.h"
#include "GLTexture.h"
#include "Graphics/ImageIO.h"

namespace {

using GLTextureTest = GLTest;

// Reads pixel (x, y) of an RGBA texture through a framebuffer.
std::array<std::uint8_t, 4> readPixel(const GLTextureRef& texture, int x, int y) {
    // OpenGL ES has no call that reads a texture's pixels back, so the texture is attached to a
    // temporary framebuffer and read from there.
    auto framebuffer = GLFramebuffer::framebuffer();
    framebuffer->attachTexture(texture, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0);
    framebuffer->bind();
    // Zeroed first, because glReadPixels writes nothing when it fails; the caller then compares
    // against 0, 0, 0, 0 and not against stray memory.
    std::array<std::uint8_t, 4> rgba{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    GLFramebuffer::unbind();
    framebuffer->destroyHandle();
    return rgba;
}

// Each row that raises differs from the first, valid row in one field, so the name points to that
// field's check. The rows of kind 3 and 7 are the counterparts: arrayLength 1 passes under kind 3
// and depth 5 under kind 7, while kind 2 refuses a non-zero arrayLength and any depth here other
// than 1.
TEST_F(GLTextureTest, SpecifierChecks) {
    struct Case {
        std::int64_t kind;
        GLenum target;
        std::int32_t width, depth, arrayLength;
        GLenum format, type;
        // The whole sentence is the exception's name, not its reason, since raisedName answers
        // e.name().
        const char* raised;
    } cases[] = {
        {2, GL_TEXTURE_2D, 4, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, ""},
        {2, 0, 4, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, "Target cannot be 0."},
        {2, GL_TEXTURE_2D, 0, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, "Width cannot be 0."},
        {2, GL_TEXTURE_2D, 4, 1, 0, GL_RGBA, 0, "Type cannot be 0."},
        {2, GL_TEXTURE_2D, 4, 1, 0, 0, GL_UNSIGNED_BYTE, "Format cannot be 0."},
        {2, GL_TEXTURE_2D, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, "arrayLength should only be provided for array types."},
        {3, GL_TEXTURE_2D, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, ""},
        {2, GL_TEXTURE_2D, 4, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, "depth parameter should be 1 for non-3D textures."},
        {2, GL_TEXTURE_2D, 4, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, "depth parameter should be 1 for non-3D textures."},
        {7, GL_TEXTURE_2D, 4, 5, 0, GL_RGBA, GL_UNSIGNED_BYTE, ""},
    };
    for (const Case& c : cases) {
        // The 0 between width and depth is the height. The rows expecting "" therefore also show
        // that a zero height is accepted, unlike a zero width.
        GLTextureSpecifier s{c.kind, c.target, c.width, 0, c.depth, c.arrayLength, c.format, c.type, 0};
        EXPECT_EQ(raisedName([&] { GLTexture::textureWithSpecifier(s); }), c.raised) << c.raised;
    }
    // This texture already has its specifier, so giving it a second one raises even though no load
    // has been asked for. The texture made by texture() below has none, and allocateStorage
    // refuses it.
    auto texture = GLTexture::textureWithSpecifier(GLTextureSpecifierMake2D(GL_TEXTURE_2D, 4, 0, GL_RGBA, GL_FLOAT));
    EXPECT_EQ(raisedName([&] { texture->_setSpecifier(GLTextureSpecifierMake2D(GL_TEXTURE_2D, 1, 1, GL_RGBA, 1)); }),
              "Texture is already specified.");
    EXPECT_EQ(raisedName([&] { GLTexture::texture()->allocateStorage(); }), "Texture should be specified");
}

TEST_F(GLTextureTest, LoadsAndUpdatesPixelsWithNearestClampedDefaults) {
    // Rows of two RGBA pixels: pixel (x, y) starts at byte 4 * (2 * y + x), so (1, 1) starts at
    // byte 12 and reads 130, 140, 150, 160.
    const std::uint8_t pixels[2 * 2 * 4] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160};
    auto texture =
        GLTexture::textureWithSpecifier(GLTextureSpecifierMake2D(GL_TEXTURE_2D, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE));
    texture->loadImageData(GLTextureImageDataMakeWithBytes(pixels));
    EXPECT_NE(texture->handle(), 0u);
    // A new GL texture starts with GL_NEAREST_MIPMAP_LINEAR and GL_REPEAT, so nearest and clamped
    // values can only be there because the wrapper set them.
    GLint filter = 0, wrap = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap);
    EXPECT_EQ(filter, GL_NEAREST);
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(readPixel(texture, 1, 1), (std::array<std::uint8_t, 4>{130, 140, 150, 160}));

    const std::uint8_t patch[4] = {1, 2, 3, 4};
    // Replaces the single pixel at (1, 0), which held 50, 60, 70, 80. Reading (0, 0) as well shows
    // that its neighbour in the same row is untouched.
    texture->updateImageData(GLTextureUpdateDataMakeWithBytes(patch, 1, 0, 1, 1));
    EXPECT_EQ(readPixel(texture, 1, 0), (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(readPixel(texture, 0, 0), (std::array<std::uint8_t, 4>{10, 20, 30, 40}));

    // The same record loaded without complaint above; only the type is changed, so that it no
    // longer agrees with the specifier's GL_UNSIGNED_BYTE.
    GLTextureImageData wrongType = GLTextureImageDataMakeWithBytes(pixels);
    wrongType.pixels.type = GL_FLOAT;
    EXPECT_EQ(raisedName([&] { texture->loadImageData(wrongType); }), "Type must match with GLES");
    EXPECT_NE(texture->description().find("<GLTexture [Texture 2D]"), std::string::npos);
    EXPECT_NE(texture->description().find("size: 2x2"), std::string::npos);
    texture->destroyHandle();
}

// An alignment of -1 leaves GL's setting alone, 0 sets it to 4, and 8 is passed on as it is. The
// texture has a single row of three bytes, so the distance between rows plays no part and four
// bytes are enough even at alignment 8.
TEST_F(GLTextureTest, UnpackAlignmentFollowsTheRecord) {
    auto texture =
        GLTexture::textureWithSpecifier(GLTextureSpecifierMake2D(GL_TEXTURE_2D, 3, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE));
    const std::uint8_t bytes[4] = {1, 2, 3, 0};
    struct Case {
        std::int32_t alignment;
        GLint before, after;
    } cases[] = {{-1, 2, 2}, {0, 1, 4}, {8, 1, 8}};
    for (const Case& c : cases) {
        // The starting value makes a write visible: 1 differs from the expected 4 and 8, and 2
        // differs from GL's initial 4, so a surviving 2 means the setting was neither written nor
        // reset.
        glPixelStorei(GL_UNPACK_ALIGNMENT, c.before);
        GLTextureImageData data = GLTextureImageDataMakeWithBytes(bytes);
        data.pixels.alignment = c.alignment;
        texture->loadImageData(data);
        GLint now = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &now);
        EXPECT_EQ(now, c.after) << c.alignment;
    }
    texture->destroyHandle();
}

TEST_F(GLTextureTest, OnlyTwoDimensionalTexturesLoad) {
    GLTextureSpecifier volume = GLTextureSpecifierMake2D(GL_TEXTURE_3D, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE);
    // Kind and depth have to change together, because a depth of 2 is refused for a non-3D kind.
    volume.kind = GLTextureKind3D;
    volume.depth = 2;
    auto texture = GLTexture::textureWithSpecifier(volume);
    EXPECT_EQ(raisedName([&] { texture->allocateStorage(); }), "Not implemented");
    EXPECT_NE(texture->handle(), 0u) << "the name is made and bound before the refusal";
    GLint bound = 0, wrapR = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
    EXPECT_EQ(GLuint(bound), texture->handle());
    // GL_REPEAT is what a new texture name starts with. The variable starts at 0, so a failed
    // query could not pass for it.
    glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, &wrapR);
    EXPECT_EQ(wrapR, GL_REPEAT) << "R wrap is never applied";
    // The refused allocation still left a GL name behind, which has to be released like that of a
    // loaded texture.
    texture->destroyHandle();

    // Specified but never loaded, so it has no GL name. The four bytes passed below form a valid
    // 1x1 RGBA patch, which leaves the missing name as the reason for the refusal.
    auto unnamed =
        GLTexture::textureWithSpecifier(GLTextureSpecifierMake2D(GL_TEXTURE_2D, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE));
    EXPECT_EQ(raisedName([&] { unnamed->updateImageData(GLTextureUpdateDataMakeWithBytes("abcd", 0, 0, 1, 1)); }),
              "Trying to bind non-existing buffer");
    EXPECT_EQ(raisedName([&] { unnamed->generateMipmapLevels(); }), "Trying to generate mipmap on empty texture");
}

// Plane 0 gives the same result as plane 1, the 8x6 luma. Plane 2 is the chroma, halved both ways
// to 4x3, with Cb and Cr interleaved and hence two channels.
TEST_F(GLTextureTest, PixelBufferTexturesBelongToTheCache) {
    auto cache = gles::TextureCache::create(context);
    auto yuv = gfx::PixelBuffer::create(8, 6, gfx::kPixelFormat_420YpCbCr8BiPlanarVideoRange);
    struct Case {
        std::int64_t plane;
        GLenum format;
        std::int32_t width, height;
    } cases[] = {{0, GL_RED_EXT, 8, 6}, {1, GL_RED_EXT, 8, 6}, {2, GL_RG_EXT, 4, 3}};
    for (const Case& c : cases) {
        auto texture = GLTexture::textureFromPixelBuffer(yuv, cache, c.plane);
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->format(), c.format);
        EXPECT_EQ(texture->width(), c.width);
        EXPECT_EQ(texture->height(), c.height);
        ASSERT_TRUE(texture->cacheTexture());
        // The GL name is the cache texture's own, so destroyHandle must raise: deleting the name
        // here would pull it from under its owner.
        EXPECT_EQ(texture->handle(), texture->cacheTexture()->name());
        EXPECT_EQ(raisedName([&] { texture->destroyHandle(); }),
                  "Cannot destroy a handle if lifetime is managed by an owner");
    }
    auto half = gfx::PixelBuffer::create(2, 2, gfx::kPixelFormat_OneComponent16Half);
    auto halfTexture = GLTexture::textureFromPixelBuffer(half, cache, 0);
    ASSERT_TRUE(halfTexture);
    EXPECT_EQ(halfTexture->type(), static_cast<GLenum>(GL_HALF_FLOAT_OES));

    // A missing cache is answered with null and one log line, while a missing pixel buffer raises.
    // The count can be exact because SetUp clears the shared capture before each test.
    EXPECT_FALSE(GLTexture::textureFromPixelBuffer(half, nullptr, 0));
    EXPECT_EQ(capture()->count("No video texture cache"), 1);
    EXPECT_EQ(raisedName([&] { GLTexture::textureFromPixelBuffer(nullptr, cache, 0); }), "Unsupported case");
}

TEST_F(GLTextureTest, FileTexturesAreUnmanagedAndLinear) {
    std::string path = ::testing::TempDir() + "/gltexture-file.png";
    auto destination = gfx::ImageDestination::createWithPath(path, gfx::kUTTypePNG, 1);
    // 24 bytes are 3 * 2 pixels of four channels, all 200.
    destination->addImage(gfx::makeRGBAImage(3, 2, std::vector<std::uint8_t>(24, 200)), {});
    ASSERT_TRUE(destination->finalize());

    auto texture = GLTexture::textureWithFileAtURL(path, {});
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->width(), 3);
    EXPECT_EQ(texture->format(), static_cast<GLenum>(GL_RGBA));
    // Without an owner the texture's name is the caller's to destroy, unlike the pixel buffer
    // textures above; here an allocator is given that job.
    EXPECT_FALSE(texture->handleOwner());
    GLint filter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
    EXPECT_EQ(filter, GL_LINEAR);
    auto allocator = GLAllocator::create();
    allocator->addObject(texture);
    allocator->destroyAllObjects();

    // An unreadable path is an ordinary failure, reported by null and a filled error, whereas null
    // texture info counts as a caller's mistake and raises.
    fnd::Error error;
    EXPECT_FALSE(GLTexture::textureWithFileAtURL(path + ".none", {}, &error));
    EXPECT_FALSE(error.domain.empty());
    EXPECT_EQ(raisedName([] { GLTexture::textureSpecifierFromTextureInfo(nullptr); }), fnd::kInvalidArgumentException);
}

} // namespace
