// The panel base: the registries of panel factories and layouts, the label texts, showing and writing the
// settings, the contrast rule and the colour picker for custom-colour swatches.
#include "VDCanvasStyleViewController.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Colors.h"
#include "EXDebug.h"
#include "Foundation/Bundle.h"
#include "Foundation/Error.h"
#include "Foundation/Locale.h"
#include "Localization.h"
#include "MorvUI/UIViewAdditions.h"
#include "UI/Label.h"
#include "VDCanvasStyle.h"
#include "VDColorPickerController.h"
#include "VDStylePickerMetrics.h"

namespace {

// Runs a settings panel from a description that ties named controls to a style's settings. A
// registered layout, found by nib name, fills the view; viewDidLoad then gathers the swatches into
// matrices and updateUIForModelChange copies the style's values into the controls. Changes travel
// back through the matrix delegate methods, performAction and the colour picker's completion,
// which write to the style. The style is held by plain pointer and has to outlive the panel.
// Factories and layouts sit in two process-wide maps that share one mutex.
std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

// The map is a function-local static, so it exists by the time anything registers, whatever the
// order of static initialisation. Use it only with registryMutex held.
std::map<std::string, VDCanvasStyleViewController::Factory>& factories() {
    static std::map<std::string, VDCanvasStyleViewController::Factory> map;
    return map;
}

std::map<std::string, VDCanvasStyleViewController::Layout>& layouts() {
    static std::map<std::string, VDCanvasStyleViewController::Layout> map;
    return map;
}

// The style panels register themselves once, on the first use of either registry.
void ensureStylePanels() {
    static std::once_flag once;
    // The registration itself goes through the registries; those calls must not wait for it.
    static thread_local bool registering = false;
    // Registering calls registerFactory, which comes back here; entering call_once again with the
    // same flag on the same thread would deadlock. The flag is per thread, so other threads still
    // wait until the registration is complete.
    if (registering) {
        return;
    }
    std::call_once(once, [] {
        registering = true;
        VDCanvasStyleViewController::registerStylePanels();
        registering = false;
    });
}

// Pairs the id of a label in the panel's view with the key of its text. The text keys are lookup
// strings, so respelling one, such as "shadowintesity", would look up a different entry.
struct LabelKey {
    const char* xibId;
    const char* textKey;
};
constexpr LabelKey kLabelKeys[] = {
    {"backgroundcolor", "canvasstyle_label_bkgcolor"},
    {"strokecolor", "canvasstyle_label_strokecolor"},
    {"bordercolor", "canvasstyle_label_bordercolor"},
    {"gridstyle", "canvasstyle_label_gridstyle"},
    {"strokewidth", "canvasstyle_label_strokewidth"},
    {"borderwidth", "canvasstyle_label_borderwidth"},
    {"shadowintensity", "canvasstyle_label_shadowintesity"},
    {"paperstyle", "canvasstyle_label_paperstyle"},
    {"pixelscale", "canvasstyle_label_pixelscale"},
    {"boardchalk", "canvasstyle_label_boardchalk"},
    {"boardstyle", "canvasstyle_label_boardstyle"},
    {"boarddust", "canvasstyle_label_dirtyness"},
    {"pen", "canvasstyle_label_pentype"},
    {"paperlinestyle", "canvasstyle_label_linestyle"},
    {"style", "canvasstyle_label_variant"},
};

} // namespace

// ---- Construction ----

VDCanvasStyleViewController::VDCanvasStyleViewController(VDCanvasStyle& style, std::uint64_t sizeClass)
    : style_(&style), sizeClass_(sizeClass) {}

// Only stores the description; its outlets are resolved in viewDidLoad, once the layout has
// created the views.
VDCanvasStyleViewController::VDCanvasStyleViewController(VDCanvasStyle& style, std::uint64_t sizeClass,
                                                         Description description)
    : style_(&style), sizeClass_(sizeClass), description_(std::move(description)) {}

