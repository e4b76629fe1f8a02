// The nine canvas styles: their parameters, their colour tables and how each pushes its values into its template.
#include "VDCanvasStyles.h"

#include <cmath>
#include <mutex>

#include "EXDebug.h"
#include "Foundation/Bundle.h"
#include "Localization.h"
#include "VDCanvas.h"

namespace {

using Colour = std::optional<gfx::Color>;

gfx::Color rgba(double r, double g, double b, double a) {
    return gfx::Color::colorWithRed(r, g, b, a);
}

const gfx::Color kStyleBlack = rgba(0, 0, 0, 1);
const gfx::Color kStyleWhite = rgba(1, 1, 1, 1);
// A real colour with alpha 0, not the absence of one: setColor writes kClear into a template,
// whereas an empty Colour is skipped and the template's earlier colour stays.
const gfx::Color kClear = rgba(0, 0, 0, 0);

// The colour of a fixed type (0, 1, 2, ...) from a style's table; none beyond it.
Colour fixedColour(std::uint64_t type, std::initializer_list<Colour> table) {
    // The size test comes before the indexing, so a stored type of whatever size is handled. With
    // a two-entry table type 1 gives the second colour and type 2 gives none; with a three-entry
    // table type 2 gives the third. kIndexedColorType (100) lies beyond these tables, so callers
    // that support it test for it first.
    return type < table.size() ? table.begin()[type] : std::nullopt;
}

gfx::Color withAlpha(const gfx::Color& colour, double alpha) {
    double r = 0, g = 0, b = 0, a = 0;
    colour.getRed(&r, &g, &b, &a);
    return rgba(r, g, b, alpha);
}

// Grid visibility: 0 hides both grids, 1 shows both, anything else leaves them as the template has them.
void applyGridStyle(VDTemplate& target, std::uint64_t gridStyle) {
    // The type is unsigned, so only 0 and 1 enter here, and the comparison with 1 turns them into
    // false and true for both grids. After a 0, a value such as 2 writes nothing, so grids hidden
    // by the earlier update stay hidden.
    if (gridStyle <= 1) {
        target.setValue(VDTemplateValue(gridStyle == 1), "primaryGridVisible");
        target.setValue(VDTemplateValue(gridStyle == 1), "secondaryGridVisible");
    }
}

// Activates the named layer set, or `fallback` with a warning when the template has no such set. The stored
// name is not touched, so a later version that knows the set shows it again.
void activateLayerSet(VDTemplate& target, const std::optional<std::string>& name, const std::string& fallback,
                      const char* styleName) {
    // An absent name and a name the template lacks take the same path below: the warning, then the
    // fallback. The check is made on each update, against the layer sets the template has at that
    // moment.
    const auto& sets = target.mutableLayerSets();
    if (name && sets.count(*name)) {
        target.setActiveLayerSetName(*name);
        return;
    }
    EXLogWarning("%s: unknown layer set \"%s\"; showing \"%s\"", styleName, name ? name->c_str() : "(none)",
                 fallback.c_str());
    target.setActiveLayerSetName(fallback);
}

} // namespace

// ---- Helpers of the concrete styles ----

std::optional<std::string> VDConcreteCanvasStyle::name() const {
    return ex_localizedStringFrom(nameKey(), fnd::Bundle::main(), "translate", "en");
}

void VDConcreteCanvasStyle::setColor(VDTemplate& target, const std::string& key, const Colour& colour) {
    if (colour) {
        target.setValue(VDTemplateValue(*colour), key);
    }
}

// The base loads the values first, and a template is made only when there is none, so a repeated
// call keeps the existing one. makeTemplate is virtual and reaches the concrete style because
// start() runs in that style's own constructor. A null result leaves the style without a template
// here; the styles that keep two override this method and install one through adoptTemplate.
void VDConcreteCanvasStyle::initializeStyle() {
    VDCanvasStyle::initializeStyle();
    if (!canvasTemplate()) {
        if (VDTemplateRef made = makeTemplate()) {
            setTemplate(made);
        }
    }
}

