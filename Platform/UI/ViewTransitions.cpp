/*
 * Hides an abrupt change of a view under a still picture of its old look, which then fades away.
 * Both fading functions take that picture without a layout pass, and it must be taken before the
 * view changes. The animation blocks share ownership of the snapshot, and the completion block
 * removes it.
 */
#include "UI/ViewTransitions.h"

#include "Graphics/Image.h"
#include "UI/Renderer.h"
#include "UI/Screen.h"

namespace ui {

std::shared_ptr<ImageView> snapshotViewAfterScreenUpdates(View& view, bool afterScreenUpdates) {
    const Rect bounds = view.bounds();
    if (bounds.width() <= 0 || bounds.height() <= 0) {
        return nullptr;
    }
    if (afterScreenUpdates) {
        view.layoutIfNeeded();
    }
    const auto screen = Screen::mainScreen();
    const double scale = screen ? screen->scale() : 1.0;
    const gfx::ImageRef picture = renderLayer(*view.layer(), scale);
    auto snapshot = View::make<ImageView>(Rect(0, 0, bounds.width(), bounds.height()));
    snapshot->setContentMode(ContentMode::ScaleToFill);
    snapshot->setUserInteractionEnabled(false);
    if (picture) {
        snapshot->setImage(Image::imageWithImage(gfx::Image::withCGImage(picture, scale)));
    }
    return snapshot;
}

std::shared_ptr<ImageView> fadeOutSnapshotOfView(View& view, double duration, bool besideView) {
    auto snapshot = snapshotViewAfterScreenUpdates(view, false);
    if (!snapshot) {
        return nullptr;
    }
    // A sibling snapshot is placed by the view's frame, in the superview's coordinates; without a
    // superview it goes inside the view.
    if (besideView && view.superview()) {
        snapshot->setFrame(view.frame());
        view.superview()->insertSubviewAboveSubview(snapshot, &view);
    } else {
        // Using the bounds, origin included, covers the visible part even when the view is
        // scrolled to, say, (0, 200).
        snapshot->setFrame(view.bounds());
        view.addSubview(snapshot);
    }
    View::animateWithDuration(
        duration, 0, kAnimationOptionAllowUserInteraction, [snapshot] { snapshot->setAlpha(0); },
        [snapshot](bool) { snapshot->removeFromSuperview(); });
    return snapshot;
}

void transitionWithView(View& view, double duration, std::uint32_t options, const std::function<void()>& changes,
                        std::function<void(bool)> completion) {
    // The transition is a number in a three-bit field, so the whole field is compared; testing
    // just the bits of 5 would also accept 7.
    const bool dissolve = (options & (7u << 20)) == kAnimationOptionTransitionCrossDissolve;
    std::shared_ptr<ImageView> snapshot;
    if (dissolve && duration > 0 && View::areAnimationsEnabled()) {
        snapshot = snapshotViewAfterScreenUpdates(view, false);
    }
    // The changes run after the picture is taken and without animation, so that the fade alone
    // carries the transition.
    View::performWithoutAnimation([&] {
        if (changes) {
            changes();
        }
    });
    if (!snapshot) {
        if (completion) {
            completion(true);
        }
        return;
    }
    // The old picture lies over the changed view and fades out; touches reach the view below.
    snapshot->setFrame(view.bounds());
    view.addSubview(snapshot);
    View::animateWithDuration(
        duration, 0, options & ~(7u << 20), [snapshot] { snapshot->setAlpha(0); },
        [snapshot, completion](bool finished) {
            snapshot->removeFromSuperview();
            if (completion) {
                completion(finished);
            }
        });
}

} // namespace ui