// Always throws, because the other methods use style_ without a null check.
VDCanvasStyleViewController::VDCanvasStyleViewController() : style_(nullptr), sizeClass_(0) {
    throw fnd::Exception(fnd::kInternalInconsistencyException, "Invalid initializer");
}

std::string VDCanvasStyleViewController::className() const {
    return "VDCanvasStyleViewController";
}

std::optional<std::string> VDCanvasStyleViewController::nibName() const {
    // Size class 1 turns the class name VDCanvasStyleViewController into
    // VDCanvasStyleViewController_iPad. Classes above 1 have no nib name, and loadView then makes
    // an empty view.
    switch (sizeClass_) {
    case 0:
        return className();
    case 1:
        return className() + "_iPad";
    default:
        return std::nullopt;
    }
}

void VDCanvasStyleViewController::loadView() {
    auto root = ui::View::make();
    ui::Size size{0, 0};
    const auto name = nibName();
    // An unregistered name yields an empty function, which tests false here, so the root stays 0
    // by 0 instead of the load failing. Otherwise the layout fills the root and returns the size
    // it needs.
    if (Layout layout = name ? layoutNamed(*name) : Layout()) {
        size = layout(*this, *root);
    }
    root->setFrame(ui::Rect(0, 0, size.width, size.height));
    setView(root);
}

void VDCanvasStyleViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setTintColor(ex_systemBlueColor());
    localizeXib();

    // Swatches whose outlet is absent are left out of the matrix. Each group needs a matrix name
    // of its own: two groups with one name would leave fewer matrices than groups, and
    // updateUIForModelChange would then return early every time.
    for (const Group& group : description_.groups) {
        auto m = std::make_shared<VDSwatchMatrix>();
        for (const Swatch& s : group.swatches) {
            if (auto swatch = outlet<VDSwatchControl>(s.outlet)) {
                m->setSwatch(swatch, s.key);
            }
        }
        m->setDelegate(this);
        matrices_[group.matrix] = m;
    }
    for (const Group& group : description_.groups) {
        for (const Swatch& s : group.swatches) {
            auto swatch = outlet<VDSwatchControl>(s.outlet);
            if (!swatch) {
                continue;
            }
            if (s.look) {
                s.look(*swatch, *style_);
            }
        }
    }
    // Has to come last, since it does nothing until there is a matrix for every group.
    updateUIForModelChange();
}

void VDCanvasStyleViewController::viewWillTransitionToSize(ui::Size size, ui::TransitionCoordinator* coordinator) {
    ui::ViewController::viewWillTransitionToSize(size, coordinator);
    // The colour picker points at a swatch's place in the old layout, so it goes away without
    // animation before the size changes.
    if (auto picker = displayedColorPicker()) {
        picker->dismissViewControllerAnimated(false);
    }
}

void VDCanvasStyleViewController::localizeXib() {
    if (!isViewLoaded()) {
        return;
    }
    for (const LabelKey& row : kLabelKeys) {
        // The cast gives null both for an id this panel lacks and for a view that is not a label,
        // so one table can serve panels with different labels.
        auto* label = dynamic_cast<ui::Label*>(ex_viewWithXibId(*view(), std::string(row.xibId)));
        if (!label) {
            continue;
        }
        // Without a translation the key itself is shown in capitals, for example
        // CANVASSTYLE_LABEL_PENTYPE.
        const auto text = ex_localizedStringFrom(row.textKey, fnd::Bundle::main(), std::string("translate"), "en");
        label->setText(fnd::uppercaseString(text.value_or(row.textKey)));
    }
}

// ---- Showing the settings ----

