#include "VDSidebarBackground.h"

#include "EXDebug.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/UbiquitousKeyValueStore.h"
#include "Graphics/Codecs.h"
#include "Graphics/Image.h"
#include "MorvUI/MVParallaxMotionEffect.h"

namespace {

const gfx::Color kSidebarColor = gfx::Color::colorWithRed(0.259, 0.263, 0.275, 1);
constexpr double kCrossDissolveDuration = 0.5;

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
    if (animated && container && imageView.superview()) {
        // The old picture lies over the new one and fades out.
        auto old = ui::View::make<ui::ImageView>(imageView.frame());
        old->setImage(imageView.image());
        old->setContentMode(imageView.contentMode());
        old->setBackgroundColor(imageView.backgroundColor());
        imageView.superview()->insertSubviewAboveSubview(old, &imageView);
        imageView.setImage(image);
        ui::View::animateWithDuration(
            kCrossDissolveDuration, [old] { old->setAlpha(0); }, [old](bool) { old->removeFromSuperview(); });
        return;
    }
    imageView.setImage(image);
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
