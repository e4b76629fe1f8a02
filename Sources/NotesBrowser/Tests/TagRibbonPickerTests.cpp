// The tag ribbon: its capsules and their colours, the placeholder, taps, the batches that animate tag changes, and
// tags too long or too strange for a plain label.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "UI/Tests/WindowFixture.h"
#include "UI/TextLayout.h"
#include "VDTagRibbonPicker.h"

using namespace ui;
using namespace std::string_literals;

namespace {

// Three clearly different colours, so a capsule that takes its neighbour's colour fails the
// comparison.
const gfx::Color kRibbonRed = gfx::Color::colorWithRed(0.9, 0.2, 0.2, 1);
const gfx::Color kRibbonGreen = gfx::Color::colorWithRed(0.2, 0.7, 0.3, 1);
const gfx::Color kBlue = gfx::Color::colorWithRed(0.2, 0.4, 0.9, 1);

// Answers the ribbon from plain fields that a test may change at any moment, and keeps the indexes
// it is called with in call order. The ribbon sees changed tags or colours only when it asks
// again, so tests reload after changing them.
class Delegate : public VDTagRibbonPickerDelegate {
public:
    std::vector<std::string> tags;
    std::map<std::string, gfx::Color> colours;
    bool answersColours = true, acceptsTaps = true;
    // asked grows with each question whether a tap may select, selected only once the ribbon
    // reports a selection. A refused tap therefore shows up in the first list alone.
    std::vector<std::size_t> asked, selected;

    std::vector<std::string> tagsForTagRibbonPicker(VDTagRibbonPicker&) override { return tags; }
    bool tagRibbonPickerShouldSelectTagAtIndex(VDTagRibbonPicker&, std::size_t index) override {
        asked.push_back(index);
        return acceptsTaps;
    }
    void tagRibbonPickerDidSelectTagAtIndex(VDTagRibbonPicker&, std::size_t index) override {
        selected.push_back(index);
    }
    std::optional<gfx::Color> tagRibbonPickerBackgroundColorForTagAtIndex(VDTagRibbonPicker& picker,
                                                                          std::size_t index) override {
        // The index is checked against the picker's tags, not this object's, because the two
        // differ between a change of tags here and the next reload. The check also keeps the huge
        // placeholder index from reaching the vector.
        if (!answersColours || index >= picker.tags().size() || !colours.count(picker.tags()[index])) {
            return std::nullopt;
        }
        return colours.at(picker.tags()[index]);
    }
};

// The ribbon's own flow layout, recording each batch of updates it is told of.
class RecordingLayout : public CollectionViewFlowLayout {
public:
    // Repeats the direction and spacings that the metrics test expects of the ribbon's own layout,
    // since this object replaces that one.
    RecordingLayout() {
        setScrollDirection(CollectionViewScrollDirection::Horizontal);
        setMinimumInteritemSpacing(10);
        setMinimumLineSpacing(10);
    }
    // Copies the batch before passing it on. The base class must still get the call, or its own
    // preparation for the updates would be skipped.
    void prepareForCollectionViewUpdates(const std::vector<CollectionViewUpdateItem>& items) override {
        batches.push_back(items);
        CollectionViewFlowLayout::prepareForCollectionViewUpdates(items);
    }
    std::vector<std::vector<CollectionViewUpdateItem>> batches;
};

// Gives the item positions of one kind of update, in batch order. An inserted item has no place
// before the update and a deleted one none after it, so inserts are read from the path after and
// the other kinds from the path before.
std::vector<std::size_t> itemsOf(const std::vector<CollectionViewUpdateItem>& batch,
                                 CollectionViewUpdateItem::Action action) {
    std::vector<std::size_t> out;
    for (const auto& item : batch) {
        if (item.updateAction == action) {
            const auto& path = action == CollectionViewUpdateItem::Action::Insert ? item.indexPathAfterUpdate
                                                                                  : item.indexPathBeforeUpdate;
            out.push_back(path->item());
        }
    }
    return out;
}

// Puts a ribbon 375 wide and 44 high into a window with a scripted delegate. Tests call show()
// first, then look at cells through capsule() or tap at centreOf().
class TagRibbon : public ::testing::Test, protected ui::test::WindowFixture {
protected:
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<VDTagRibbonPicker> ribbon = VDTagRibbonPicker::tagRibbonPicker(Rect(0, 50, 375, 44));

