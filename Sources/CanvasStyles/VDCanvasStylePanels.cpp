// The style panels' descriptions, their layouts for both size classes, their registration and the swatch images
// the panels draw themselves.
#include "VDCanvasStylePanels.h"

#include <algorithm>
#include <cmath>

#include "ObjectAdditions.h"
#include "UI/Label.h"
#include "UI/SegmentedControl.h"
#include "UI/TextLayout.h"
#include "VDCanvas.h"
#include "VDCanvasStyles.h"
#include "VDStylePickerMetrics.h"

namespace {

using Panel = VDCanvasStyleViewController;
using Look = std::function<void(VDSwatchControl&, VDCanvasStyle&)>;

const gfx::Color kPanelWhite = gfx::Color::colorWithWhite(1, 1);
const gfx::Color kPanelBlack = gfx::Color::colorWithWhite(0, 1);
const gfx::Color kDarkGrey = gfx::Color::colorWithWhite(0.2, 1);

// ---- Swatch looks ----

Look imageBackground(gfx::Color color) {
    // The colour is captured by value because the look is stored in a description and runs long
    // after this function has returned. It paints the image view's background, whereas swatchColor
    // sets the control's own colour.
    return [color](VDSwatchControl& s, VDCanvasStyle&) { s.imageView()->setBackgroundColor(color); };
}

Look swatchColor(gfx::Color color) {
    return [color](VDSwatchControl& s, VDCanvasStyle&) { s.setSwatchColor(color); };
}

// A colour the style answers for a type, given once.
template <typename Style>
Look styleColor(std::optional<gfx::Color> (Style::*colorForType)(std::uint64_t) const, std::uint64_t type,
                std::optional<double> alpha = std::nullopt) {
    // The style is asked when the look is applied, not when the description is built, since no
    // style is at hand then. A style of another class fails the cast and leaves the swatch with no
    // colour.
    return [colorForType, type, alpha](VDSwatchControl& s, VDCanvasStyle& style) {
        auto* concrete = dynamic_cast<Style*>(&style);
        std::optional<gfx::Color> color = concrete ? (concrete->*colorForType)(type) : std::nullopt;
        if (color && alpha) {
            auto c = color->components();
            // Alpha is the last component, so it is replaced while the other components and the
            // colour space are kept. The given alpha overrides the colour's own; it does not
            // multiply it.
            c.back() = *alpha;
            color = gfx::Color::withComponents(color->colorSpace(), c);
        }
        s.setSwatchColor(color);
    };
}

// The counterpart of styleColor for static colour functions: it needs no instance, so there is no
// cast and the style argument is ignored.
Look staticStyleColor(std::optional<gfx::Color> (*colorForType)(std::uint64_t), std::uint64_t type,
                      std::optional<double> alpha = std::nullopt) {
    return [colorForType, type, alpha](VDSwatchControl& s, VDCanvasStyle&) {
        std::optional<gfx::Color> color = colorForType(type);
        if (color && alpha) {
            auto c = color->components();
            c.back() = *alpha;
            color = gfx::Color::withComponents(color->colorSpace(), c);
        }
        s.setSwatchColor(color);
    };
}

// An image scaled to fill the swatch, or centred at its own size.
Look image(const std::string& name, bool centred = false, std::optional<gfx::Color> background = std::nullopt) {
    // Captures the name and looks the image up when the look runs. This matters for the grid
    // swatches below, which are built during static initialisation, before images should be
    // needed.
    return [name, centred, background](VDSwatchControl& s, VDCanvasStyle&) {
        // Without a given background the image view keeps the one it has; it is not cleared.
        if (background) {
            s.imageView()->setBackgroundColor(background);
        }
        s.imageView()->setContentMode(centred ? ui::ContentMode::Center : ui::ContentMode::ScaleToFill);
        s.imageView()->setImage(ui::Image::imageNamed(name));
    };
}

// A pen glyph: centred and tinted dark grey.
Look penImage(const std::string& name) {
    return [name](VDSwatchControl& s, VDCanvasStyle&) {
        s.imageView()->setContentMode(ui::ContentMode::Center);
        s.imageView()->setTintColor(kDarkGrey);
        auto glyph = ui::Image::imageNamed(name);
        // Template rendering makes the glyph take the tint set above instead of its own colours.
        // The null check is needed because the rendering mode is set through the image pointer.
        s.imageView()->setImage(glyph ? glyph->imageWithRenderingMode(ui::ImageRenderingMode::AlwaysTemplate)
                                      : nullptr);
    };
}

Look customColor() {
    // Sets the overlay and nothing else, so the swatch's colour and its main image are left as
    // they are.
    return [](VDSwatchControl& s, VDCanvasStyle&) { s.setOverlayImage(ui::Image::imageNamed("swatchControlCustom")); };
}

Look textImage(const std::string& text) {
    return [text](VDSwatchControl& s, VDCanvasStyle&) {
        // Centring keeps the text at the size it was drawn; scaling to fill would stretch it.
        s.imageView()->setContentMode(ui::ContentMode::Center);
        s.imageView()->setImage(vd_swatchImageWithString(text));
    };
}

// Drawn once, at the swatch's size when the panel's views are loaded.
Look quadrants(const std::string& layerSet) {
    return [layerSet](VDSwatchControl& s, VDCanvasStyle&) {
        s.imageView()->setImage(
            vd_swatchImageForQuadraticColors(vd_zindraStrokeColorsForLayerSet(layerSet), s.bounds().size));
    };
}

// The false in third place is what separates this from stringGroup: swatch values here are numbers
// written as text, such as "100", for integer settings. customIndex names the parameter that holds
// the chosen colour index when the group has a custom swatch. The struct is filled by position, so
// the order of the arguments matters.
Panel::Group group(std::string matrix, std::string setting, std::string label, std::vector<Panel::Swatch> swatches,
                   std::optional<std::string> customIndex = std::nullopt) {
    return Panel::Group{std::move(matrix), std::move(setting),  false,
                        std::move(label),  std::move(swatches), std::move(customIndex)};
}

// For settings whose value is itself a string, such as a texture name. It has no custom index.
Panel::Group stringGroup(std::string matrix, std::string setting, std::string label,
                         std::vector<Panel::Swatch> swatches) {
    return Panel::Group{std::move(matrix), std::move(setting), true, std::move(label), std::move(swatches), {}};
}

// Shared by the default and blueprint panels, so an edit here changes both. It uses kPanelWhite
// during static initialisation and must stay below it, since variables of one file are initialised
// in the order they are defined.
const Panel::Swatch kGridNone{"hiddenGridSwatch", "0", image("swatchControlNone", true, kPanelWhite)};
const Panel::Swatch kGridDefault{"defaultGridSwatch", "1", image("swatchControlGrid")};

// ---- Descriptions ----

Panel::Description defaultPanel() {
    // Each swatch gives its outlet name, the value it stands for and its look. List order is
    // display order and is independent of the values: white comes first here but stands for 1,
    // black for 0. The value 100 goes with the custom swatch, whose colour is held in the separate
    // index parameter.
    Panel::Description d;
    d.groups = {
        group("backgroundMatrix", "backgroundColorType", "backgroundcolor",
              {{"whiteBackgroundSwatch", "1", imageBackground(kPanelWhite)},
               {"blackBackgroundSwatch", "0", imageBackground(kPanelBlack)},
               {"transparentBackgroundSwatch", "2", image("swatchControlTransparent")},
               {"customBackgroundSwatch", "100", customColor()}},
              "backgroundColorIndex"),
        group("strokeColorMatrix", "strokeColorType", "strokecolor",
              {{"whiteStrokeSwatch", "1", swatchColor(kPanelWhite)},
               {"blackStrokeSwatch", "0", swatchColor(kPanelBlack)},
               {"customStrokeSwatch", "100", customColor()}},
              "strokeColorIndex"),
        group("gridStyleMatrix", "gridStyle", "gridstyle", {kGridNone, kGridDefault}),
    };
    // The fields are outlet, action, setting, label, minimum and maximum. The range from -1 to 1
    // puts zero at the middle of the track.
    d.sliders = {{"strokeWidthSlider", "strokeWidthSliderAction:", "strokeWidth", "strokewidth", -1, 1}};
    d.contrastRule = {{"backgroundColorType", "strokeColorType"}};
    return d;
}

Panel::Description zindraPanel() {
    Panel::Description d;
    // Each layer set name appears twice, as the stored value and as the source of the picture. The
    // two must agree, or a swatch would show the colours of a set it does not select.
    d.groups = {stringGroup(
        "styleMatrix", "styleName", "style",
        {{"style1Swatch", "zindraA", quadrants("zindraA")}, {"style2Swatch", "zindraB", quadrants("zindraB")}})};
    return d;
}

Panel::Description blueprintPanel() {
    Panel::Description d;
    d.groups = {group("gridStyleMatrix", "gridStyle", "gridstyle", {kGridNone, kGridDefault})};
    d.sliders = {{"strokeWidthSlider", "strokeWidthSliderAction:", "strokeWidth", "strokewidth", -1, 1}};
    return d;
}

// Style must have a const member strokeColorForType with the signature styleColor expects, or this
// does not compile. The number given to the look repeats the swatch's value, so the colour shown
// is the one the style answers for that type. The pixels panel builds its own group because it
// shows type 1 before type 0.
template <typename Style> Panel::Group strokeColorsWithCustom(const std::string& label) {
    return group("strokeColorMatrix", "strokeColorType", label,
                 {{"strokeColor1Swatch", "0", styleColor<Style>(&Style::strokeColorForType, 0)},
                  {"strokeColor2Swatch", "1", styleColor<Style>(&Style::strokeColorForType, 1)},
                  {"customStrokeSwatch", "100", customColor()}},
                 "strokeColorIndex");
}

Panel::Group paperTextures() {
    // Outlet and image numbers follow the position on screen, while the stored value is the
    // texture name: the first swatch stores "paper2". Change the value, not the outlet, to select
    // another texture.
    return stringGroup("paperStyleMatrix", "paperTextureName", "paperstyle",
                       {{"paper1Swatch", "paper2", image("swatchControlPaper1")},
                        {"paper2Swatch", "paper1", image("swatchControlPaper2")}});
}

Panel::Description paperPanel() {
    Panel::Description d;
    // Mixes both kinds of group: stroke colour and pen store integers, texture and decoration
    // store strings. The decoration images are not numbered in display order; "squaredPaper",
    // third in the row, uses swatchControlGrid1.
    d.groups = {
        strokeColorsWithCustom<VDPaperCanvasStyle>("strokecolor"),
        paperTextures(),
        group("penTypeMatrix", "penType", "pen",
              {{"penTypePencilSwatch", "0", penImage("swatchControlPencil")},
               {"penTypeFeltPenSwatch", "1", penImage("swatchControlPen")},
               {"penTypeAquarelleSwatch", "2", penImage("swatchControlBrush")}}),
        stringGroup("paperDecorationMatrix", "paperDecorationName", "paperlinestyle",
                    {{"paperDecoration1Swatch", "plainPaper", image("swatchControlNone", true, kPanelWhite)},
                     {"paperDecoration2Swatch", "altGrid", image("swatchControlGrid2")},
                     {"paperDecoration3Swatch", "squaredPaper", image("swatchControlGrid1")},
                     {"paperDecoration4Swatch", "ruledPaper", image("swatchControlGrid3")}}),
    };
    return d;
}

Panel::Description letterpressPanel() {
    Panel::Description d;
    d.groups = {strokeColorsWithCustom<VDLetterpressCanvasStyle>("strokecolor"), paperTextures()};
    // The emboss is a shading of the ink: its label is the shadow's.
    d.sliders = {{"strokeEmbossSlider", "strokeWidthSliderAction:", "strokeEmbossIntensity", "shadowintensity", 0, 1}};
    return d;
}

Panel::Description blackboardPanel() {
    Panel::Description d;
    // These are static functions of the style, so their addresses are plain function pointers and
    // go to staticStyleColor instead of styleColor.
    const auto background = &VDBlackboardCanvasStyle::backgroundColorForType;
    const auto chalk = &VDBlackboardCanvasStyle::strokeColorForType;
    d.groups = {
        group("backgroundColorMatrix", "backgroundColorType", "backgroundcolor",
              {{"backgroundBlackSwatch", "0", staticStyleColor(background, 0, 0.7)},
               {"backgroundGreenSwatch", "1", staticStyleColor(background, 1, 0.7)}}),
        group("strokeColorMatrix", "strokeColorType", "boardchalk",
              {{"strokeWhiteSwatch", "0", staticStyleColor(chalk, 0)},
               {"strokeBlueSwatch", "1", staticStyleColor(chalk, 1)},
               {"strokeRedSwatch", "2", staticStyleColor(chalk, 2)}}),
        stringGroup("boardTextureMatrix", "boardTextureName", "boardstyle",
                    {{"boardTexture1Swatch", "blackboard1", textImage("I")},
                     {"boardTexture2Swatch", "blackboard2", textImage("II")}}),
    };
    d.sliders = {{"dustSlider", "dustSliderAction:", "dustIntensity", "boarddust", 0, 1}};
    return d;
}

Panel::Description dazoroPanel() {
    using S = VDDazoroCanvasStyle;
    Panel::Description d;
    // Stroke and border have separate index parameters, so a custom colour chosen for one does not
    // change the other.
    d.groups = {
        strokeColorsWithCustom<S>("strokecolor"),
        group("borderColorMatrix", "borderColorType", "bordercolor",
              {{"borderColor1Swatch", "0", styleColor<S>(&S::borderColorForType, 0)},
               {"borderColor2Swatch", "1", styleColor<S>(&S::borderColorForType, 1)},
               {"customBorderSwatch", "100", customColor()}},
              "borderColorIndex"),
    };
    d.sliders = {{"borderWidthSlider", "borderWidthSliderAction:", "borderWidth", "borderwidth", 0, 1},
                 {"shadowIntensitySlider", "shadowIntensitySliderAction:", "shadowIntensity", "shadowintensity", 0, 1}};
    return d;
}

Panel::Description pixelsPanel() {
    using S = VDPixelsCanvasStyle;
    Panel::Description d;
    d.groups = {
        group("strokeColorMatrix", "strokeColorType", "strokecolor",
              {{"strokeColor1Swatch", "1", styleColor<S>(&S::strokeColorForType, 1)},
               {"strokeColor2Swatch", "0", styleColor<S>(&S::strokeColorForType, 0)},
               {"customStrokeSwatch", "100", customColor()}},
              "strokeColorIndex"),
        group("backgroundColorMatrix", "backgroundColorType", "backgroundcolor",
              {{"backgroundColor1Swatch", "1", styleColor<S>(&S::backgroundColorForType, 1)},
               {"backgroundColor2Swatch", "0", styleColor<S>(&S::backgroundColorForType, 0)},
               {"transparentBackgroundSwatch", "2", image("swatchControlTransparent")},
               {"customBackgroundSwatch", "100", customColor()}},
              "backgroundColorIndex"),
    };
    // The segment's index is the factor: blocks of 2^index pixels.
    d.segment = Panel::SegmentControl{"pixellateScaleSegment",
                                      "pixellateScaleSegmentAction:",
                                      "pixellateScaleFactor",
                                      "pixelscale",
                                      {"1", "2", "4", "8", "16"}};
    d.contrastRule = {{"backgroundColorType", "strokeColorType"}};
    return d;
}

// ---- Layouts ----

constexpr double kColumnWidth = 320, kMargin = 16, kSwatchSize = 30, kSwatchStep = 44, kTop = 12;

// The identifier serves both as the label's text and as its xib id. Without one the label is added
// empty and gets no id. The width is 320 less a margin of 16 on each side, 288.
std::shared_ptr<ui::Label> makeLabel(ui::View& root, const std::optional<std::string>& xibId, double x, double y) {
    auto label = ui::View::make<ui::Label>(ui::Rect(x, y, kColumnWidth - 2 * kMargin, 14));
    label->setFont(ui::Font::systemFontOfSize(11, 0.3));
    label->setTextColor(gfx::Color::colorWithWhite(0.35, 1));
    label->setText(xibId.value_or(""));
    if (xibId) {
        setEx_xib_id(*label, *xibId);
    }
    root.addSubview(label);
    return label;
}

// One row of the panel at (x, y) in a column; answers the y below it.
using Row = std::function<double(Panel&, ui::View&, double x, double y)>;

// Turns a description into drawing steps without creating any view yet. The order is groups,
// sliders, then the segment, and layoutFor places the rows in that order. Each closure captures
// its entry by value, because the description passed in is a temporary that is gone by the time
// the rows run.
std::vector<Row> rowsOf(const Panel::Description& d) {
    std::vector<Row> rows;
    for (const Panel::Group& g : d.groups) {
        rows.push_back([g](Panel& panel, ui::View& root, double x, double y) {
            makeLabel(root, g.labelXibId, x + kMargin, y);
            // Leaves 6 points below the 14-point label before the swatches start.
            y += 20;
            for (std::size_t i = 0; i < g.swatches.size(); ++i) {
                // Swatches are 30 wide and start 44 apart, which leaves gaps of 14. In the left
                // column the first starts at 16 + 7 = 23 and the fourth at 155, ending at 185.
                auto swatch = ui::View::make<VDSwatchControl>(
                    ui::Rect(x + kMargin + 7 + double(i) * kSwatchStep, y, kSwatchSize, kSwatchSize));
                swatch->setAccessibilityIdentifier(g.swatches[i].outlet);
                root.addSubview(swatch);
                // The panel receives the control under the outlet name from the description, so
                // both sides must use the same name. Unlike the slider and segment rows, this one
                // connects no action.
                panel.setOutlet(g.swatches[i].outlet, swatch);
            }
            // A group takes 20 + 30 + 14 = 64 points: one that starts at y 12 puts the next row at
            // 76.
            return y + kSwatchSize + 14;
        });
    }
    for (const Panel::SliderControl& s : d.sliders) {
        rows.push_back([s](Panel& panel, ui::View& root, double x, double y) {
            makeLabel(root, s.labelXibId, x + kMargin, y);
            // A slider row takes 16 + 31 + 10 = 57 points.
            y += 16;
            auto slider = ui::View::make<VDSlider>(ui::Rect(x + kMargin, y, kColumnWidth - 2 * kMargin, 31));
            slider->setMinimumValue(s.minimum);
            slider->setMaximumValue(s.maximum);
            slider->setAccessibilityIdentifier(s.outlet);
            root.addSubview(slider);
            panel.setOutlet(s.outlet, slider);
            // The action is passed by name, so the string in the description must be one the panel
            // knows.
            panel.connectAction(slider, s.action);
            return y + 31 + 10;
        });
    }
    if (d.segment) {
        // Copied into a local first, so that the closure holds the control itself and does not
        // refer to the description.
        const Panel::SegmentControl s = *d.segment;
        rows.push_back([s](Panel& panel, ui::View& root, double x, double y) {
            makeLabel(root, s.labelXibId, x + kMargin, y);
            y += 20;
            auto segment = ui::View::make<ui::SegmentedControl>(s.titles);
            segment->setFrame(ui::Rect(x + kMargin, y, kColumnWidth - 2 * kMargin, 29));
            segment->setAccessibilityIdentifier(s.outlet);
            root.addSubview(segment);
            panel.setOutlet(s.outlet, segment);
            panel.connectAction(segment, s.action);
            // A segment row takes 20 + 29 + 12 = 61 points.
            return y + 29 + 12;
        });
    }
    return rows;
}

// Size class 0 stacks the rows in one column; size class 1 puts the first half in a left column and the rest in a
// right one.
Panel::Layout layoutFor(Panel::Description (*describe)(), bool wide) {
    // Captures the describing function, not a finished description, so the rows are built afresh
    // each time a panel's views are laid out and no state is shared between panels.
    return [describe, wide](Panel& panel, ui::View& root) -> ui::Size {
        const std::vector<Row> rows = rowsOf(describe());
        // Adding 1 before halving gives the left column the extra row: 3 rows split into 2 and 1,
        // 4 into 2 and 2, and a single row stays on the left.
        const std::size_t leftCount = wide ? (rows.size() + 1) / 2 : rows.size();
        // Both columns start at the same top and then grow separately, since their rows differ in
        // height.
        double left = kTop, right = kTop;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i < leftCount) {
                left = rows[i](panel, root, 0, left);
            } else {
                right = rows[i](panel, root, kColumnWidth, right);
            }
        }
        // For the default panel, three groups and a slider, one column ends at 12 + 3 * 64 + 57 =
        // 261. In two columns the left ends at 12 + 128 = 140 and the right at 12 + 64 + 57 = 133,
        // so the size is 640 by 140.
        return {wide ? 2 * kColumnWidth : kColumnWidth, std::max(left, right)};
    };
}

