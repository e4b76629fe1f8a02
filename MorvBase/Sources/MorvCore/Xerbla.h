// The LAPACK error handler of the program. LAPACK reports an illegal argument by calling xerbla_; the
// reference implementation prints a message and ends the process. Xerbla.cpp defines our own xerbla_,
// which the program's link prefers over the library's: it only records the routine and the argument
// position, and the LAPACK routine then returns with a negative status that the caller turns into an
// exception.
//
// The record is per thread; any thread.
#pragma once

#include <optional>
#include <string>

namespace MorvCore {

struct LapackArgumentError {
    std::string routine; // the LAPACK routine's name, e.g. "DGELS"
    int index = 0;       // the position of the illegal argument, counted from 1

    bool operator==(const LapackArgumentError&) const = default;
};

// The last illegal argument LAPACK reported on this thread since the last clear, if any.
std::optional<LapackArgumentError> lastLapackArgumentError();
void clearLapackArgumentError();

} // namespace MorvCore
