// The canvas style base: registration and its refusals, values written through to the user defaults and read
// back in their kept precision, access by accessor name, resetting to the defaults, the indexed colours and the
// observable template.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "Foundation/Error.h"
#include "VDCanvasStyle.h"

namespace {

// The names match those registered below, and each key's type fixes what a read returns. The width
// is registered as a float parameter but read as double, so it comes back with float precision.
constexpr VDCanvasStyleKey<double> kStrokeWidth{"strokeWidth"};
constexpr VDCanvasStyleKey<std::int64_t> kStrokeColorIndex{"strokeColorIndex"};
constexpr VDCanvasStyleKey<std::optional<std::string>> kTextureName{"textureName"};

// A style with one parameter of each type; it counts the template updates.
class RecordingStyle : public VDCanvasStyle {
public:
    static constexpr const char* kClassName = "RecordingCanvasStyle";
    static void registerParameters() {
        static std::once_flag once;
        // Both the suite set-up and each constructor come through here, and registering a name
        // twice for one class throws, so the three calls run once per process.
        std::call_once(once, [] {
            addStyleAccessorWithName(kClassName, "strokeWidth", VDCanvasStyleParameterTypeFloat, fnd::Value(2.5));
            addStyleAccessorWithName(kClassName, "strokeColorIndex", VDCanvasStyleParameterTypeInteger,
                                     fnd::Value(std::int64_t(2)));
            addStyleAccessorWithName(kClassName, "textureName", VDCanvasStyleParameterTypeObject, fnd::Value("paper2"));
        });
    }
    // The steps run in this constructor's body, where virtual calls already reach the overrides
    // below; from the base constructor they would not. Parameters are registered before the style
    // is initialised, and a template is in place before the first update.
    explicit RecordingStyle(fnd::UserDefaults& defaults) : VDCanvasStyle(defaults) {
        registerParameters();
        initializeStyle();
        setTemplate(VDTemplate::create());
        updateTemplate();
    }
    std::string className() const override { return kClassName; }
    // The middle part of each defaults key: "strokeWidth" is kept under
    // "canvasStyle-recording-strokeWidth".
    std::optional<std::string> defaultKeyPrefix() const override { return "recording"; }
    void updateTemplate() override {
        // Counts every update, including the one made during construction, so the tests compare
        // with a count taken afterwards. Each update asks for one redraw, which lets the redraw
        // count follow the updates once a block is installed.
        ++updates;
        requestRedraw();
    }

    int updates = 0;
};

// Turns a refusal into a name that can be compared. `reason` is written only when an
// fnd::Exception is caught; an exception of another type passes through to the test framework.
std::string nameOfFailure(const std::function<void()>& call, std::string* reason = nullptr) {
    try {
        call();
    } catch (const fnd::Exception& exception) {
        if (reason) {
            *reason = exception.reason();
        }
        return exception.name();
    }
    return "(no exception)";
}

class CanvasStyleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes running at the same time in separate folders.
        root_ = std::filesystem::temp_directory_path() / ("canvas-style-tests-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
        ::setenv("VINDEL_SANDBOX", root_.c_str(), 1);
        // The set-up of each test asks for the class's default values, and the first test makes no
        // style object, so registration cannot wait for a constructor.
        RecordingStyle::registerParameters();
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        // With an error code the removal reports failure without throwing, so a folder that cannot
        // be removed does not fail the suite.
        std::filesystem::remove_all(root_, ignored);
    }
    void SetUp() override {
        defaults_ = std::make_unique<fnd::UserDefaults>("canvas-style-tests");
        // The tests share one defaults name, so values written by an earlier test are removed
        // first. Otherwise a width of 9 left by one test could hide the 2.5 that the next expects.
        for (const auto& [key, value] : VDCanvasStyle::defaultValues(RecordingStyle::kClassName, "recording")) {
            defaults_->removeObject(key);
        }
        // Registered defaults answer only while no value is set. They are not part of the
        // persistent domain, a difference the reset test relies on.
        defaults_->registerDefaults(VDCanvasStyle::defaultValues(RecordingStyle::kClassName, "recording"));
    }

