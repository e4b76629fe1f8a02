// A move of the blackboard panel's dust slider until the page is rendered again through the blackboard template,
// in a 768 x 1024 window at scale 2 (the page rendered at the pixels it is shown at), as the picker screen does it on
// every value-changed of a drag. The counter "frames" is the time of one movement over the 16.7 ms of a 60 Hz
// frame: below 1 the page keeps up with the finger.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "Foundation/Bundle.h"
#include "Graphics/Tests/HandwrittenPage.h"
#include "UI/Screen.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"
#include "VDCanvasStylePickerScreen.h"
#include "VDCanvasStyles.h"
#include "VDSlider.h"

namespace {

VDCanvasRef page() {
    static const VDCanvasRef prepared = [] {
        std::vector<std::uint8_t> grey(std::size_t(gfx::test::kPageWidth) * gfx::test::kPageHeight);
        gfx::test::drawHandwrittenPage(grey.data());
        auto c = VDCanvas::create();
        if (!c->prepareWithInputImage(gfx::makeGrayImage(gfx::test::kPageWidth, gfx::test::kPageHeight, grey), {})) {
            std::fprintf(stderr, "preparation failed\n");
            std::exit(1);
        }
        return c;
    }();
    return prepared;
}

void BM_DustSliderMoveToRenderedPage(benchmark::State& state) {
    fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
    ui::Screen::setMainScreenBounds(ui::Rect(0, 0, 768, 1024), 2);
    fnd::UserDefaults defaults("style-picker-bench");
    defaults.registerDefaults(VDCanvasStyle::defaultValuesOfOfferedStyles());
    std::vector<VDCanvasStyleRef> styles;
    for (const std::string& name : VDCanvasStyle::offeredStyleClassNames()) {
        styles.push_back(VDCanvasStyle::styleWithClassName(name, defaults));
    }
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
    ui::TestDriver driver(window);
    auto screen = std::make_shared<VDCanvasStylePickerScreen>(page(), styles, styles[1], 0, defaults);
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    screen->toggleSettings(false);
    driver.advance(0.1);
    auto slider = std::dynamic_pointer_cast<VDSlider>(driver.findViewByAccessibilityIdentifier("dustSlider"));
    if (!slider) {
        state.SkipWithError("no dust slider");
        return;
    }
    float value = 0.1f;
    for (auto _ : state) {
        value = value > 0.8f ? 0.1f : value + 0.05f;
        slider->setValue(value);
        slider->sendActionsForControlEvents(ui::kControlEventValueChanged);
    }
    state.counters["frames"] = benchmark::Counter(double(state.iterations()) * (1.0 / 60),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    window->setRootViewController(nullptr);
}
BENCHMARK(BM_DustSliderMoveToRenderedPage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
