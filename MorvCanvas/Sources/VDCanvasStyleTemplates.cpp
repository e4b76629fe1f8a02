// The fixed catalogue of rendering templates: those of the on-screen view (viewing, editing, editing with a
// lifted selection), the baking template, the templates of the canvas styles and a distance-map debugging
// template. Each factory builds a new template; nothing is cached, so whoever asks owns the result alone.
#include <atomic>

#include "DictionaryAdditions.h"
#include "VDCanvas.h"

namespace {

namespace P = VDTemplateLayerParameter;

// The greys behind the page. Read by the factories without a lock: a change reaches templates built afterwards.
std::atomic<double> gBackgroundGrayLevelForViewing{0.95};
// Also the clear grey of the selection, paper, blackboard, opaque pixel, letterpress and Zindra
// templates, so a change here shows well beyond the plain editing template.
std::atomic<double> gBackgroundGrayLevelForEditing{0.95};

gfx::Color colour(double r, double g, double b, double a) {
    return gfx::Color::colorWithRed(r, g, b, a);
}

// Gives a colour as a ready GL value instead of a gfx::Color. VDCanvas::_valueFromColorParameter
// accepts both kinds, so one template may mix them, but a vector passes as a colour only with
// exactly four floats.
GLValueRef vector(float r, float g, float b, float a) {
    return GLValue::vectorWithFloats(r, g, b, a);
}

gfx::Color grey(double level) {
    return colour(level, level, level, 1.0);
}

const gfx::Color kBlack = colour(0, 0, 0, 1);
const gfx::Color kWhite = colour(1, 1, 1, 1);
const gfx::Color kClear = colour(0, 0, 0, 0);

// The blend mode also decides what happens to the target: drawTemplate clears it before a Copy
// layer and keeps it under an Over layer. A Copy layer therefore has to come first among the
// layers drawn together, or it wipes out those below it.
VDTemplateLayerRef layer(const std::string& component, VDTemplateParameters parameters, std::int64_t blend) {
    return VDTemplateLayer::templateLayerWithComponentName(component, std::move(parameters), blend);
}

// With scale-based transparency the drawn alpha is the colour's alpha times the canvas scale, the
// scale counting for at most 4: an alpha of 0.05 becomes 0.1 at scale 2 and 0.2 from scale 4 on.
// Without it the alpha stays as given.
VDTemplateLayerRef gridLayer(const std::string& component, std::int64_t lineWidth, VDTemplateValue colour,
                             bool scaleBasedTransparency) {
    return layer(component,
                 {{P::gridLineWidth, lineWidth},
                  {P::gridColor, std::move(colour)},
                  {P::useScaleBasedTransparency, scaleBasedTransparency}},
                 VDTemplateLayerBlendModeOver);
}

// The transparency pattern pinned to the viewer, drawn on screen only, under the transparent templates.
VDTemplateLayerRef transparencyPatternLayer() {
    // The Copy mode matters even where the pattern is not drawn: drawTemplate clears the target to
    // kClear before the view-only test skips the layer, so in another destination the layers above
    // land on a transparent ground. The texture scale of 3 divides the repeat count, which makes a
    // tile three times its texture's size.
    return layer("Extended Background Image",
                 {{P::backgroundClearColor, kClear},
                  {P::textureAName, std::string("transpattern")},
                  {P::textureAGravity, VDTextureGravityTilePinned},
                  {P::textureAScale, 3.0},
                  {P::isViewOnly, true}},
                 VDTemplateLayerBlendModeCopy);
}

// Ties a parameter name to one key of one layer. The index counts in the layer list given to the
// same makeTemplate call, so inserting or reordering layers there means renumbering these entries
// too.
struct Parameter {
    const char* name;
    std::size_t layerIndex;
    const char* layerKey;
    VDTemplateValue defaultValue;
};

// The template is built first because each parameter refers to one of its layers by index. The
// default values are copied, not moved, since the elements of an initializer list are const.
VDTemplateRef makeTemplate(VDTemplateLayers layers, std::initializer_list<Parameter> parameters,
                           bool applyDefaults = true) {
    VDTemplateRef t = VDTemplate::templateWithLayers(std::move(layers));
    for (const Parameter& p : parameters) {
        t->addParameterWithName(p.name, p.defaultValue, p.layerIndex, p.layerKey);
    }
    // Comes after the loop, when every parameter has been registered. With false the layers keep
    // just the values they were built with, which templateForBlueprint relies on.
    if (applyDefaults) {
        t->setDefaults();
    }
    return t;
}

} // namespace