    static inline std::filesystem::path root_;
    std::unique_ptr<fnd::UserDefaults> defaults_;
};

TEST_F(CanvasStyleTest, RegistrationRefusesDuplicatesEmptyAndOverlongNames) {
    // Starts as a text no refusal gives, so that the empty reason checked below must have been
    // written by the caught exception.
    std::string reason = "unset";
    EXPECT_EQ(nameOfFailure(
                  [] {
                      VDCanvasStyle::addStyleAccessorWithName(RecordingStyle::kClassName, "strokeWidth", 1,
                                                              fnd::Value(1.0));
                  },
                  &reason),
              "VDCanvasStyle: key already exists");
    EXPECT_EQ(reason, "");
    // The same name on another class is its own parameter.
    EXPECT_EQ(nameOfFailure([] {
                  VDCanvasStyle::addStyleAccessorWithName("OtherCanvasStyle", "strokeWidth", 0,
                                                          fnd::Value(std::int64_t(1)));
              }),
              "(no exception)");
    EXPECT_EQ(VDCanvasStyle::defaultValues("OtherCanvasStyle", "other").at("canvasStyle-other-strokeWidth"),
              fnd::Value(std::int64_t(1)));
    // The refused second registration carried 1.0; the first default, 2.5, is still the one in
    // force.
    EXPECT_EQ(
        VDCanvasStyle::defaultValues(RecordingStyle::kClassName, "recording").at("canvasStyle-recording-strokeWidth"),
        fnd::Value(2.5));

    // The two sides of the length limit for this class: 126 characters are accepted, 127 are
    // refused.
    EXPECT_EQ(nameOfFailure(
                  [] { VDCanvasStyle::addStyleAccessorWithName("OtherCanvasStyle", std::string(126, 'a'), 2, {}); }),
              "(no exception)");
    EXPECT_EQ(nameOfFailure(
                  [] { VDCanvasStyle::addStyleAccessorWithName("OtherCanvasStyle", std::string(127, 'b'), 2, {}); }),
              "VDCanvasStyle: key name too long");
    EXPECT_EQ(nameOfFailure([] { VDCanvasStyle::addStyleAccessorWithName("OtherCanvasStyle", "", 2, {}); }),
              "VDCanvasStyle: key must not be empty");
    // A refused name leaves nothing registered.
    EXPECT_FALSE(VDCanvasStyle::defaultValues("OtherCanvasStyle", "other").count("canvasStyle-other-"));

    EXPECT_EQ(VDCanvasStyle::parameterNameForAccessor("setStrokeWidth:"), "strokeWidth");
    EXPECT_EQ(VDCanvasStyle::parameterNameForAccessor("strokeWidth"), "strokeWidth");
    // A name shaped like a setter is not enough; without a registered parameter behind it there is
    // no result.
    EXPECT_FALSE(VDCanvasStyle::parameterNameForAccessor("setNothing:"));
}