// Compares the references, not the contents: an update that stays on the same template does not
// call setTemplate again, and only a switch between two templates does.
void VDConcreteCanvasStyle::adoptTemplate(const VDTemplateRef& chosen) {
    if (canvasTemplate() != chosen) {
        setTemplate(chosen);
    }
}

// ---- The styles on offer ----

const std::vector<std::string>& VDCanvasStyle::offeredStyleClassNames() {
    // The order matters at the front: selectedStyle falls back to the first name. A style added
    // here also needs a branch in styleWithClassName, or selecting it ends in the fallback, and an
    // entry in defaultValuesOfOfferedStyles, or its defaults are missing from the merged
    // dictionary.
    static const std::vector<std::string> names = {
        VDDefaultCanvasStyle::kClassName,     VDBlackboardCanvasStyle::kClassName, VDBlueprintCanvasStyle::kClassName,
        VDLetterpressCanvasStyle::kClassName, VDPaperCanvasStyle::kClassName,      VDPixelsCanvasStyle::kClassName,
        VDDazoroCanvasStyle::kClassName,      VDZindraCanvasStyle::kClassName,
    };
    return names;
}

// Makes a new style on each call. The constructor has already run start(), so the style comes back
// with its values loaded and pushed into its template. A name outside the offered ones,
// VDDebugCanvasStyle included, gives null, which the caller must check.
std::shared_ptr<VDCanvasStyle> VDCanvasStyle::styleWithClassName(const std::string& className,
                                                                 fnd::UserDefaults& defaults) {
    if (className == VDDefaultCanvasStyle::kClassName) {
        return std::make_shared<VDDefaultCanvasStyle>(defaults);
    }
    if (className == VDBlackboardCanvasStyle::kClassName) {
        return std::make_shared<VDBlackboardCanvasStyle>(defaults);
    }
    if (className == VDBlueprintCanvasStyle::kClassName) {
        return std::make_shared<VDBlueprintCanvasStyle>(defaults);
    }
    if (className == VDLetterpressCanvasStyle::kClassName) {
        return std::make_shared<VDLetterpressCanvasStyle>(defaults);
    }
    if (className == VDPaperCanvasStyle::kClassName) {
        return std::make_shared<VDPaperCanvasStyle>(defaults);
    }
    if (className == VDPixelsCanvasStyle::kClassName) {
        return std::make_shared<VDPixelsCanvasStyle>(defaults);
    }
    if (className == VDDazoroCanvasStyle::kClassName) {
        return std::make_shared<VDDazoroCanvasStyle>(defaults);
    }
    if (className == VDZindraCanvasStyle::kClassName) {
        return std::make_shared<VDZindraCanvasStyle>(defaults);
    }
    return nullptr;
}

// Reads the stored class name and builds that style. A missing name and an unknown one both lead
// to the first offered style, with a warning; the stored name is left as it is. The result is not
// null, because the first offered name has a branch in styleWithClassName.
std::shared_ptr<VDCanvasStyle> VDCanvasStyle::selectedStyle(fnd::UserDefaults& defaults) {
    const std::optional<std::string> selected = defaults.stringForKey("selectedCanvasStyle");
    if (auto style = selected ? styleWithClassName(*selected, defaults) : nullptr) {
        return style;
    }
    EXLogWarning("selectedCanvasStyle \"%s\" is not a canvas style on offer; showing %s",
                 selected ? selected->c_str() : "(none)", offeredStyleClassNames().front().c_str());
    return styleWithClassName(offeredStyleClassNames().front(), defaults);
}

