// What the two swipe cells (the note cards of the grid and the rows of the sidebar) do alike with the horizontal
// scroll view that carries their content: how it is set up, turning swiping on and off, and holding a pull at the
// closed position. Main queue only, like the views.
#pragma once

#include "UI/ScrollView.h"

// A scroll view that fills its cell and follows its size, without scroll indicators, and that a tap on the status
// bar leaves alone.
void vd_setUpSwipeScrollView(ui::ScrollView& scrollView);

// Turns swiping on or off: the flag and whether the scroll view scrolls. False when it already was so; the caller
// closes an open cell when swiping is turned off.
bool vd_setSwipeEnabled(bool& swipeEnabled, ui::ScrollView& scrollView, bool enabled);

// A cell opens to one side only: a pull past the closed position is put back there. True when it was, and the
// scroll is then over for the caller.
bool vd_holdSwipeAtClosedEdge(ui::ScrollView& scrollView);
