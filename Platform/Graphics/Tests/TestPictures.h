// TestPictures: the photographs and page images kept in the repository's testdata/ folder (VINDEL_TESTDATA_DIR),
// for the tests of every layer. Test code only. A file that is missing, unreadable or not a picture records a
// failure naming its path and gives an empty result; the caller stops on it (ASSERT_TRUE), so a test never goes on
// with nothing and never crashes for want of a file.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "Graphics/ImageIO.h"

namespace gfx::test {

// The full path of testdata/<relative>; empty, after a failure naming the path, when it is no readable file.
inline std::string testDataFile(const std::string& relative) {
    const std::string path = std::string(VINDEL_TESTDATA_DIR) + "/" + relative;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        ADD_FAILURE() << "test file missing: " << path;
        return {};
    }
    if (!std::ifstream(path, std::ios::binary)) {
        ADD_FAILURE() << "test file cannot be opened: " << path << " (" << std::strerror(errno) << ")";
        return {};
    }
    return path;
}

// The picture testdata/<relative>, decoded in full; null, after a failure naming the path, when it cannot be read.
inline ImageRef loadTestPicture(const std::string& relative) {
    const std::string path = testDataFile(relative);
    if (path.empty()) {
        return nullptr;
    }
    const auto source = ImageSource::createWithPath(path);
    ImageRef image = source ? source->createImageAtIndex(0) : nullptr;
    if (!image) {
        ADD_FAILURE() << "test picture cannot be decoded: " << path;
    }
    return image;
}

} // namespace gfx::test
