// The screens gallery renders the notes list's states: each picture is written, as a PNG of the tablet's pixels
// (768 x 1024 points at scale 2) or, for the compact state, the phone's (375 x 667).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Width and height from a PNG's header; zero when the file is no PNG.
std::pair<std::uint32_t, std::uint32_t> pngSize(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    if (!in || header[1] != 'P' || header[2] != 'N' || header[3] != 'G') {
        return {0, 0};
    }
    auto word = [&](int at) {
        return std::uint32_t(header[at]) << 24 | std::uint32_t(header[at + 1]) << 16 |
               std::uint32_t(header[at + 2]) << 8 | std::uint32_t(header[at + 3]);
    };
    return {word(16), word(20)};
}

TEST(ScreensGallery, RendersTheNotesListStates) {
    const auto folder = std::filesystem::temp_directory_path() / ("vindel-gallery-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const std::string names[] = {"notes-list-loading", "notes-list-nostore",       "notes-list-empty",
                                 "notes-list-grid",    "notes-list-store-ribbons", "notes-list-swiped",
                                 "notes-list-compact"};
    std::string command = std::string(VINDEL_SCREENS_EXECUTABLE) + " --out '" + folder.string() + "'";
    for (const auto& name : names) {
        command += " " + name;
    }
    command += " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const auto& name : names) {
        const auto size = pngSize(folder / (name + ".png"));
        if (name == "notes-list-compact") {
            EXPECT_EQ(size, std::make_pair(750u, 1334u)) << name;
        } else {
            EXPECT_EQ(size, std::make_pair(1536u, 2048u)) << name;
        }
    }
    std::filesystem::remove_all(folder);
}

// The browser's states: the sidebar on the tablet and the date sheet on the phone.
TEST(ScreensGallery, RendersTheSidebarAndTheDateSheet) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("vindel-gallery-browser-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const std::string command = std::string(VINDEL_SCREENS_EXECUTABLE) + " --out '" + folder.string() +
                                "' sidebar date-sheet-phone > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(pngSize(folder / "sidebar.png"), std::make_pair(1536u, 2048u));
    EXPECT_EQ(pngSize(folder / "date-sheet-phone.png"), std::make_pair(750u, 1334u));
    std::filesystem::remove_all(folder);
}

// A screen shown live needs a window on the desktop: without a display the tool says so and fails; an unknown name
// is a usage error.
TEST(ScreensGallery, AWindowNeedsAKnownScreenAndADisplay) {
    const std::string tool = VINDEL_SCREENS_EXECUTABLE;
    EXPECT_EQ(WEXITSTATUS(std::system((tool + " --window no-such-screen 2> /dev/null").c_str())), 2);
    EXPECT_EQ(WEXITSTATUS(std::system(
                  ("env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 " + tool + " --window about 2> /dev/null")
                      .c_str())),
              1);
}

} // namespace
