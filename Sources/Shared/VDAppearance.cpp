#include "VDAppearance.h"

#include "Colors.h"
#include "VDAppearanceProxies.h"

namespace {
gfx::Color rgb(double r, double g, double b) {
    return gfx::Color::colorWithRed(r, g, b, 1.0);
}
gfx::Color white(double w, double alpha = 1.0) {
    return gfx::Color::colorWithWhite(w, alpha);
}
std::map<std::string, gfx::Color> titleColored(const gfx::Color& color) {
    return {{kForegroundColorAttributeName, color}};
}
} // namespace

VDAppearance& VDAppearance::sharedAppearance() {
    static VDAppearance* appearance = new VDAppearance();
    return *appearance;
}

VDAppearance::VDAppearance()
    : defaultTheme(std::make_shared<VDAppearanceTheme>()), genericTheme(std::make_shared<VDAppearanceTheme>()),
      cameraTheme(std::make_shared<VDAppearanceTheme>()), editionTheme(std::make_shared<VDAppearanceTheme>()) {}

void VDAppearance::initizalizeDefaults() {
    const gfx::Color black = white(0.0);
    const gfx::Color whiteColor = white(1.0);
    const gfx::Color darkGray = white(1.0 / 3.0);
    const gfx::Color commit = rgb(0.957, 0.765, 0.161);
    const gfx::Color pink = rgb(1.0, 0.7, 0.85);

    // Main screens: a black bar; its item tints are replaced at the end.
    VDAppearanceTheme& d = *defaultTheme;
    d.barTintColor = black;
    d.barTitleAttributes = titleColored(whiteColor);
    d.isBarTintDark = true;
    d.tintColorForLightContent = rgb(0.204, 0.667, 0.863);
    d.tintColorForDarkContent = darkGray;
    d.destructiveTintColorForLightContent = pink;
    d.destructiveTintColorForDarkContent = ex_systemRedColor();
    d.barAuxiallaryItemsTintColor = whiteColor;
    d.barCommitItemTintColor = commit;
    d.toolbarTintColor = black;
    d.isToolbarTintDark = true;

    // Settings and sheets: the system's bar colour.
    VDAppearanceTheme& g = *genericTheme;
    g.barTintColor.reset();
    g.barTitleAttributes = titleColored(black);
    g.isBarTintDark = false;
    g.tintColorForLightContent = ex_systemBlueColor();
    g.tintColorForDarkContent = ex_systemBlueColor();
    g.destructiveTintColorForLightContent = d.destructiveTintColorForLightContent;
    g.destructiveTintColorForDarkContent = d.destructiveTintColorForDarkContent;
    g.barAuxiallaryItemsTintColor = black;
    g.barCommitItemTintColor = commit;
    g.toolbarTintColor = whiteColor;
    g.isToolbarTintDark = false;

    VDAppearanceTheme& c = *cameraTheme;
    c.barTintColor = black;
    c.barTitleAttributes = titleColored(whiteColor);
    c.isBarTintDark = true;
    c.tintColorForLightContent = whiteColor;
    c.tintColorForDarkContent = darkGray;
    c.destructiveTintColorForLightContent = pink;
    c.destructiveTintColorForDarkContent = ex_systemRedColor();
    c.barAuxiallaryItemsTintColor = whiteColor;
    c.barCommitItemTintColor = commit;
    c.toolbarTintColor = black;
    c.isToolbarTintDark = true;

    sidebarBackgroundColor = rgb(0.216, 0.231, 0.255);
    sidebarBackgroundColor = rgb(0.259, 0.263, 0.275);
    notesListBackgroundColor = white(0.22);
    notesListSectionBackgroundColor = white(0.22, 0.96);
    notesListSectionTextColor = white(0.72);
    notesListCellBorderColor.reset();

    // The final item tints of the main screens, which the editing theme then copies.
    d.tintColorForLightContent = rgb(0.145, 0.741, 0.988);
    d.tintColorForDarkContent = rgb(0.145, 0.741, 0.988);

    VDAppearanceTheme& e = *editionTheme;
    e.barTintColor = white(0.95);
    e.barTitleAttributes.reset();
    e.isBarTintDark = false;
    e.tintColorForLightContent = d.tintColorForLightContent;
    e.tintColorForDarkContent = d.tintColorForDarkContent;
    e.isToolbarTintDark = false;

    VDAppearanceProxies::shared().setColor("UIProgressView", "trackTintColor", white(0.8));
}
