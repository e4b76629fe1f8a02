// SharedLibraries: libraries a layer opens when it first needs them instead of linking them, so that a run that
// never needs them does not pay for loading and relocating them (and the many libraries they pull in) at launch.
// A layer lists the functions it calls in a table of pointers typed from the library's own declarations (a call
// with the wrong arguments does not compile; a function left out of the table does not link, the library not being
// linked) and fills it once with `FND_FIND_SHARED_LIBRARY_FUNCTION`.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace fnd {

class SharedLibraries {
public:
    // Opens each library by its file name (its soname, say "libfoo.so.2"), in order; each stays open for the life
    // of the process, like a linked library. On a failure `ok()` is false and `failure()` names the library and the
    // loader's cause.
    explicit SharedLibraries(std::initializer_list<const char*> names);

    bool ok() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }

    // The named function of the first library that defines it; null (and `failure()` set, naming it) when none does
    // or a library did not open.
    void* find(const char* name);

private:
    std::vector<void*> handles_;
    std::string failure_;
};

// A table of functions of shared libraries, and why it could not be filled, if it could not.
template <typename Table> struct LoadedFunctions {
    Table functions;
    std::string failure;

    bool ok() const { return failure.empty(); }
    // ok(), with the failure (if any) copied to `*cause` when given.
    bool ok(std::string* cause) const {
        if (!ok() && cause) {
            *cause = failure;
        }
        return ok();
    }
};

// Opens the libraries and has `fill(libraries, table)` look the table's functions up (with
// FND_FIND_SHARED_LIBRARY_FUNCTION); `what` names the libraries in the failure ("the video libraries").
template <typename Table, typename Fill>
LoadedFunctions<Table> loadFunctions(std::initializer_list<const char*> names, const std::string& what, Fill fill) {
    SharedLibraries libraries(names);
    LoadedFunctions<Table> loaded;
    fill(libraries, loaded.functions);
    if (!libraries.ok()) {
        loaded.failure = what + " could not be used: " + libraries.failure();
    }
    return loaded;
}

} // namespace fnd

// Fills the member `name` of the table `table` with the function `name` from `libraries`; leaves it null when no
// library defines it.
#define FND_FIND_SHARED_LIBRARY_FUNCTION(libraries, table, name)                                                       \
    (table).name = reinterpret_cast<decltype(&::name)>((libraries).find(#name))

// For tables whose functions are listed once as an X-macro (`LIST(X)` expanding to X(name) for each function):
// `LIST(FND_SHARED_LIBRARY_POINTER)` declares the members, and inside a fill whose parameters are named `libraries`
// and `table`, `LIST(FND_SHARED_LIBRARY_FIND)` looks them all up.
#define FND_SHARED_LIBRARY_POINTER(name) decltype(&::name) name = nullptr;
#define FND_SHARED_LIBRARY_FIND(name) FND_FIND_SHARED_LIBRARY_FUNCTION(libraries, table, name);
