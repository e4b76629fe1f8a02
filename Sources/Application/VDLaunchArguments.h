// VDLaunchArguments: the program's command line. Besides the picture it takes four kinds of launch arguments:
// "-h"/"--help"; "--detect-page", which prints the page the note road would crop the picture to instead of making
// a note; "-Log<text>[=<tags>]", read by the logging facility, which takes no value (an optional YES or NO
// after it, the user-default form of the same switch, is accepted and skipped); and "-KEY VALUE", which sets the
// user default KEY for the run (the user defaults read those pairs from the process's arguments themselves).
// "--" ends the launch arguments: the next word is the picture even when it begins with "-".
// Any thread; pure functions.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct VDLaunchArguments {
    bool help = false;
    // Print the detected page of the picture (required) as JSON; no note is made.
    bool detectPage = false;
    std::optional<std::filesystem::path> picture;
    // "--headless": no window, also when a display is present.
    bool headless = false;
    // "--window": with a display, a note archive, a note package or a vindel: link opens in the window, which then
    // stays, as a picture does (the desktop's entry runs vindel so); without it such a document is handled without a
    // window and the program exits.
    bool window = false;
    // "--scale S" (or "--scale=S"): window pixels per pixel of the screen's picture, from 1/8 to 4; without it the
    // user default VDWindowScale, else the window is fitted on its display.
    std::optional<double> scale;
    // "--export-archive FILE" (or "--export-archive=FILE"): writes the local store's notes as a note archive.
    std::optional<std::filesystem::path> exportArchive;
    // "--shortcut TYPE": performs the home-screen shortcut of that type (the desktop entry's actions).
    std::optional<std::string> shortcut;
    // "--continue-note TYPE@ID": continues the note of that store type and identifier, as a note continued from
    // another device: it is looked for in the stores, made visible in the list and opened.
    std::optional<std::string> continueNote;
    // "--continue-search TEXT": continues a search for TEXT in the notes list.
    std::optional<std::string> continueSearch;
    // "--sign-in SERVICE" (or "--sign-in=SERVICE"): signs in to that note service (as named by VDSignInServices())
    // and exits; no note is made.
    std::optional<std::string> signIn;
    // "--sign-out SERVICE" (or "--sign-out=SERVICE"): unlinks that service's account, turns its stores off and
    // exits.
    std::optional<std::string> signOut;
    // "--store TYPE" (or "--store=TYPE"): the picture's note goes to the stores of that type ("local", "iCloud"...),
    // which are turned on for it; needs a picture, or --list-notes (the type is then turned on before the listing).
    std::optional<std::string> store;
    // "--list-notes": once every started store has caught up with its service, prints its notes (after the
    // picture's note, when a picture is given).
    bool listNotes = false;
    // "--take-picture [SOURCE]": runs the camera headless (on SOURCE when given: a video, picture or folder of
    // pictures), takes one picture and prints its states, page corners and files; no note is made.
    bool takePicture = false;
    std::optional<std::filesystem::path> cameraSource;
    // "--mode N": the capture mode of --take-picture (0 photo output, 1 live frames, 2 still image output).
    long captureMode = 0;
    // "--camera-library [SOURCE]": shows the camera library's own screen, with every optional control, in the
    // window (on SOURCE when given); no note store is loaded.
    bool cameraLibrary = false;
    // "--camera [SOURCE]": the list presents the camera screen (on SOURCE when given); its picture becomes a note
    // of the local store. With --headless the program takes the picture as a user would and prints the files.
    bool camera = false;
};

// What a run of the program does, decided once from its launch arguments.
enum class VDRun {
    // Run alone, before the sandbox is set up: no launch, no stores.
    DetectPage,    // --detect-page: the page found in the picture, as JSON
    TakePicture,   // --take-picture: one picture from the camera, its states and files
    CameraLibrary, // --camera-library: the camera library's own screen in the window
    // Run in the sandbox without the launch.
    SignIn,  // --sign-in
    SignOut, // --sign-out
    // Run once the application has launched (its window's screens made, its stores loading).
    CameraInWindow,   // --camera with a window: the list presents the camera screen
    Camera,           // --camera without a window: the camera road taken as a user would
    ExportArchive,    // --export-archive
    DocumentInWindow, // --window with a note archive, package or link: opened in the window
    OpenDocument,     // a note archive, package or link opened without a window
    ListNotes,        // --list-notes without a picture
    Window,           // the window, until the user closes it
    Continuation,     // --continue-note or --continue-search without a window: nothing more once continued
    LoadStores,       // no picture and no window: the stores load, their problems are told
    PictureInWindow,  // a picture on the preparation screen in the window
    Picture,          // a picture made into a note without a window (the headless road)
};

// The run for `arguments` (help aside). `displayAvailable`: a display to show a window on; `pictureIsImage` tells
// whether the word given as the picture names a picture for the note road rather than another document (asked only
// when a picture is given to a run that tells the two apart, since it looks at the file).
VDRun VDChooseRun(const VDLaunchArguments& arguments, bool displayAvailable,
                  const std::function<bool()>& pictureIsImage);

// The run that takes the place of a window run whose window could not be opened; none for the runs that need no
// window or have no way on without it.
std::optional<VDRun> VDRunWithoutWindow(VDRun run, const VDLaunchArguments& arguments);

// Reads the words after the program's name. "--scale" without a number in range is refused.
// False with a message for the user when a word is an option this
// program does not know ("--anything" but "--help" and "--detect-page"; "-Log" without its text), when
// "--detect-page" has no picture, when a "-KEY" has no value (it ends
// the line or the next word begins with "-"), or when a second picture is given. Help ends the reading: what
// follows it is not looked at.
[[nodiscard]] bool VDParseLaunchArguments(const std::vector<std::string>& arguments, VDLaunchArguments* parsed,
                                          std::string* error);

// The text of "--help" for the program named `program`.
std::string VDLaunchArgumentsUsage(const std::string& program);
