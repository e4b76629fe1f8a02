// EXCameraDistortion: the lens model of a camera (intrinsic parameters, two radial and two tangential distortion
// coefficients, and the image size they were measured for) with free-form attributes. It maps points between the
// ideal (undistorted) image and the real (distorted) one, scales to another image size, and is kept as a property
// list. Ownership: a value owned by its user; copies are independent. Threads: one thread at a time per model.
#pragma once

#include <memory>
#include <string>

#include "Foundation/Value.h"
#include "Graphics/Geometry.h"

class EXCameraDistortion {
public:
    // k1, k2, p1, p2 = 0; principal point (1500, 1500); focal lengths 3000; reference size 3000 x 3000.
    EXCameraDistortion();
    EXCameraDistortion(double k1, double k2, double p1, double p2, double cx, double cy, double fx, double fy,
                       double sx, double sy);
    // Reads every key's number (a missing or non-numeric entry reads as 0), then adds the "attributes" entries.
    explicit EXCameraDistortion(const fnd::Dictionary& propertyList);
    static std::unique_ptr<EXCameraDistortion> cameraDistortionWithPropertyList(const fnd::Dictionary& propertyList);
    // No distortion, principal point at the centre of `size`, focal lengths 2953.2203389830506.
    static EXCameraDistortion identityDistortionForImageSize(gfx::Size size);

    // Keys "k1", "k2", "p1", "p2", "cx", "cy", "fx", "fy", "sx", "sy" (reals) and "attributes".
    fnd::Dictionary propertyList() const;
    void setAttribute(const fnd::Value& value, const std::string& key) { attributes_[key] = value; }
    fnd::Value attributeForKey(const std::string& key) const;
    const fnd::Dictionary& attributes() const { return attributes_; }
    std::string description() const;

    // The model scaled to another image size (the axes swap when the orientation differs); null for a size with an
    // empty side. adaptToImageSize scales this model in place, or returns false and leaves it unchanged.
    std::unique_ptr<EXCameraDistortion> distortionForImageSize(gfx::Size size) const;
    bool adaptToImageSize(gfx::Size size);

    // Ideal to distorted pixel position, and back (Newton's method, at most 11 steps). Both return the point
    // unchanged when a focal length is 0.
    gfx::Point distort(gfx::Point point) const;
    gfx::Point undistort(gfx::Point point) const;
    // A rectangle holding the distorted image of `rect`: the box of its distorted corners and edge midpoints,
    // grown by 5 % of the rectangle's width and height on each side.
    gfx::Rect distortRect(const gfx::Rect& rect) const;

    // -1, 0 or 1 as this model's "score" (or "pixelError") attribute is smaller than, equal to or larger than the
    // other's; a missing value counts as 0.
    int compareByScore(const EXCameraDistortion& other) const;
    int compareByPixelError(const EXCameraDistortion& other) const;

    double k1() const { return k1_; }
    double k2() const { return k2_; }
    double p1() const { return p1_; }
    double p2() const { return p2_; }
    double cx() const { return cx_; }
    double cy() const { return cy_; }
    double fx() const { return fx_; }
    double fy() const { return fy_; }
    double sx() const { return sx_; }
    double sy() const { return sy_; }
    void setK1(double v) { k1_ = v; }
    void setK2(double v) { k2_ = v; }
    void setP1(double v) { p1_ = v; }
    void setP2(double v) { p2_ = v; }
    void setCx(double v) { cx_ = v; }
    void setCy(double v) { cy_ = v; }
    void setFx(double v) { fx_ = v; }
    void setFy(double v) { fy_ = v; }
    void setSx(double v) { sx_ = v; }
    void setSy(double v) { sy_ = v; }

private:
    int compareAttribute(const EXCameraDistortion& other, const std::string& key) const;

    double k1_ = 0, k2_ = 0, p1_ = 0, p2_ = 0;
    double cx_ = 1500, cy_ = 1500, fx_ = 3000, fy_ = 3000, sx_ = 3000, sy_ = 3000;
    fnd::Dictionary attributes_;
};
