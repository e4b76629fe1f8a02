/*
 * Each override runs the base class's version and adjusts the outcome: a self-hit becomes null,
 * and a frame judged different beforehand invalidates the layout.
 */
#include "VDCanvasToolsView.h"

ui::View* VDCanvasToolsView::hitTest(ui::Point point, ui::Event* event) {
    ui::View* hit = ui::View::hitTest(point, event);
    return hit == this ? nullptr : hit;
}

void VDNoteViewCollectionView::setFrame(const ui::Rect& frame) {
    const bool changed = frame != this->frame();
    ui::CollectionView::setFrame(frame);
    if (changed && collectionViewLayout()) {
        collectionViewLayout()->invalidateLayout();
    }
}
