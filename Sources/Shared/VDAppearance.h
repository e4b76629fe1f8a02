// VDAppearance: where the program's colours are chosen: four bar themes for the kinds of screens (main screens,
// settings and sheets, camera, note editing) and the colours of the sidebar and the notes list. The application
// fills it once at launch with initizalizeDefaults() before the window is built; screens read it. Unset colours are
// empty optionals. One shared instance, made on first use; main queue only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Graphics/Color.h"

using VDColor = std::optional<gfx::Color>;

inline constexpr const char* kForegroundColorAttributeName = "NSForegroundColorAttributeName";

enum class VDStatusBarStyle { Default = 0, LightContent = 1 };

class VDAppearanceTheme {
public:
    VDColor barTintColor;
    // Text attributes of bar titles, by attribute name (kForegroundColorAttributeName).
    std::optional<std::map<std::string, gfx::Color>> barTitleAttributes;
    bool isBarTintDark = false;
    VDColor tintColorForLightContent;
    VDColor tintColorForDarkContent;
    VDColor destructiveTintColorForLightContent;
    VDColor destructiveTintColorForDarkContent;
    VDColor barAuxiallaryItemsTintColor;
    VDColor barCommitItemTintColor;
    VDColor toolbarTintColor;
    bool isToolbarTintDark = false;
    VDColor homeButtonTintColor;

    // The light-content tint on a dark bar, else the dark-content tint.
    VDColor barItemsTintColor() const { return isBarTintDark ? tintColorForLightContent : tintColorForDarkContent; }
    VDColor barItemsDestructiveTintColor() const {
        return isBarTintDark ? destructiveTintColorForLightContent : destructiveTintColorForDarkContent;
    }
    VDColor toolbarItemsTintColor() const {
        return isToolbarTintDark ? tintColorForLightContent : tintColorForDarkContent;
    }
    VDStatusBarStyle statusBarStyle() const {
        return isBarTintDark ? VDStatusBarStyle::LightContent : VDStatusBarStyle::Default;
    }
};

class VDAppearance {
public:
    static VDAppearance& sharedAppearance();

    VDAppearance();
    // Sets every colour of the themes and lists, and the progress view's track tint in the appearance store.
    void initizalizeDefaults();

    std::shared_ptr<VDAppearanceTheme> defaultTheme;
    std::shared_ptr<VDAppearanceTheme> genericTheme;
    std::shared_ptr<VDAppearanceTheme> cameraTheme;
    std::shared_ptr<VDAppearanceTheme> editionTheme;
    VDColor sidebarBackgroundColor;
    VDColor notesListBackgroundColor;
    VDColor notesListSectionBackgroundColor;
    VDColor notesListSectionTextColor;
    VDColor notesListCellBorderColor;
};