// The name is the key under which a panel is later made, so it must equal what the style's
// settingsViewControllerClassName answers. P needs a constructor taking the style and the size
// class.
template <typename P> void registerPanel(const std::string& name, Panel::Description (*describe)()) {
    Panel::registerFactory(
        name, [](VDCanvasStyle& style, std::uint64_t sizeClass) { return std::make_shared<P>(style, sizeClass); });
    // A null describe registers the factory without layouts. Otherwise the plain name gets the
    // single-column layout and the name with "_iPad" the two-column one.
    if (describe) {
        Panel::registerLayout(name, layoutFor(describe, false));
        Panel::registerLayout(name + "_iPad", layoutFor(describe, true));
    }
}

} // namespace

// The second argument is pasted in as an expression, so a call such as defaultPanel() runs for
// each panel constructed and gives it a description of its own.
#define VD_DEFINE_STYLE_PANEL(Name, describe)                                                                          \
    Name::Name(VDCanvasStyle& style, std::uint64_t sizeClass)                                                          \
        : VDCanvasStyleViewController(style, sizeClass, describe) {}

// The description given to a class here must come from the same function as the one passed to
// registerPanel for it below. The controller and the layout find the controls by outlet name, and
// two different descriptions would not match.
VD_DEFINE_STYLE_PANEL(VDDefaultCanvasStyleViewController, defaultPanel())
VD_DEFINE_STYLE_PANEL(VDZindraCanvasStyleViewController, zindraPanel())
VD_DEFINE_STYLE_PANEL(VDBlueprintCanvasStyleViewController, blueprintPanel())
VD_DEFINE_STYLE_PANEL(VDPaperCanvasStyleViewController, paperPanel())
VD_DEFINE_STYLE_PANEL(VDLetterpressCanvasStyleViewController, letterpressPanel())
VD_DEFINE_STYLE_PANEL(VDBlackboardCanvasStyleViewController, blackboardPanel())
VD_DEFINE_STYLE_PANEL(VDDazoroCanvasStyleViewController, dazoroPanel())
VD_DEFINE_STYLE_PANEL(VDPixelsCanvasStyleViewController, pixelsPanel())
VD_DEFINE_STYLE_PANEL(VDDebugCanvasStyleViewController, {})

