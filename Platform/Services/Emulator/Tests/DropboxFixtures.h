// The documented examples of the Dropbox API kept under fixtures/dropbox: one JSON file per example with the page it
// was written from ("source"), the request (method, path, Content-Type, and the JSON body, the "Dropbox-API-Arg"
// argument with its bytes, a form or a query) and the answer (status, headers, body), with what the emulator needs
// to be in the example's state ("setup", "fault"). The emulator's tests send each request and compare the answer's
// shape; the client's tests serve each answer and check what the client makes of it, so that neither can drift from
// the documentation along with the other. Test code only; any thread.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace svc::emu::dropbox_fixtures {

inline std::filesystem::path folder() {
    return std::filesystem::path(__FILE__).parent_path() / "fixtures" / "dropbox";
}

// The fixture files by name order.
inline std::vector<std::filesystem::path> all() {
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder(), ec)) {
        if (entry.path().extension() == ".json") {
            paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A fixture by its file name without ".json"; a discarded value when it is missing or unreadable.
inline nlohmann::json named(const std::string& name) {
    std::ifstream in(folder() / (name + ".json"));
    return nlohmann::json::parse(in, nullptr, false);
}

// Does `actual` carry everything `documented` shows, in the same JSON kinds? Union tags (".tag") must be equal, other
// values only of the same kind; arrays are compared item by item as far as the documented one goes. `why` names the
// first difference.
inline bool matchesDocumentedShape(const nlohmann::json& documented, const nlohmann::json& actual,
                                   const std::string& where, std::string& why) {
    if (documented.is_object()) {
        if (!actual.is_object()) {
            why = where + ": not an object";
            return false;
        }
        for (const auto& [key, value] : documented.items()) {
            if (!actual.contains(key)) {
                why = where + "." + key + ": missing";
                return false;
            }
            if (key == ".tag" && actual[key] != value) {
                why = where + ".tag: " + actual[key].dump() + " where the documentation has " + value.dump();
                return false;
            }
            if (!matchesDocumentedShape(value, actual[key], where + "." + key, why)) {
                return false;
            }
        }
        return true;
    }
    if (documented.is_array()) {
        if (!actual.is_array() || actual.size() < documented.size()) {
            why = where + ": not an array of at least " + std::to_string(documented.size());
            return false;
        }
        for (std::size_t i = 0; i < documented.size(); ++i) {
            if (!matchesDocumentedShape(documented[i], actual[i], where + "[" + std::to_string(i) + "]", why)) {
                return false;
            }
        }
        return true;
    }
    const bool same = documented.is_number() ? actual.is_number() : documented.type() == actual.type();
    if (!same) {
        why = where + ": a " + std::string(actual.type_name()) + " where the documentation has a " +
              documented.type_name();
    }
    return same;
}

} // namespace svc::emu::dropbox_fixtures
