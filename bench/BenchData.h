// BenchData: the photographs benches read from the repository's testdata/ folder (VINDEL_TESTDATA_DIR). A bench
// that cannot open one stops at once with the file's path and status 1: figures measured on a stand-in would
// mislead.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench {

// The full path of testdata/<relative>; ends the program naming the path when it is no readable file.
inline std::string dataFile(const std::string& relative) {
    const std::string path = std::string(VINDEL_TESTDATA_DIR) + "/" + relative;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || !std::ifstream(path, std::ios::binary)) {
        std::fprintf(stderr, "cannot open the test file %s\n", path.c_str());
        std::exit(1);
    }
    return path;
}

// Ends the program naming the path when a file that opened could not be read as what the bench needs.
[[noreturn]] inline void unreadable(const std::string& path) {
    std::fprintf(stderr, "cannot read the test file %s\n", path.c_str());
    std::exit(1);
}

} // namespace bench