double VDCanvasStyleViewController::sliderValueToShow(const SliderControl& slider) const {
    const double value = style_->doubleParameter(slider.setting);
    if (std::isfinite(value)) {
        return value;
    }
    // A stored value that is no number shows the setting's default; nothing is written until the user moves it.
    const std::string prefix = style_->defaultKeyPrefix().value_or("");
    // The defaults are keyed by prefix and setting together, so the lookup has to build its key
    // with the same prefix that was passed to defaultValues.
    const fnd::Dictionary defaults = VDCanvasStyle::defaultValues(style_->className(), prefix);
    auto it = defaults.find(VDCanvasStyle::userDefaultsKey(prefix, slider.setting));
    const double fallback = it == defaults.end() ? 0 : it->second.doubleValue();
    EXLogWarning("Canvas style %s: %s is not a finite number; the slider shows %g", style_->className().c_str(),
                 slider.setting.c_str(), fallback);
    // With NaN stored, a default of 0.5 shows 0.5 and a missing default shows 0; the slider's
    // minimum is used only when the default is not finite either.
    return std::isfinite(fallback) ? fallback : slider.minimum;
}

void VDCanvasStyleViewController::updateUIForModelChange() {
    // A change can arrive before viewDidLoad has built the matrices. Past this check every group
    // has its matrix, so the at() below cannot throw.
    if (!isViewLoaded() || matrices_.size() != description_.groups.size()) {
        return;
    }
    for (const Group& group : description_.groups) {
        auto m = matrices_.at(group.matrix);
        if (group.stringSetting) {
            const fnd::Value value = style_->objectParameter(group.setting);
            // A value of another type gives a null pointer and is passed on as no key, rather than
            // being converted to text.
            const std::string* text = value.getString();
            m->setKeyForSelectedSwatch(text ? std::optional<std::string>(*text) : std::nullopt);
        } else {
            // Integer settings are matched as decimal text: 3 looks for the swatch with key "3".
            // writeGroup parses the same text back.
            m->setKeyForSelectedSwatch(std::to_string(style_->integerParameter(group.setting)));
        }
        if (group.customIndexSetting) {
            // "100" is the key of the custom-colour swatch. Its colour is not fixed but comes from
            // the style's indexed colour, so it is refreshed with the other values.
            if (auto custom = m->swatchForKey("100")) {
                custom->setSwatchColor(style_->indexedColorValueForStyleAccessorWithName(*group.customIndexSetting));
            }
        }
    }
    for (const SliderControl& s : description_.sliders) {
        if (auto slider = outlet<ui::Slider>(s.outlet)) {
            slider->setValue(float(sliderValueToShow(s)));
        }
    }
    if (const auto& seg = description_.segment) {
        if (auto control = outlet<ui::SegmentedControl>(seg->outlet)) {
            const std::int64_t value = style_->integerParameter(seg->setting);
            // With three segments the values 0 to 2 select one; 3 or -1 clears the selection. Only
            // the control changes, so opening the panel does not overwrite the stored value.
            if (value >= 0 && value < std::int64_t(control->numberOfSegments())) {
                control->setSelectedSegmentIndex(long(value));
            } else {
                control->setSelectedSegmentIndex(-1);
                EXLogWarning("Canvas style %s: %s is %lld, which no segment stands for; the value is kept",
                             style_->className().c_str(), seg->setting.c_str(), static_cast<long long>(value));
            }
        }
    }
}

// ---- Writing ----

const VDCanvasStyleViewController::Group*
VDCanvasStyleViewController::groupOfMatrix(const VDSwatchMatrix& matrix) const {
    // Delegate calls bring only the matrix, so the group is found by comparing addresses. A matrix
    // this panel did not create gives null, and the callers ignore the event.
    for (const Group& group : description_.groups) {
        auto it = matrices_.find(group.matrix);
        if (it != matrices_.end() && it->second.get() == &matrix) {
            return &group;
        }
    }
    return nullptr;
}

void VDCanvasStyleViewController::writeGroup(const Group& group, const std::string& key) {
    // String settings return before the contrast rule, which compares integers.
    if (group.stringSetting) {
        style_->setObjectParameter(group.setting, fnd::Value(key));
        return;
    }
    try {
        // stoll throws for text that does not start with a number and for values too large for a
        // long long; both end in the warning and leave the setting as it was.
        style_->setIntegerParameter(group.setting, std::stoll(key));
    } catch (const std::exception&) {
        EXLogWarning("Swatch key %s of %s is not a number", key.c_str(), group.setting.c_str());
        return;
    }
    applyContrastRule(group.setting);
}

