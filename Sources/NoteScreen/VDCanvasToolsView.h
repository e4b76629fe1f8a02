// VDCanvasToolsView: a plain view that lets touches through itself: a hit that would land on the view itself finds
// nothing, so only its subviews take touches. VDNoteViewCollectionView: a collection view that invalidates its
// layout whenever its frame changes. VDImageScrollView: a scroll view whose own layout step does nothing. All are
// shared like every view; main queue only.
#pragma once

#include "UI/CollectionView.h"
#include "UI/ScrollView.h"
#include "UI/View.h"

class VDCanvasToolsView : public ui::View {
public:
    using ui::View::View;
    ui::View* hitTest(ui::Point point, ui::Event* event) override;
};

class VDNoteViewCollectionView : public ui::CollectionView {
public:
    using ui::CollectionView::CollectionView;
    // A different frame invalidates the collection layout after the change; an equal one does nothing more.
    void setFrame(const ui::Rect& frame) override;
};

class VDImageScrollView : public ui::ScrollView {
public:
    using ui::ScrollView::ScrollView;
    void layoutSubviews() override {}
};
