// Text from outside the program (a link, a file name, an archive's metadata) made safe to write where a person reads
// it, a terminal or a log line: a terminal takes control characters as commands (ESC sequences set its title and
// colours, a carriage return overwrites the line), a NUL cuts a C string, bytes that are not UTF-8 show as noise,
// and a name of a hundred thousand characters fills the screen. Pure function; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct ex_PrintableOptions {
    // Line feeds and tabs written as they are: for a sentence of the program's own whose lines it laid out, with
    // outside text in it. Otherwise they are escaped too.
    bool keepLineBreaks = false;
    // The most characters a run without white space keeps: a longer one keeps its start and end around "…".
    std::size_t longestRun = 400;
};

// `text` with control characters (C0, DEL, C1) and the bidirectional overrides written as visible escapes ("\x1b",
// "\u{9b}", "\u{202e}"), each byte that is not part of well-formed UTF-8 replaced by U+FFFD, and long runs shortened.
// Other text, any language's letters included, is left as it is.
std::string ex_printableText(std::string_view text, const ex_PrintableOptions& options = {});
