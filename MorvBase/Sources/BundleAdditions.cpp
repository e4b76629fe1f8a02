/*
 * Finds bundles in two stages, a folder inside the main bundle and then an identifier, and keeps
 * each hit in a map guarded by one mutex. The version and name readers share a single lookup in
 * the bundle's info dictionary and take no lock.
 */
#include "BundleAdditions.h"

#include <map>
#include <mutex>

namespace {

std::optional<std::string> infoString(const fnd::Bundle& bundle, const std::string& key) {
    const fnd::Value value = bundle.objectForInfoDictionaryKey(key);
    // A value of any type but string counts as absent, so a CFBundleVersion stored as a number
    // gives nullopt, not converted text.
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.stringValue();
}

} // namespace

std::shared_ptr<fnd::Bundle> ex_bundleNamed(const std::string& name) {
    // One lock over the whole search, so that concurrent first calls for a name open and keep one bundle.
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<fnd::Bundle>> cache;
    std::lock_guard lock(mutex);
    if (auto it = cache.find(name); it != cache.end()) {
        return it->second;
    }
    std::shared_ptr<fnd::Bundle> bundle;
    if (auto path = fnd::Bundle::main()->pathForResource(name, "bundle")) {
        bundle = fnd::Bundle::atPath(*path);
    }
    // Reached both when the main bundle has no such folder and when a path was found but opening
    // it gave nothing.
    if (!bundle) {
        bundle = fnd::Bundle::withIdentifier("com.morvane." + name);
    }
    if (bundle) {
        cache.emplace(name, bundle);
    }
    return bundle;
}

std::optional<std::string> ex_marketingVersion(const fnd::Bundle& bundle) {
    return infoString(bundle, "CFBundleShortVersionString");
}

std::optional<std::string> ex_marketingVersion() {
    return ex_marketingVersion(*fnd::Bundle::main());
}

std::optional<std::string> ex_buildVersion(const fnd::Bundle& bundle) {
    return infoString(bundle, "CFBundleVersion");
}

std::optional<std::string> ex_buildVersion() {
    return ex_buildVersion(*fnd::Bundle::main());
}

std::optional<std::string> ex_name() {
    return infoString(*fnd::Bundle::main(), "CFBundleName");
}
