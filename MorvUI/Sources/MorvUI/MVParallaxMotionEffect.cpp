/*
 * Turns the viewer offset into one key path and the value to add to it. The factories all end in a
 * private helper that sets the amplitudes, after which exactly one key path is set, for a point or
 * for a colour. The offset method then reads that state afresh on each call, so setters used later
 * take effect at the next offset.
 */
#include "MVParallaxMotionEffect.h"

#include "MorvUI/UIDeviceAdditions.h"

namespace {

std::shared_ptr<MVParallaxMotionEffect> makeEffect(double h, double v) {
    auto e = std::make_shared<MVParallaxMotionEffect>();
    e->setHorizontalAmplitude(h);
    e->setVerticalAmplitude(v);
    return e;
}

} // namespace

std::shared_ptr<MVParallaxMotionEffect> MVParallaxMotionEffect::parallaxEffectWithAmplitude(double amplitude) {
    return parallaxEffectWithHorizontalAmplitude(amplitude, amplitude, "center");
}

std::shared_ptr<MVParallaxMotionEffect>
MVParallaxMotionEffect::parallaxEffectWithAmplitude(double amplitude, const std::string& pointKeyPath) {
    return parallaxEffectWithHorizontalAmplitude(amplitude, amplitude, pointKeyPath);
}

std::shared_ptr<MVParallaxMotionEffect> MVParallaxMotionEffect::parallaxEffectWithHorizontalAmplitude(double h,
                                                                                                      double v) {
    return parallaxEffectWithHorizontalAmplitude(h, v, "center");
}

std::shared_ptr<MVParallaxMotionEffect>
MVParallaxMotionEffect::parallaxEffectWithHorizontalAmplitude(double h, double v, const std::string& pointKeyPath) {
    auto e = makeEffect(h, v);
    e->setPointKeyPath(pointKeyPath);
    return e;
}

std::shared_ptr<MVParallaxMotionEffect>
MVParallaxMotionEffect::parallaxEffectWithHorizontalAmplitudeColorKeyPath(double h, double v,
                                                                          const std::string& colorKeyPath) {
    auto e = makeEffect(h, v);
    e->setColorKeyPath(colorKeyPath);
    return e;
}

std::map<std::string, ui::MotionEffectValue>
MVParallaxMotionEffect::keyPathsAndRelativeValuesForViewerOffset(ui::Offset offset) const {
    const double x = offset.horizontal, y = offset.vertical;
    // Tested first: when both key paths are set, only the colour is driven.
    if (colorKeyPath_) {
        // Red and green follow the two tilts; the colour stands for the offset itself.
        return {{*colorKeyPath_, gfx::Color::colorWithRed(x * 0.5, y * 0.5, 0, 0.5)}};
    }
    if (!pointKeyPath_) {
        return {};
    }
    double s = 1;
    // With a horizontal amplitude of 20 and an offset of 0.5 the shift is 10 on a tablet or with
    // scaling off, and 0.5 * 0.5 * 20 = 5 on other devices.
    if (deviceScalingEnabled_ && !ex_isiPad(*ui::Device::currentDevice())) {
        s = 0.5;
    }
    return {{*pointKeyPath_, ui::Point{s * x * horizontalAmplitude_, s * y * verticalAmplitude_}}};
}