#undef VD_DEFINE_STYLE_PANEL

void VDCanvasStyleViewController::registerStylePanels() {
    // Must run before a style is asked for its settings panel, because the panel is made by name
    // through the factories registered here. A new panel class needs both a definition above and a
    // line here.
    registerPanel<VDDefaultCanvasStyleViewController>("VDDefaultCanvasStyleViewController", defaultPanel);
    registerPanel<VDZindraCanvasStyleViewController>("VDZindraCanvasStyleViewController", zindraPanel);
    registerPanel<VDBlueprintCanvasStyleViewController>("VDBlueprintCanvasStyleViewController", blueprintPanel);
    registerPanel<VDPaperCanvasStyleViewController>("VDPaperCanvasStyleViewController", paperPanel);
    registerPanel<VDLetterpressCanvasStyleViewController>("VDLetterpressCanvasStyleViewController", letterpressPanel);
    registerPanel<VDBlackboardCanvasStyleViewController>("VDBlackboardCanvasStyleViewController", blackboardPanel);
    registerPanel<VDDazoroCanvasStyleViewController>("VDDazoroCanvasStyleViewController", dazoroPanel);
    registerPanel<VDPixelsCanvasStyleViewController>("VDPixelsCanvasStyleViewController", pixelsPanel);
    // The debugging panel has an empty description, so there is nothing to lay out and the factory
    // alone is registered.
    registerPanel<VDDebugCanvasStyleViewController>("VDDebugCanvasStyleViewController", nullptr);
}

