// The program's sentences on its error stream ("vindel: …"), each written whole. Any thread.
#pragma once

#include <ostream>
#include <string>

// Writes "vindel: SENTENCE" and its line end to `err` in one piece, then flushes it: the log writes its own lines to
// the same stream from other threads, and a sentence written in several pieces could be split by one of them. The
// outside text in the sentence is quoted (ex_printableText): its control characters are escaped, bytes that are not
// UTF-8 replaced, long names shortened; the sentence's own line breaks stay.
void VDWriteError(std::ostream& err, const std::string& sentence);
// The same on standard error.
void VDWriteError(const std::string& sentence);