// Collects the defaults without making a style; asking each class for its values also registers
// its parameters. Entries are assigned in the order listed, so if two styles gave the same key,
// the later one would win.
fnd::Dictionary VDCanvasStyle::defaultValuesOfOfferedStyles() {
    fnd::Dictionary merged;
    for (const fnd::Dictionary& values :
         {VDDefaultCanvasStyle::defaultValues(), VDBlackboardCanvasStyle::defaultValues(),
          VDBlueprintCanvasStyle::defaultValues(), VDLetterpressCanvasStyle::defaultValues(),
          VDPaperCanvasStyle::defaultValues(), VDPixelsCanvasStyle::defaultValues(),
          VDDazoroCanvasStyle::defaultValues(), VDZindraCanvasStyle::defaultValues()}) {
        for (const auto& [key, value] : values) {
            merged[key] = value;
        }
    }
    return merged;
}

// ---- Default ----

const std::vector<VDCanvasStyleParameter>& VDDefaultCanvasStyle::parameters() {
    // A new default style has a white background (type 1), a black stroke (type 0) and hidden
    // grids. The two index values play no part until the matching colour type is set to 100.
    static const std::vector<VDCanvasStyleParameter> list = {
        {vd_style::backgroundColorType, 1}, {vd_style::strokeColorType, 0}, {vd_style::backgroundColorIndex, 2},
        {vd_style::strokeColorIndex, 8},    {vd_style::gridStyle, 0},       {vd_style::strokeWidth, 0.0}};
    return list;
}

VDDefaultCanvasStyle::VDDefaultCanvasStyle(fnd::UserDefaults& defaults) : VDCanvasStyleClass(defaults) {
    // Must stay in the constructor body: templates_ is constructed by then, and initializeStyle,
    // called from start(), fills it.
    start();
}

// Calls VDCanvasStyle directly instead of the shared helper, since there are two templates to make
// and makeTemplate gives null here. They are made only while the map is empty, so a second call
// keeps them. Which of the two is shown is decided in updateTemplate.
void VDDefaultCanvasStyle::initializeStyle() {
    VDCanvasStyle::initializeStyle();
    if (templates_.empty()) {
        templates_ = {{"default", VDCanvas::templateForCanvasViewing()},
                      {"transparent", VDCanvas::templateForTransparentDefault()}};
    }
}

Colour VDDefaultCanvasStyle::backgroundColor() const {
    const std::uint64_t type = value(vd_style::backgroundColorType);
    // The accessor name is passed as text, so it must stay the same as the name of the vd_style
    // key that holds the index.
    return type == kIndexedColorType ? indexedColorValueForStyleAccessorWithName("backgroundColorIndex")
                                     : fixedColour(type, {kStyleBlack, kStyleWhite, kClear});
}

// There is no third entry as for the background: a stroke type of 2 gives no colour, and the
// template keeps its stroke.
Colour VDDefaultCanvasStyle::strokeColor() const {
    const std::uint64_t type = value(vd_style::strokeColorType);
    return type == kIndexedColorType ? indexedColorValueForStyleAccessorWithName("strokeColorIndex")
                                     : fixedColour(type, {kStyleBlack, kStyleWhite});
}

void VDDefaultCanvasStyle::updateTemplate() {
    const bool transparent = value(vd_style::backgroundColorType) == 2;
    // at() throws std::out_of_range for a missing key, so a map given to setTemplates must hold
    // its templates under "default" and "transparent".
    const VDTemplateRef chosen = templates_.at(transparent ? "transparent" : "default");
    // Only the opaque template gets these two values; the transparent one keeps what its factory
    // gave it. The grey level is asked for again on each update.
    if (!transparent) {
        const double grey = VDCanvas::backgroundGrayLevelForEditing();
        chosen->setValue(VDTemplateValue(rgba(grey, grey, grey, 1)), "clearColor");
        chosen->setValue(VDTemplateValue(1.0), "coverageGamma");
    }
    const Colour stroke = strokeColor();
    setColor(*chosen, "backgroundColor", backgroundColor());
    setColor(*chosen, "strokeColor", stroke);
    // Has to follow the background write above, which has just stored the plain clear colour. A
    // white stroke (1, 1, 1, 1) leaves the background at (1, 1, 1, 0) and a black one at (0, 0, 0,
    // 0); without a stroke colour it stays plain clear.
    if (transparent) {
        chosen->setValue(VDTemplateValue(stroke ? withAlpha(*stroke, 0) : kClear), "backgroundColor");
    }
    applyGridStyle(*chosen, value(vd_style::gridStyle));
    chosen->setValue(VDTemplateValue(value(vd_style::strokeWidth)), "strokeThickness");
    // Installed only after its parameters are written, so a switch between the two templates does
    // not bring in one that still holds values from its last use.
    adoptTemplate(chosen);
    requestRedraw();
}

