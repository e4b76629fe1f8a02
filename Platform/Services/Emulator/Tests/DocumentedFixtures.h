// The documented examples of each service kept under fixtures/<service>: one JSON file per example with the page it
// was written from ("source"), the request and the answer (and, for some services, what the emulator needs to be in
// the example's state). The emulator's tests send each request and compare the answer's shape; the client's tests
// serve each answer and check what the client makes of it, so that neither can drift from the documentation along
// with the other. Test code only; any thread.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace svc::emu::fixtures {

// Beside this header in the source tree, found from the test data folder at the tree's root (compiled paths are
// relative to the build folder, so __FILE__ cannot be used).
inline std::filesystem::path folder(const std::string& service) {
    return std::filesystem::path(VINDEL_TESTDATA_DIR).parent_path() / "Platform" / "Services" / "Emulator" / "Tests" /
           "fixtures" / service;
}

// The service's fixture files in their order (the file names' numbers).
inline std::vector<std::filesystem::path> all(const std::string& service) {
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder(service), ec)) {
        if (entry.path().extension() == ".json") {
            paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A fixture by its file name without ".json"; a discarded value when it is missing or unreadable.
inline nlohmann::json named(const std::string& service, const std::string& name) {
    std::ifstream in(folder(service) / (name + ".json"));
    return nlohmann::json::parse(in, nullptr, false);
}

inline std::filesystem::path cloudKitFolder() {
    return folder("cloudkit");
}
inline std::vector<std::filesystem::path> cloudKitFixtures() {
    return all("cloudkit");
}
inline nlohmann::json cloudKitFixture(const std::string& name) {
    return named("cloudkit", name);
}

// How arrays are compared: item by item as far as both go (the answer may list fewer items than the example, but
// not none), or every documented item must be there.
enum class Arrays { AsFarAsBothGo, EveryDocumentedItem };

// True when `actual` has every key of `documented` with a value of the same kind, recursively (`actual` may hold
// more). Union tags (".tag") must be equal. `why` names the first difference.
inline bool hasDocumentedShape(const nlohmann::json& documented, const nlohmann::json& actual, const std::string& where,
                               std::string& why, Arrays arrays = Arrays::AsFarAsBothGo) {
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
            if (key == ".tag" && actual[key] != value) {
                why = where + ".tag is " + actual[key].dump() + " where the documentation has " + value.dump();
                return false;
            }
            if (!hasDocumentedShape(value, actual[key], where + "." + key, why, arrays)) {
                return false;
            }
        }
        return true;
    }
    if (documented.is_array()) {
        const bool enough = arrays == Arrays::EveryDocumentedItem
                                ? actual.is_array() && actual.size() >= documented.size()
                                : actual.is_array() && !(actual.empty() && !documented.empty());
        if (!enough) {
            why = where + " is not an array with the documented items";
            return false;
        }
        for (size_t i = 0; i < std::min(documented.size(), actual.size()); ++i) {
            if (!hasDocumentedShape(documented[i], actual[i], where + "[" + std::to_string(i) + "]", why, arrays)) {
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