void VDCanvasStyleViewController::applyContrastRule(const std::string& written) {
    const auto& rule = description_.contrastRule;
    if (!rule || (written != rule->first && written != rule->second)) {
        return;
    }
    // The setting just written stays as the user chose it, and its partner is the one that gives
    // way. Writing first corrects second, and writing second corrects first.
    const std::string& other = written == rule->first ? rule->second : rule->first;
    const auto correction = vd_stylepicker::contrastRuleCorrection(std::uint64_t(style_->integerParameter(written)),
                                                                   std::uint64_t(style_->integerParameter(other)));
    if (correction) {
        // Written straight to the style and not through writeGroup, so a correction cannot set off
        // the rule again from here. The refresh is needed because the partner's matrix still shows
        // the old key.
        style_->setIntegerParameter(other, std::int64_t(*correction));
        updateUIForModelChange();
    }
}

void VDCanvasStyleViewController::swatchMatrixDidSelectSwatchWithKey(VDSwatchMatrix& matrix, const std::string& key) {
    if (const Group* group = groupOfMatrix(matrix)) {
        writeGroup(*group, key);
    }
}

void VDCanvasStyleViewController::swatchMatrixDidTapOnSelectedSwatchWithKey(VDSwatchMatrix& matrix,
                                                                            const std::string& key) {
    // The first tap on the custom swatch selects it and stores 100 like any other key; only a tap
    // while it is already selected gets here and opens the colour picker.
    const Group* group = groupOfMatrix(matrix);
    if (!group || !group->customIndexSetting || key != "100") {
        return;
    }
    presentColorPickerFromSwatchControl(matrix.swatchForKey(key), *group->customIndexSetting, nullptr);
}

void VDCanvasStyleViewController::performAction(const std::string& action, ui::Control& sender) {
    for (const SliderControl& s : description_.sliders) {
        // Both the action name and the sender must match, so several sliders may share one action
        // and still write their own settings. The cast below is unchecked: the outlet named in the
        // description must be a slider.
        if (s.action == action && outlet(s.outlet).get() == &sender) {
            const double value = static_cast<ui::Slider&>(sender).value();
            // A slider never writes a value that is not a number.
            if (std::isfinite(value)) {
                style_->setDoubleParameter(s.setting, value);
            }
            return;
        }
    }
    // The segment is matched by action name alone, so no other kind of control may send this
    // action.
    if (const auto& seg = description_.segment; seg && seg->action == action) {
        const long index = static_cast<ui::SegmentedControl&>(sender).selectedSegmentIndex();
        // An index of -1 means no segment is selected, and it must not replace the stored value.
        if (index >= 0) {
            style_->setIntegerParameter(seg->setting, index);
        }
    }
}

// ---- Colour picker ----

void VDCanvasStyleViewController::presentColorPickerFromSwatchControl(const std::shared_ptr<VDSwatchControl>& swatch,
                                                                      const std::string& styleAccessorName,
                                                                      std::function<void()> completion) {
    if (!swatch) {
        return;
    }
    auto picker = std::make_shared<VDColorPickerController>();
    picker->setPopupLayoutMargins({10, 10, 10, 10});
    const std::vector<gfx::Color>& colors = style_->indexedColorsForStyleAccessorWithName(styleAccessorName);
    picker->setColors(colors);
    // Stays -1 when the swatch has no colour or one that is not in the list; a match with the
    // third colour gives 2.
    std::int64_t index = -1;
    if (const auto& current = swatch->swatchColor()) {
        auto it = std::find(colors.begin(), colors.end(), *current);
        if (it != colors.end()) {
            index = it - colors.begin();
        }
    }
    picker->setSelectedColorIndex(index);
    const ui::Rect b = swatch->bounds();
    // The target reaches 4 points past the swatch on each side: a 30 by 30 swatch gives a
    // rectangle at -4, -4 measuring 38 by 38.
    picker->setTargetRect(ui::Rect(b.x() - 4, b.y() - 4, b.width() + 8, b.height() + 8), swatch);
    // The picker's handler may run after the panel's views are gone, so it holds the swatch weakly
    // and does not capture the panel. The style is captured as a plain pointer and must still
    // exist then.
    std::weak_ptr<VDSwatchControl> weakSwatch = swatch;
    VDCanvasStyle* style = style_;
    picker->setCompletionHandler([weakSwatch, style, styleAccessorName, completion](std::optional<gfx::Color> color,
                                                                                    std::int64_t picked, bool didPick) {
        // Closing without a pick changes neither swatch nor style, but the completion below still
        // runs. After a pick the style gets the index into the colour list, even if the swatch no
        // longer exists.
        if (color && didPick) {
            if (auto s = weakSwatch.lock()) {
                s->setSwatchColor(color);
            }
            style->setIntegerParameter(styleAccessorName, picked);
        }
        if (completion) {
            completion();
        }
    });
    // An embedded panel covers only part of the screen, so its parent presents the picker; a panel
    // without a parent presents it itself.
    ui::ViewController* presenter = parentViewController() ? parentViewController() : this;
    presenter->presentViewController(picker, true);
    displayedColorPicker_ = picker;
}

