// The small views of the note screen: the tools view lets touches through itself, the collection view
// invalidates its layout only when its frame really changes.
#include <gtest/gtest.h>

#include "UI/CollectionViewLayout.h"
#include "VDCanvasToolsView.h"

namespace {

class CountingLayout : public ui::CollectionViewFlowLayout {
public:
    void invalidateLayoutWithContext(const ui::CollectionViewLayoutInvalidationContext& context) override {
        ++invalidations;
        ui::CollectionViewFlowLayout::invalidateLayoutWithContext(context);
    }
    int invalidations = 0;
};

} // namespace

TEST(NoteScreenViews, ToolsViewPassesTouchesThroughItselfOnly) {
    auto tools = ui::View::make<VDCanvasToolsView>(ui::Rect(0, 0, 200, 100));
    auto button = ui::View::make(ui::Rect(10, 10, 40, 40));
    tools->addSubview(button);
    EXPECT_EQ(tools->hitTest({20, 20}, nullptr), button.get());
    EXPECT_EQ(tools->hitTest({150, 50}, nullptr), nullptr) << "its own area takes no touch";
}

TEST(NoteScreenViews, CollectionViewInvalidatesOnAChangedFrameOnly) {
    auto layout = std::make_shared<CountingLayout>();
    auto collection = ui::View::make<VDNoteViewCollectionView>(ui::Rect(0, 0, 300, 44), layout);
    const int before = layout->invalidations;
    collection->setFrame(ui::Rect(0, 0, 300, 44));
    EXPECT_EQ(layout->invalidations, before);
    // A move alone keeps the bounds, which a plain collection view would not take as a reason to lay out again.
    collection->setFrame(ui::Rect(0, 20, 300, 44));
    EXPECT_EQ(layout->invalidations, before + 1);
    EXPECT_EQ(collection->frame().y(), 20);
}