// Relaxed order is enough for these four accessors: each level is a single number that publishes
// no other data, so a reader needs nothing beyond an untorn value.
double VDCanvas::backgroundGrayLevelForViewing() {
    return gBackgroundGrayLevelForViewing.load(std::memory_order_relaxed);
}

double VDCanvas::backgroundGrayLevelForEditing() {
    return gBackgroundGrayLevelForEditing.load(std::memory_order_relaxed);
}

void VDCanvas::setBackgroundGrayLevelForViewing(double level) {
    gBackgroundGrayLevelForViewing.store(level, std::memory_order_relaxed);
}

void VDCanvas::setBackgroundGrayLevelForEditing(double level) {
    gBackgroundGrayLevelForEditing.store(level, std::memory_order_relaxed);
}

// Has half the alpha and half the line width of the large grid, and so stays the fainter of the
// two at a given scale: at scale 2 they draw with alpha 0.1 and 0.2.
VDTemplateLayerRef VDCanvas::defaultSmallGridTemplateLayer() {
    return gridLayer("Colored Grid (S)", 1, vector(0, 0.2f, 0.5f, 0.05f), true);
}

VDTemplateLayerRef VDCanvas::defaultLargeGridTemplateLayer() {
    return gridLayer("Colored Grid (L)", 2, vector(0, 0.2f, 0.5f, 0.1f), true);
}

// Scale-based transparency is off here, so the border keeps its alpha of 0.1 however far the
// canvas is zoomed, while the two grids above fade as it shrinks.
VDTemplateLayerRef VDCanvas::defaultBorderTemplateLayer() {
    return gridLayer("Colored Border", 1, vector(0, 0.2f, 0.5f, 0.1f), false);
}

VDTemplateRef VDCanvas::templateForCanvasViewing() {
    // Both grids start hidden: isRendered is false on layers 1 and 2, and drawComponentWithName
    // returns early for them until the parameters are set to true. The border at index 3 has no
    // such parameter and is drawn each time. The clear colour is a parameter here, whereas the
    // editing template fixes it on the layer.
    return makeTemplate(
        {
            layer("Colored Image", {}, VDTemplateLayerBlendModeCopy),
            defaultLargeGridTemplateLayer(),
            defaultSmallGridTemplateLayer(),
            gridLayer("Colored Border", 1, colour(0.88, 0.88, 0.88, 1), false),
        },
        {
            {"clearColor", 0, P::backgroundClearColor, grey(backgroundGrayLevelForViewing())},
            {"strokeColor", 0, P::strokeColor, kBlack},
            {"backgroundColor", 0, P::backgroundColor, kWhite},
            {"strokeThickness", 0, P::distanceBias, std::int64_t(0)},
            {"coverageGamma", 0, P::coverageGamma, 0.4545},
            {"primaryGridVisible", 1, P::isRendered, false},
            {"secondaryGridVisible", 2, P::isRendered, false},
        });
}

VDTemplateRef VDCanvas::templateForCanvasEditing() {
    // Shares its stroke, background, thickness and grid parameter names with the viewing template,
    // but the grids start visible and there is no border. "strokeThickness" sets the distance bias
    // of layer 0, where 0 leaves the stroke edge unshifted.
    return makeTemplate(
        {
            layer("Colored Image",
                  {{P::coverageGamma, 0.4545}, {P::backgroundClearColor, grey(backgroundGrayLevelForEditing())}},
                  VDTemplateLayerBlendModeCopy),
            defaultLargeGridTemplateLayer(),
            defaultSmallGridTemplateLayer(),
        },
        {
            {"strokeColor", 0, P::strokeColor, kBlack},
            {"backgroundColor", 0, P::backgroundColor, kWhite},
            {"strokeThickness", 0, P::distanceBias, std::int64_t(0)},
            {"primaryGridVisible", 1, P::isRendered, true},
            {"secondaryGridVisible", 2, P::isRendered, true},
        });
}

