#include "ApplicationTestSupport.h"
#include "Colors.h"
#include "VDAppearance.h"
#include "VDAppearanceProxies.h"
#include "VDCanvasStyle.h"
#include "VDDefaults.h"
#include "VDDeploymentConfiguration.h"

namespace {

using DefaultsTest = SandboxedTest;

TEST_F(DefaultsTest, RegisteredValuesAndStoredValuesWin) {
    manualClock(fnd::Date{600000000.0});
    const fnd::Dictionary defaults = VDDefaults::defaultValues();
    const struct {
        const char* key;
        fnd::Value value;
    } cases[] = {
        {"canvasEraserSize", 1},
        {"canvasPenSize", 1},
        {"activityImageFileFormat", 0},
        {"activityImageDPI", 300},
        {"activityPDFPageFormat", 1},
        {"activityPDFDPI", 300},
        {"storeRibbonStyle", 0},
        {"canvasEditingToolOffsetType", 0},
        {"reduceMotionEnabled", false},
        {"skipWelcomeSheet", false},
        {"com.morvane.diagnosis.analyticsEnabled", true},
        {"debugModeEnabled", false},
        {"sampleNotesImported", false},
        {"selectedCanvasStyle", "VDDefaultCanvasStyle"},
        {"exportFilenameCounter", 0},
        {"exportFilenameLastDate", fnd::Date{600000000.0}},
        // The camera screen's choice wins over the camera library's own NO.
        {"cameraOptionStabilize", true},
        {"cameraOptionDetectPage", false},
        {"saveTakenPicturesToAlbum", false},
        {"cameraOptionFlashMode", 2},
    };
    // Then every canvas style's settings, such as "canvasStyle-default-strokeWidth".
    const fnd::Dictionary styles = VDCanvasStyle::defaultValuesOfOfferedStyles();
    EXPECT_EQ(defaults.size(), std::size(cases) + styles.size());
    for (const auto& c : cases) {
        ASSERT_TRUE(defaults.count(c.key)) << c.key;
        EXPECT_EQ(defaults.at(c.key), c.value) << c.key;
    }
    EXPECT_EQ(defaults.at("canvasStyle-default-strokeWidth"), fnd::Value(0.0));
    for (const auto& [key, value] : styles) {
        ASSERT_TRUE(defaults.count(key)) << key;
        EXPECT_EQ(defaults.at(key), value) << key;
    }

    auto& standard = fnd::UserDefaults::standard();
    standard.setInteger("activityImageDPI", 600);
    standard.setBool("cameraOptionStabilize", false);
    standard.registerDefaults(defaults);
    EXPECT_EQ(standard.integerForKey("activityImageDPI"), 600);
    EXPECT_FALSE(standard.boolForKey("cameraOptionStabilize"));
    EXPECT_EQ(standard.integerForKey("activityPDFDPI"), 300);
    // Registered values are not written to disk.
    EXPECT_FALSE(standard.persistentDomain().count("activityPDFDPI"));
}

bool sameRGB(const VDColor& color, double r, double g, double b) {
    double cr, cg, cb, ca;
    return color && color->getRed(&cr, &cg, &cb, &ca) && std::abs(cr - r) < 1e-6 && std::abs(cg - g) < 1e-6 &&
           std::abs(cb - b) < 1e-6;
}

// The deployment's service identifiers ship in the bundle's configuration; a user default (here a launch argument)
// replaces each one.
TEST_F(DefaultsTest, DeploymentIdentifiersComeFromTheBundleUnlessADefaultIsSet) {
    using Config = VDDeploymentConfiguration;
    EXPECT_EQ(Config::crashReportingIdentifier(), "5f0c3a9e2b7d4c61a8e9f1d2c3b4a596");
    EXPECT_EQ(Config::analyticsTrackingIdentifier(), "UA-61830274-1");
    EXPECT_EQ(Config::dropboxAppKey(), "q7w2m9xk4v1ptz8");
    // The bundle carries no app secret: the sign-in needs none.
    EXPECT_EQ(Config::dropboxAppSecret(), "");
    EXPECT_EQ(Config::applicationStoreIdentifier(), 1093742561);

    fnd::UserDefaults::standard().setArguments({"-VDAnalyticsTrackingIdentifier", "UA-1-2", "-VDDropboxAppKey",
                                                "local-key", "-VDApplicationStoreIdentifier", "42",
                                                "-VDDropboxAppSecret", "deployment-secret"});
    fnd::UserDefaults::standard().setObject("VDCrashReportingIdentifier", "stored");
    EXPECT_EQ(Config::analyticsTrackingIdentifier(), "UA-1-2");
    EXPECT_EQ(Config::dropboxAppKey(), "local-key");
    EXPECT_EQ(Config::applicationStoreIdentifier(), 42);
    EXPECT_EQ(Config::crashReportingIdentifier(), "stored");
    EXPECT_EQ(Config::dropboxAppSecret(), "deployment-secret");
}

// The review page is whatever web page the deployment sets; none ships, and nothing but a web address is taken.
TEST_F(DefaultsTest, TheReviewPageIsAWebAddressSetForTheDeployment) {
    EXPECT_EQ(VDDeploymentConfiguration::reviewPageURL(), "") << "no phone store's page by default";
    const struct {
        const char* set;
        const char* taken;
    } cases[] = {
        {"https://vindel.example.org/review", "https://vindel.example.org/review"},
        {"http://127.0.0.1:8080/review", "http://127.0.0.1:8080/review"},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        fnd::UserDefaults::standard().setObject("VDReviewPageURL", fnd::Value(c.set));
        EXPECT_EQ(VDDeploymentConfiguration::reviewPageURL(), c.taken);
    }
}

TEST(AppearanceTest, ThemesBeforeAndAfterTheLaunchFillsThem) {
    VDAppearance appearance;
    EXPECT_FALSE(appearance.defaultTheme->barTintColor);
    EXPECT_FALSE(appearance.defaultTheme->barItemsTintColor());
    EXPECT_FALSE(appearance.cameraTheme->isBarTintDark);

    VDAppearanceProxies::shared().removeAll();
    appearance.initizalizeDefaults();
    const auto& d = *appearance.defaultTheme;
    const auto& g = *appearance.genericTheme;
    const auto& c = *appearance.cameraTheme;
    const auto& e = *appearance.editionTheme;
    EXPECT_TRUE(sameRGB(d.barItemsTintColor(), 0.145, 0.741, 0.988));
    EXPECT_TRUE(sameRGB(d.toolbarItemsTintColor(), 0.145, 0.741, 0.988));
    EXPECT_EQ(g.barItemsTintColor(), ex_systemBlueColor());
    EXPECT_TRUE(sameRGB(c.barItemsTintColor(), 1, 1, 1));
    // A light bar: the editing theme shows the main screens' final dark-content tint.
    EXPECT_TRUE(sameRGB(e.barItemsTintColor(), 0.145, 0.741, 0.988));
    EXPECT_FALSE(e.barItemsDestructiveTintColor());
    EXPECT_EQ(d.barItemsDestructiveTintColor(), gfx::Color::colorWithRed(1.0, 0.7, 0.85, 1.0));
    EXPECT_EQ(g.barItemsDestructiveTintColor(), ex_systemRedColor());

    EXPECT_EQ(d.statusBarStyle(), VDStatusBarStyle::LightContent);
    EXPECT_EQ(c.statusBarStyle(), VDStatusBarStyle::LightContent);
    EXPECT_EQ(g.statusBarStyle(), VDStatusBarStyle::Default);
    EXPECT_EQ(e.statusBarStyle(), VDStatusBarStyle::Default);

    // The window's tint comes from the generic theme's bar colour, which stays unset.
    EXPECT_FALSE(g.barTintColor);
    EXPECT_FALSE(d.homeButtonTintColor);
    EXPECT_TRUE(sameRGB(appearance.sidebarBackgroundColor, 0.259, 0.263, 0.275));
    EXPECT_EQ(appearance.notesListSectionBackgroundColor, gfx::Color::colorWithWhite(0.22, 0.96));
    EXPECT_FALSE(appearance.notesListCellBorderColor);
    EXPECT_EQ(d.barTitleAttributes->at(kForegroundColorAttributeName), gfx::Color::colorWithWhite(1, 1));
    EXPECT_FALSE(e.barTitleAttributes);

    EXPECT_EQ(VDAppearanceProxies::shared().color("UIProgressView", "trackTintColor"),
              gfx::Color::colorWithWhite(0.8, 1.0));
}

} // namespace
