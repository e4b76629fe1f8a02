#include <gtest/gtest.h>

#include "GLES/GPUFilterPipeline.h"

using namespace gles;

namespace {

// A luminance texture of w × h from a function of (column, row in memory order).
template <class F> GLuint lumTexture(int w, int h, F f) {
    std::vector<std::uint8_t> px(std::size_t(w * h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            px[std::size_t(y * w + x)] = std::uint8_t(f(x, y));
        }
    }
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, px.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return t;
}

} // namespace

TEST(GPUFilterPipeline, RotatedPassThroughReadsBackInTextureOrder) {
    ScopedProcessingContext context;
    ASSERT_TRUE(context.isCurrent());
    // 4 × 2 with value 10·x + 100·y.
    const GLuint input = lumTexture(4, 2, [](int x, int y) { return 10 * x + 100 * y; });
    auto filter = TextureFilter::create(kPassthroughVertexShader, kPassthroughFragmentShader);
    ASSERT_TRUE(filter);
    filter->setInputRotation(Rotation::Left, 0);
    EXPECT_EQ(filter->outputFrameSize(), (gfx::Size{0, 0}));
    auto out = RawDataOutput::create({2, 4});
    int calls = 0;
    out->setNewFrameAvailableBlock([&] { ++calls; });
    filter->addTarget(out);
    filter->setInputSize({4, 2}, 0);
    EXPECT_EQ(filter->outputFrameSize(), (gfx::Size{2, 4}));
    filter->setInputTexture(input, 0);
    filter->newFrameReadyAtTime(FrameTime::zero(), 0);
    EXPECT_EQ(calls, 1);
    // Output pixel (u, v) samples the input at (1 − v, u): output row r, column c is input column 3 − r, row c.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(out->rawBytesForImage()[std::size_t(r) * out->bytesPerRowInOutput() + std::size_t(c) * 4],
                      10 * (3 - r) + 100 * c)
                << r << "," << c;
        }
    }
    glDeleteTextures(1, &input);
}

TEST(GPUFilterPipeline, ClosingRemovesDarkLinesNarrowerThanItsWindow) {
    ScopedProcessingContext context;
    // Bright ground with a dark line 8 pixels wide (columns 10..17) and one 12 wide (columns 30..41).
    const GLuint input =
        lumTexture(64, 16, [](int x, int) { return (x >= 10 && x < 18) || (x >= 30 && x < 42) ? 20 : 200; });
    auto closing = ClosingFilter::create(4);
    ASSERT_TRUE(closing);
    auto out = RawDataOutput::create({64, 16});
    closing->addTarget(out);
    closing->setInputSize({64, 16}, 0);
    closing->setInputTexture(input, 0);
    closing->newFrameReadyAtTime(FrameTime::zero(), 0);
    auto red = [&](int x) { return int(out->rawBytesForImage()[std::size_t(8 * 64 + x) * 4]); };
    EXPECT_EQ(red(13), 200);
    EXPECT_EQ(red(35), 20);
    EXPECT_EQ(red(50), 200);
    glDeleteTextures(1, &input);
}
