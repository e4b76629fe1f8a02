// The picture behind the sidebar's table. Three styles are kept in the cloud-shared key-value store under
// "themeBackgroundStyle": 0 the built-in picture "rizadavuz.jpg", 1 none (the sidebar's colour shows), 2 the
// picture the user picked, shown blurred from "themeBlurredBackgroundImageData". Every device of the user so shows
// the same background; a change made on another device cross-fades in. Main queue only, except where a function
// says otherwise.
#pragma once

#include <functional>
#include <memory>

#include "Foundation/ObservationToken.h"
#include "UI/Image.h"

inline constexpr const char* kVDThemeBackgroundStyleKey = "themeBackgroundStyle";
inline constexpr const char* kVDThemeBackgroundImageDataKey = "themeBackgroundImageData";
inline constexpr const char* kVDThemeBlurredBackgroundImageDataKey = "themeBlurredBackgroundImageData";
inline constexpr const char* kVDBuiltInSidebarBackgroundName = "rizadavuz.jpg";

// The image view: the given bounds grown by 200 points on every side, following its superview's size, the
// picture filling it, the sidebar's colour where no picture covers it, with a tilt effect.
std::shared_ptr<ui::ImageView> vd_makeSidebarBackgroundImageView(const ui::Rect& bounds);

// Shows the stored style; animated, the old picture cross-dissolves into the new one in 0.5 s. A style above 2
// counts as 2; one of another type, or below 0, as 0.
void vd_updateSidebarBackground(ui::ImageView& imageView, ui::View* container, bool animated);

// Turns a picked picture into the stored background: the picture, upright, with its longer side at most 512
// pixels, under "themeBackgroundImageData", and a blurred, darkened copy under "themeBlurredBackgroundImageData",
// both JPEG of quality 0.8 (the store writes its file to a temporary name, flushes it and renames it). The work
// runs on a global queue; `completion` (may be empty) then runs on the main queue while the worker waits for it,
// told whether both pictures were stored. Sets no style and posts nothing: the caller chooses style 2 only on
// success, when there is a picture to show. A picture that cannot be encoded (or no picture) leaves the keys as they
// were, or the first stored and the second not, and reports false. Any thread.
void vd_prepareSidebarBackgroundFromImage(ui::ImagePtr image, std::function<void(bool stored)> completion);

// Calls `changed` on the main queue when another device changed the style or the blurred picture (a change of
// the unblurred picture alone does nothing).
std::unique_ptr<fnd::ObservationToken> vd_observeSidebarBackgroundChanges(std::function<void()> changed);
