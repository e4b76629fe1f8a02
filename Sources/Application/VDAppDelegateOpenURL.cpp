// Opened documents: the handlers that another application's file is offered to, in order. Images become notes;
// the archive, account-callback and note-package handlers come with their own subsystems.
#include "EXDebug.h"
#include "StringAdditions.h"
#include "URLAdditions.h"
#include "VDAccountManager.h"
#include "VDAppDelegate.h"
#include "VDImageImport.h"
#include "VDImagePreparationContext.h"

bool VDAppDelegate::openURL(const std::filesystem::path& url, fnd::Error* error) {
    if (handleOpenInWithFileURL(url, error)) {
        return true;
    }
    return VDAccountManager::sharedManager().handleOpenURL(url.string());
}

bool VDAppDelegate::handleOpenInWithFileURL(const std::filesystem::path& url, fnd::Error* error) {
    if (url.empty() || !url.is_absolute()) {
        return false;
    }
    const auto uti = ex_getUTI(url);
    if (!uti || !ex_conformsToUTI(*uti, "public.image")) {
        return false;
    }
    std::optional<fnd::Error> decodeError;
    const gfx::ImageRef bitmap = VDDecodePictureForRoad(url, &decodeError);
    if (!bitmap) {
        if (decodeError) {
            EXLogWarning("The image %s could not be decoded: %s", url.string().c_str(),
                         decodeError->localizedDescription().c_str());
            fnd::setError(error, *decodeError);
        } else {
            EXLogWarning("The image %s could not be decoded", url.string().c_str());
        }
        return false;
    }
    if (!notesViewController_ || !notesViewController_->popAndDismissPresentedViewControllers()) {
        return false;
    }
    notesViewController_->createNoteFromImage(gfx::Image::withCGImage(bitmap));
    return true;
}
