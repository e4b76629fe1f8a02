/*
 * A thin lookup that falls back to the key, so callers get text even without a translation.
 */
#include "MXCameraResources.h"

#include "BundleAdditions.h"
#include "Localization.h"

std::string MXCameraLocalizedString(const std::string& key) {
    return ex_localizedStringFrom(key, ex_bundleNamed("MorvCameraResources.ios"), std::string("translate"),
                                  std::string("en"))
        .value_or(key);
}
