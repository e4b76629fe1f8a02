// Snapshots of views and cross-dissolving view transitions. A snapshot is a plain image view holding a picture of
// a view as it shows now (running animations at their shown values), sized to the view's bounds, that can be laid
// over the view and faded out while the view below changes; a cross-dissolve transition does exactly that around
// a block of changes. Main queue only.
#pragma once

#include <cstdint>
#include <functional>

#include "UI/Image.h"
#include "UI/View.h"

namespace ui {

// The transition option of transitionWithView(), beside the curve options of view animations.
inline constexpr std::uint32_t kAnimationOptionTransitionCrossDissolve = 5u << 20;

// A picture of the view at the main screen's scale, in an image view whose frame is the view's bounds size at the
// origin; it takes no touches. `afterScreenUpdates` lays the view out first. Null for a view without area.
std::shared_ptr<ImageView> snapshotViewAfterScreenUpdates(View& view, bool afterScreenUpdates);

// Lays a snapshot of `view` over it (as its topmost subview, or over it in its superview when `besideView`),
// fades the snapshot to alpha 0 over `duration` and removes it. Returns the snapshot (null when there was none).
std::shared_ptr<ImageView> fadeOutSnapshotOfView(View& view, double duration, bool besideView = false);

// Runs `changes` at once on what `view` shows; with kAnimationOptionTransitionCrossDissolve in `options` the old
// picture of the view dissolves into the new one over `duration` (the curve options apply). `completion` runs on
// the main queue when the transition ends (at once, with true, when there is none).
void transitionWithView(View& view, double duration, std::uint32_t options, const std::function<void()>& changes,
                        std::function<void(bool)> completion = nullptr);

} // namespace ui