    void SetUp() override {
        makeWindow(Rect(0, 0, 375, 200));
        ribbon->setTagRibbonPickerDelegate(delegate);
        ribbon->setPlaceholder("add a tag");
        ribbon->setRibbonContentInsets(EdgeInsets{0, 14, 0, 14});
        window->addSubview(ribbon);
        window->makeKeyAndVisible();
    }
    void TearDown() override { closeWindow(0); }

    // Sets the tags without animation and forces layout at once, so that the capsules can be
    // looked up straight afterwards without advancing the clock.
    void show(std::vector<std::string> tags) {
        delegate->tags = std::move(tags);
        ribbon->reloadAnimated(false);
        ribbon->layoutIfNeeded();
    }
    // Null when the item has no cell at the moment or the cell is of another class, so callers
    // that are not sure of the item must test the result.
    std::shared_ptr<VDCapsuleCollectionCell> capsule(std::size_t item) {
        return std::dynamic_pointer_cast<VDCapsuleCollectionCell>(ribbon->cellForItemAtIndexPath({0, item}));
    }
    std::vector<std::string> shownTexts() {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < ribbon->numberOfItemsInSection(0); ++i) {
            auto cell = capsule(i);
            texts.push_back(cell ? cell->textLabel()->text().value_or("") : "<none>");
        }
        return texts;
    }
    // Converting to a null view gives window coordinates, which the driver's taps use. The capsule
    // must exist, as the result of the lookup is dereferenced unchecked.
    Point centreOf(std::size_t item) {
        const Rect frame = capsule(item)->convertRectToView(capsule(item)->bounds(), nullptr);
        return {frame.midX(), frame.midY()};
    }
};

TEST_F(TagRibbon, SetsUpItsStripAndCapsuleMetrics) {
    auto flow = std::dynamic_pointer_cast<CollectionViewFlowLayout>(ribbon->collectionViewLayout());
    ASSERT_TRUE(flow);
    EXPECT_EQ(flow->scrollDirection(), CollectionViewScrollDirection::Horizontal);
    EXPECT_EQ(flow->minimumInteritemSpacing(), 10);
    EXPECT_EQ(flow->minimumLineSpacing(), 10);
    EXPECT_FALSE(ribbon->showsHorizontalScrollIndicator());
    EXPECT_TRUE(ribbon->alwaysBounceHorizontal());
    // Tags and placeholder share these metrics; just the italic font, checked below, tells them
    // apart.
    for (const auto& layout : {ribbon->tagCellLayout(), ribbon->tagPlaceholderCellLayout()}) {
        EXPECT_EQ(layout->textFont()->pointSize(), 13);
        EXPECT_EQ(layout->capsuleInsets(), (EdgeInsets{10, 0, 10, 0}));
        EXPECT_EQ(layout->imageTitleOffset(), 4);
    }
    EXPECT_FALSE(ribbon->tagCellLayout()->textFont()->isItalic());
    EXPECT_TRUE(ribbon->tagPlaceholderCellLayout()->textFont()->isItalic());

    // Capsules sized to their texts, 10 apart after the left inset of 14, as high as the strip.
    show({"home", "work"});
    // Follows the expected left edge: the first capsule starts at 14, the second at 14 + first
    // width + 10.
    double x = 14;
    for (std::size_t i = 0; i < 2; ++i) {
        const double width =
            VDCapsuleCollectionCell::cellWidthToFitText(delegate->tags[i], nullptr, *ribbon->tagCellLayout(), 44);
        EXPECT_EQ(capsule(i)->frame(), Rect(x, 0, width, 44)) << i;
        x += width + 10;
    }
}