// Layer 0 draws the page with its strokes in light grey, and layer 3 draws the lifted selection in
// black above the grids. The selection's background is fully transparent, so the page and the
// grids show between its strokes.
VDTemplateRef VDCanvas::templateForCanvasEditingWithSelection() {
    // The grids register no visibility parameter: while a selection is lifted they are always drawn.
    return makeTemplate(
        {
            layer("Colored Selection",
                  {{P::maskColor, vector(1, 1, 1, 1)},
                   {P::backgroundColor, vector(1, 1, 1, 1)},
                   {P::backgroundClearColor, grey(backgroundGrayLevelForEditing())}},
                  VDTemplateLayerBlendModeCopy),
            defaultLargeGridTemplateLayer(),
            defaultSmallGridTemplateLayer(),
            layer("Colored Image", {{P::isForeground, true}, {P::coverageGamma, 0.4545}}, VDTemplateLayerBlendModeOver),
        },
        {
            {"strokeColor", 0, P::strokeColor, colour(0.75, 0.75, 0.75, 1)},
            {"selectionStrokeColor", 3, P::strokeColor, colour(0, 0, 0, 1)},
            {"selectionBackgroundColor", 3, P::backgroundColor, colour(0, 0, 0, 0)},
        });
}

VDTemplateRef VDCanvas::templateForBakingWithOptions(const std::optional<fnd::Dictionary>& options) {
    // Without options the foreground is baked in. The key is matched letter for letter, so callers
    // must use this same spelling; under another one the option is not found.
    const bool excludeForeground = options && ex_numberBoolForKey(*options, "excludeForground");
    // The page without the selection, all transparent but the ink, which the baking composites as grey.
    VDTemplateLayers layers{
        layer("Colored Selection",
              {{P::strokeColor, vector(0, 0, 0, 0)},
               {P::maskColor, vector(1, 1, 1, 1)},
               {P::backgroundColor, vector(0, 0, 0, 0)},
               {P::backgroundClearColor, vector(0, 0, 0, 0)}},
              VDTemplateLayerBlendModeCopy),
    };
    // Pushed second so that the lifted selection is composited over the page. It needs no clear
    // colour, because drawTemplate reads that key for Copy layers only.
    if (!excludeForeground) {
        layers.push_back(layer(
            "Colored Image",
            {{P::isForeground, true}, {P::strokeColor, vector(0, 0, 0, 1)}, {P::backgroundColor, vector(0, 0, 0, 0)}},
            VDTemplateLayerBlendModeOver));
    }
    // No parameters are registered, so the colours above are fixed on the layers and there are no
    // defaults to apply.
    return VDTemplate::templateWithLayers(std::move(layers));
}

VDTemplateRef VDCanvas::templateForTransparentDefault() {
    // The pattern takes index 0, which moves the image to 1 and the grids to 2 and 3, one further
    // than in the editing template. The image is blended Over; as a Copy layer it would clear the
    // pattern away.
    VDTemplateRef t = makeTemplate(
        {
            transparencyPatternLayer(),
            layer("Colored Image", {}, VDTemplateLayerBlendModeOver),
            defaultLargeGridTemplateLayer(),
            defaultSmallGridTemplateLayer(),
        },
        {
            {"backgroundColor", 1, P::backgroundColor, kClear},
            {"strokeColor", 1, P::strokeColor, kBlack},
            {"strokeThickness", 1, P::distanceBias, std::int64_t(0)},
            {"primaryGridVisible", 2, P::isRendered, true},
            {"secondaryGridVisible", 3, P::isRendered, true},
        });
    // The pinned pattern adds the viewer offset to its texture position when it is drawn, so the
    // template has to declare that it depends on that offset.
    t->setUsesViewerOffset(true);
    t->setUsesTransparency(true);
    return t;
}