// ---- Outlets and actions ----

ui::ViewRef VDCanvasStyleViewController::outlet(const std::string& name) const {
    // An unknown name gives null, which callers must expect, since a layout need not provide every
    // outlet the description names.
    auto it = outlets_.find(name);
    return it == outlets_.end() ? nullptr : it->second;
}

std::shared_ptr<VDSwatchMatrix> VDCanvasStyleViewController::matrix(const std::string& name) const {
    auto it = matrices_.find(name);
    return it == matrices_.end() ? nullptr : it->second;
}

// Sends a control's value changes to performAction. The name has to equal the action in the
// description, or the change matches no slider or segment and is dropped there.
void VDCanvasStyleViewController::connectAction(const std::shared_ptr<ui::Control>& control,
                                                const std::string& action) {
    // The panel owns its views, so the action may refer to the panel directly.
    control->addTarget(
        nullptr, [this, action](ui::Control& sender, ui::Event*) { performAction(action, sender); },
        ui::kControlEventValueChanged);
}

// ---- Registries ----

void VDCanvasStyleViewController::registerFactory(const std::string& panelClassName, Factory factory) {
    // Must run before the lock is taken: the first call registers the panels, which locks the same
    // non-recursive mutex.
    ensureStylePanels();
    std::lock_guard lock(registryMutex());
    if (factory) {
        factories()[panelClassName] = std::move(factory);
    } else {
        // An empty factory removes the entry; a factory under a known name replaces the old one.
        factories().erase(panelClassName);
    }
}

std::shared_ptr<VDCanvasStyleViewController> VDCanvasStyleViewController::makePanel(const std::string& panelClassName,
                                                                                    VDCanvasStyle& style,
                                                                                    std::uint64_t sizeClass) {
    ensureStylePanels();
    Factory factory;
    {
        std::lock_guard lock(registryMutex());
        auto it = factories().find(panelClassName);
        if (it == factories().end()) {
            return nullptr;
        }
        // Copied so that the call below runs without the lock. A factory may therefore use the
        // registries itself, and a concurrent removal cannot destroy it while it runs.
        factory = it->second;
    }
    return factory(style, sizeClass);
}

void VDCanvasStyleViewController::registerLayout(const std::string& nibName, Layout layout) {
    std::lock_guard lock(registryMutex());
    if (layout) {
        layouts()[nibName] = std::move(layout);
    } else {
        layouts().erase(nibName);
    }
}

VDCanvasStyleViewController::Layout VDCanvasStyleViewController::layoutNamed(const std::string& nibName) {
    ensureStylePanels();
    std::lock_guard lock(registryMutex());
    auto it = layouts().find(nibName);
    // Returns a copy, so loadView can run the layout after the lock is released; an unknown name
    // gives an empty function.
    return it == layouts().end() ? Layout() : it->second;
}