TEST_F(TagRibbon, WithoutTagsOneGreyItalicPlaceholderReportsNotFound) {
    show({});
    EXPECT_TRUE(ribbon->showsEmptyTagsPlaceholderCell());
    ASSERT_EQ(ribbon->numberOfItemsInSection(0), 1u);
    auto cell = capsule(0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), "add a tag");
    EXPECT_TRUE(cell->textLabel()->font()->isItalic());
    EXPECT_EQ(cell->backgroundView()->backgroundColor(), gfx::Color::colorWithWhite(0.6, 1));
    EXPECT_FALSE(ribbon->tagForCellAtRow(0).has_value());

    driver->tap(centreOf(0));
    driver->advance(0.5);
    // The placeholder has no position among the tags, so its tap is reported with a reserved index
    // instead of 0, which would mean the first tag. The delegate is still asked and told as for a
    // real tag.
    EXPECT_EQ(delegate->asked, std::vector<std::size_t>{VDTagRibbonPicker::kPlaceholderIndex});
    EXPECT_EQ(delegate->selected, std::vector<std::size_t>{VDTagRibbonPicker::kPlaceholderIndex});
    EXPECT_EQ(VDTagRibbonPicker::kPlaceholderIndex, static_cast<std::size_t>(PTRDIFF_MAX));
    EXPECT_TRUE(ribbon->indexPathsForSelectedItems().empty());
    EXPECT_FALSE(cell->isSelected());
}

TEST_F(TagRibbon, CapsulesTakeTheDelegatesColoursAndReportTapsByPosition) {
    delegate->colours = {{"home", kRibbonRed}, {"work", kBlue}};
    show({"home", "work", "misc"}); // "misc" has no colour of its own
    const gfx::Color lightGrey = gfx::Color::colorWithWhite(2.0 / 3.0, 1);
    const gfx::Color expected[] = {kRibbonRed, kBlue, lightGrey};
    for (std::size_t i = 0; i < 3; ++i) {
        auto cell = capsule(i);
        ASSERT_TRUE(cell) << i;
        EXPECT_EQ(cell->backgroundView()->backgroundColor(), expected[i]) << i;
        // Pressing darkens a capsule with black at 0.2 opacity, the same for each colour, so the
        // delegate has no second colour to supply.
        EXPECT_EQ(cell->selectedBackgroundView()->backgroundColor(), gfx::Color::colorWithWhite(0, 0.2));
        EXPECT_EQ(cell->textLabel()->textColor(), gfx::Color::colorWithWhite(1, 1));
        EXPECT_FALSE(cell->textLabel()->font()->isItalic());
        EXPECT_FALSE(cell->image());
    }
    // A delegate that answers no colours leaves every capsule light grey.
    delegate->answersColours = false;
    ribbon->reloadVisibleTags();
    driver->advance(0.5);
    EXPECT_EQ(capsule(0)->backgroundView()->backgroundColor(), lightGrey);

    driver->tap(centreOf(1));
    driver->advance(0.5);
    EXPECT_EQ(delegate->selected, std::vector<std::size_t>{1});
    EXPECT_TRUE(ribbon->indexPathsForSelectedItems().empty()) << "deselected at once";
    // A refused tap selects nothing and reports nothing.
    delegate->acceptsTaps = false;
    driver->tap(centreOf(2));
    driver->advance(0.5);
    // Both taps were put to the delegate, but just the accepted one at 1 went on to a selection.
    EXPECT_EQ(delegate->asked, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(delegate->selected, std::vector<std::size_t>{1});
    EXPECT_FALSE(capsule(2)->isSelected());
}

TEST_F(TagRibbon, AnimatedChangesGoInOneBatchThenTheVisibleCapsulesReload) {
    using Action = CollectionViewUpdateItem::Action;
    // Positions in inserted refer to the new list, those in deleted to the old one. moves counts
    // tags whose position changes: in the last row "home" goes 0 to 1, "misc" 1 to 2 and "work" 2
    // to 0, which makes 3. In the third row "home" stays at 0 and does not count.
    const struct Case {
        std::vector<std::string> before, after;
        std::vector<std::size_t> inserted, deleted;
        std::size_t moves;
    } cases[] = {
        {{}, {"home"}, {0}, {0}, 0},                              // the placeholder gives way to the tag
        {{"home"}, {}, {0}, {0}, 0},                              // and comes back for the last one
        {{"home", "work"}, {"home", "misc", "work"}, {1}, {}, 1}, // "work" shifts along
        {{"home", "misc", "work"}, {"work", "home", "misc"}, {}, {}, 3},
    };
    delegate->colours = {{"home", kRibbonRed}, {"work", kBlue}, {"misc", kRibbonGreen}};
    auto recording = std::make_shared<RecordingLayout>();
    ribbon->setCollectionViewLayout(recording, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.after));
        show(c.before);
        // Drops whatever show() caused, so that the counts below cover the animated reload alone.
        recording->batches.clear();
        delegate->tags = c.after;
        ribbon->reloadAnimated(true);
        ASSERT_EQ(recording->batches.size(), 1u);
        // This reference points into the recorder's vector. A second batch is appended when the
        // clock advances and may move the elements, so batch must not be used after that; the
        // later check indexes the vector anew.
        const auto& batch = recording->batches.front();
        EXPECT_EQ(itemsOf(batch, Action::Insert), c.inserted);
        EXPECT_EQ(itemsOf(batch, Action::Delete), c.deleted);
        EXPECT_EQ(itemsOf(batch, Action::Move).size(), c.moves);
        EXPECT_TRUE(itemsOf(batch, Action::Reload).empty()) << "moved, not reloaded";
        // The tags change colour while the capsules move; the reload after the batch shows the new ones.
        delegate->colours["home"] = kRibbonGreen;
        driver->advance(1.0);
        ASSERT_EQ(recording->batches.size(), 2u);
        // The follow-up reload covers each item, the single placeholder included when no tags are
        // left.
        EXPECT_EQ(itemsOf(recording->batches[1], Action::Reload).size(), ribbon->numberOfItemsInSection(0));
        ribbon->layoutIfNeeded();
        const auto expected = c.after.empty() ? std::vector<std::string>{"add a tag"} : c.after;
        EXPECT_EQ(shownTexts(), expected);
        for (std::size_t i = 0; i < c.after.size(); ++i) {
            EXPECT_EQ(capsule(i)->backgroundView()->backgroundColor(), delegate->colours[c.after[i]]) << i;
        }
        // The delegate lives through all rows, so the colour must be put back for the next one to
        // start from red again.
        delegate->colours["home"] = kRibbonRed;
    }
}