VDTemplateRef VDCanvas::templateForPaper() {
    // Here the alpha grows with the canvas scale only up to maxAlpha: 0.14 at scale 2 would be
    // 0.28 and is held at 0.2. The line width grows as well, 2 becoming 3 at scale 1.5, but does
    // not fall below the given width when zoomed out.
    auto ruling = [](const std::string& component, std::int64_t lineWidth, gfx::Color colour, double maxAlpha) {
        return layer(component,
                     {{P::gridLineWidth, lineWidth},
                      {P::gridColor, colour},
                      {P::useScaleBasedTransparency, true},
                      {P::maxAlpha, maxAlpha},
                      {P::scalesLineWidth, true}},
                     VDTemplateLayerBlendModeOver);
    };
    VDTemplateLayerRef margin = ruling("Single Vertical Line", 2, colour(0.95, 0.2, 0.35, 0.18), 0.2);
    // The translation is a fraction of the canvas size, so 0.1 moves the line right by a tenth of
    // the width, 80 units on a canvas 800 wide, and leaves its height alone.
    margin->setValue(gfx::Point{0.1, 0}, P::normalizedTranslation);
    // The layer sets below refer to these positions: 0 paper, 1 margin, 2 and 3 the horizontal
    // lines, 4 and 5 the medium and small grids. Reordering the list changes what each set draws.
    VDTemplateRef t = VDTemplate::templateWithLayers({
        layer("Paper",
              {{P::backgroundClearColor, grey(backgroundGrayLevelForEditing())},
               {P::textureAGravity, VDTextureGravityTile},
               {P::textureBName, std::string("noise")},
               {P::textureBGravity, VDTextureGravityTile}},
              VDTemplateLayerBlendModeCopy),
        margin,
        ruling("Horizontal Lines", 2, colour(0.2, 0.5, 0.9, 0.14), 0.2),
        ruling("Horizontal Lines (T)", 1, colour(0.2, 0.5, 0.9, 0.1), 0.14),
        ruling("Colored Grid (M)", 1, colour(0.2, 0.5, 0.9, 0.12), 0.14),
        ruling("Colored Grid (S)", 1, colour(0.2, 0.5, 0.9, 0.15), 0.24),
    });
    // The four parameters go to the paper layer alone; the rulings keep their fixed colours.
    // Texture A gets its name here and its tiling from the layer, and both are needed to place it.
    t->addParameterWithName("textureName", std::string("paper2"), 0, P::textureAName);
    t->addParameterWithName("backgroundColor", colour(0.87, 0.87, 0.8, 1), 0, P::backgroundColor);
    t->addParameterWithName("strokeColor", colour(0.8, 0.25, 0.25, 1), 0, P::strokeColor);
    t->addParameterWithName("penType", std::int64_t(2), 0, P::penType);
    // Each set includes layer 0, since it is the one that clears the target and paints the sheet.
    // A set without it would blend its rulings over whatever the target held before.
    t->addLayerSet({0}, "plainPaper");
    t->addLayerSet({0, 1, 2}, "ruledPaper");
    t->addLayerSet({0, 3, 4}, "altGrid");
    t->addLayerSet({0, 5}, "squaredPaper");
    // Selects among the sets registered just above, so it follows them. Initially layers 0, 3 and
    // 4 are drawn.
    t->setActiveLayerSetName("altGrid");
    t->setDefaults();
    return t;
}

VDTemplateRef VDCanvas::templateForDazoro() {
    // No "backgroundColor" parameter: the page shows through to the transparency pattern.
    VDTemplateRef t = makeTemplate(
        {
            transparencyPatternLayer(),
            layer("Shadow", {{P::textureOffset, gfx::Point{3, 6}}, {P::shadowRadius, 0.5}},
                  VDTemplateLayerBlendModeOver),
            layer("Bordered Image", {{P::backgroundColor, vector(1, 1, 1, 0)}}, VDTemplateLayerBlendModeOver),
        },
        {
            {"shadowColor", 1, P::strokeColor, colour(0.65, 0.65, 0.65, 1)},
            {"strokeColor", 2, P::strokeColor, colour(1, 0, 0.5, 1)},
            {"borderColor", 2, P::borderColor, colour(1, 1, 1, 1)},
            {"borderWidth", 2, P::borderWidth, 0.5},
        });
    t->setUsesViewerOffset(true);
    t->setUsesTransparency(true);
    return t;
}

