/*
 * Checks reading, seeking, refusals and error messages of the video reader, and a few refusals of
 * the writer, on small files made for each test. The numbered videos carry their frame number in
 * the picture, so a test can compare what was decoded with the index and time the reader reports.
 * A null frame ends reading either way; the error code tells a normal end from a failure, which is
 * why the tests look at both.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "Foundation/UUID.h"
#include "Media/FrameNumberMarks.h"
#include "Media/MediaError.h"
#include "Media/VideoReader.h"
#include "Media/VideoWriter.h"
#include "MediaTestSupport.h"

namespace fs = std::filesystem;

namespace {

class VideoReaderTest : public media::test::MediaFolderTest {};

TEST_F(VideoReaderTest, ReadsBackEveryFrameWithItsNumberAndTime) {
    const fs::path path = writeNumberedVideo("numbers.mp4", 30);
    fnd::Error error;
    auto reader = media::VideoReader::open(fnd::URL::fileURLWithPath(path), rules(), &error);
    ASSERT_TRUE(reader) << error.localizedDescription();
    EXPECT_EQ(reader->width(), media::test::kWidth);
    EXPECT_EQ(reader->height(), media::test::kHeight);
    EXPECT_DOUBLE_EQ(reader->frameRate(), 25);
    EXPECT_NEAR(reader->duration(), 30 / 25.0, 1e-6);
    for (int n = 0; n < 30; ++n) {
        auto frame = reader->nextFrame(&error);
        ASSERT_TRUE(frame) << n << ": " << error.localizedDescription();
        EXPECT_EQ(frame->index, n);
        EXPECT_NEAR(frame->time, n / 25.0, 1e-6);
        EXPECT_EQ(media::readFrameNumberMarks(*frame->image), n);
    }
    // Cleared first, because the end of the video leaves the error as it was and an old code would
    // be mistaken for a new one.
    error = {};
    EXPECT_FALSE(reader->nextFrame(&error));
    EXPECT_EQ(error.code, 0) << "the end is no error";
}

// A frame is on show from its own time until the next one's. At 25 frames a second 0.5 s is
// position 12.5, so frame 12 (0.48 s to 0.52 s) is expected, and 1.23 s is position 30.75, so
// frame 30. At exactly 1.0 s frame 24 has just ended and frame 25 is due.
TEST_F(VideoReaderTest, SeekingGoesToTheFrameOnShowAtThatTime) {
    const fs::path path = writeNumberedVideo("seek.mp4", 60);
    fnd::Error error;
    auto reader = media::VideoReader::open(fnd::URL::fileURLWithPath(path), rules(), &error);
    ASSERT_TRUE(reader) << error.localizedDescription();
    struct Case {
        double seconds;
        int frame;
    };
    // Forwards past key frames, backwards, between two frames, and the start.
    for (const Case c : {Case{1.0, 25}, Case{2.0, 50}, Case{0.5, 12}, Case{0.3, 7}, Case{1.23, 30}, Case{0, 0}}) {
        ASSERT_TRUE(reader->seek(c.seconds, &error)) << error.localizedDescription();
        auto frame = reader->nextFrame(&error);
        ASSERT_TRUE(frame) << c.seconds << ": " << error.localizedDescription();
        EXPECT_EQ(media::readFrameNumberMarks(*frame->image), c.frame) << c.seconds;
        EXPECT_EQ(frame->index, c.frame);
    }
}

TEST_F(VideoReaderTest, RefusesAddressesOutsideTheRules) {
    const fs::path inside = writeNumberedVideo("inside.mp4", 2);
    const fs::path outside = fs::temp_directory_path() / ("vindel-media-outside-" + fnd::UUID().string() + ".mp4");
    fs::copy_file(inside, outside);
    // This path begins with the allowed folder and leaves it through "..", so comparing the text
    // of the paths would let it in; it has to be resolved first.
    const std::string escape = (folder() / ".." / outside.filename()).string();
    for (const std::string& address : std::vector<std::string>{
             fnd::URL::fileURLWithPath(outside).absoluteString(), "file://" + escape, "http://example.com/video.mp4",
             "http://127.0.0.2/video.mp4", "http://localhost/video.mp4", "ftp://127.0.0.1/video.mp4",
             "rtmp://example.com/live", "data:video/mp4;base64,AAAA", "concat:" + inside.string()}) {
        fnd::Error error;
        auto url = fnd::URL::parse(address);
        ASSERT_TRUE(url) << address;
        EXPECT_FALSE(media::VideoReader::open(*url, rules(), &error)) << address;
        EXPECT_EQ(error.code, media::kMediaErrorNotAllowed) << address << ": " << error.localizedDescription();
    }
    fs::remove(outside);
    fnd::Error error;
    // The same rules still admit a file in the folder, so the refusals above do not come from
    // rules that refuse everything.
    EXPECT_TRUE(media::VideoReader::open(fnd::URL::fileURLWithPath(inside), rules(), &error))
        << error.localizedDescription();
}

TEST_F(VideoReaderTest, BadFilesGiveFFmpegsReason) {
    const fs::path good = writeNumberedVideo("good.mp4", 20);
    // The fixed seed gives the same noise on every run.
    std::mt19937 random(7);
    std::vector<char> noise(20000);
    for (char& c : noise)
        c = char(random());
    writeBytes("random.mp4", noise);
    auto bytes = readBytes(good);
    writeBytes("truncated.mp4", std::vector<char>(bytes.begin(), bytes.begin() + long(bytes.size() / 2)));
    writeBytes("audio.wav", silentWave(8000));
    writeBytes("empty.mp4", {});
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case c : {Case{"random.mp4", "Invalid data found"}, Case{"truncated.mp4", "Invalid data found"},
                         Case{"audio.wav", "no video stream"}, Case{"empty.mp4", "Invalid data found"},
                         Case{"missing.mp4", "No such file"}}) {
        // A fresh error for each case, so that no case passes on the reason left by the one
        // before.
        fnd::Error error;
        EXPECT_FALSE(media::VideoReader::open(fnd::URL::fileURLWithPath(folder() / c.name), rules(), &error)) << c.name;
        EXPECT_EQ(error.domain, media::kMediaErrorDomain);
        EXPECT_NE(error.localizedDescription().find(c.reason), std::string::npos)
            << c.name << ": " << error.localizedDescription();
        EXPECT_NE(error.localizedDescription().find(c.name), std::string::npos) << "names the file";
    }
}

TEST_F(VideoReaderTest, RefusesASideOverTheLimit) {
    const fs::path path = writeNumberedVideo("wide.mp4", 3);
    media::SourceRules narrow = rules();
    // One side over the limit is enough: the frames are 160 x 96, so a limit of 158 is broken by
    // the width while the height fits.
    narrow.maxSide = media::test::kWidth - 2;
    fnd::Error error;
    EXPECT_FALSE(media::VideoReader::open(fnd::URL::fileURLWithPath(path), narrow, &error));
    EXPECT_EQ(error.code, media::kMediaErrorTooLarge) << error.localizedDescription();
    EXPECT_NE(error.localizedDescription().find("160 x 96"), std::string::npos) << error.localizedDescription();
}

TEST_F(VideoReaderTest, DamageHalfwayEndsWithAnErrorAfterTheGoodFrames) {
    const fs::path path = writeNumberedVideo("damaged.mp4", 40);
    damageFramesFrom(path, 20, 40);
    fnd::Error error;
    auto reader = media::VideoReader::open(fnd::URL::fileURLWithPath(path), rules(), &error);
    ASSERT_TRUE(reader) << error.localizedDescription();
    int good = 0;
    // Counts the unbroken run of right numbers from 0. A frame that is missing or shows another
    // number stops the count, since later numbers no longer equal it.
    while (auto frame = reader->nextFrame(&error))
        good += media::readFrameNumberMarks(*frame->image) == good ? 1 : 0;
    // The damage is asked for from frame 20 on. The reader stops at the first packet the decoder
    // rejects without handing out frames the decoder still holds, so the count may fall somewhat
    // short of 20.
    EXPECT_GE(good, 15);
    EXPECT_LT(good, 40);
    EXPECT_EQ(error.code, media::kMediaErrorDecodeFailed) << error.localizedDescription();
}

TEST(VideoWriterTest, RefusesOddSizesAndUnknownContainers) {
    fnd::Error error;
    const fs::path folder = fs::temp_directory_path();
    // Only the width is odd here; the height of 96 would be accepted in the other cases.
    EXPECT_FALSE(media::VideoWriter::create((folder / "odd.mp4").string(), 161, 96, 25, &error));
    EXPECT_EQ(error.code, media::kMediaErrorCannotWrite);
    EXPECT_FALSE(media::VideoWriter::create((folder / "video.unknownext").string(), 160, 96, 25, &error));
    EXPECT_FALSE(media::VideoWriter::create("/nonexistent-folder/video.mp4", 160, 96, 25, &error));
    EXPECT_NE(error.localizedDescription().find("No such file"), std::string::npos) << error.localizedDescription();
}

} // namespace
