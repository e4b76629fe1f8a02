// MXImageAdapterTestSupport: helpers for the tests of image adapters and their bridges — the name and reason of
// the exception a call raises, and an adapter's pixel memory as bytes. Test code only; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "Foundation/Error.h"
#include "MXImageAdapter.h"

namespace mxtest {

// Runs `fn` and returns the name and reason of the fnd::Exception it throws ("" when it throws none).
template <typename Fn> std::pair<std::string, std::string> raised(Fn&& fn) {
    try {
        fn();
    } catch (const fnd::Exception& e) {
        return {e.name(), e.reason()};
    }
    return {};
}

inline std::uint8_t* bytes(const MXImageAdapter& a) {
    return static_cast<std::uint8_t*>(a.imageData());
}

} // namespace mxtest
