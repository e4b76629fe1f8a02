// The capsule cell: the width it asks for a text, where it puts its image and text, and which colours its states
// show.
#include <gtest/gtest.h>

#include <cmath>

#include "UI/TextLayout.h"
#include "VDCapsuleCollectionCell.h"

namespace {

std::shared_ptr<VDCapsuleCollectionCellLayout> storeLayout() {
    auto layout = std::make_shared<VDCapsuleCollectionCellLayout>();
    layout->setTextFont(ui::Font::systemFontOfSize(14));
    layout->setCapsuleInsets(ui::EdgeInsets{10, 0, 10, 0});
    layout->setImageTitleOffset(4);
    return layout;
}

ui::ImagePtr square(double side) {
    return ui::Image::imageWithSize(ui::Size(side, side), false, 2, [](gfx::Context&) {});
}

double textWidth(const std::string& text, const VDCapsuleCollectionCellLayout& layout) {
    ui::TextAttributes attributes;
    attributes.font = layout.textFont();
    return ui::sizeWithAttributes(text, attributes).width;
}

TEST(CapsuleCollectionCell, WidthToFitCountsTextImageOffsetAndBothEnds) {
    const auto layout = storeLayout();
    const double text = textWidth("Notes 10", *layout);
    // Height 44 with insets of 10: a capsule 24 high, ends of radius 12.
    EXPECT_EQ(VDCapsuleCollectionCell::cellWidthToFitText("Notes 10", nullptr, *layout, 44),
              std::ceil(static_cast<float>(text + 24)));
    EXPECT_EQ(VDCapsuleCollectionCell::cellWidthToFitText("Notes 10", square(14), *layout, 44),
              std::ceil(static_cast<float>(text + 14 + 4 + 24)));
}

TEST(CapsuleCollectionCell, LaysOutImageAndTextInsideTheCapsule) {
    auto cell = ui::View::make<VDCapsuleCollectionCell>(ui::Rect(0, 0, 120, 44));
    cell->setLayout(storeLayout());
    cell->layoutIfNeeded();
    // No image: hidden with a zero frame, the text from r = 12 to 12 before the right end.
    EXPECT_TRUE(cell->imageView()->isHidden());
    EXPECT_EQ(cell->imageView()->frame(), ui::Rect());
    EXPECT_EQ(cell->textLabel()->frame(), ui::Rect(12, 10, 96, 24));
    EXPECT_EQ(cell->backgroundView()->frame(), ui::Rect(0, 10, 120, 24));
    EXPECT_EQ(cell->selectedBackgroundView()->layer()->cornerRadius(), 12);

    cell->setImage(square(14));
    cell->layoutIfNeeded();
    EXPECT_FALSE(cell->imageView()->isHidden());
    EXPECT_EQ(cell->imageView()->frame(), ui::Rect(12, 10, 14, 24));
    EXPECT_EQ(cell->textLabel()->frame(), ui::Rect(12 + 14 + 4, 10, 120 - 30 - 12, 24));
}

TEST(CapsuleCollectionCell, StatesChangeColoursOnlyWhenAskedTo) {
    auto cell = ui::View::make<VDCapsuleCollectionCell>(ui::Rect(0, 0, 120, 44));
    const gfx::Color grey = gfx::Color::colorWithWhite(0.467, 1);
    const gfx::Color tint = gfx::Color::colorWithRed(0.2, 0.4, 0.8, 1);
    cell->setTintColor(tint);
    cell->setTextColor(grey);
    cell->setImageTintColor(grey);
    cell->setSelected(true);
    EXPECT_EQ(cell->textLabel()->textColor(), grey); // highlightsWhenSelected is off
    cell->setHighlightsWhenSelected(true);
    EXPECT_EQ(cell->textLabel()->textColor(), cell->tintColor());
    cell->setHighlighted(true);
    EXPECT_EQ(cell->textLabel()->textColor(), cell->highlightedTintColor());
    cell->setHighlighted(false);
    cell->setSelected(false);
    EXPECT_EQ(cell->textLabel()->textColor(), grey);
}

TEST(CapsuleCollectionCell, TextStartsAtTheGapWhenItIsWiderThanTheEnd) {
    auto cell = ui::View::make<VDCapsuleCollectionCell>(ui::Rect(0, 0, 120, 44));
    auto layout = storeLayout();
    layout->setImageTitleOffset(20); // more than r = 12
    cell->setLayout(layout);
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->textLabel()->frame(), ui::Rect(20, 10, 120 - 20 - 12, 24));
}

TEST(CapsuleCollectionCell, WithoutHighlightingNoStateChangesAColour) {
    auto cell = ui::View::make<VDCapsuleCollectionCell>(ui::Rect(0, 0, 120, 44));
    const gfx::Color white = gfx::Color::colorWithWhite(1, 1);
    const gfx::Color grey = gfx::Color::colorWithWhite(0.5, 1);
    cell->setTextColor(white);
    cell->setImageTintColor(grey); // updates the highlighting, so the text colour shows too
    const struct {
        bool highlighted, selected;
    } states[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    for (const auto& state : states) {
        cell->setHighlighted(state.highlighted);
        cell->setSelected(state.selected);
        EXPECT_EQ(cell->textLabel()->textColor(), white) << state.highlighted << state.selected;
        EXPECT_EQ(cell->imageView()->tintColor(), grey) << state.highlighted << state.selected;
    }
}

TEST(CapsuleCollectionCell, TintChangeDarkensTheHighlightedColourAndShowsIt) {
    auto cell = ui::View::make<VDCapsuleCollectionCell>(ui::Rect(0, 0, 120, 44));
    cell->setHighlightsWhenSelected(true);
    cell->setHighlighted(true);
    // Pure red has lightness 0.5; darkened by 0.3 it is 0.35, which is red at 0.7.
    cell->setTintColor(gfx::Color::colorWithRed(1, 0, 0, 1));
    double r = 0, g = 0, b = 0, a = 0;
    ASSERT_TRUE(cell->highlightedTintColor().getRed(&r, &g, &b, &a));
    EXPECT_NEAR(r, 0.7, 1e-6);
    EXPECT_NEAR(g, 0, 1e-6);
    EXPECT_NEAR(b, 0, 1e-6);
    EXPECT_EQ(cell->textLabel()->textColor(), cell->highlightedTintColor());
    EXPECT_EQ(cell->imageView()->tintColor(), cell->highlightedTintColor());
}

} // namespace
