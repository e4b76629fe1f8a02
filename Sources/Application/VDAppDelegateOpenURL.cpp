// Opened documents: the handlers that another application's file is offered to, in order. Images become notes;
// the archive, account-callback and note-package handlers come with their own subsystems.
#include "EXDebug.h"
#include "Graphics/ImageIO.h"
#include "StringAdditions.h"
#include "URLAdditions.h"
#include "VDAccountManager.h"
#include "VDAppDelegate.h"

bool VDAppDelegate::openURL(const std::filesystem::path& url) {
    if (handleOpenInWithFileURL(url)) {
        return true;
    }
    return VDAccountManager::sharedManager().handleOpenURL(url.string());
}

bool VDAppDelegate::handleOpenInWithFileURL(const std::filesystem::path& url) {
    if (url.empty() || !url.is_absolute()) {
        return false;
    }
    const auto uti = ex_getUTI(url);
    if (!uti || !ex_conformsToUTI(*uti, "public.image")) {
        return false;
    }
    // Decoded upright, as the picture was taken.
    const auto source = gfx::ImageSource::createWithPath(url.string());
    const gfx::ImageRef bitmap =
        source ? source->createThumbnailAtIndex(0, gfx::ImageSource::ThumbnailOptions{0, true}) : nullptr;
    if (!bitmap) {
        EXLogWarning("The image %s could not be decoded", url.string().c_str());
        return false;
    }
    if (!notesViewController_ || !notesViewController_->popAndDismissPresentedViewControllers()) {
        return false;
    }
    notesViewController_->createNoteFromImage(gfx::Image::withCGImage(bitmap));
    return true;
}
