#include "VDErrorWriter.h"

#include <iostream>

#include "PrintableText.h"

void VDWriteError(std::ostream& err, const std::string& sentence) {
    err << ("vindel: " + ex_printableText(sentence, {.keepLineBreaks = true}) + "\n") << std::flush;
}

void VDWriteError(const std::string& sentence) {
    VDWriteError(std::cerr, sentence);
}
