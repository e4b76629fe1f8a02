// VDScrollView: the canvas view's zooming scroll view. It is the interface layer's scroll view with one change:
// it can become focused, so that keyboard focus can rest on the page. Main queue only.
#pragma once

#include "UI/ScrollView.h"

class VDScrollView : public ui::ScrollView {
public:
    using ui::ScrollView::ScrollView;
    bool canBecomeFocused() const override { return true; }
};
