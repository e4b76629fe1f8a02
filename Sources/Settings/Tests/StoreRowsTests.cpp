/*
 * Checks the layout and the state of the two store cells by setting their contents, laying them
 * out and comparing frames, with no screen or controller behind them. The first cell keeps one
 * slot to the left of its switch, shared by an error button and a spinner, and its texts give way
 * when either is asked for. The second splits its row between a title and a folder path. Expected
 * positions assume cells of 320 by 44 points.
 */
#include <gtest/gtest.h>

#include "Foundation/Bundle.h"
#include "UI/Window.h"
#include "VDSettingsStoreCell.h"

using ui::Rect;

namespace {

class StoreRows : public ::testing::Test {
protected:
    void SetUp() override { fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR); }

    // An empty detail also hides the second line, so one argument picks between the single and the
    // paired layout. Layout is left to the caller, which can first change the cell's state.
    std::shared_ptr<VDSettingsStoreCell> makeCell(const std::string& name, const std::string& detail = {}) {
        auto cell = ui::View::make<VDSettingsStoreCell>(ui::TableViewCellStyle::Default, "store");
        cell->setFrame(Rect(0, 0, 320, 44));
        cell->storeTextLabel()->setText(name);
        cell->storeDetailTextLabel()->setText(detail);
        cell->setShowsDetailTextLabel(!detail.empty());
        return cell;
    }
};

TEST_F(StoreRows, ControlsSitInTheirSlotsAt320By44) {
    auto cell = makeCell("Dropbox");
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->separatorInset().left, 15);
    // The switch ends at 249 + 51 = 300, 20 points from the right edge. The button's slot ends
    // where the switch begins, 205 + 44 = 249, and the spinner's origin lies 12 points inside that
    // slot on both axes.
    EXPECT_EQ(cell->switchControl()->frame(), Rect(249, 7, 51, 31));
    EXPECT_EQ(cell->errorButton()->frame(), Rect(205, 0, 44, 44));
    EXPECT_EQ(cell->activityIndicatorView()->frame().origin, (ui::Point{217, 12}));
    EXPECT_TRUE(cell->errorButton()->isHidden());
    EXPECT_FALSE(cell->activityIndicatorView()->isAnimating());
    EXPECT_EQ(cell->storeTextLabel()->frame().minX(), 15);
    // Centred alone, or as a pair with the account line.
    const auto single = cell->storeTextLabel()->frame();
    EXPECT_NEAR(single.midY(), 22, 0.5);
    EXPECT_TRUE(cell->storeDetailTextLabel()->isHidden());

    auto pair = makeCell("Dropbox", "Ada Lovelace");
    pair->layoutIfNeeded();
    const auto top = pair->storeTextLabel()->frame();
    const auto bottom = pair->storeDetailTextLabel()->frame();
    EXPECT_FALSE(pair->storeDetailTextLabel()->isHidden());
    EXPECT_EQ(bottom.minY(), top.maxY());
    EXPECT_EQ(bottom.minX(), 15);
    // The two lines touch, and their joint middle is that of the row, 44 / 2 = 22, just as for a
    // single line.
    EXPECT_NEAR((top.minY() + bottom.maxY()) / 2, 22, 0.5);
}

TEST_F(StoreRows, TheErrorButtonWinsOverTheSpinnerAndLongTextsStopAtTheSlot) {
    // Eighty wide letters overrun either limit, so the measured width is the limit itself and not
    // that of the text.
    const std::string longName(80, 'W');
    struct Case {
        bool spinner, error;
        bool spinnerAnimates, buttonShows;
        double maxWidth;
    };
    // Texts start at 15. With the slot empty they run to the switch, 249 - 15 = 234; with it in
    // use they stop at the slot, 205 - 15 = 190. Asking for both controls costs no more than
    // asking for one, since they share the slot.
    const Case cases[] = {
        {false, false, false, false, 234},
        {true, false, true, false, 190},
        {false, true, false, true, 190},
        {true, true, false, true, 190},
    };
    for (const auto& c : cases) {
        auto cell = makeCell(longName, longName);
        cell->setShowsActivityIndicator(c.spinner);
        cell->setShowsErrorButton(c.error);
        // The button shows as soon as it is asked for; the texts make room for it at the layout.
        EXPECT_EQ(!cell->errorButton()->isHidden(), c.buttonShows);
        cell->layoutIfNeeded();
        EXPECT_EQ(cell->activityIndicatorView()->isAnimating(), c.spinnerAnimates);
        EXPECT_EQ(!cell->errorButton()->isHidden(), c.buttonShows);
        EXPECT_EQ(cell->storeTextLabel()->frame().width(), c.maxWidth) << c.spinner << c.error;
        EXPECT_EQ(cell->storeDetailTextLabel()->frame().width(), c.maxWidth) << c.spinner << c.error;
    }
    // Turning the error off again brings the spinner back.
    auto cell = makeCell("iCloud");
    cell->setShowsActivityIndicator(true);
    cell->setShowsErrorButton(true);
    // The spinner was asked for before the error and must be remembered while the button hides it.
    // No layout runs here, so the setter alone has to restart it.
    cell->setShowsErrorButton(false);
    EXPECT_TRUE(cell->activityIndicatorView()->isAnimating());
}

TEST_F(StoreRows, ADetailRowGivesTheFolderAtMostHalfTheWidth) {
    auto window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
    auto cell = ui::View::make<VDSettingsDetailStoreCell>(ui::TableViewCellStyle::Value1, "detail");
    cell->setFrame(Rect(0, 0, 320, 44));
    window->addSubview(cell);
    cell->titleLabel()->setText("Work");
    cell->detailTitleLabel()->setText("/a/very/long/folder/path/that/does/not/fit/in/half/of/the/row");
    cell->layoutIfNeeded();
    const auto content = cell->contentView()->bounds();
    EXPECT_EQ(cell->titleLabel()->frame().minX(), 20);
    // The limit comes from the content view's own width, with half a point allowed for rounding.
    // For a content width of 320 that gives at most 160.5.
    EXPECT_LE(cell->detailTitleLabel()->frame().width(), content.width() * 0.5 + 0.5);
    EXPECT_NEAR(cell->detailTitleLabel()->frame().maxX(), content.maxX() - 16, 0.5);
    // The path must also stay 10 points clear of the badge, less the same half point, even though
    // no badge image is set here.
    EXPECT_GE(cell->detailTitleLabel()->frame().minX(), cell->titleBadgeImageView()->frame().maxX() + 10 - 0.5);
    EXPECT_NEAR(cell->titleLabel()->frame().midY(), content.midY(), 0.5);
}

} // namespace
