/*
 * Opens the tutorial video from the resources directory and reads it to the end, checking its
 * size, rate, length and the number drawn into each frame.
 */
#include <gtest/gtest.h>

#include "Foundation/Bundle.h"
#include "Media/FrameNumberMarks.h"
#include "Media/VideoReader.h"

namespace {

// The build renders the tutorial video into the main bundle; it reads back as 6 s of numbered frames.
TEST(TutorialVideoTest, TheBundledVideoHoldsSixSecondsOfNumberedFrames) {
    fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
    const auto path = fnd::Bundle::main()->path() / "tutorial.mp4";
    fnd::Error error;
    auto reader = media::VideoReader::open(fnd::URL::fileURLWithPath(path), media::SourceRules{}, &error);
    // Undone before the first assertion, so that a failed open cannot leave the override in place
    // for later tests.
    fnd::Bundle::setResourcesDirectory({});
    ASSERT_TRUE(reader) << error.localizedDescription();
    EXPECT_EQ(reader->width(), 640);
    EXPECT_EQ(reader->height(), 360);
    EXPECT_DOUBLE_EQ(reader->frameRate(), 25);
    EXPECT_NEAR(reader->duration(), 6.0, 1e-6);
    int frames = 0;
    while (auto frame = reader->nextFrame(&error)) {
        EXPECT_EQ(media::readFrameNumberMarks(*frame->image), frames);
        ++frames;
    }
    EXPECT_EQ(error.code, 0) << error.localizedDescription();
    // 6 s at 25 frames a second make 150 frames, numbered 0 to 149.
    EXPECT_EQ(frames, 150);
}

} // namespace
