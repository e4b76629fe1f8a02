// VDNoteSourceCollectionView: a strip of the create-note sheet (its sources, or its stores). It lays its items out
// again whenever its frame really changes, so that the centring insets follow the sheet's width. Main queue only.
#pragma once

#include "UI/CollectionView.h"

class VDNoteSourceCollectionView : public ui::CollectionView {
public:
    using ui::CollectionView::CollectionView;
    void setFrame(const ui::Rect& frame) override;
};
