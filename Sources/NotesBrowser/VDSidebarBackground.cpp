#include "VDSidebarBackground.h"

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

namespace {

const gfx::Color kSidebarColor = gfx::Color::colorWithRed(0.259, 0.263, 0.275, 1);
constexpr double kCrossDissolveDuration = 0.5;
constexpr std::size_t kStoredBackgroundMaxPixelSize = 512;
constexpr double kStoredBackgroundQuality = 0.8;

// Stores the picture as JPEG under the key; a picture that cannot be encoded leaves the key as it was.
void storeJPEG(const gfx::ImageRef& bitmap, const char* key) {
    if (!bitmap) {
        return;
    }
    if (auto data = CGImageDataWithType_MorvBase(bitmap, gfx::kUTTypeJPEG, std::nullopt, kStoredBackgroundQuality)) {
        fnd::UbiquitousKeyValueStore::defaultStore().setObject(key, fnd::Value(std::move(*data)));
    } else {
        EXLogWarning("The sidebar background could not be encoded for %s", key);
    }
}

} // namespace

std::shared_ptr<ui::ImageView> vd_makeSidebarBackgroundImageView(const ui::Rect& bounds) {
    auto view = ui::View::make<ui::ImageView>(bounds.insetBy(-200, -200));
    view->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    view->setContentMode(ui::ContentMode::ScaleAspectFill);
    view->setBackgroundColor(kSidebarColor);
    view->addMotionEffect(MVParallaxMotionEffect::parallaxEffectWithAmplitude(-200));
    return view;
}

void vd_updateSidebarBackground(ui::ImageView& imageView, ui::View* container, bool animated) {
    const auto& store = fnd::UbiquitousKeyValueStore::defaultStore();
    const fnd::Value style = store.objectForKey(kVDThemeBackgroundStyleKey);
    const std::int64_t value = style.getInteger() ? *style.getInteger() : 0;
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
    default:
        return;
    }
    if (animated && container) {
        ui::transitionWithView(*container, kCrossDissolveDuration, ui::kAnimationOptionTransitionCrossDissolve,
                               [&imageView, &image] { imageView.setImage(image); });
        return;
    }
    imageView.setImage(image);
}

void vd_prepareSidebarBackgroundFromImage(ui::ImagePtr image, std::function<void()> completion) {
    fnd::DispatchQueue::global()->async([image = std::move(image), completion = std::move(completion)] {
        if (image && image->image() && image->image()->CGImage()) {
            const gfx::ImageRef scaled = CGImageCreateScaledToMaxPixelSize_MorvBase(
                image->image()->CGImage(), kStoredBackgroundMaxPixelSize, gfx::InterpolationQuality::None);
            // Stored upright: the JPEG then needs no orientation of its own.
            const gfx::ImageRef upright =
                scaled ? gfx::Image::withCGImage(scaled, 1, image->imageOrientation())->uprightBitmap() : nullptr;
            storeJPEG(upright, kVDThemeBackgroundImageDataKey);
            cif::BlurEffect blur;
            blur.radius = 8;
            blur.tintColor = gfx::Color::colorWithWhite(0, 0.3);
            blur.saturationDeltaFactor = 1.0;
            storeJPEG(cif::imageByApplyingBlurEffect(upright, blur), kVDThemeBlurredBackgroundImageDataKey);
        }
        if (completion) {
            fnd::DispatchQueue::main()->sync(completion);
        }
    });
}

std::unique_ptr<fnd::ObservationToken> vd_observeSidebarBackgroundChanges(std::function<void()> changed) {
    return fnd::NotificationCenter::defaultCenter().addObserver(
        fnd::kUbiquitousKeyValueStoreDidChangeExternallyNotification, &fnd::UbiquitousKeyValueStore::defaultStore(),
        nullptr, [changed](const fnd::Notification& notification) {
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
