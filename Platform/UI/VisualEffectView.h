// Visual effects and the view that shows them. A blur effect (extra light, light or dark) makes its view show
// what lies behind it blurred (a box blur of the pixels already drawn beneath it) under a tint of its style; a
// vibrancy effect, made for a blur effect, is placed in the content view of a blurring view and shows its own
// content as it is. Whatever the view holds goes into its content view, which fills it. Effects are immutable
// shared values; the view is shared like every view. Main queue only.
#pragma once

#include <memory>

#include "UI/View.h"

namespace ui {

enum class BlurEffectStyle { ExtraLight = 0, Light = 1, Dark = 2 };

class VisualEffect {
public:
    virtual ~VisualEffect() = default;
};
using VisualEffectRef = std::shared_ptr<const VisualEffect>;

class BlurEffect : public VisualEffect {
public:
    static std::shared_ptr<const BlurEffect> effectWithStyle(BlurEffectStyle style);
    explicit BlurEffect(BlurEffectStyle style) : style_(style) {}
    BlurEffectStyle style() const { return style_; }
    // The tint laid over the blurred backdrop.
    gfx::Color tintColor() const;

private:
    BlurEffectStyle style_;
};

class VibrancyEffect : public VisualEffect {
public:
    static std::shared_ptr<const VibrancyEffect> effectForBlurEffect(std::shared_ptr<const BlurEffect> blur);
    explicit VibrancyEffect(std::shared_ptr<const BlurEffect> blur) : blur_(std::move(blur)) {}
    const std::shared_ptr<const BlurEffect>& blurEffect() const { return blur_; }

private:
    std::shared_ptr<const BlurEffect> blur_;
};

class VisualEffectView : public View {
public:
    // The blur radius in points.
    static constexpr double kBlurRadius = 10;

    explicit VisualEffectView(VisualEffectRef effect = nullptr, const Rect& frame = Rect());

    const VisualEffectRef& effect() const { return effect_; }
    void setEffect(VisualEffectRef effect);
    const ViewRef& contentView() const { return contentView_; }

    void drawRect(const Rect& rect) override;

private:
    VisualEffectRef effect_;
    ViewRef contentView_;
};

} // namespace ui
