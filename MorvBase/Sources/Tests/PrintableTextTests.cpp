#include <gtest/gtest.h>

#include <string>

#include "EXDebug.h"
#include "EXLogCapture.h"
#include "PrintableText.h"

namespace {

using namespace std::string_literals;

// What outside text becomes before it reaches a terminal: every case as a link, a file name or an archive's
// metadata brings it.
TEST(PrintableText, ControlsAreEscapedBrokenUTF8ReplacedLongRunsShortenedAndTheRestLeftAlone) {
    const std::string longName = std::string(300, 'a') + std::string(99'700, 'b') + "z.jpg";
    struct Case {
        const char* what;
        std::string text;
        ex_PrintableOptions options;
        std::string printed;
    } cases[] = {
        {"plain", "notes.vindelpack", {}, "notes.vindelpack"},
        {"other scripts", "Grüße, 日本語のノート 📝", {}, "Grüße, 日本語のノート 📝"},
        {"title and colour", "\x1b]0;TITLE\x07\x1b[31mRED", {}, "\\x1b]0;TITLE\\x07\\x1b[31mRED"},
        {"NUL", "a\0b"s, {}, "a\\x00b"},
        {"line ends", "one\r\ntwo\tthree", {}, "one\\x0d\\x0atwo\\x09three"},
        {"a sentence's own lines", "one\ntwo\tthree\r", {.keepLineBreaks = true}, "one\ntwo\tthree\\x0d"},
        {"DEL and C1",
         "a\x7f\xc2\x9b"
         "31m",
         {},
         "a\\x7f\\u{9b}31m"},
        {"bidirectional override", "txt.\xe2\x80\xaegpj", {}, "txt.\\u{202e}gpj"},
        {"invalid UTF-8", "\"\xff", {}, "\"\ufffd"},
        {"cut short", "ab\xe6\x97", {}, "ab\ufffd\ufffd"},
        // Each byte of a malformed sequence is replaced on its own.
        {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80", {}, "\ufffd\ufffd\ufffd\ufffd\ufffd"},
        {"long run", "x" + std::string(20, 'a') + "y", {.longestRun = 10}, "xaaaaa\u2026aay"},
        {"runs apart",
         std::string(10, 'a') + " " + std::string(10, 'b'),
         {.longestRun = 10},
         std::string(10, 'a') + " " + std::string(10, 'b')},
        {"a name of 100,000 characters", longName, {}, ""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string printed = ex_printableText(c.text, c.options);
        if (c.printed.empty()) {
            EXPECT_LE(printed.size(), 399u + 3); // 399 characters and the ellipsis's three bytes
            EXPECT_TRUE(printed.starts_with(std::string(265, 'a'))) << printed.substr(0, 300);
            EXPECT_TRUE(printed.ends_with("bbbz.jpg")) << printed.substr(printed.size() - 20);
            EXPECT_NE(printed.find("\u2026"), std::string::npos);
        } else {
            EXPECT_EQ(printed, c.printed);
        }
    }
}

// The log quotes its lines the same way: a NUL no longer cuts the line, an ESC no longer reaches the console.
TEST(PrintableText, TheLogWritesOutsideTextQuoted) {
    auto log = EXLogCapture::add();
    EXDebugLogMessage(false, EXDebugFlagError, EXDebugFlagError, EXDebugLogContext, __FILE__, __func__, __LINE__,
                      std::nullopt, "refused vindel://x?name=\x1b[31mRED\0after"s);
    const auto lines = log->lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("refused vindel://x?name=\\x1b[31mRED\\x00after"), std::string::npos) << lines.back();
}

} // namespace
