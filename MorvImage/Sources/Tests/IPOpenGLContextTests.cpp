/*
 * Runs an IPOpenGLContext and its drawables against a live GL context and checks both the objects
 * handed out and the pixels they hold. A typical test creates a drawable from a size, a numeric
 * format and options, binds it with set(), clears it to known values, calls unset(), and reads the
 * result back through a pixel buffer, bands, an image or a single colour. Misuse is checked by
 * exception name and reason, or by the reason alone, so those strings are part of the contract. A
 * named drawable stays in the context's table until it is destroyed or replaced by null under that
 * name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "GLES/Context.h"
#include "IPGLTestSupport.h"
#include "IPOpenGLContext.h"
#include "ValueAdditions.h"

namespace {

class IPOpenGLContextTest : public IPGLContextTest {
protected:
    // An exception from creation passes straight through, so raised() can observe it. A drawable
    // of another class comes back as null through the cast, so assert the result before relying on
    // it.
    std::shared_ptr<IPOpenGLDrawable> create(const std::string& name, gfx::Size size, std::int64_t format,
                                             bool pixelBuffer) {
        fnd::Dictionary options;
        options[kIPDrawableOptionPixelBufferBacked] = pixelBuffer;
        return std::dynamic_pointer_cast<IPOpenGLDrawable>(
            context->createDrawableWithName(name, size, format, options));
    }
    // Clears the rows [y, y + height) of the bound drawable to a grey level.
    static void clearRows(int y, int height, float grey, int width = 4096) {
        // glClear ignores the viewport but obeys the scissor box, which is what limits the clear
        // to the chosen rows. The test must be switched off again, or later full clears would
        // touch only this band. Rows count from GL's bottom, and the default width simply exceeds
        // the drawables used here.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, y, width, height);
        glClearColor(grey, grey, grey, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }
};

TEST_F(IPOpenGLContextTest, ContextsByTypeAndOptions) {
    auto made = IPContext::contextWithType(0, {});
    ASSERT_TRUE(std::dynamic_pointer_cast<IPOpenGLContext>(made));
    // An unsupported type must raise rather than return null.
    for (int type : {1, 2}) {
        EXPECT_EQ(raised([&] { IPContext::contextWithType(type, {}); }),
                  std::make_pair(std::string(fnd::kInternalInconsistencyException), std::string("cl == nil")));
    }
    IPContextOptions options;
    // Both a context and an unrelated share group are set, so the two options conflict and the
    // outcome shows which one takes precedence.
    options.eaglContext = gl;
    options.eaglSharegroup = gles::ShareGroup::create();
    options.values[kIPContextOptionRenderingPriority] = 1;
    auto given = IPOpenGLContext::contextWithOptions(options);
    EXPECT_EQ(given->context(), gl) << "the given context wins over the share group";
    EXPECT_EQ(given->renderingPriority(), 1);
    EXPECT_EQ(given->CIContext(), nullptr);
    // With a share group alone there is no given context to compare with, so the check is on the
    // group of the resulting context.
    IPContextOptions inGroup;
    inGroup.eaglSharegroup = gl->sharegroup();
    EXPECT_EQ(IPOpenGLContext::contextWithOptions(inGroup)->context()->sharegroup(), gl->sharegroup());
}

TEST_F(IPOpenGLContextTest, NamedDrawableTable) {
    auto first = create("a", {4, 4}, 1, false);
    ASSERT_TRUE(first);
    // A duplicate name raises, and the next check makes sure the failed call did not replace the
    // first entry.
    EXPECT_EQ(raised([&] { create("a", {4, 4}, 1, false); }).second, "self.namedDrawables[name] != ((void *)0)");
    EXPECT_EQ(context->drawableNamed("a"), first);
    // Called directly because the create helper takes a plain string and cannot pass a missing
    // name.
    EXPECT_EQ(raised([&] {
                  context->createDrawableWithName(std::nullopt, {4, 4}, 1, {});
              }).second,
              "name == ((void *)0)");
    context->destroyDrawableNamed("a");
    EXPECT_EQ(raised([&] { context->destroyDrawableNamed("a"); }),
              std::make_pair(std::string(fnd::kInvalidArgumentException),
                             std::string("self.namedDrawables[name] == ((void *)0)")));
    // Storing null under a name has to remove the entry, not keep a null value: the table is
    // expected to be empty afterwards.
    context->setDrawable(first, "b");
    context->setDrawable(nullptr, "b");
    EXPECT_TRUE(context->namedDrawables().empty());
    context->destroyAllNamedDrawables(); // an empty table only flushes
}

TEST_F(IPOpenGLContextTest, CreationChecksSizesAndFormats) {
    // Each row gives creation arguments and the expected exception name and reason. Format 5 fails
    // here with a pixel buffer, although the loop further down accepts it without one.
    struct Case {
        gfx::Size size;
        std::int64_t format;
        bool pixelBuffer;
        std::pair<std::string, std::string> raised;
    } cases[] = {
        {{0, 10}, 1, false, {fnd::kInvalidArgumentException, "size.width <= 0.0 || size.height <= 0.0"}},
        {{10, -1}, 3, true, {fnd::kInvalidArgumentException, "size.width <= 0.0 || size.height <= 0.0"}},
        {{4, 4}, 2, false, {fnd::kGenericException, "1"}},
        {{4, 4}, 9, false, {fnd::kGenericException, "1"}},
        {{4, 4}, 5, true, {fnd::kGenericException, "1"}},
        {{0.5, 10}, 1, false, {"Width cannot be 0.", ""}}, // passes the size check, truncates to 0
    };
    for (const Case& c : cases) {
        fnd::Dictionary options;
        options[kIPDrawableOptionPixelBufferBacked] = c.pixelBuffer;
        EXPECT_EQ(raised([&] { context->createDrawableWithSize(c.size, c.format, options); }), c.raised) << c.format;
    }
    // Format 2 is left out because the table above expects it to raise.
    for (std::int64_t format : {1, 3, 4, 5, 6, 7, 8}) {
        auto drawable =
            std::dynamic_pointer_cast<IPOpenGLDrawable>(context->createDrawableWithSize({3, 2}, format, {}));
        ASSERT_TRUE(drawable);
        // glCheckFramebufferStatus reports on the framebuffer bound at that moment, so the
        // drawable has to be set first.
        drawable->set();
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE)) << format;
        drawable->unset();
        context->destroyDrawable(drawable);
    }
    EXPECT_EQ(raised([&] { context->destroyDrawable(nullptr); }).second, "drawable == ((void *)0)");
}

TEST_F(IPOpenGLContextTest, MipmapLevelsOnlyForTextureDrawablesWithALimit) {
    // 1000 is GL's initial GL_TEXTURE_MAX_LEVEL, so reading it back means the limit was not
    // applied. That is expected for a level count of 0 and for disabled mipmaps, while an enabled
    // drawable with 3 levels reports 3.
    struct Case {
        bool enabled;
        std::int64_t levels;
        GLint maxLevel;
    } cases[] = {{true, 3, 3}, {true, 0, 1000}, {false, 3, 1000}};
    for (const Case& c : cases) {
        fnd::Dictionary options;
        options[kIPDrawableOptionMipmapEnabled] = c.enabled;
        options[kIPDrawableOptionMipmapMaxLevels] = c.levels;
        auto drawable =
            std::dynamic_pointer_cast<IPOpenGLDrawable>(context->createDrawableWithSize({8, 8}, 1, options));
        // The query below reads whichever texture is bound to the target, so this one must be
        // bound first.
        drawable->texture()->bind();
        GLint maxLevel = -1;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
        EXPECT_EQ(maxLevel, c.maxLevel);
        context->generateMipmapsForDrawable(drawable, {});
        context->destroyDrawable(drawable);
    }
}

TEST_F(IPOpenGLContextTest, DestroyingDeletesOnlyWhatTheAllocatorOwns) {
    // The two drawables differ in who owns the texture: the allocator owns the one for "t", while
    // the one for "p" belongs to a texture cache. Both framebuffers are the allocator's, hence one
    // texture but two framebuffers in the counts below.
    auto texture = create("t", {4, 4}, 1, false);
    auto buffer = create("p", {4, 4}, 3, true);
    ASSERT_TRUE(texture && buffer);
    EXPECT_EQ(context->allocator()->textures().size(), 1u);
    EXPECT_EQ(context->allocator()->framebuffers().size(), 2u);
    // Passes when there is no owner at all or when the owner is something other than an allocator
    // reference.
    EXPECT_FALSE(buffer->texture()->handleOwner() &&
                 std::dynamic_pointer_cast<GLAllocatorReference>(buffer->texture()->handleOwner()));
    // The raw name is saved now because the drawable is gone by the time glIsTexture is asked
    // about it.
    GLuint cacheName = buffer->texture()->handle();
    context->destroyDrawableNamed("p");
    EXPECT_EQ(context->allocator()->framebuffers().size(), 1u);
    EXPECT_NE(buffer->texture()->handle(), 0u) << "the cache texture is left alone";
    context->destroyDrawableNamed("t");
    EXPECT_EQ(texture->texture()->handle(), 0u);
    EXPECT_TRUE(context->allocator()->allObjects().empty());
    // Order matters: the test's own reference keeps the cache texture in use, so it is dropped
    // before the flush.
    buffer.reset();
    context->flushCache();
    EXPECT_FALSE(glIsTexture(cacheName)) << "released and flushed";
}

TEST_F(IPOpenGLContextTest, PrepareDrawReadsBackIntoThePixelBuffer) {
    auto drawable = create("prepare-draw", {7, 5}, 3, true);
    ASSERT_TRUE(drawable && drawable->pixelBuffer());
    drawable->set();
    glClearColor(0.5f, 0.5f, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    drawable->unset();
    // Submits the clear before the CPU locks the buffer to read it.
    glFlush();
    auto& buffer = drawable->pixelBuffer();
    ASSERT_TRUE(buffer->lockBaseAddress(gfx::PixelBuffer::kLockReadOnly));
    for (std::size_t y = 0; y < 5; ++y) {
        // Rows are stepped by bytesPerRow, which may be larger than the 7 bytes of pixels.
        const auto* row = static_cast<const std::uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow();
        for (std::size_t x = 0; x < 7; ++x) {
            // 0.5 x 255 is 127.5, which may be stored as 127 or 128, hence the tolerance of 1.
            EXPECT_NEAR(row[x], 128, 1);
        }
    }
    buffer->unlockBaseAddress(gfx::PixelBuffer::kLockReadOnly);
    context->destroyDrawableNamed("prepare-draw");
}

TEST_F(IPOpenGLContextTest, BandsComeTopFirstUnlessFlipped) {
    auto drawable = create("bands", {3, 250}, 3, false);
    std::vector<std::uint8_t> rows(3 * 250);
    for (int y = 0; y < 250; ++y) {
        // Every byte of row y holds the value y, so a byte read back names the GL row it came
        // from. 250 rows still fit in one byte.
        std::memset(rows.data() + 3 * y, y, 3);
    }
    GLTextureUpdateData update = GLTextureUpdateDataMakeWithBytes(rows.data(), 0, 0, 3, 250);
    // The source rows are 3 bytes apart. With GL's initial unpack alignment of 4 they would be
    // read 4 bytes apart and the row values would drift.
    update.pixels.alignment = 1;
    drawable->texture()->updateImageData(update);

    // With 250 rows and a band height of 100, the unflipped order starts at 250 - 100 = 150, then
    // 50, and leaves 50 rows at y 0. Flipped, the bands start at 0, 100 and 200. In both orders
    // the short band comes last.
    struct Case {
        bool flip;
        std::vector<std::uint64_t> y, heights;
    } cases[] = {{false, {150, 50, 0}, {100, 100, 50}}, {true, {0, 100, 200}, {100, 100, 50}}};
    for (const Case& c : cases) {
        fnd::Dictionary options;
        options[kIPDrawableOptionBandHeight] = 100;
        options[kIPDrawableOptionPixelFormat] = 3;
        options[kIPDrawableOptionFlipVertically] = c.flip;
        std::vector<std::int64_t> phases;
        std::vector<std::uint64_t> ys, heights;
        // The callback sees phase 0 once, phase 1 for each band and phase 2 once at the end.
        // Returning true keeps the enumeration going.
        drawable->enumerateBandsWithOptions(options, [&](std::int64_t phase, const IPDrawableBand& band) {
            phases.push_back(phase);
            if (phase == 1) {
                // Three one-byte pixels are padded to a 4-byte row, so the last row of a band
                // starts at (height - 1) x 4.
                EXPECT_EQ(band.bytesPerRow, 4u);
                const auto* bytes = static_cast<const std::uint8_t*>(band.data);
                // The first row of a band is its topmost, or its bottom row when flipped.
                EXPECT_EQ(bytes[0], c.flip ? band.y : band.y + band.height - 1);
                // For the first unflipped band, y is 150 and height 100, so the first row holds
                // 249 and the last 150. For the first flipped band they hold 0 and 99.
                EXPECT_EQ(bytes[(band.height - 1) * band.bytesPerRow], c.flip ? band.y + band.height - 1 : band.y);
                ys.push_back(band.y);
                heights.push_back(band.height);
            }
            return true;
        });
        EXPECT_EQ(phases, (std::vector<std::int64_t>{0, 1, 1, 1, 2}));
        EXPECT_EQ(ys, c.y);
        EXPECT_EQ(heights, c.heights);
    }

    int calls = 0;
    // Returning false from the very first call must end the enumeration, with no band and no
    // closing phase after it.
    drawable->enumerateBandsWithOptions({}, [&](std::int64_t, const IPDrawableBand& band) {
        EXPECT_EQ(band.format, 1) << "a format-3 drawable reads as RGBA bytes without a pixel format";
        ++calls;
        return false;
    });
    EXPECT_EQ(calls, 1);
    GLint bound = -1;
    // Stopping early must still leave framebuffer 0 bound, as GL state outlives the call.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);

    // The first extent starts at x 10, y 300, wholly outside the 3 x 250 drawable, and is reported
    // through the band height. The other rows are pixel formats refused for this format-3
    // drawable, format 7 under an exception name of its own.
    struct Misuse {
        fnd::Dictionary options;
        std::pair<std::string, std::string> raised;
    } misuses[] = {
        {{{kIPDrawableOptionExtent, ex_valueWithCGRect(gfx::Rect(10, 300, 5, 5))}},
         {fnd::kInvalidArgumentException, "bandheight == 0"}},
        {{{kIPDrawableOptionPixelFormat, 7}}, {"Not tested, remove this exception when tested", "1"}},
        {{{kIPDrawableOptionPixelFormat, 2}}, {fnd::kInvalidArgumentException, "__objc_yes"}},
        {{{kIPDrawableOptionPixelFormat, 4}}, {fnd::kInvalidArgumentException, "__objc_yes"}},
    };
    for (const Misuse& m : misuses) {
        EXPECT_EQ(raised([&] { drawable->enumerateBandsWithOptions(m.options, [](auto, auto&) { return true; }); }),
                  m.raised);
    }
}

TEST_F(IPOpenGLContextTest, ExportsPadGreyRowsAndFlipAnUpsideDownDrawingUpright) {
    auto drawable = create("tempGray", {5, 4}, 3, true);
    drawable->set();
    clearRows(0, 4, 0);
    clearRows(0, 1, 1); // GL row 0: the picture's top row, drawn upside down
    glFlush();
    glFinish();
    drawable->unset();

    // The flip puts GL row 0, the white one, first in the image. Five grey bytes are padded to 8
    // per row, so four rows take 32 bytes: index 4 is the last pixel of the first row, 5 its first
    // padding byte, and 3 x 8 the start of the last row.
    fnd::Dictionary flipped;
    flipped[kIPDrawableOptionFlipVertically] = true;
    auto upright = drawable->createCGImageWithOptions(flipped);
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->bytesPerRow(), 8u);
    EXPECT_EQ(upright->bitsPerPixel(), 8u);
    fnd::Data bytes = upright->copyData();
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[4], 255);
    EXPECT_EQ(bytes[5], 0) << "padding stays 0";
    EXPECT_EQ(bytes[3 * 8], 0);
    auto bitmap = upright->bitmap();
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->row(0)[2], 255);

    auto plain = drawable->createCGImageWithOptions({});
    EXPECT_EQ(plain->copyData()[3 * 8], 255) << "without the flip the bottom row comes last";

    // Creating a format-5 drawable works; exporting it as an image is what raises.
    auto half = create("half", {2, 2}, 5, false);
    EXPECT_EQ(raised([&] { half->createCGImageWithOptions({}); }),
              std::make_pair(std::string("Not implemented"), std::string("1")));
}

TEST_F(IPOpenGLContextTest, FloatExportAndColorAtPoint) {
    auto drawable = create("float", {3, 2}, 8, false);
    drawable->set();
    glClearColor(0.25f, 0.5f, 0.75f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    drawable->unset();
    auto image = drawable->createCGImageWithOptions({});
    ASSERT_TRUE(image);
    // Each pixel is four 32-bit floats, 16 bytes, so three pixels take 48. Offset 48 + 32 below is
    // therefore the third pixel of the second row.
    EXPECT_EQ(image->bytesPerRow(), 48u);
    EXPECT_EQ(image->bitsPerComponent(), 32u);
    fnd::Data bytes = image->copyData();
    float rgba[4];
    std::memcpy(rgba, bytes.data() + 48 + 32, sizeof rgba);
    EXPECT_FLOAT_EQ(rgba[2], 0.75f);

    // These results fit rounding to the nearest pixel before the range check: -0.4 becomes 0 and
    // 1.2 becomes 1, but 2.5 becomes 3, past the last column 2, and -0.6 becomes -1. Truncation
    // would have let 2.5 through.
    IPColor color = drawable->colorAtPoint({-0.4, 1.2});
    EXPECT_DOUBLE_EQ(color.green, 0.5);
    EXPECT_DOUBLE_EQ(color.alpha, 1.0);
    EXPECT_EQ(raised([&] { drawable->colorAtPoint({2.5, 0}); }).second, "p.x<0.0 || (int)p.x > _size.width-1");
    EXPECT_EQ(raised([&] { drawable->colorAtPoint({0, -0.6}); }).second, "p.y<0.0 || (int)p.y > _size.height-1");
}

TEST_F(IPOpenGLContextTest, SharedMemoryImagesReadThePixelBufferOnDemand) {
    fnd::Dictionary shared;
    shared[kIPDrawableOptionSharedCVPixelBufferMemory] = true;
    // A shared-memory image needs a pixel buffer, an RGBA texture (0x1908 is GL_RGBA) and no flip.
    // Each of the three refusals breaks one of these conditions.
    auto texture = create("texture", {5, 3}, 1, false);
    EXPECT_EQ(raised([&] { texture->createCGImageWithOptions(shared); }).second, "pixbuf == ((void *)0)");
    auto grey = create("grey", {5, 3}, 3, true);
    EXPECT_EQ(raised([&] { grey->createCGImageWithOptions(shared); }).second, "self.texture.format != 0x1908");
    fnd::Dictionary sharedFlipped = shared;
    sharedFlipped[kIPDrawableOptionFlipVertically] = true;

    auto drawable = create("rgba", {5, 3}, 1, true);
    EXPECT_EQ(raised([&] { drawable->createCGImageWithOptions(sharedFlipped); }).second, "flipped");
    const std::size_t bytesPerRow = drawable->pixelBuffer()->bytesPerRow();
    // Five RGBA pixels take 20 bytes. Requiring more guarantees row padding, so the checks below
    // would notice a stride computed from the width.
    ASSERT_GT(bytesPerRow, 20u);
    drawable->set();
    clearRows(0, 3, 0.2f);
    drawable->unset();
    auto image = drawable->createCGImageWithOptions(shared);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bytesPerRow(), bytesPerRow);
    EXPECT_EQ(image->dataProvider()->size(), bytesPerRow * 3) << "the provider covers every row";
    // 0.2 x 255 is 51, read at the first byte of row 2.
    EXPECT_NEAR(image->copyData()[bytesPerRow * 2], 51, 1);

    // Later drawing shows in the image; the image keeps the drawable alive.
    drawable->set();
    clearRows(2, 1, 1);
    drawable->unset();
    // The table's reference and the test's own are both dropped, so only the image can still hold
    // the drawable.
    std::weak_ptr<IPOpenGLDrawable> weak = drawable;
    context->destroyDrawableNamed("rgba");
    drawable.reset();
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(image->copyData()[bytesPerRow * 2], 255);

    std::uint8_t scratch[8];
    // A read starting 2 bytes before the end is cut to 2 of the 8 requested, and one starting past
    // the end yields 0.
    EXPECT_EQ(image->dataProvider()->getBytes(scratch, bytesPerRow * 3 - 2, 8), 2u);
    EXPECT_EQ(image->dataProvider()->getBytes(scratch, bytesPerRow * 3 + 5, 8), 0u) << "never a negative count";
    // Releasing the image must release the drawable too, which rules out a reference cycle between
    // them.
    image.reset();
    EXPECT_TRUE(weak.expired());
}

} // namespace
