// What the program says when it refuses, as a user reads it on the terminal: outside text (a link from a web page, a
// file name, an archive's metadata) is quoted so that it cannot drive the terminal, and each kind of refusal has one
// sentence form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/Tests/TestFolders.h"
#include "Foundation/Tests/ZipFixtures.h"
#include "Graphics/Bitmap.h"
#include "Graphics/Codecs.h"
#include "ProgramRun.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A note's picture and thumbnail as an archive holds them.
std::vector<fnd::test::ZipFixtureEntry> noteEntries(const std::string& metadata) {
    auto image = gfx::makeGrayImage(64, 48, std::vector<std::uint8_t>(64 * 48, 200));
    fnd::Data png, jpg;
    std::string error;
    EXPECT_TRUE(gfx::codecs::encodePNG(image, {}, png, error) && gfx::codecs::encodeJPEG(image, {}, jpg, error));
    return {{"Notes/a.note", metadata},
            {"Notes/a.png", std::string(png.begin(), png.end())},
            {"Notes/a.jpg", std::string(jpg.begin(), jpg.end())}};
}

// The bytes of the text a terminal takes as commands (C0 but line feed and tab, DEL), and those not UTF-8 here.
std::string rawBytesIn(const std::string& text) {
    std::string found;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f || c == 0xff) {
            found += "\\x" + std::to_string(c) + " ";
        }
    }
    return found;
}

TEST(RefusalWords, OutsideTextIsQuotedBeforeItReachesTheTerminal) {
    const fs::path folder = fnd::test::freshTestFolder("vindel-refusal-quoting");
    fs::create_directories(folder);
    ASSERT_TRUE(fnd::test::writeZip(folder / "hostile.vindelpack", noteEntries("\"\xff")));
    const std::string longName = (folder / (std::string(100'000, 'n') + ".vindelpack")).string();
    struct Case {
        std::string argument;
        int status;
        std::vector<std::string> said;
    } cases[] = {
        // A link that would set the terminal's title and colour.
        {"vindel://create_sample_notes?filename=%1b%5d0%3bTITLE%07%1b%5b31mRED", 1, {"\\x1b]0;TITLE\\x07\\x1b[31mRED"}},
        {"vindel://create_sample_notes?filename=a%00b", 1, {"a\\x00b"}},
        {(folder / "hostile.vindelpack").string(), 1, {"\ufffd"}},
        {longName, 1, {longName.substr(0, 200), "nnn.vindelpack", "\u2026"}},
        // vindel: links that cannot be read are told as such, as a wrong command line.
        {"vindel://create_sample_notes?filename=%zz%",
         2,
         {"cannot read the link vindel://create_sample_notes?filename=%zz%: \"%zz\" is no escape"}},
        {"vindel://create_sample_notes?filename=a\nb",
         2,
         {"cannot read the link vindel://create_sample_notes?filename=a\\x0ab: it holds a line break"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument.substr(0, 80));
        const auto run = VDRunProgram(folder / "sandbox", {c.argument}, VDProgramErrors::InOutput);
        EXPECT_EQ(run.status, c.status) << run.output;
        for (const std::string& text : c.said) {
            EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        }
        EXPECT_EQ(rawBytesIn(run.output), "") << run.output;
        EXPECT_EQ(run.output.find("No such file: vindel:"), std::string::npos) << run.output;
        // A long name is shortened in the program's sentences.
        std::istringstream lines(run.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("vindel: ")) {
                EXPECT_LT(line.size(), 1000u) << line.substr(0, 200);
            }
        }
    }
    fs::remove_all(folder);
}

// Every kind of file the program does not read is told in the same sentence, whichever road met it (a name
// the picture road takes, or any other document).
TEST(RefusalWords, EveryFormatThatIsNotReadIsToldInOneSentence) {
    const fs::path folder = fnd::test::freshTestFolder("vindel-refusal-formats");
    fs::create_directories(folder);
    std::ofstream(folder / "page.webp", std::ios::binary) << std::string("RIFF\x24\0\0\0WEBPVP8 ", 16);
    std::ofstream(folder / "page.bmp", std::ios::binary) << "BM6\0\0\0\0\0\0\0"s;
    std::ofstream(folder / "page.gif", std::ios::binary) << "GIF89a\x01\0\x01\0\0\0\0;"s;
    std::ofstream(folder / "page.heic", std::ios::binary)
        << std::string("\0\0\0\x18", 4) + "ftypheic" + std::string(4, '\0');
    const struct {
        const char* name;
        const char* kind;
    } cases[] = {{"page.webp", "a WebP picture"},
                 {"page.bmp", "a BMP picture"},
                 {"page.gif", "a GIF picture"},
                 {"page.heic", "a HEIF picture"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder / c.name).string();
        const auto run = VDRunProgram(folder / "sandbox", {path});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find("vindel: no handler takes " + path + ": it is " + c.kind +
                                  ", which vindel does not read (vindel takes PNG, JPEG and TIFF pictures, note "
                                  "archives and note packages)\n"),
                  std::string::npos)
            << run.errors;
    }
    fs::remove_all(folder);
}

// One note is one note.
TEST(RefusalWords, AnExportOfOneNoteSaysNote) {
    const fs::path folder = fnd::test::freshTestFolder("vindel-export-one");
    fs::create_directories(folder);
    ASSERT_TRUE(fnd::test::writeZip(folder / "one.vindelpack",
                                    noteEntries("{\"annotation\": \"one\", \"creationDate\": 1457188200000}")));
    auto run = VDRunProgram(folder / "sandbox", {(folder / "one.vindelpack").string()});
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    run = VDRunProgram(folder / "sandbox", {"--export-archive", (folder / "out.vindelpack").string()});
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("Exported 1 note to " + (folder / "out.vindelpack").string() + "\n"), std::string::npos)
        << run.output;
    fs::remove_all(folder);
}

} // namespace
