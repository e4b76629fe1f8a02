// BundleAdditions: finding the in-house resource bundles by name and reading the version and name of a
// bundle. Resource bundles ("MorvUIResources.ios", ...) are "<name>.bundle" folders inside the main bundle,
// or a loaded bundle whose identifier is "com.morvane.<name>". Bundles found are kept by name for the life
// of the process; a name that found nothing is searched again on the next call. Any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Foundation/Bundle.h"

// The resource bundle of a name, or nullptr when there is none.
std::shared_ptr<fnd::Bundle> ex_bundleNamed(const std::string& name);

// The bundle's "CFBundleShortVersionString", "CFBundleVersion"; nullopt when it has none. The forms
// without a bundle read the main bundle.
std::optional<std::string> ex_marketingVersion(const fnd::Bundle& bundle);
std::optional<std::string> ex_marketingVersion();
std::optional<std::string> ex_buildVersion(const fnd::Bundle& bundle);
std::optional<std::string> ex_buildVersion();
// The main bundle's "CFBundleName".
std::optional<std::string> ex_name();
