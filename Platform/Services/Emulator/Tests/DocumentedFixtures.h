// The documented examples of the CloudKit service kept under fixtures/cloudkit: one JSON file per example with the
// reference page it was written from ("source"), the documented method and path below the environment, the request
// body, and the answer's status and body. The emulator's tests send each request and compare the answer's shape;
// the client's tests serve each answer and check what the client makes of it, so that neither can drift from the
// reference along with the other. Test code only; any thread.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace svc::emu::fixtures {

// Beside this header in the source tree (found from the test data folder, which sits at the tree's root).
inline std::filesystem::path cloudKitFolder() {
    return std::filesystem::path(VINDEL_TESTDATA_DIR).parent_path() / "Platform" / "Services" / "Emulator" / "Tests" /
           "fixtures" / "cloudkit";
}

// The fixture files in their order (the file names' numbers).
inline std::vector<std::filesystem::path> cloudKitFixtures() {
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(cloudKitFolder(), ec)) {
        if (entry.path().extension() == ".json") {
            paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A fixture by its file name without ".json"; a discarded value when it is missing or unreadable.
inline nlohmann::json cloudKitFixture(const std::string& name) {
    std::ifstream in(cloudKitFolder() / (name + ".json"));
    return nlohmann::json::parse(in, nullptr, false);
}

// True when `actual` has every key of `documented` with a value of the same kind, recursively (array items pairwise
// as far as both go; `actual` may hold more). `why` names the first difference.
inline bool hasDocumentedShape(const nlohmann::json& documented, const nlohmann::json& actual, const std::string& where,
                               std::string& why) {
    if (documented.is_object()) {
        if (!actual.is_object()) {
            why = where + " is not an object";
            return false;
        }
        for (const auto& [key, value] : documented.items()) {
            if (!actual.contains(key)) {
                why = where + "." + key + " is missing";
                return false;
            }
            if (!hasDocumentedShape(value, actual[key], where + "." + key, why)) {
                return false;
            }
        }
        return true;
    }
    if (documented.is_array()) {
        if (!actual.is_array() || (actual.empty() && !documented.empty())) {
            why = where + " is not a non-empty array";
            return false;
        }
        for (size_t i = 0; i < std::min(documented.size(), actual.size()); ++i) {
            if (!hasDocumentedShape(documented[i], actual[i], where + "[" + std::to_string(i) + "]", why)) {
                return false;
            }
        }
        return true;
    }
    bool same = documented.is_number() ? actual.is_number() : documented.type() == actual.type();
    if (!same) {
        why = where + " is a " + std::string(actual.type_name()) + ", documented as a " + documented.type_name();
    }
    return same;
}

} // namespace svc::emu::fixtures
