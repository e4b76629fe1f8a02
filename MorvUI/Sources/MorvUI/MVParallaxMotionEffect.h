// MVParallaxMotionEffect: a motion effect that shifts a point property of a view (by default "center") with the
// device's tilt, scaled by a horizontal and a vertical amplitude and, unless switched off, halved on devices that
// are not tablets; or that drives a colour property with a colour made from the raw viewer offset. Main queue.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "UI/View.h"

class MVParallaxMotionEffect : public ui::MotionEffect {
public:
    static std::shared_ptr<MVParallaxMotionEffect> parallaxEffectWithAmplitude(double amplitude);
    static std::shared_ptr<MVParallaxMotionEffect> parallaxEffectWithAmplitude(double amplitude,
                                                                               const std::string& pointKeyPath);
    static std::shared_ptr<MVParallaxMotionEffect> parallaxEffectWithHorizontalAmplitude(double horizontal,
                                                                                         double vertical);
    static std::shared_ptr<MVParallaxMotionEffect>
    parallaxEffectWithHorizontalAmplitude(double horizontal, double vertical, const std::string& pointKeyPath);
    static std::shared_ptr<MVParallaxMotionEffect>
    parallaxEffectWithHorizontalAmplitudeColorKeyPath(double horizontal, double vertical,
                                                      const std::string& colorKeyPath);

    double horizontalAmplitude() const { return horizontalAmplitude_; }
    void setHorizontalAmplitude(double a) { horizontalAmplitude_ = a; }
    double verticalAmplitude() const { return verticalAmplitude_; }
    void setVerticalAmplitude(double a) { verticalAmplitude_ = a; }
    const std::optional<std::string>& pointKeyPath() const { return pointKeyPath_; }
    void setPointKeyPath(std::optional<std::string> k) { pointKeyPath_ = std::move(k); }
    const std::optional<std::string>& colorKeyPath() const { return colorKeyPath_; }
    void setColorKeyPath(std::optional<std::string> k) { colorKeyPath_ = std::move(k); }
    bool deviceScalingEnabled() const { return deviceScalingEnabled_; }
    void setDeviceScalingEnabled(bool e) { deviceScalingEnabled_ = e; }

    // One key path and what to add to it for the viewer offset (each component from -1 to 1).
    std::map<std::string, ui::MotionEffectValue>
    keyPathsAndRelativeValuesForViewerOffset(ui::Offset offset) const override;

private:
    double horizontalAmplitude_ = 0, verticalAmplitude_ = 0;
    std::optional<std::string> pointKeyPath_, colorKeyPath_;
    bool deviceScalingEnabled_ = true;
};