// ---- Blackboard ----

const std::vector<VDCanvasStyleParameter>& VDBlackboardCanvasStyle::parameters() {
    // There are no index parameters in this list, and the colour functions below have no branch
    // for kIndexedColorType, so type 100 gives no colour in this style.
    static const std::vector<VDCanvasStyleParameter> list = {{vd_style::backgroundColorType, 0},
                                                             {vd_style::strokeColorType, 0},
                                                             {vd_style::dustIntensity, 0.5},
                                                             {vd_style::boardTextureName, "blackboard1"}};
    return list;
}

VDBlackboardCanvasStyle::VDBlackboardCanvasStyle(fnd::UserDefaults& defaults) : VDCanvasStyleClass(defaults) {
    start();
}

VDTemplateRef VDBlackboardCanvasStyle::makeTemplate() const {
    return VDCanvas::templateForBlackboard();
}

// The alpha of 0.5 in the table counts only for direct callers; updateTemplate replaces it with
// the dust intensity. Type 1 with an intensity of 0.8 reaches the template as (0.05, 0.2, 0.0,
// 0.8).
Colour VDBlackboardCanvasStyle::backgroundColorForType(std::uint64_t type) {
    return fixedColour(type, {rgba(0.2, 0.2, 0.2, 0.5), rgba(0.05, 0.2, 0.0, 0.5)});
}

Colour VDBlackboardCanvasStyle::strokeColorForType(std::uint64_t type) {
    return fixedColour(type, {rgba(0.95, 0.95, 0.95, 1), rgba(0.4, 1.0, 1.0, 1), rgba(1.0, 0.435, 0.812, 1)});
}

void VDBlackboardCanvasStyle::updateTemplate() {
    // Dereferenced without a test, so a template must exist: start() calls initializeStyle, which
    // makes it, before updateTemplate. The other styles with a single template rely on the same
    // order.
    VDTemplate& target = *canvasTemplate();
    if (const Colour background = backgroundColorForType(value(vd_style::backgroundColorType))) {
        // The dust is the board colour's opacity over the board picture.
        setColor(target, "backgroundColor", withAlpha(*background, value(vd_style::dustIntensity)));
    }
    setColor(target, "strokeColor", strokeColorForType(value(vd_style::strokeColorType)));
    if (const auto texture = value(vd_style::boardTextureName)) {
        target.setValue(VDTemplateValue(*texture), "textureName");
    }
    requestRedraw();
}

// ---- Blueprint ----

const std::vector<VDCanvasStyleParameter>& VDBlueprintCanvasStyle::parameters() {
    // This style has no colour parameters, so its colours are the ones the template brings. Both
    // grids are shown by default.
    static const std::vector<VDCanvasStyleParameter> list = {{vd_style::gridStyle, 1}, {vd_style::strokeWidth, 0.0}};
    return list;
}

VDBlueprintCanvasStyle::VDBlueprintCanvasStyle(fnd::UserDefaults& defaults) : VDCanvasStyleClass(defaults) {
    start();
}

VDTemplateRef VDBlueprintCanvasStyle::makeTemplate() const {
    return VDCanvas::templateForBlueprint();
}

