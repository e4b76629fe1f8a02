// MVSmallButton: a button that takes touches over at least a minimum area (44 x 44 points by default) however
// small it is drawn, the area grown evenly about the button, and whose natural size includes its title insets.
// MVFlatButton: the flat, tint-coloured button of the system, a filled or outlined shape whose fill, border,
// image tint and title colours follow its tint colour and its enabled, highlighted and selected states by two
// configurable state styles. Both are shared like every view; main queue only.
#pragma once

#include <cfloat>
#include <optional>

#include "Graphics/Path.h"
#include "UI/Button.h"

class MVSmallButton : public ui::Button {
public:
    explicit MVSmallButton(const ui::Rect& frame = ui::Rect());

    bool extendsTouchArea() const { return extendsTouchArea_; }
    void setExtendsTouchArea(bool e) { extendsTouchArea_ = e; }
    ui::Size minBoundsSizeForHitTest() const { return minBoundsSizeForHitTest_; }
    void setMinBoundsSizeForHitTest(ui::Size s) { minBoundsSizeForHitTest_ = s; }

    bool pointInside(ui::Point point, ui::Event* event) const override;
    void setTitleEdgeInsets(const ui::EdgeInsets& insets) override;
    ui::Size intrinsicContentSize() const override;

private:
    void MVSmallButton_commonInit();

    bool extendsTouchArea_ = true;
    ui::Size minBoundsSizeForHitTest_{44, 44};
};

// Looks of the highlighted and selected states.
enum MVFlatButtonStateStyle : unsigned {
    MVFlatButtonStateStyleNone = 0,
    MVFlatButtonStateStyleDarken = 1,
    MVFlatButtonStateStyleInvert = 2,
};

class MVFlatButton : public MVSmallButton {
public:
    explicit MVFlatButton(const ui::Rect& frame = ui::Rect());

    // The colour opposite the tint: fill of the plain state, title of the highlighted state.
    const gfx::Color& invertedTintColor() const { return invertedTintColor_; }
    void setInvertedTintColor(const gfx::Color& color);
    // Accent of the selected state; none means the tint colour. Takes effect at the next restyle.
    const std::optional<gfx::Color>& selectedColor() const { return selectedColor_; }
    void setSelectedColor(std::optional<gfx::Color> color) { selectedColor_ = std::move(color); }
    const gfx::Color& disabledColor() const { return disabledColor_; }
    void setDisabledColor(const gfx::Color& color);
    // The layer's corner radius; DBL_MAX means half the shorter side, worked out at each layout.
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    unsigned highlightedStyle() const { return highlightedStyle_; }
    void setHighlightedStyle(unsigned style);
    unsigned selectedStyle() const { return selectedStyle_; }
    void setSelectedStyle(unsigned style) { selectedStyle_ = style; }
    // A stored reference for callers; the button does not use it.
    const ui::ViewRef& backdropView() const { return backdropView_; }
    void setBackdropView(ui::ViewRef view) { backdropView_ = std::move(view); }

    void setEnabled(bool enabled) override;
    void setSelected(bool selected) override;
    void setHighlighted(bool highlighted) override;
    void setSelectedAnimated(bool selected, bool animated);
    void setHighlightedAnimated(bool highlighted, bool animated);
    void tintColorDidChange() override;
    void setAttributedTitle(std::optional<ui::AttributedString> title, std::uint32_t state) override;
    void layoutSubviews() override;
    // An oval through the layer's bounds grown by 2 points on every side, in window coordinates.
    gfx::Path accessibilityPath() const;

    // Recomputes fill, border, image tint and title colours from the state; immediate whatever the flag.
    void updateStyleAnimated(bool animated);
    // Sets the title colour of a state and recolours that state's attributed title (or the normal state's) in it.
    void adjustTitleColor(std::optional<gfx::Color> color, std::uint32_t state);

private:
    void MVFlatButton_commonInit();

    gfx::Color invertedTintColor_, disabledColor_;
    std::optional<gfx::Color> selectedColor_;
    double cornerRadius_ = 0;
    unsigned highlightedStyle_ = MVFlatButtonStateStyleNone, selectedStyle_ = MVFlatButtonStateStyleNone;
    ui::ViewRef backdropView_;
};
