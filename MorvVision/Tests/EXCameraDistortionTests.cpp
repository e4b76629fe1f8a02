// The lens model: point mapping both ways and against OpenCV's projection, scaling to other sizes, the bounding
// rectangle, the property list and the ranking by attributes.
#include <cmath>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "EXCameraDistortion.h"

namespace {

// The arguments run k1, k2, p1, p2, cx, cy, fx, fy, sx, sy. The tests below derive their expected
// numbers from these values, so a change here also changes the 995 and the k1=-0.120000 they look
// for.
EXCameraDistortion lens() {
    return EXCameraDistortion(-0.12, 0.031, 0.0011, -0.0007, 1990, 1510, 3120, 3100, 4000, 3000);
}

} // namespace

TEST(EXCameraDistortionTest, ModelsWithoutDistortionMapPointsToThemselves) {
    const EXCameraDistortion defaults;
    EXPECT_EQ(defaults.cx(), 1500);
    EXPECT_EQ(defaults.fy(), 3000);
    EXPECT_EQ(defaults.sx(), 3000);
    // An identity model has one focal length for both axes and its centre in the middle of the
    // picture, here (2000, 1500) for 4000 x 3000.
    const EXCameraDistortion identity = EXCameraDistortion::identityDistortionForImageSize({4000, 3000});
    EXPECT_EQ(identity.fx(), 2953.2203389830506);
    EXPECT_EQ(identity.fy(), 2953.2203389830506);
    EXPECT_EQ(identity.cx(), 2000);
    EXPECT_EQ(identity.cy(), 1500);
    EXPECT_EQ(identity.sx(), 4000);
    EXPECT_EQ(identity.k1(), 0);
    // The points take in the origin, a spot near the right edge and a fractional position. With
    // zero coefficients the mapping still divides by the focal length and multiplies it back,
    // hence a tolerance instead of equality.
    for (const gfx::Point p : {gfx::Point{0, 0}, gfx::Point{3999, 17}, gfx::Point{1234.5, 2999}}) {
        EXPECT_NEAR(identity.distort(p).x, p.x, 1e-9);
        EXPECT_NEAR(identity.undistort(p).y, p.y, 1e-9);
    }
    // No focal length: both mappings leave the point alone.
    EXCameraDistortion flat = lens();
    // fy stays 3100, so a zero in fx alone is enough to make both mappings return their input.
    flat.setFx(0);
    EXPECT_EQ(flat.distort({100, 200}).x, 100);
    EXPECT_EQ(flat.undistort({100, 200}).y, 200);
}

TEST(EXCameraDistortionTest, DistortMatchesOpenCVAndUndistortInvertsIt) {
    const EXCameraDistortion model = lens();
    const cv::Matx33d camera(model.fx(), 0, model.cx(), 0, model.fy(), model.cy(), 0, 0, 1);
    // OpenCV reads a four-element vector as k1, k2, p1, p2; another order would swap radial and
    // tangential terms.
    const std::vector<double> coefficients = {model.k1(), model.k2(), model.p1(), model.p2()};
    for (const gfx::Point p : {gfx::Point{2100, 1400}, gfx::Point{300, 250}, gfx::Point{3900, 2900}}) {
        const gfx::Point d = model.distort(p);
        // The ideal pixel as a ray of an identity pose, through OpenCV's projection.
        const std::vector<cv::Point3d> ray = {{(p.x - model.cx()) / model.fx(), (p.y - model.cy()) / model.fy(), 1}};
        std::vector<cv::Point2d> projected;
        cv::projectPoints(ray, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), camera, coefficients, projected);
        EXPECT_NEAR(d.x, projected[0].x, 1e-6);
        EXPECT_NEAR(d.y, projected[0].y, 1e-6);
        const gfx::Point back = model.undistort(d);
        // The way back is compared in units of the focal length: 1e-5 is about 0.03 pixels at fx =
        // 3120, looser than the forward check.
        EXPECT_NEAR((back.x - p.x) / model.fx(), 0, 1e-5);
        EXPECT_NEAR((back.y - p.y) / model.fy(), 0, 1e-5);
    }
}

