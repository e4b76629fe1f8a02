// One character typed at the end of a 100,000-character annotation in the note screen's annotation strip (tablet
// window at scale 2, ten lines, the footnote font with its 8-point head indent): the edit, the fit text view's
// layout (content size, height constraint, caret kept in view) and one render of the strip. The yardstick is pango
// laying the same text out once at the same width in the same run; the counter "ratio" is the typed character's time
// over that. Below 3 means the text is laid out at most once per key.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "UI/Font.h"
#include "UI/PangoSupport.h"
#include "UI/Renderer.h"
#include "UI/Screen.h"
#include "UI/Window.h"
#include "VDAnnotationView.h"

namespace {

std::string annotationText() {
    std::string text;
    for (int i = 0; text.size() < 100000; ++i) {
        text += "word" + std::to_string(i % 10) + (i % 40 == 39 ? "\n" : " ");
    }
    return text.substr(0, 100000);
}

ui::TextAttributes annotationAttributes() {
    ui::TextAttributes attributes;
    attributes.font = ui::Font::preferredFontForTextStyle(ui::FontTextStyle::Footnote);
    auto paragraph = ui::ParagraphStyle::defaultParagraphStyle();
    paragraph.headIndent = 8;
    paragraph.firstLineHeadIndent = 8;
    attributes.paragraphStyle = paragraph;
    return attributes;
}

// Seconds pango takes to lay the text out once in the font at the width (the best of five).
double pangoLayoutSeconds(const std::string& text, const ui::Font& font, double width) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        PangoLayout* layout = pango_layout_new(ui::detail::sharedPangoContext());
        PangoFontDescription* description = ui::detail::newFontDescription(font);
        pango_layout_set_font_description(layout, description);
        pango_font_description_free(description);
        pango_layout_set_width(layout, int(width * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_text(layout, text.c_str(), int(text.size()));
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        benchmark::DoNotOptimize(logical);
        g_object_unref(layout);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void BM_TypeAtTheEndOfALongAnnotation(benchmark::State& state) {
    ui::Screen::setMainScreenBounds(ui::Rect(0, 0, 768, 1024), 2);
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 768, 1024));
    window->makeKeyAndVisible();
    auto strip = ui::View::make<VDAnnotationView>();
    strip->setTranslatesAutoresizingMaskIntoConstraints(false);
    window->addSubview(strip);
    ui::LayoutConstraint::activateConstraints({strip->leftAnchor().constraintEqualToAnchor(window->leftAnchor()),
                                               strip->rightAnchor().constraintEqualToAnchor(window->rightAnchor()),
                                               strip->bottomAnchor().constraintEqualToAnchor(window->bottomAnchor())});
    const auto attributes = annotationAttributes();
    const auto& textView = strip->textView();
    textView->setFont(attributes.font);
    textView->setTypingAttributes(attributes);
    textView->setMaximumNumberOfLines(10);
    const std::string text = annotationText();
    textView->setAttributedText(ui::AttributedString(text, attributes));
    window->layoutIfNeeded();
    window->layoutIfNeeded();
    if (!textView->becomeFirstResponder()) {
        state.SkipWithError("the annotation does not take editing");
        return;
    }
    textView->setSelectedRange({textView->attributedText().length(), 0});
    // The same width the text view lays its lines out in.
    const double width =
        textView->bounds().width() - 2 * textView->lineFragmentPadding() - attributes.paragraphStyle->headIndent;
    const double pango = pangoLayoutSeconds(text, *attributes.font, width);

    double typing = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        textView->insertText("x");
        window->layoutIfNeeded();
        window->layoutIfNeeded();
        benchmark::DoNotOptimize(ui::renderView(*strip, 2));
        typing += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["pango_ms"] = pango * 1000;
    state.counters["ratio"] = typing / double(std::max<benchmark::IterationCount>(1, state.iterations())) / pango;
    textView->resignFirstResponder();
}
BENCHMARK(BM_TypeAtTheEndOfALongAnnotation)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