VDTemplateRef VDCanvas::templateForBlackboard() {
    // The stroke's distance bias is fixed at -0.1 on the layer, and no "strokeThickness" is
    // registered to change it. Texture A fills the page and is cropped to its proportions, while
    // the noise in texture B repeats.
    return makeTemplate(
        {
            layer("Blackboard",
                  {{P::backgroundClearColor, grey(backgroundGrayLevelForEditing())},
                   {P::distanceBias, -0.1},
                   {P::textureAGravity, VDTextureGravityFill},
                   {P::textureBName, std::string("noise")},
                   {P::textureBGravity, VDTextureGravityTile}},
                  VDTemplateLayerBlendModeCopy),
        },
        {
            {"backgroundColor", 0, P::backgroundColor, colour(0.2, 0.2, 0.2, 0.5)},
            {"strokeColor", 0, P::strokeColor, colour(0.95, 0.95, 0.95, 1)},
            {"textureName", 0, P::textureAName, std::string("blackboard1")},
        });
}

VDTemplateRef VDCanvas::templateForPixels() {
    // The pixel scale reaches the shader only for a component named exactly "Pixel", as
    // drawComponentWithName tests that name. Renaming the component without changing the test
    // would leave the parameter without effect.
    return makeTemplate(
        {
            layer("Pixel", {{P::backgroundClearColor, grey(backgroundGrayLevelForEditing())}},
                  VDTemplateLayerBlendModeCopy),
        },
        {
            {"strokeColor", 0, P::strokeColor, kBlack},
            {"backgroundColor", 0, P::backgroundColor, kWhite},
            {"pixellateScale", 0, P::pixellateScale, 4.0},
        });
}

VDTemplateRef VDCanvas::templateForTransparentPixels() {
    // The parameters point at layer 1, as the pattern takes index 0, and the background defaults
    // to transparent so that the pattern shows between the pixels.
    VDTemplateRef t = makeTemplate(
        {
            transparencyPatternLayer(),
            layer("Pixel", {}, VDTemplateLayerBlendModeOver),
        },
        {
            {"strokeColor", 1, P::strokeColor, kBlack},
            {"backgroundColor", 1, P::backgroundColor, kClear},
            {"pixellateScale", 1, P::pixellateScale, 4.0},
        });
    t->setUsesViewerOffset(true);
    t->setUsesTransparency(true);
    return t;
}

VDTemplateRef VDCanvas::templateForLetterpress() {
    // A stroke emboss of 0.5 makes both letterpress values 2, from 1 / 0.5 and 4 * 0.5. The value
    // is used as a divisor, so it must not be set to zero.
    VDTemplateRef t = makeTemplate(
        {
            layer("Letterpress",
                  {{P::backgroundClearColor, grey(backgroundGrayLevelForEditing())},
                   {P::textureAGravity, VDTextureGravityTile}},
                  VDTemplateLayerBlendModeCopy),
        },
        {
            {"textureName", 0, P::textureAName, std::string("paper2")},
            {"backgroundColor", 0, P::backgroundColor, colour(0.85, 0.85, 0.85, 1)},
            {"strokeColor", 0, P::strokeColor, colour(0.1, 0.6, 0.85, 1)},
            {"strokeEmboss", 0, P::strokeEmboss, 0.5},
            {"backgroundPatternIntensity", 0, P::backgroundPatternIntensity, std::int64_t(1)},
        });
    t->setUsesViewerOffset(true);
    return t;
}

VDTemplateRef VDCanvas::templateForBlueprint() {
    // These white lines keep a constant alpha but widen with the canvas: a width of 2 becomes 6 at
    // scale 3.
    auto grid = [](const std::string& component, std::int64_t lineWidth, double alpha) {
        return layer(component,
                     {{P::gridLineWidth, lineWidth},
                      {P::gridColor, colour(1, 1, 1, alpha)},
                      {P::useScaleBasedTransparency, false},
                      {P::scalesLineWidth, true}},
                     VDTemplateLayerBlendModeOver);
    };
    // The defaults are registered but not applied: until the style sets them, the grids carry no "isRendered"
    // and are drawn. Layer 0 has no clear colour; its component covers the whole target.
    return makeTemplate(
        {
            layer("Blueprint",
                  {{P::strokeColor, colour(1, 1, 1, 1)},
                   {P::vignetteColor, colour(0, 0, 0, 0.3)},
                   {P::backgroundColor, colour(0.34, 0.63, 0.96, 1)},
                   {P::textureAName, std::string("noise")},
                   {P::textureAGravity, VDTextureGravityTile}},
                  VDTemplateLayerBlendModeCopy),
            grid("Colored Extended Grid (S)", 1, 0.15),
            grid("Colored Grid (L)", 2, 0.2),
        },
        {
            {"strokeThickness", 0, P::distanceBias, std::int64_t(0)},
            {"primaryGridVisible", 2, P::isRendered, true},
            {"secondaryGridVisible", 1, P::isRendered, true},
        },
        false);
}

