// Page detection after the launch follows the application's state: the launch installs the question "is the
// application active?" that the detector asks before it feeds the GPU, so nothing is detected while the
// application is inactive or in the background, and detection resumes when it is active again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "ApplicationTestSupport.h"
#include "DeviceAdditions.h"
#include "Foundation/Sandbox.h"
#include "Foundation/UserDefaults.h"
#include "ImageIO.h"
#include "ImageOperations.h"
#include "MXFastPageDetector.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "UI/Application.h"
#include "VDAppDelegate.h"
#include "VDNotesController.h"

namespace {

namespace fs = std::filesystem;

// The sample picture stretched to whole multiples of 4, as image preparation hands it to the detector.
cif::Image samplePicture() {
    const gfx::ImageRef bitmap = CGImageCreateThumbnailWithURL_MorvBase(VINDEL_SAMPLE_PICTURE, 0, 100000);
    if (!bitmap) {
        ADD_FAILURE() << "cannot read " << VINDEL_SAMPLE_PICTURE;
        return cif::Image();
    }
    const double width = double(bitmap->width()), height = double(bitmap->height());
    return ex_imageByStretchingToExtent(cif::Image::withBitmap(bitmap), gfx::Rect(0, 0, width - std::fmod(width, 4.0),
                                                                                  height - std::fmod(height, 4.0)));
}

// The launch fixture, with the application's activity query put back afterwards.
class ActiveDetectionTest : public ApplicationLaunchTest {
protected:
    void TearDown() override {
        ex_setApplicationActiveQuery(nullptr);
        ApplicationLaunchTest::TearDown();
    }
};

} // namespace

TEST_F(ActiveDetectionTest, AfterTheLaunchThePageIsDetectedOnlyWhileTheApplicationIsActive) {
    if (!freshProcess()) {
        GTEST_SKIP() << "needs a process of its own";
    }
    auto& application = ui::Application::sharedApplication();
    application.setApplicationState(ui::ApplicationState::Background);
    EXPECT_TRUE(ex_isGPUAvailable()) << "before the launch nothing asks the application";

    auto delegate = launch();
    ASSERT_EQ(ui::ApplicationState::Active, application.applicationState());

    const cif::Image picture = samplePicture();
    MXFastPageDetector detector;
    auto detect = [&] { return detector.detectPageInImage(picture); };
    EXPECT_GE(detect().confidence, 0.5f) << "active";

    application.resignActive();
    ASSERT_EQ(ui::ApplicationState::Inactive, application.applicationState());
    const std::size_t fed = detector.framesFed();
    MXPageDetectionResult inactive = detect();
    EXPECT_EQ(0.0f, inactive.confidence);
    EXPECT_EQ(fed, detector.framesFed()) << "nothing reached the GPU";

    application.enterBackground();
    ASSERT_EQ(ui::ApplicationState::Background, application.applicationState());
    MXPageDetectionResult background = detect();
    EXPECT_EQ(0.0f, background.confidence);
    EXPECT_EQ(0, background.hint);
    for (const gfx::Point& point : background.points) {
        EXPECT_EQ((gfx::Point{0, 0}), point);
    }
    EXPECT_EQ(fed, detector.framesFed());

    application.enterForeground();
    application.becomeActive();
    EXPECT_GE(detect().confidence, 0.5f) << "active again";
}
