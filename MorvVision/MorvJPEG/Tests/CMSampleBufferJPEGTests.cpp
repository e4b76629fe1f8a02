/*
 * Encodes a sample buffer made from a uniform grey frame and follows its attachments and
 * orientation into the finished JPEG. It also separates two cases without pixels: a sample holding
 * only compressed data gives no result, while a null sample raises.
 */
#include <gtest/gtest.h>

#include "CMSampleBuffer+JPEGEncoding.h"
#include "Capture/FrameConversion.h"
#include "Graphics/ImageIO.h"

namespace {

TEST(CMSampleBufferJPEG, SampleBuffersEncodeWithTheirAttachmentsAndNullIsMisuse) {
    std::vector<std::uint8_t> rgba(48 * 32 * 4, 128);
    auto frame = capture::makeFullRange420FrameFromRGBA(rgba.data(), 48, 32);
    const fnd::Dictionary attachments{{"{Exif}", fnd::Dictionary{{"ISOSpeedRatings", fnd::Array{100}}}}};
    auto sample = capture::SampleBuffer::create(frame, 1.5, attachments);

    const auto metadata = CMSampleBufferMakeMetadata_MorvJPEG(sample, 6);
    EXPECT_EQ(metadata.at(gfx::kImagePropertyOrientation).integerValue(), 6);
    EXPECT_TRUE(metadata.at("{Exif}")["ISOSpeedRatings"].isArray());
    EXPECT_FALSE(metadata.at("{Exif}")["DateTimeOriginal"].stringValue().empty());

    fnd::Error error;
    auto data = CMSampleBufferMakeJPEGData_MorvJPEG(sample, JPEGEncoderOptionsMake_MorvJPEG(metadata, 0.9f), &error);
    ASSERT_TRUE(data) << error.description();
    auto source = gfx::ImageSource::createWithData(*data);
    ASSERT_TRUE(source);
    // Read from the encoded bytes, so the orientation must have been written into the file and not
    // just into the dictionary.
    EXPECT_EQ(source->copyPropertiesAtIndex(0)->at(gfx::kImagePropertyOrientation).integerValue(), 6);

    // A sample with compressed data only has no pixels to encode.
    EXPECT_FALSE(CMSampleBufferMakeJPEGData_MorvJPEG(capture::SampleBuffer::create(nullptr, 0, {}, fnd::Data{1, 2}), {},
                                                     &error));
    // The unary plus turns each lambda into a plain function pointer; without it the two would
    // have different types and could not share one list.
    for (auto call : {+[] { (void)CMSampleBufferMakeMetadata_MorvJPEG(nullptr, 1); },
                      +[] { (void)CMSampleBufferMakeJPEGData_MorvJPEG(nullptr, {}, nullptr); }}) {
        try {
            call();
            FAIL() << "a null sample buffer must raise";
        } catch (const fnd::Exception& e) {
            EXPECT_EQ(e.name(), fnd::kInternalInconsistencyException);
            EXPECT_EQ(e.reason(), "sampleBuffer == ((void *)0)");
        }
    }
}

} // namespace