TEST_F(CanvasStyleTest, SettersStoreInTheDefaultsUpdateTheTemplateAndRedrawOnce) {
    RecordingStyle style(*defaults_);
    EXPECT_EQ(style.value(kStrokeWidth), 2.5); // the registered default
    EXPECT_EQ(style.integerParameter("strokeColorIndex"), 2);
    EXPECT_EQ(style.objectParameter("textureName"), fnd::Value("paper2"));

    int redraws = 0;
    const int updatesBefore = style.updates;
    style.setValue(kStrokeWidth, 0.1); // no block installed yet: nothing to call
    style.setRequestRedrawBlock([&] { ++redraws; });
    style.setValue(kStrokeWidth, 0.1);
    // Setting the same 0.1 again still counts as an update, so both calls add one; only the second
    // had a block to call.
    EXPECT_EQ(style.updates, updatesBefore + 2);
    EXPECT_EQ(redraws, 1);
    // 0.1 rounded to float and widened back to double; an exact comparison with 0.1 would fail.
    EXPECT_EQ(style.value(kStrokeWidth), 0.10000000149011612);
    EXPECT_EQ(defaults_->doubleForKey("canvasStyle-recording-strokeWidth"), 0.10000000149011612);

    // By accessor name, as the panels and the tool do.
    EXPECT_TRUE(style.performStyleSetter("setStrokeColorIndex:", fnd::Value(std::int64_t(7))));
    EXPECT_TRUE(style.performStyleSetter("setTextureName:", fnd::Value("paper3")));
    // One redraw from the typed setter and one from each of the two setters called by name.
    EXPECT_EQ(redraws, 3);
    EXPECT_EQ(style.valueForStyleAccessor("strokeColorIndex"), fnd::Value(std::int64_t(7)));
    EXPECT_FALSE(style.performStyleSetter("setUnknown:", fnd::Value(1.0)));
    EXPECT_FALSE(style.performStyleSetter("strokeWidth", fnd::Value(1.0))) << "a getter is no setter";
    EXPECT_TRUE(style.valueForStyleAccessor("setStrokeWidth:").isNull()) << "a setter is no getter";
    // Neither refused setter asked for a redraw.
    EXPECT_EQ(redraws, 3);

    // A new style object sees the settings.
    RecordingStyle second(*defaults_);
    EXPECT_EQ(second.value(kStrokeWidth), 0.10000000149011612);
    EXPECT_EQ(second.integerParameter("strokeColorIndex"), 7);
    EXPECT_EQ(second.objectParameter("textureName"), fnd::Value("paper3"));
}

TEST_F(CanvasStyleTest, ResetWritesEveryDefaultAsTheUsersValue) {
    RecordingStyle style(*defaults_);
    style.setValue(kStrokeWidth, 9);
    style.setIntegerParameter("strokeColorIndex", 11);
    const int updatesBefore = style.updates;
    style.resetDefaults();
    // Three parameters are written back, yet the template is updated once, not once per parameter.
    EXPECT_EQ(style.updates, updatesBefore + 1);
    EXPECT_EQ(style.value(kStrokeWidth), 2.5);
    EXPECT_EQ(style.integerParameter("strokeColorIndex"), 2);
    for (const auto& [key, value] : VDCanvasStyle::defaultValues(RecordingStyle::kClassName, "recording")) {
        // Looks in the persistent domain because an ordinary read would give the registered
        // default even if the reset had only removed the values. `at` throws when a key was not
        // written.
        EXPECT_EQ(defaults_->persistentDomain().at(key), value) << key;
    }
}

TEST_F(CanvasStyleTest, AStoredValueOfTheWrongKindReadsAsUnsetAndStays) {
    // Stored before the style is made, so the checks cover its construction as well as the reads.
    defaults_->setObject("canvasStyle-recording-strokeColorIndex", fnd::Value("seven"));
    defaults_->setObject("canvasStyle-recording-textureName", fnd::Value(std::int64_t(7)));
    RecordingStyle style(*defaults_);
    // The result is the type's empty value, 0, and not the registered default, 2.
    EXPECT_EQ(style.value(kStrokeColorIndex), 0);
    EXPECT_EQ(style.value(kTextureName), std::nullopt) << "a number where a string is read";
    EXPECT_EQ(defaults_->objectForKey("canvasStyle-recording-strokeColorIndex"), fnd::Value("seven"));
    EXPECT_EQ(defaults_->objectForKey("canvasStyle-recording-textureName"), fnd::Value(std::int64_t(7)));
}