TEST_F(TagRibbon, ALongOrStrangeTagIsOneWholeCapsuleTheRibbonScrollsTo) {
    const std::string longTag(1000, 'w');
    // The s suffix keeps the whole literal: a string built from a plain char pointer would end at
    // the NUL and hold just "a".
    const std::string strange = "a\0\x1b\xe2\x80\xae\tb"s; // NUL, ESC, right-to-left override, tab
    show({strange, longTag});
    const double strangeWidth =
        VDCapsuleCollectionCell::cellWidthToFitText(strange, nullptr, *ribbon->tagCellLayout(), 44);
    const double longWidth =
        VDCapsuleCollectionCell::cellWidthToFitText(longTag, nullptr, *ribbon->tagCellLayout(), 44);
    EXPECT_GT(strangeWidth, VDCapsuleCollectionCell::cellWidthToFitText("ab", nullptr, *ribbon->tagCellLayout(), 44) +
                                20); // its control characters are drawn, not cut
    EXPECT_GT(longWidth, 1000 * 5);
    // Left inset, first capsule, gap, second capsule, right inset: neither width is capped at the
    // strip's 375.
    EXPECT_EQ(ribbon->contentSize().width, 14 + strangeWidth + 10 + longWidth + 14);
    EXPECT_EQ(capsule(0)->textLabel()->text(), strange); // the tag as typed

    // Scrolled to its end, the long capsule fills the strip, its text whole in one line.
    ribbon->scrollToItemAtIndexPath({0, 1}, kCollectionViewScrollPositionRight, false);
    // Looked up after scrolling, because a capsule that lies outside the strip need not have a
    // cell.
    auto cell = capsule(1);
    ASSERT_TRUE(cell);
    // Right alignment puts the capsule's right edge on the strip's right edge, leaving the inset
    // of 14 beyond it out of view.
    EXPECT_EQ(ribbon->contentOffset().x + 375, cell->frame().maxX());
    EXPECT_EQ(cell->textLabel()->text(), longTag);
    ui::TextAttributes attributes;
    attributes.font = ribbon->tagCellLayout()->textFont();
    // A label at least as wide as its measured text, held to one line, has no need to cut or wrap
    // it.
    EXPECT_GE(cell->textLabel()->bounds().width(), ui::sizeWithAttributes(longTag, attributes).width);
    EXPECT_EQ(cell->textLabel()->numberOfLines(), 1u);
}

} // namespace
