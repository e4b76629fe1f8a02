/*
 * Checks what an access request answers and leaves behind from each starting status, with the
 * answer set by the test, and puts the shared status and answer back at the end.
 */
#include <gtest/gtest.h>

#include <future>

#include "Capture/CaptureDevice.h"

namespace {

using capture::AuthorizationStatus;
using capture::CaptureDevice;

TEST(CameraAccess, ARequestSettlesAnUndecidedStatusAndLeavesADecidedOne) {
    struct Case {
        AuthorizationStatus before;
        bool answer;
        bool granted;
        AuthorizationStatus after;
    };
    // The answer matters only while nothing is decided: Denied with answer true still reports
    // false and stays Denied, and Authorized with answer false still reports true.
    for (const auto& c : {Case{AuthorizationStatus::NotDetermined, false, false, AuthorizationStatus::Denied},
                          Case{AuthorizationStatus::NotDetermined, true, true, AuthorizationStatus::Authorized},
                          Case{AuthorizationStatus::Denied, true, false, AuthorizationStatus::Denied},
                          Case{AuthorizationStatus::Restricted, true, false, AuthorizationStatus::Restricted},
                          Case{AuthorizationStatus::Authorized, false, true, AuthorizationStatus::Authorized}}) {
        CaptureDevice::setAuthorizationStatus(c.before);
        CaptureDevice::setAccessRequestAnswerForTesting(c.answer);
        std::promise<bool> answered;
        // The wait below allows for a callback that comes late. The future may be taken after
        // set_value, because the promise's shared state keeps the value.
        CaptureDevice::requestAccess([&](bool granted) { answered.set_value(granted); });
        auto future = answered.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(future.get(), c.granted) << int(c.before) << " " << c.answer;
        EXPECT_EQ(CaptureDevice::authorizationStatus(), c.after) << int(c.before) << " " << c.answer;
    }
    CaptureDevice::setAccessRequestAnswerForTesting(std::nullopt);
    CaptureDevice::setAuthorizationStatus(AuthorizationStatus::NotDetermined);
}

} // namespace