void VDBlueprintCanvasStyle::updateTemplate() {
    VDTemplate& target = *canvasTemplate();
    applyGridStyle(target, value(vd_style::gridStyle));
    target.setValue(VDTemplateValue(value(vd_style::strokeWidth)), "strokeThickness");
    requestRedraw();
}

// ---- Letterpress ----

const std::vector<VDCanvasStyleParameter>& VDLetterpressCanvasStyle::parameters() {
    // Type 0 makes the default stroke the fixed red. Index 5, the last of the six custom colours
    // and a dark grey, is used only once the type becomes 100.
    static const std::vector<VDCanvasStyleParameter> list = {{vd_style::strokeColorType, 0},
                                                             {vd_style::strokeColorIndex, 5},
                                                             {vd_style::strokeEmbossIntensity, 0.5},
                                                             {vd_style::paperTextureName, "paper2"}};
    return list;
}

VDLetterpressCanvasStyle::VDLetterpressCanvasStyle(fnd::UserDefaults& defaults) : VDCanvasStyleClass(defaults) {
    start();
}

VDTemplateRef VDLetterpressCanvasStyle::makeTemplate() const {
    return VDCanvas::templateForLetterpress();
}

const std::vector<gfx::Color>& VDLetterpressCanvasStyle::customIndexedColors() {
    // Stored indices are positions in this list, valid from 0 to 5. Reordering the entries would
    // change the colour of users who have already chosen one.
    static const std::vector<gfx::Color> colours = {
        rgba(1.0, 0.2907, 0.6209, 1),    rgba(0.9897, 0.5035, 0.0354, 1), rgba(0.9967, 0.8382, 0.0029, 1),
        rgba(0.1244, 0.8756, 0.1467, 1), rgba(0.3084, 0.805, 0.9791, 1),  rgba(0.2512, 0.2512, 0.2512, 1),
    };
    return colours;
}

const std::vector<gfx::Color>&
VDLetterpressCanvasStyle::indexedColorsForStyleAccessorWithName(const std::string&) const {
    return customIndexedColors();
}

Colour VDLetterpressCanvasStyle::strokeColorForType(std::uint64_t type) const {
    return type == kIndexedColorType ? indexedColorValueForStyleAccessorWithName("strokeColorIndex")
                                     : fixedColour(type, {rgba(1.0, 0.1522, 0.1978, 1), rgba(0.0584, 0.3608, 1.0, 1)});
}

void VDLetterpressCanvasStyle::updateTemplate() {
    VDTemplate& target = *canvasTemplate();
    setColor(target, "strokeColor", strokeColor());
    target.setValue(VDTemplateValue(value(vd_style::strokeEmbossIntensity)), "strokeEmboss");
    const std::optional<std::string> texture = value(vd_style::paperTextureName);
    if (texture) {
        target.setValue(VDTemplateValue(*texture), "textureName");
    }
    // The style has no background parameter: the colour is looked up from the texture name on each
    // update, so a new paper and its background change together.
    setColor(target, "backgroundColor", colorForPaperTextureNamed(texture.value_or("")));
    requestRedraw();
}

// ---- Paper ----

const std::vector<VDCanvasStyleParameter>& VDPaperCanvasStyle::parameters() {
    static const std::vector<VDCanvasStyleParameter> list = {{vd_style::penType, 0},
                                                             {vd_style::strokeColorType, 0},
                                                             {vd_style::strokeColorIndex, 0},
                                                             {vd_style::paperTextureName, "paper2"},
                                                             {vd_style::paperDecorationName, "altGrid"}};
    return list;
}

VDPaperCanvasStyle::VDPaperCanvasStyle(fnd::UserDefaults& defaults) : VDCanvasStyleClass(defaults) {
    start();
}

VDTemplateRef VDPaperCanvasStyle::makeTemplate() const {
    return VDCanvas::templateForPaper();
}

