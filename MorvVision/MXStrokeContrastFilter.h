// MXStrokeContrastFilter: sets each pixel of a page whose paper has been normalised to white (about 1) against the
// darkest ink near it, so that a threshold of 0.5 separates ink from paper the same way for dark and for faint
// strokes.
//
// Why: dividing a photographed page by its paper background leaves the paper at 1 and each stroke at its own
// darkness. A fixed threshold of 0.5 on that page keeps only strokes that absorb more than half the paper's light:
// pen, but not pencil, whose strokes absorb a quarter to a half. Here the darkest value within `radius` pixels (the
// stroke's core) becomes 0, the value `share` of the way from that core to white becomes 0.5 and white stays 1, so
// a pixel counts as ink when it darkens the paper by at least (1 - share) of what the nearby core does (on square
// roots, see below). That follows
// each stroke's own edge (a dark stroke is not widened, a faint one is not lost), however dark the stroke. Paper has
// no core: the level 0.5 never lies above `faintestInk`, so a pixel must also darken the paper by at least
// 1 - faintestInk to count as ink, which keeps the grain of blank paper out.
//
// The share is measured on the square roots of the values, not on the values: a photograph's edges are spread by
// its camera's processing and its JPEG blocks in encoded values, roughly the square roots of linear light, and in
// linear light the darker half of a pen stroke's edge is squeezed into a few hundredths next to its core. A level
// halfway between a pen core of 0.04 and white in linear light (0.52) lies where the edge is already two
// thirds paper in encoded values, which widened every stroke by about a pixel; on square roots the same share
// puts it at 0.36, in the middle of the edge as the photograph shows it.
//
// Between the level and white the values of thin strokes rise with the square of the distance, so that their
// anti-aliased rim stays visibly grey and near the level: a page resampled from this one (the crop's perspective
// warp) then keeps a stroke one pixel wide whole wherever it falls between the new pixel centres. Wide strokes
// (where, over a square of 15 pixels, the ink holds more than `wideInkPerRimPixel` pixels, 2.5 unless set, for each
// pixel of it that touches paper: strokes about five pixels wide and more) rise in proportion to the distance instead,
// so that resampling puts their edge where the level crosses, not up to half a pixel out into the paper; their level
// lies `wideShare` of the way from the core, since a stroke that wide loses no line to resampling and needs no margin
// of ink on its rim. Blank paper, well above the level, stays near white either way.
//
// Values are the recipe's working values (linear light in a colour-managed context). Grey inputs are worked on one
// channel; colour inputs channel by channel. Alpha passes through. Each filter builds a new recipe on every
// outputImage() call; nothing is rendered there. The image input may be read and set from several threads; the
// numbers belong to one caller.
#pragma once

#include <optional>

#include "ImageFilters/Image.h"
#include "MXColorKernelFilters.h"

class MXStrokeContrastFilter {
public:
    std::optional<cif::Image> inputImage() const { return inputImage_.get(); }
    void setInputImage(std::optional<cif::Image> image) { inputImage_.set(std::move(image)); }
    // How far, in pixels, a pixel looks for the core of its stroke: half the width of the widest stroke whose
    // middle should still count as ink. At least 1.
    int radius() const { return radius_; }
    void setRadius(int radius) { radius_ = radius; }
    // The width (sigma, in pixels) of a Gaussian that smooths the map of cores, so that neighbouring pixels of an
    // edge are set against nearly the same core rather than each against the darkest grain of its own square;
    // 0 (the default) leaves the cores as found. The smoothed core of a stroke is a little lighter, which draws
    // the stroke a little wider at the same share.
    float coreSmoothing() const { return coreSmoothing_; }
    void setCoreSmoothing(float sigma) { coreSmoothing_ = sigma; }
    // Where between the core (0) and white (1) the level 0.5 lies, on square roots; 0.5 puts it halfway.
    float share() const { return share_; }
    void setShare(float share) { share_ = share; }
    // The share used in and next to wide strokes (see above); the same as the share unless set.
    float wideShare() const { return wideShare_ ? *wideShare_ : share_; }
    void setWideShare(float share) { wideShare_ = share; }
    // How many ink pixels a square of 15 pixels must hold for each of its ink pixels that touch paper for its strokes
    // to count as wide: a stroke w pixels wide holds about w / 2, so 2.5 asks for strokes about five pixels wide and
    // 1 for two. Taken in halves, between 0.5 and 50.
    float wideInkPerRimPixel() const { return wideInkPerRimPixel_; }
    void setWideInkPerRimPixel(float ratio) { wideInkPerRimPixel_ = ratio; }
    // The highest value that can still count as ink (held below 0.999).
    float faintestInk() const { return faintestInk_; }
    void setFaintestInk(float value) { faintestInk_ = value; }

    // Over the input's extent; the empty image without an input.
    cif::Image outputImage() const;

    // The value a pixel `v` takes when the darkest value within the radius is `core` (both straight, not
    // premultiplied), for the given share and faintest ink.
    static float levelOf(float v, float core, float share, float faintestInk);

private:
    MXAtomicImage inputImage_;
    int radius_ = 3;
    float coreSmoothing_ = 0.0f;
    float share_ = 0.6f;
    std::optional<float> wideShare_;
    float wideInkPerRimPixel_ = 2.5f;
    float faintestInk_ = 0.88f;
};