VDTemplateRef VDCanvas::templateForZindra() {
    // Eight half-size copies of the page, one per quadrant; two sets of four colourings. The colours live on the
    // layers themselves (no template parameters): the styles and panels read and change them there.
    struct Quadrant {
        // Each copy is scaled to half size about the page centre and then moved by a quarter of
        // the page. With x = -0.25 on a page 800 wide, the copy spans 200 to 600 after scaling and
        // 0 to 400 after the move, the left half exactly.
        gfx::Color stroke, background;
        gfx::Point translation;
    };
    const Quadrant quadrants[8] = {
        {colour(0.492, 0.2689, 0.582, 1), colour(0.9608, 0.5201, 0.0283, 1), {-0.25, -0.25}},
        {colour(0.1465, 0.1363, 0.157, 1), colour(0.8928, 0.128, 0.0863, 1), {0.25, -0.25}},
        {colour(0.9254, 0.169, 0.5438, 1), colour(0.0141, 0.5138, 0.9417, 1), {0.25, 0.25}},
        {colour(0.2513, 0.7248, 0.2303, 1), colour(0.9994, 0.9857, 0.047, 1), {-0.25, 0.25}},
        {colour(0.1736, 0.1958, 0.5149, 1), colour(0.9967, 0.8382, 0.0029, 1), {-0.25, -0.25}},
        {colour(0.9743, 0.7238, 0.8406, 1), colour(0, 0.7115, 0.8382, 1), {0.25, -0.25}},
        {colour(0.9228, 0.9627, 0.4532, 1), colour(0.9938, 0.4355, 0.5658, 1), {0.25, 0.25}},
        {colour(0.922, 0.1326, 0.0268, 1), colour(0.4754, 0.7802, 0.3565, 1), {-0.25, 0.25}},
    };
    VDTemplateLayers layers;
    for (std::size_t i = 0; i < 8; ++i) {
        const Quadrant& q = quadrants[i];
        VDTemplateParameters parameters{{P::strokeColor, q.stroke},
                                        {P::backgroundColor, q.background},
                                        {P::normalizedTranslation, q.translation},
                                        {P::scale, 0.5}};
        // Just the first layer takes the editing grey. Layer 4, which opens the second set,
        // carries no clear colour, so drawTemplate clears to its default white when that set is
        // active.
        if (i == 0) {
            parameters[P::backgroundClearColor] = grey(backgroundGrayLevelForEditing());
        }
        // The first layer of each set replaces what is there; the other three are drawn over it.
        layers.push_back(layer("Colored Image", std::move(parameters),
                               i % 4 == 0 ? VDTemplateLayerBlendModeCopy : VDTemplateLayerBlendModeOver));
    }
    VDTemplateRef t = VDTemplate::templateWithLayers(std::move(layers));
    // The sets follow the order of the quadrant table, four entries each. The i % 4 test above
    // depends on this grouping: it gives each set one clearing layer, at its start.
    t->addLayerSet({0, 1, 2, 3}, "zindraA");
    t->addLayerSet({4, 5, 6, 7}, "zindraB");
    t->setActiveLayerSetName("zindraA");
    return t;
}

VDTemplateRef VDCanvas::templateForDMDebugging() {
    // Without interpolation the distance map is sampled with GL_NEAREST, so its single texels stay
    // visible when zoomed in. The component takes its remaining values from the defaults in
    // drawComponentWithName.
    return VDTemplate::templateWithLayers(
        {layer("DMap", {{P::disableTextureInterpolation, true}}, VDTemplateLayerBlendModeCopy)});
}
