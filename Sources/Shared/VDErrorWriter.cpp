#include "VDErrorWriter.h"

#include <iostream>

void VDWriteError(std::ostream& err, const std::string& sentence) {
    err << ("vindel: " + sentence + "\n") << std::flush;
}

void VDWriteError(const std::string& sentence) {
    VDWriteError(std::cerr, sentence);
}