// ---- Self-drawn swatch images ----

std::vector<gfx::Color> vd_zindraStrokeColorsForLayerSet(const std::string& layerSetName) {
    VDTemplateRef t = VDCanvas::templateForZindra();
    // Selects the layer set before the loop, because isActiveLayerAtIndex answers for the set that
    // is active at that moment.
    t->setActiveLayerSetName(layerSetName);
    std::vector<gfx::Color> colors;
    const auto layers = t->layers();
    // The null check is part of the loop condition: a template without layers gives an empty list
    // instead of a failed dereference.
    for (std::size_t i = 0; layers && i < layers->size(); ++i) {
        if (!t->isActiveLayerAtIndex(i)) {
            continue;
        }
        const auto value = (*layers)[i]->valueForParameterKey("backgroundColor");
        // Two things can be absent: the parameter itself, or a colour in it. In either case the
        // layer is skipped, so the result may hold fewer colours than there are active layers.
        if (const gfx::Color* color = value ? std::get_if<gfx::Color>(&*value) : nullptr) {
            colors.push_back(*color);
        }
    }
    // The colours are gathered in layer order; the order in which they appear on the swatch is
    // decided by this call.
    return vd_stylepicker::zindraSwatchColorOrder(std::move(colors));
}

ui::ImagePtr vd_swatchImageForQuadraticColors(const std::vector<gfx::Color>& colors, ui::Size size) {
    // The closure refers to the local variables and parameters, so it must run before
    // imageWithSize returns and must not be kept.
    return ui::Image::imageWithSize(size, false, 0, [&](gfx::Context& c) {
        const gfx::Point centre{size.width / 2, size.height / 2};
        // Half the shorter side, so the circle fits inside a swatch that is not square.
        const double r = std::min(size.width, size.height) / 2;
        // An empty list never reaches the division by n, because the loop body does not run; the
        // image is then left undrawn.
        const double n = double(colors.size());
        for (std::size_t i = 0; i < colors.size(); ++i) {
            gfx::Path wedge;
            // Starting at the centre and closing back to it makes a pie slice; an arc alone would
            // fill just the area cut off by its chord. With four colours each slice spans a
            // quarter turn, the second running from pi/2 to pi.
            wedge.moveTo(centre);
            wedge.addArc(centre, r, double(i) * 2 * M_PI / n, double(i + 1) * 2 * M_PI / n, true);
            wedge.close();
            c.setFillColor(colors[i]);
            c.addPath(wedge);
            c.fillPath();
        }
    });
}

ui::ImagePtr vd_swatchImageWithString(const std::optional<std::string>& text) {
    // No text gives no image, which clears the image view in textImage. An empty string is not the
    // same case and still goes through the drawing below.
    if (!text) {
        return nullptr;
    }
    ui::TextAttributes attributes;
    attributes.font = ui::Font::systemFontOfSize(14);
    attributes.foregroundColor = kDarkGrey;
    // The text is measured with the same attributes it is drawn with. If the font changed in one
    // place and not the other, the text could be clipped or sit off centre.
    const ui::Size size = vd_stylepicker::evenTextImageSize(ui::sizeWithAttributes(*text, attributes));
    return ui::Image::imageWithSize(size, false, 0, [&](gfx::Context&) {
        ui::drawInRect(*text, ui::Rect(0, 0, size.width, size.height), attributes);
    });
}
