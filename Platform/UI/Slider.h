// Slider: a control that picks a value between a minimum and a maximum by dragging a round thumb along a track.
// Values are single precision, as the platform keeps them, and always lie in the range (a value set outside it
// is clamped). A drag that begins on the thumb moves it by the finger's travel and sends value-changed on each
// change (continuous) or once at the end; setting the value from code sends nothing. The track left of the thumb
// is drawn in the minimum track tint (the tint colour by default), the rest in the maximum track tint; per-state
// images replace the thumb and the two track parts. Value images stand at the two ends, centred on the track's
// line, and the track is shortened to make room for them. Shared like every view; main queue only.
#pragma once

#include <map>
#include <optional>

#include "Foundation/Observable.h"
#include "UI/Control.h"
#include "UI/Image.h"

namespace ui {

class Slider : public Control {
public:
    static constexpr double kHeight = 31, kThumbSize = 28, kTrackHeight = 2;
    // The room between a value image and the end of the track.
    static constexpr double kValueImageSpacing = 8;

    explicit Slider(const Rect& frame = Rect());

    float value() const { return value_.get(); }
    void setValue(float value) { setValue(value, false); }
    // Animation is not drawn: the thumb moves at once.
    void setValue(float value, bool animated);
    fnd::Observable<float>& valueProperty() { return value_; }
    // Changing a bound moves the other and the value into the new range when needed.
    float minimumValue() const { return minimum_; }
    void setMinimumValue(float v);
    float maximumValue() const { return maximum_; }
    void setMaximumValue(float v);
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool c) { continuous_ = c; }

    gfx::Color minimumTrackTintColor() const { return minimumTrackTint_.value_or(tintColor()); }
    void setMinimumTrackTintColor(std::optional<gfx::Color> c);
    gfx::Color maximumTrackTintColor() const;
    void setMaximumTrackTintColor(std::optional<gfx::Color> c);
    gfx::Color thumbTintColor() const;
    void setThumbTintColor(std::optional<gfx::Color> c);

    // Per-state images; a state without its own shows that of the normal state.
    ImagePtr thumbImageForState(std::uint32_t state) const;
    void setThumbImage(ImagePtr image, std::uint32_t state);
    ImagePtr minimumTrackImageForState(std::uint32_t state) const;
    void setMinimumTrackImage(ImagePtr image, std::uint32_t state);
    ImagePtr maximumTrackImageForState(std::uint32_t state) const;
    void setMaximumTrackImage(ImagePtr image, std::uint32_t state);
    ImagePtr currentThumbImage() const { return thumbImageForState(state()); }

    // The pictures at the minimum (left) and maximum (right) ends, drawn at their own size; null for none.
    const ImagePtr& minimumValueImage() const { return minimumValueImage_; }
    void setMinimumValueImage(ImagePtr image);
    const ImagePtr& maximumValueImage() const { return maximumValueImage_; }
    void setMaximumValueImage(ImagePtr image);
    Rect minimumValueImageRectForBounds(const Rect& bounds) const;
    Rect maximumValueImageRectForBounds(const Rect& bounds) const;

    // The track between the value images (the whole width without them).
    Rect trackRectForBounds(const Rect& bounds) const;
    Rect thumbRectForBounds(const Rect& bounds, const Rect& trackRect, float value) const;

    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override { return {kNoIntrinsicMetric, kHeight}; }
    bool beginTrackingWithTouch(Touch& touch, Event* event) override;
    bool continueTrackingWithTouch(Touch& touch, Event* event) override;
    void endTrackingWithTouch(Touch* touch, Event* event) override;
    void drawRect(const Rect& rect) override;
    void tintColorDidChange() override { setNeedsDisplay(); }

private:
    static ImagePtr lookup(const std::map<std::uint32_t, ImagePtr>& table, std::uint32_t state);
    Size thumbSize() const;

    fnd::Observable<float> value_{0.0f};
    float minimum_ = 0, maximum_ = 1;
    bool continuous_ = true;
    std::optional<gfx::Color> minimumTrackTint_, maximumTrackTint_, thumbTint_;
    std::map<std::uint32_t, ImagePtr> thumbImages_, minimumTrackImages_, maximumTrackImages_;
    ImagePtr minimumValueImage_, maximumValueImage_;
    // The value and finger position when the drag began, and whether the value changed during it.
    float dragStartValue_ = 0;
    double dragStartX_ = 0;
    bool changedInDrag_ = false;
};

} // namespace ui