TEST(EXCameraDistortionTest, ScalesToOtherSizesAndSwapsAxesForTurnedPictures) {
    EXCameraDistortion square(0.1, 0.2, 0.3, 0.4, 1500, 1400, 3000, 2900, 3000, 3000);
    // Pixel quantities scale with the side, 1400 * 1500 / 3000 = 700 for cy, while the
    // coefficients belong to normalised coordinates and stay as they are.
    const auto half = square.distortionForImageSize({1500, 1500});
    ASSERT_TRUE(half);
    EXPECT_EQ(half->cx(), 750);
    EXPECT_EQ(half->cy(), 700);
    EXPECT_EQ(half->fx(), 1500);
    EXPECT_EQ(half->fy(), 1450);
    EXPECT_EQ(half->k2(), 0.2);

    const EXCameraDistortion wide = lens();
    // Going from landscape to portrait swaps the axes before scaling: cx becomes 3000 * 1510 /
    // 3000 = 1510, the old cy, and fx takes the old fy, 3100.
    const auto turned = wide.distortionForImageSize({3000, 4000});
    ASSERT_TRUE(turned);
    EXPECT_DOUBLE_EQ(turned->cx(), 3000 * wide.cy() / 3000);
    EXPECT_DOUBLE_EQ(turned->cy(), 4000 * wide.cx() / 4000);
    EXPECT_DOUBLE_EQ(turned->fx(), wide.fy());
    EXPECT_DOUBLE_EQ(turned->fy(), wide.fx());
    EXPECT_EQ(turned->sx(), 3000);
    EXPECT_EQ(turned->sy(), 4000);

    // A size with one zero side yields no model, and adapting in place must refuse it without
    // changing any entry of the property list.
    for (const gfx::Size empty : {gfx::Size{0, 100}, gfx::Size{100, 0}}) {
        EXCameraDistortion model = lens();
        EXPECT_FALSE(model.distortionForImageSize(empty));
        EXPECT_FALSE(model.adaptToImageSize(empty));
        EXPECT_EQ(model.propertyList(), lens().propertyList());
    }
    // adaptToImageSize changes the model itself where distortionForImageSize returns a new one:
    // 1990 * 2000 / 4000 = 995.
    EXCameraDistortion adapted = lens();
    EXPECT_TRUE(adapted.adaptToImageSize({2000, 1500}));
    EXPECT_EQ(adapted.cx(), 995);
    EXPECT_EQ(adapted.sy(), 1500);
}

TEST(EXCameraDistortionTest, DistortedRectangleIsGrownByFivePercent) {
    const EXCameraDistortion identity = EXCameraDistortion::identityDistortionForImageSize({1000, 800});
    // The five percent is added on every side, so the size grows by ten: 400 * 0.05 = 20 moves x
    // from 100 to 80 and makes the width 440.
    const gfx::Rect r = identity.distortRect(gfx::Rect(100, 50, 400, 200));
    EXPECT_NEAR(r.x(), 80, 1e-9);
    EXPECT_NEAR(r.y(), 40, 1e-9);
    EXPECT_NEAR(r.width(), 440, 1e-9);
    EXPECT_NEAR(r.height(), 220, 1e-9);
    // Barrel distortion pulls the corners in: the box of a lens is smaller than the grown rectangle.
    const gfx::Rect barrel = lens().distortRect(gfx::Rect(0, 0, 4000, 3000));
    // 4400 is the full width of 4000 with five percent added on both sides, the result a lens
    // without distortion would give.
    EXPECT_LT(barrel.width(), 4400);
}

TEST(EXCameraDistortionTest, PropertyListRoundTripsAndDamagedEntriesReadAsZero) {
    EXCameraDistortion model = lens();
    model.setAttribute(0.75, "score");
    model.setAttribute("phone", "camera");
    const fnd::Dictionary list = model.propertyList();
    const EXCameraDistortion read(list);
    EXPECT_EQ(read.propertyList(), list);
    EXPECT_EQ(read.attributeForKey("camera").stringValue(), "phone");

    // A string, an array and the absent sy all read as 0, not as the defaults of an empty
    // constructor. The valid cx survives beside them, and attributes that are not a dictionary
    // become an empty one.
    const auto damaged = EXCameraDistortion::cameraDistortionWithPropertyList(
        {{"k1", "not a number"}, {"fx", fnd::Array{}}, {"cx", 12.5}, {"attributes", 3}});
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->k1(), 0);
    EXPECT_EQ(damaged->fx(), 0);
    EXPECT_EQ(damaged->cx(), 12.5);
    EXPECT_EQ(damaged->sy(), 0);
    EXPECT_TRUE(damaged->attributes().empty());
    EXPECT_NE(model.description().find("k1=-0.120000"), std::string::npos);
}

TEST(EXCameraDistortionTest, RanksByScoreAndPixelError) {
    EXCameraDistortion a, b;
    // One score is a double and the other an integer, so the comparison has to work on numeric
    // values whatever their stored type.
    a.setAttribute(2.0, "score");
    b.setAttribute(1, "score");
    b.setAttribute(0.5, "pixelError");
    EXPECT_EQ(a.compareByScore(b), 1);
    EXPECT_EQ(b.compareByScore(a), -1);
    EXPECT_EQ(a.compareByScore(a), 0);
    // a has no pixelError, so this compares 0 with 0.5.
    EXPECT_EQ(a.compareByPixelError(b), -1) << "a missing value counts as 0";
}
