/*
 * Compares frames before the base call replaces the old one, then invalidates the layout only on a
 * difference.
 */
#include "VDNoteSourceCollectionView.h"

void VDNoteSourceCollectionView::setFrame(const ui::Rect& frame) {
    const bool changed = !(frame == this->frame());
    ui::CollectionView::setFrame(frame);
    if (changed) {
        collectionViewLayout()->invalidateLayout();
    }
}
