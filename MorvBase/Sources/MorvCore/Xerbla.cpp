#include "MorvCore/Xerbla.h"

#include <cstddef>

namespace {

thread_local std::optional<MorvCore::LapackArgumentError> lastError;

} // namespace

// Fortran calling convention: the routine name is blank padded and its length comes last.
extern "C" void xerbla_(const char* routine, const int* info, size_t routineLength) {
    std::string name(routine ? routine : "", routine ? routineLength : 0);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) {
        name.pop_back();
    }
    lastError = MorvCore::LapackArgumentError{name, info ? *info : 0};
}

namespace MorvCore {

std::optional<LapackArgumentError> lastLapackArgumentError() {
    return lastError;
}

void clearLapackArgumentError() {
    lastError.reset();
}

} // namespace MorvCore