// Unlike the letterpress style, this one does not override the list of indexed colours, so type
// 100 picks from the list inherited from the base class.
Colour VDPaperCanvasStyle::strokeColorForType(std::uint64_t type) const {
    return type == kIndexedColorType
               ? indexedColorValueForStyleAccessorWithName("strokeColorIndex")
               : fixedColour(type, {rgba(0.1462, 0.1462, 0.1462, 1), rgba(0.03, 0.2364, 0.5527, 1)});
}

void VDPaperCanvasStyle::updateTemplate() {
    VDTemplate& target = *canvasTemplate();
    setColor(target, "strokeColor", strokeColor());
    const std::optional<std::string> texture = value(vd_style::paperTextureName);
    if (texture) {
        target.setValue(VDTemplateValue(*texture), "textureName");
    }
    setColor(target, "backgroundColor", colorForPaperTextureNamed(texture.value_or("")));
    target.setValue(VDTemplateValue(value(vd_style::penType)), "penType");
    // The fallback is also the default value of the parameter. The class name serves only to
    // identify the style in the warning.
    activateLayerSet(target, value(vd_style::paperDecorationName), "altGrid", kClassName);
    requestRedraw();
}

// ---- Pixels ----

const std::vector<VDCanvasStyleParameter>& VDPixelsCanvasStyle::parameters() {
    static const std::vector<VDCanvasStyleParameter> list = {{vd_style::backgroundColorType, 1},
                                                             {vd_style::strokeColorType, 0},
                                                             {vd_style::strokeColorIndex, 8},
                                                             {vd_style::backgroundColorIndex, 2},
                                                             {vd_style::pixellateScaleFactor, 3}};
    return list;
}

VDPixelsCanvasStyle::VDPixelsCanvasStyle(fnd::UserDefaults& defaults) : VDCanvasStyleClass(defaults) {
    start();
}

// Same scheme as in VDDefaultCanvasStyle: both templates are made once, and updateTemplate chooses
// between them, here under the keys "opaque" and "transparent".
void VDPixelsCanvasStyle::initializeStyle() {
    VDCanvasStyle::initializeStyle();
    if (templates_.empty()) {
        templates_ = {{"opaque", VDCanvas::templateForPixels()},
                      {"transparent", VDCanvas::templateForTransparentPixels()}};
    }
}

// Serves both background and stroke, which differ only at type 2: the background gets the clear
// colour, while the stroke gets none and so keeps its colour in the template. The indexed type is
// tested first because 100 is outside both tables.
Colour VDPixelsCanvasStyle::colorForType(std::uint64_t type, const std::string& indexAccessorName,
                                         bool clearForTwo) const {
    if (type == kIndexedColorType) {
        return indexedColorValueForStyleAccessorWithName(indexAccessorName);
    }
    return clearForTwo ? fixedColour(type, {kStyleBlack, kStyleWhite, kClear}) : fixedColour(type, {kStyleBlack, kStyleWhite});
}

Colour VDPixelsCanvasStyle::backgroundColorForType(std::uint64_t type) const {
    return colorForType(type, "backgroundColorIndex", true);
}

Colour VDPixelsCanvasStyle::strokeColorForType(std::uint64_t type) const {
    return colorForType(type, "strokeColorIndex");
}

void VDPixelsCanvasStyle::updateTemplate() {
    const bool transparent = value(vd_style::backgroundColorType) == 2;
    const VDTemplateRef chosen = templates_.at(transparent ? "transparent" : "opaque");
    // The transparent background is the plain clear colour here, not the stroke colour at alpha 0
    // that VDDefaultCanvasStyle writes.
    setColor(*chosen, "backgroundColor", transparent ? Colour(kClear) : backgroundColor());
    setColor(*chosen, "strokeColor", strokeColor());
    // Computed in single precision, as the pixel side has always been.
    const float scale = std::pow(2.0f, float(value(vd_style::pixellateScaleFactor)));
    // The setting is an exponent, so each step doubles the side: the default 3 gives 8, 4 gives
    // 16, and 0 gives 1.
    chosen->setValue(VDTemplateValue(double(scale)), "pixellateScale");
    adoptTemplate(chosen);
    requestRedraw();
}

