/*
 * Produces, shows and watches the sidebar's background picture. The functions do not call one
 * another: they meet in the key-value store, where preparing writes the two JPEGs, updating reads
 * the style and the blurred copy, and observing reports changes from elsewhere. A newly prepared
 * picture therefore shows once the style has been set and the view updated again.
 */
#include "VDSidebarBackground.h"

#include <algorithm>

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/UbiquitousKeyValueStore.h"
#include "Graphics/Codecs.h"
#include "Graphics/Image.h"
#include "Graphics/ImageIO.h"
#include "ImageFilters/ImageEffects.h"
#include "ImageIO.h"
#include "MorvUI/MVParallaxMotionEffect.h"
#include "UI/ViewTransitions.h"
#include "VDTypedSettings.h"

namespace {

const gfx::Color kSidebarColor = gfx::Color::colorWithRed(0.259, 0.263, 0.275, 1);
constexpr double kCrossDissolveDuration = 0.5;
constexpr std::size_t kStoredBackgroundMaxPixelSize = 512;
constexpr double kStoredBackgroundQuality = 0.8;

// Stores the picture as JPEG under the key; a picture that cannot be encoded leaves the key as it was and gives
// false.
bool storeJPEG(const gfx::ImageRef& bitmap, const char* key) {
    // A failed scaling step arrives here as a null picture, so it ends as a logged failure and not
    // as a crash.
    if (!bitmap) {
        EXLogWarning("The sidebar background has no picture for %s", key);
        return false;
    }
    if (auto data = CGImageDataWithType_MorvBase(bitmap, gfx::kUTTypeJPEG, std::nullopt, kStoredBackgroundQuality)) {
        fnd::UbiquitousKeyValueStore::defaultStore().setObject(key, fnd::Value(std::move(*data)));
        return true;
    }
    EXLogWarning("The sidebar background could not be encoded for %s", key);
    return false;
}

} // namespace

std::shared_ptr<ui::ImageView> vd_makeSidebarBackgroundImageView(const ui::Rect& bounds) {
    // A negative inset grows the rectangle: bounds of 320 by 568 at the origin become 720 by 968
    // at (-200, -200). The margin matches the size of the motion effect's amplitude below, so
    // change the two together.
    auto view = ui::View::make<ui::ImageView>(bounds.insetBy(-200, -200));
    view->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    view->setContentMode(ui::ContentMode::ScaleAspectFill);
    view->setBackgroundColor(kSidebarColor);
    view->addMotionEffect(MVParallaxMotionEffect::parallaxEffectWithAmplitude(-200));
    return view;
}

void vd_updateSidebarBackground(ui::ImageView& imageView, ui::View* container, bool animated) {
    const auto& store = fnd::UbiquitousKeyValueStore::defaultStore();
    // Any style above 2 shows the picked picture; a value of another type or below 0 reads as the built-in one.
    const std::int64_t value = std::min<std::int64_t>(vd_cloudIntegerSetting(kVDThemeBackgroundStyleKey, 0, 0), 2);
    // Stays null for style 1, and for style 2 when the data is missing, of another type or not
    // decodable. Setting a null picture then clears the view down to its background colour.
    ui::ImagePtr image;
    switch (value) {
    case 0:
        image = ui::Image::imageNamed(kVDBuiltInSidebarBackgroundName);
        break;
    case 1:
        break;
    case 2: {
        const fnd::Value data = store.objectForKey(kVDThemeBlurredBackgroundImageDataKey);
        if (const auto* bytes = data.getData()) {
            gfx::codecs::DecodeFailure failure;
            if (auto bitmap = gfx::codecs::decodeJPEG(*bytes, 0, failure)) {
                image = ui::Image::imageWithImage(gfx::Image::withCGImage(bitmap));
            }
        }
        break;
    }
    // The cap at 2 leaves just values below 0 for this branch; the view would keep the picture it
    // has.
    default:
        return;
    }
    // The cross-dissolve needs a container to run in; without one the picture is swapped directly.
    // The block refers to the local picture by reference, so it must have run by the time this
    // function returns.
    if (animated && container) {
        ui::transitionWithView(*container, kCrossDissolveDuration, ui::kAnimationOptionTransitionCrossDissolve,
                               [&imageView, &image] { imageView.setImage(image); });
        return;
    }
    imageView.setImage(image);
}

void vd_prepareSidebarBackgroundFromImage(ui::ImagePtr image, std::function<void(bool stored)> completion) {
    fnd::DispatchQueue::global()->async([image = std::move(image), completion = std::move(completion)] {
        bool stored = false;
        if (image && image->image() && image->image()->CGImage()) {
            // Scaling comes first so that turning and blurring work on a small picture: 4000 by
            // 3000 pixels become 512 by 384.
            const gfx::ImageRef scaled = CGImageCreateScaledToMaxPixelSize_MorvBase(
                image->image()->CGImage(), kStoredBackgroundMaxPixelSize, gfx::InterpolationQuality::None);
            // Stored upright: the JPEG then needs no orientation of its own.
            const gfx::ImageRef upright =
                scaled ? gfx::Image::withCGImage(scaled, 1, image->imageOrientation())->uprightBitmap() : nullptr;
            stored = storeJPEG(upright, kVDThemeBackgroundImageDataKey);
            // The radius applies to the scaled picture, so changing kStoredBackgroundMaxPixelSize
            // also changes how strong the blur looks.
            cif::BlurEffect blur;
            blur.radius = 8;
            // White 0 at alpha 0.3 is a 30 percent black tint, which does the darkening.
            blur.tintColor = gfx::Color::colorWithWhite(0, 0.3);
            blur.saturationDeltaFactor = 1.0;
            // Without the picture the blurred copy would show an older picture: it is only made after it.
            stored = stored &&
                     storeJPEG(cif::imageByApplyingBlurEffect(upright, blur), kVDThemeBlurredBackgroundImageDataKey);
        }
        if (completion) {
            // The synchronous call keeps the captured completion valid while it runs. The main
            // queue must not itself be blocked waiting for this worker, or both would wait
            // forever.
            fnd::DispatchQueue::main()->sync([&completion, stored] { completion(stored); });
        }
    });
}

std::unique_ptr<fnd::ObservationToken> vd_observeSidebarBackgroundChanges(std::function<void()> changed) {
    return fnd::NotificationCenter::defaultCenter().addObserver(
        fnd::kUbiquitousKeyValueStoreDidChangeExternallyNotification, &fnd::UbiquitousKeyValueStore::defaultStore(),
        nullptr, [changed](const fnd::Notification& notification) {
            // Stays false when the notification has no list of changed keys or the list is not an
            // array, so such a notification is ignored. Entries that are not strings are passed
            // over.
            bool relevant = false;
            if (const auto found = notification.userInfo.find(fnd::kUbiquitousKeyValueStoreChangedKeysKey);
                found != notification.userInfo.end()) {
                if (const auto* keys = found->second.getArray()) {
                    for (const auto& key : *keys) {
                        const auto* name = key.getString();
                        relevant = relevant || (name && (*name == kVDThemeBackgroundStyleKey ||
                                                         *name == kVDThemeBlurredBackgroundImageDataKey));
                    }
                }
            }
            if (!relevant) {
                return;
            }
            EXLogVerbose("Key Value Store changed, updating background [KVS]");
            // The store announces changes on the thread that synchronised it: views change on the main queue.
            fnd::DispatchQueue::main()->async(changed);
        });
}