// A key keeps its parameter's kind whatever is handed to it, and a key the style does not have reads empty and
// writes nothing.
TEST_F(CanvasStyleTest, TypedKeysKeepTheKindAndIgnoreParametersTheStyleLacks) {
    RecordingStyle style(*defaults_);
    style.setValue(kStrokeColorIndex, 5);
    style.setValue(kTextureName, "paper1");
    EXPECT_EQ(defaults_->objectForKey("canvasStyle-recording-strokeColorIndex"), fnd::Value(std::int64_t(5)));
    EXPECT_EQ(style.value(kTextureName), "paper1");

    // Neither name is registered for this class, so both keys compile but match no parameter.
    constexpr VDCanvasStyleKey<std::uint64_t> kMissing{"gridStyle"};
    constexpr VDCanvasStyleKey<std::optional<std::string>> kMissingName{"styleName"};
    const int updatesBefore = style.updates;
    style.setValue(kMissing, 1);
    style.setValue(kMissingName, "zindraB");
    EXPECT_EQ(style.updates, updatesBefore);
    EXPECT_EQ(style.value(kMissing), 0u);
    EXPECT_EQ(style.value(kMissingName), std::nullopt);
    // Asks the defaults directly, since the style would read 0 even if a value had been stored.
    EXPECT_TRUE(defaults_->objectForKey("canvasStyle-recording-gridStyle").isNull());
}

TEST_F(CanvasStyleTest, IndexedColoursAndPaperColours) {
    RecordingStyle style(*defaults_);
    struct Case {
        std::int64_t index;
        std::optional<std::array<double, 3>> rgb;
    };
    // Valid indexes run from 0 to 17: 17 is the last colour, while 18 and -1 lie just outside and
    // must give no colour.
    const std::vector<Case> cases = {
        {2, std::array<double, 3>{0.06, 0.36, 1.0}},
        {17, std::array<double, 3>{0.2512, 0.2512, 0.2512}},
        {12, std::array<double, 3>{0.2965, 0.0673, 0.4001}},
        {18, std::nullopt},
        {-1, std::nullopt},
    };
    for (const Case& c : cases) {
        style.setIntegerParameter("strokeColorIndex", c.index);
        // The colour is looked up through the stored index, which is why each case sets the
        // parameter first.
        const std::optional<gfx::Color> colour = style.indexedColorValueForStyleAccessorWithName("strokeColorIndex");
        ASSERT_EQ(colour.has_value(), c.rgb.has_value()) << c.index;
        if (colour) {
            double r, g, b, a;
            ASSERT_TRUE(colour->getRed(&r, &g, &b, &a));
            EXPECT_NEAR(r, (*c.rgb)[0], 0.005) << c.index;
            EXPECT_NEAR(g, (*c.rgb)[1], 0.005) << c.index;
            EXPECT_NEAR(b, (*c.rgb)[2], 0.005) << c.index;
            EXPECT_EQ(a, 1.0);
        }
    }
    EXPECT_EQ(VDCanvasStyle::defaultIndexedColors().size(), 18u);
    double r, g, b, a;
    VDCanvasStyle::colorForPaperTextureNamed("paper2").getRed(&r, &g, &b, &a);
    // The tolerance is far smaller than the 0.01 between the two papers' blue, so swapping them
    // would be noticed.
    EXPECT_NEAR(b, 0.83, 1e-9);
    VDCanvasStyle::colorForPaperTextureNamed("paper1").getRed(&r, &g, &b, &a);
    EXPECT_NEAR(b, 0.82, 1e-9);
}

TEST_F(CanvasStyleTest, TemplateIsObservableAndTheThumbnailIsNamedAfterTheClass) {
    RecordingStyle style(*defaults_);
    int notes = 0;
    // Observation starts after the constructor has set its own template, so only the later change
    // is counted.
    auto token = style.observeKeyPath("template", {}, [&](const fnd::Dictionary&) { ++notes; });
    ASSERT_TRUE(token);
    const VDTemplateRef next = VDTemplate::create();
    style.setTemplate(next);
    // One change gives exactly one notification, with none for the value present when observing
    // began.
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(style.canvasTemplate(), next);
    EXPECT_EQ(style.thumbnailName(), "RecordingCanvasStyleThumbnail");
}

} // namespace