// ---- Dazoro ----

const std::vector<VDCanvasStyleParameter>& VDDazoroCanvasStyle::parameters() {
    // By default the stroke is the fixed pink-red and the border white; the two index values wait
    // until their colour type is 100.
    static const std::vector<VDCanvasStyleParameter> list = {
        {vd_style::strokeColorType, 0},   {vd_style::borderColorType, 0}, {vd_style::strokeColorIndex, 1},
        {vd_style::borderColorIndex, 11}, {vd_style::borderWidth, 0.5},   {vd_style::shadowIntensity, 0.5}};
    return list;
}

VDDazoroCanvasStyle::VDDazoroCanvasStyle(fnd::UserDefaults& defaults) : VDCanvasStyleClass(defaults) {
    start();
}

VDTemplateRef VDDazoroCanvasStyle::makeTemplate() const {
    return VDCanvas::templateForDazoro();
}

Colour VDDazoroCanvasStyle::strokeColorForType(std::uint64_t type) const {
    return type == kIndexedColorType ? indexedColorValueForStyleAccessorWithName("strokeColorIndex")
                                     : fixedColour(type, {rgba(1.0, 0.18, 0.42, 1), rgba(0.09, 0.58, 0.99, 1)});
}

// The order is the reverse of the black and white tables of the default and pixels styles: here 0
// is white and 1 is black. Stored border types depend on it.
Colour VDDazoroCanvasStyle::borderColorForType(std::uint64_t type) const {
    return type == kIndexedColorType ? indexedColorValueForStyleAccessorWithName("borderColorIndex")
                                     : fixedColour(type, {kStyleWhite, kStyleBlack});
}

void VDDazoroCanvasStyle::updateTemplate() {
    VDTemplate& target = *canvasTemplate();
    setColor(target, "strokeColor", strokeColor());
    setColor(target, "borderColor", borderColor());
    target.setValue(VDTemplateValue(value(vd_style::borderWidth)), "borderWidth");
    // The intensity sets only the opacity of a black shadow, scaled so that full intensity stays
    // short of opaque: the default 0.5 gives an alpha of 0.4, and 1 gives 0.8.
    setColor(target, "shadowColor", rgba(0, 0, 0, 0.8 * value(vd_style::shadowIntensity)));
    requestRedraw();
}

// ---- Zindra ----

const std::vector<VDCanvasStyleParameter>& VDZindraCanvasStyle::parameters() {
    static const std::vector<VDCanvasStyleParameter> list = {{vd_style::styleName, "zindraA"}};
    return list;
}

VDZindraCanvasStyle::VDZindraCanvasStyle(fnd::UserDefaults& defaults) : VDCanvasStyleClass(defaults) {
    start();
}

VDTemplateRef VDZindraCanvasStyle::makeTemplate() const {
    return VDCanvas::templateForZindra();
}

void VDZindraCanvasStyle::updateTemplate() {
    // The chosen layer set is the one thing this style changes; the rest of the look comes from
    // the template.
    activateLayerSet(*canvasTemplate(), value(vd_style::styleName), "zindraA", kClassName);
    requestRedraw();
}

// ---- Debug ----

const std::vector<VDCanvasStyleParameter>& VDDebugCanvasStyle::parameters() {
    // An empty list still goes through the same registration and start as the other styles. The
    // class has no updateTemplate of its own, so start() runs the inherited one.
    static const std::vector<VDCanvasStyleParameter> none;
    return none;
}

VDDebugCanvasStyle::VDDebugCanvasStyle(fnd::UserDefaults& defaults) : VDCanvasStyleClass(defaults) {
    start();
}

VDTemplateRef VDDebugCanvasStyle::makeTemplate() const {
    return VDCanvas::templateForDMDebugging();
}
