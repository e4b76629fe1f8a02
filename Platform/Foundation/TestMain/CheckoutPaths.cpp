/*
 * Finds the build folder and the checkout of the running program and joins relative paths to them.
 * The search runs once, on the first request, and walks up from the executable to a
 * CMakeCache.txt. Joined paths are stored in a table, so the returned pointers outlive the call.
 */
#include "CheckoutPaths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace fnd::test {
namespace {

namespace fs = std::filesystem;

struct Folders {
    fs::path build, checkout;
};

[[noreturn]] void stop(const std::string& why) {
    std::fprintf(stderr, "The test cannot find its checkout: %s\n", why.c_str());
    std::abort();
}

// The build folder above the running program and the checkout its CMakeCache.txt names, found once.
const Folders& folders() {
    // A function-local static: threads that arrive together wait for one search, and later calls
    // reuse its result.
    static const Folders found = [] {
        std::error_code error;
        const fs::path program = fs::read_symlink("/proc/self/exe", error);
        if (error) {
            stop("/proc/self/exe cannot be read (" + error.message() + ")");
        }
        // For /work/build/Tests/demo this tries /work/build/Tests, then /work/build.
        for (fs::path folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            std::ifstream cache(folder / "CMakeCache.txt");
            if (cache) {
                const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
                for (std::string line; std::getline(cache, line);) {
                    // Searching backwards from position 0 can match only at the start of the line,
                    // so this is a prefix test.
                    if (line.rfind(key, 0) == 0) {
                        return Folders{folder, fs::path(line.substr(key.size()))};
                    }
                }
                stop((folder / "CMakeCache.txt").string() + " names no source folder");
            }
            // The parent of the root path is the root itself, so without this the loop would not
            // end.
            if (folder == folder.root_path()) {
                break;
            }
        }
        stop("no folder above " + program.string() + " holds a CMakeCache.txt");
    }();
    return found;
}

// The joined paths, each kept for the rest of the program so that callers may hold the text.
const char* kept(const fs::path& base, const char* relative) {
    static std::mutex mutex;
    static std::map<std::string, std::string> paths;
    const std::string path = (base / relative).string();
    std::lock_guard lock(mutex);
    // A repeated path finds its existing entry. Map nodes do not move when others are added, so
    // earlier pointers stay valid.
    return paths.try_emplace(path, path).first->second.c_str();
}

} // namespace

const char* checkoutPath(const char* relative) {
    return kept(folders().checkout, relative);
}

const char* buildPath(const char* relative) {
    return kept(folders().build, relative);
}

} // namespace fnd::test
