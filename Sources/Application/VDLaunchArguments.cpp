/*
 * Turns the words of the command line into a VDLaunchArguments, then picks from it the one VDRun
 * the program performs. VDParseLaunchArguments reads the words left to right into a local result,
 * checks the combinations once the words are read, and hands the result over on success.
 * VDChooseRun takes that result with the state of the display and settles competing options by the
 * order of its tests. VDRunWithoutWindow gives the replacement when a chosen window run cannot
 * open its window. No state is kept between calls; the usage text repeats the parser's bounds and
 * option names, so the two have to change together.
 */
#include "VDLaunchArguments.h"

#include <cmath>
#include <optional>
#include <stdexcept>

namespace {

// Compared as whole words. "-help" has to be recognised before the "-KEY VALUE" branch of the
// parser, which would otherwise take it for a user default and ask for its value.
bool isHelp(const std::string& word) {
    return word == "-h" || word == "-help" || word == "--help";
}

// "-Log" followed directly by a text: the logging facility's filter, which takes no value.
bool isLogFilter(const std::string& word) {
    // A prefix test only: a bare "-Log" and "-Log=RED" match too, and the parser refuses those two
    // itself.
    return word.starts_with("-Log");
}

// A word that is a decimal number and nothing else; none for anything else.
std::optional<double> numberOf(const std::string& word) {
    // Receives how many characters std::stod consumed, since stod stops quietly at the first
    // character that does not fit.
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(word, &used);
    } catch (const std::exception&) {
        // std::stod throws invalid_argument when there is no number ("abc" or an empty word) and
        // out_of_range when it does not fit a double ("1e999"); both count as "not a number" here.
        return std::nullopt;
    }
    // "30s" converts to 30 with 2 of its 3 characters used, so it is refused. "inf" and "nan" are
    // consumed whole by stod, which is why finiteness is tested as well.
    return used == word.size() && std::isfinite(value) ? std::optional(value) : std::nullopt;
}

// A display scale: a whole decimal number from 1/8 to 4.
bool parseScale(const std::string& word, std::optional<double>* scale) {
    const auto value = numberOf(word);
    // Both bounds are included: 0.125 and 4 pass, 0.1 and 4.5 do not. On refusal the caller's
    // scale keeps what it held.
    if (!value || !(*value >= 0.125 && *value <= 4)) {
        return false;
    }
    *scale = value;
    return true;
}

// A number of seconds above 0 ("30", "0.5"), as the waits take it.
bool isPositiveSeconds(const std::string& word) {
    const auto value = numberOf(word);
    // Zero is refused along with negative numbers. An absent number ends the test before the value
    // is read.
    return value && *value > 0;
}

// The words the user defaults read as a boolean value of the switch that precedes them.
bool isBooleanWord(const std::string& word) {
    // Upper case only: in "-Log[STORE] yes" the second word is not skipped and goes on to be read
    // as the picture.
    return word == "YES" || word == "NO";
}

} // namespace

// Each word goes through the tests from top to bottom and the first match consumes it, with its
// value if it has one. The order matters: known "--" options, then the refusal of other "--"
// words, then "-Log", then "-KEY VALUE", and what is left is the picture. An option with a value
// that is given twice keeps the last value, while a second picture is an error. Both pointers may
// be null, and on failure `parsed` is left untouched.
bool VDParseLaunchArguments(const std::vector<std::string>& arguments, VDLaunchArguments* parsed, std::string* error) {
    VDLaunchArguments result;
    // Returns false so that a refusal can be written as a single "return fail(...)"; the message
    // is dropped when the caller passed no place for it.
    auto fail = [&](std::string message) {
        if (error) {
            *error = std::move(message);
        }
        return false;
    };
    // Shared by plain words and by words after "--", so the limit of one picture holds across
    // both.
    auto takePicture = [&](const std::string& word) {
        if (result.picture) {
            return fail("one picture at a time (also got " + word + ")");
        }
        result.picture = word;
        return true;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // Only words before the help switch can cause an error: "--bogus --help" fails, "--help
        // --bogus" succeeds. Options already read stay in the result, and the combination checks
        // after the loop are skipped for help.
        if (isHelp(word)) {
            result.help = true;
            break;
        }
        // Has to come before the general refusal of words beginning with "--", which would report
        // it as an unknown option.
        if (word == "--") {
            // Whatever follows is a picture, even a name that begins with "-".
            for (++i; i < arguments.size(); ++i) {
                // Going through takePicture makes a second word after "--" an error, as it does a
                // picture already named before it. A "--" at the very end adds nothing.
                if (!takePicture(arguments[i])) {
                    return false;
                }
            }
            break;
        }
        if (word == "--detect-page") {
            result.detectPage = true;
            continue;
        }
        if (word == "--headless") {
            result.headless = true;
            continue;
        }
        if (word == "--window") {
            result.window = true;
            continue;
        }
        if (word == "--take-picture") {
            result.takePicture = true;
            // The source is optional, so the next word is taken unless it begins with "-". In
            // "--take-picture page.png" the file is therefore the camera's source and not the
            // picture; without a source the field keeps its earlier value.
            if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("-")) {
                result.cameraSource = arguments[++i];
            }
            continue;
        }
        if (word == "--camera") {
            result.camera = true;
            // Fills the same field as the sources of --take-picture and --camera-library, so the
            // last source on the line wins. A picture meant as the document has to stand before
            // the switch: "page.png --camera" sets the picture, "--camera page.png" the source.
            if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("-")) {
                result.cameraSource = arguments[++i];
            }
            continue;
        }
        if (word == "--camera-library") {
            result.cameraLibrary = true;
            // As for the other two camera switches, a following option such as "--headless" is
            // left for the next turn of the loop.
            if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("-")) {
                result.cameraSource = arguments[++i];
            }
            continue;
        }
        // Options with a required value accept "--mode 1" and "--mode=1". The second form cuts off
        // the name with its "=", here 7 characters, so the number given to substr must change
        // whenever the name does. In the first form a missing next word becomes an empty value,
        // which the check below refuses.
        if (word == "--mode" || word.starts_with("--mode=")) {
            const std::string value =
                word == "--mode" ? (i + 1 < arguments.size() ? arguments[++i] : "") : word.substr(7);
            // Comparing the text itself rules out "01" or "1x" and guarantees that std::stol below
            // gets a single digit, so it cannot throw.
            if (value != "0" && value != "1" && value != "2") {
                return fail("--mode needs the capture mode 0, 1 or 2, as in --take-picture --mode 1; got \"" + value +
                            "\"");
            }
            result.captureMode = std::stol(value);
            continue;
        }
        if (word == "--scale" || word.starts_with("--scale=")) {
            std::string value = word == "--scale" ? (i + 1 < arguments.size() ? arguments[++i] : "") : word.substr(8);
            // An empty value, from "--scale" at the end of the line or from "--scale=", is not a
            // number and is refused here as well.
            if (!parseScale(value, &result.scale)) {
                return fail("--scale needs a number from 0.125 to 4 (window pixels per pixel of the screen), as in "
                            "--scale 0.5; got \"" +
                            value + "\"");
            }
            continue;
        }
        if (word == "--shortcut" || word.starts_with("--shortcut=")) {
            const std::string value =
                word == "--shortcut" ? (i + 1 < arguments.size() ? arguments[++i] : "") : word.substr(11);
            // Just an empty value is refused; whether the type exists is not checked by the
            // parser, so a misspelt type still parses.
            if (value.empty()) {
                return fail("--shortcut needs a type: --shortcut com.morvane.vindel.shortcut.addnote");
            }
            result.shortcut = value;
            continue;
        }
        if (word == "--continue-note" || word.starts_with("--continue-note=")) {
            const std::string value =
                word == "--continue-note" ? (i + 1 < arguments.size() ? arguments[++i] : "") : word.substr(16);
            // The first "@" has to have text on both sides. For "local@20261214-A519" it is at 5
            // in a text of 19 characters, which passes; "local@" fails because 5 + 1 equals its
            // size, and "@A519" because the position is 0. The value is stored whole, not split.
            const auto at = value.find('@');
            if (at == std::string::npos || at == 0 || at + 1 == value.size()) {
                return fail("--continue-note needs the note's store type and identifier: --continue-note "
                            "local@20261214-A519; got \"" +
                            value + "\"");
            }
            result.continueNote = value;
            continue;
        }
        if (word == "--continue-search" || word.starts_with("--continue-search=")) {
            const std::string value =
                word == "--continue-search" ? (i + 1 < arguments.size() ? arguments[++i] : "") : word.substr(18);
            // Text that begins with "-" is accepted, unlike a service or store name, so a search
            // for "-5" can be continued.
            if (value.empty()) {
                return fail("--continue-search needs the text to search for: --continue-search groceries");
            }
            result.continueSearch = value;
            continue;
        }
        if (word == "--sign-in" || word.starts_with("--sign-in=")) {
            const std::string value =
                word == "--sign-in" ? (i + 1 < arguments.size() ? arguments[++i] : "") : word.substr(10);
            // Refusing a leading "-" catches a forgotten name: in "--sign-in --headless" the
            // option would otherwise be taken for the service. The name is not compared with the
            // known services here.
            if (value.empty() || value.starts_with("-")) {
                return fail("--sign-in needs the service to sign in to: --sign-in iCloud");
            }
            result.signIn = value;
            continue;
        }
        if (word == "--sign-out" || word.starts_with("--sign-out=")) {
            const std::string value =
                word == "--sign-out" ? (i + 1 < arguments.size() ? arguments[++i] : "") : word.substr(11);
            // The same guard as for --sign-in: a following option is never taken for the service's
            // name.
            if (value.empty() || value.starts_with("-")) {
                return fail("--sign-out needs the service to sign out of: --sign-out Dropbox");
            }
            result.signOut = value;
            continue;
        }
        if (word == "--store" || word.starts_with("--store=")) {
            const std::string value =
                word == "--store" ? (i + 1 < arguments.size() ? arguments[++i] : "") : word.substr(8);
            // Only the form of the value is checked here. Whether a picture or --list-notes goes
            // with it is decided after the loop, since either may come later on the line.
            if (value.empty() || value.starts_with("-")) {
                return fail("--store needs a store type: --store iCloud PICTURE");
            }
            result.store = value;
            continue;
        }
        if (word == "--list-notes") {
            result.listNotes = true;
            continue;
        }
        if (word == "--export-archive" || word.starts_with("--export-archive=")) {
            const std::string value =
                word == "--export-archive" ? (i + 1 < arguments.size() ? arguments[++i] : "") : word.substr(17);
            // The file name may begin with "-", as only an empty one is refused; the path is not
            // looked at on disk.
            if (value.empty()) {
                return fail("--export-archive needs the file to write: --export-archive notes.vindelpack");
            }
            result.exportArchive = value;
            continue;
        }
        // New long options have to be tested above this line. A switch that takes no value lands
        // here when written with one, as in "--headless=1".
        if (word.starts_with("--")) {
            return fail("unknown option " + word + " (see --help)");
        }
        // Tested before "-KEY VALUE": otherwise "-Log[STORE] page.png" would swallow the picture
        // as the switch's value. Nothing is stored for it in the result.
        if (isLogFilter(word)) {
            // The prefix test guarantees at least 4 characters, and the size is compared first, so
            // word[4] is read only when it exists. "-Log=RED" is refused because its text is
            // empty, while "-Log[STORE]=RED" passes.
            if (word.size() == 4 || word[4] == '=') {
                return fail(word + " has no text to look for: the text follows -Log directly, as in -Log[STORE]");
            }
            // A picture really named YES or NO is skipped in this place too; "--" before it keeps
            // it as the picture.
            if (i + 1 < arguments.size() && isBooleanWord(arguments[i + 1])) {
                ++i;
            }
            continue;
        }
        // A lone "-" has size 1 and falls through to the picture.
        if (word.size() > 1 && word[0] == '-') {
            // A negative number after the bound of every wait is a value, a wrong one, not a switch of its own.
            if (word == "-VDServiceWaitTimeout" && i + 1 < arguments.size() && numberOf(arguments[i + 1]) &&
                !isPositiveSeconds(arguments[i + 1])) {
                return fail("-VDServiceWaitTimeout takes a number of seconds greater than 0, not \"" +
                            arguments[i + 1] + "\"");
            }
            // A user default for this run: "-KEY VALUE", where the value does not begin with "-".
            if (i + 1 >= arguments.size() || arguments[i + 1].starts_with("-")) {
                // Also reached when the switch is the last word; the first half of the condition
                // keeps arguments[i + 1] from being read past the end.
                return fail(word + " needs a value: " + word + " VALUE sets the user default " + word.substr(1) +
                            " (see --help)");
            }
            // Every wait of the run is bounded by this one: a value the defaults would read as nothing (and so
            // as the 60 s default) is refused rather than silently replaced.
            if (word == "-VDServiceWaitTimeout" && !isPositiveSeconds(arguments[i + 1])) {
                // Numbers of 0 or less were refused above, so what arrives here is a word that is
                // no finite number, such as "soon".
                return fail("-VDServiceWaitTimeout takes a number of seconds greater than 0, not \"" +
                            arguments[i + 1] + "\"");
            }
            // Steps over the value so that it is not read as the picture. Neither the key nor the
            // value is kept in the result, and apart from the wait's bound no value is checked.
            ++i;
            continue;
        }
        // What remains is a word without a leading "-", a lone "-" or an empty word.
        if (!takePicture(word)) {
            return false;
        }
    }
    // The combinations are checked after the loop because the options may come in any order. Each
    // check lets help through, so "--window --headless --help" still succeeds.
    if (result.window && result.headless && !result.help) {
        return fail("--window and --headless cannot go together");
    }
    if (result.detectPage && !result.picture && !result.help) {
        return fail("--detect-page needs a picture: --detect-page PICTURE");
    }
    // Either a picture or --list-notes is enough; the type is named again in the message so that
    // the suggested command can be copied.
    if (result.store && !result.picture && !result.listNotes && !result.help) {
        return fail("--store needs a picture to make the note of (--store " + *result.store +
                    " PICTURE), or --list-notes to list the notes of that type's stores");
    }
    // The single place where the caller's structure is written, after the last check that can
    // fail. With a null pointer the call only validates the words.
    if (parsed) {
        *parsed = std::move(result);
    }
    return true;
}

// The order of the tests is the precedence: options that can stand together on one line are not
// refused by the parser, and the first match here decides. `pictureIsImage` is called at most
// once, and not at all when an earlier test settles the run or no picture is given.
VDRun VDChooseRun(const VDLaunchArguments& arguments, bool displayAvailable,
                  const std::function<bool()>& pictureIsImage) {
    const auto& picture = arguments.picture;
    // --window plays no part here: a display without --headless is enough for a picture to open in
    // the window. The option matters below, for documents that are not pictures.
    const bool windowed = !arguments.headless && displayAvailable;
    if (arguments.detectPage) {
        return VDRun::DetectPage;
    }
    if (arguments.takePicture) {
        return VDRun::TakePicture;
    }
    if (arguments.cameraLibrary) {
        return VDRun::CameraLibrary;
    }
    // Given both, --sign-in wins over --sign-out, and either one wins over the picture.
    if (arguments.signIn) {
        return VDRun::SignIn;
    }
    if (arguments.signOut) {
        return VDRun::SignOut;
    }
    // With a picture on the line --camera is passed over and the picture decides: "page.png
    // --camera" ends in one of the picture or document runs.
    if (arguments.camera && !picture) {
        return windowed ? VDRun::CameraInWindow : VDRun::Camera;
    }
    // Placed before the question about the picture, so the file is not looked at when an archive
    // is to be written.
    if (arguments.exportArchive) {
        return VDRun::ExportArchive;
    }
    // From here on a picture that is given is known to be an image. An archive, package or link
    // opens in the window only with --window, a display and no --headless; in the other cases it
    // is handled without one, whatever --store or --list-notes say.
    if (picture && !pictureIsImage()) {
        return arguments.window && windowed ? VDRun::DocumentInWindow : VDRun::OpenDocument;
    }
    if (!picture) {
        // Listing comes before the window, so "--list-notes" with a display present still runs
        // without one.
        if (arguments.listNotes) {
            return VDRun::ListNotes;
        }
        if (windowed) {
            return VDRun::Window;
        }
        // A continuation is a run of its own only without a window; with one, the choice above is
        // Window. A shortcut is not consulted, so --shortcut alone with --headless gives
        // LoadStores.
        return arguments.continueNote || arguments.continueSearch ? VDRun::Continuation : VDRun::LoadStores;
    }
    // A picture for a store named on the command line, or one to list the notes after, is made without a window.
    return windowed && !arguments.store && !arguments.listNotes ? VDRun::PictureInWindow : VDRun::Picture;
}

// For the runs it replaces, the answer is the one VDChooseRun gives for the same arguments without
// a display, so a change to the windowless choices there has to be repeated here.
std::optional<VDRun> VDRunWithoutWindow(VDRun run, const VDLaunchArguments& arguments) {
    switch (run) {
    case VDRun::DocumentInWindow:
        return VDRun::OpenDocument;
    case VDRun::Window:
        // The same choice as at the end of the branch without a picture in VDChooseRun; the two
        // must agree.
        return arguments.continueNote || arguments.continueSearch ? VDRun::Continuation : VDRun::LoadStores;
    case VDRun::PictureInWindow:
        return VDRun::Picture;
    // None does not mean that the run needs no window: CameraInWindow and CameraLibrary end here
    // as well. A run added to VDRun also gets none until it has a case of its own.
    default:
        return std::nullopt;
    }
}

// The program's name appears only in the first line; the rest is fixed text, joined from adjacent
// literals. Several refusals of the parser send the user here, so a new option, bound or default
// has to be described here too.
std::string VDLaunchArgumentsUsage(const std::string& program) {
    return "Usage: " + program +
           " [launch arguments] [picture]\n"
           "\n"
           "Turns the handwritten page in a picture into a note of the local note store and prints the note's\n"
           "files. With a display (DISPLAY or WAYLAND_DISPLAY set) and no --headless, the picture opens on the\n"
           "preparation screen in the window instead, where Done makes the note. Without a picture the program\n"
           "launches and loads its note stores; with a display it then shows its window until the window is\n"
           "closed, else it exits.\n"
           "\n"
           "Documents accepted:\n"
           "  picture            a PNG, JPEG or TIFF file; the page found in it (or the whole picture when none is\n"
           "                     found) becomes the note's 8-bit grey ink bitmap, thumbnail and metadata\n"
           "  note archive       a .vindelpack file: its notes are imported into the local store\n"
           "  note package       a .vindelzar file: its notes are made, as the sample notes are\n"
           "  URL                vindel://create_sample_notes?filename=NAME downloads the note package NAME from\n"
           "                     the sample address (user default VDSamplePackageBaseURL, https) and imports it\n"
           "\n"
           "Launch arguments:\n"
           "  -h, --help         this text\n"
           "  --detect-page      prints, as JSON, the quadrilateral the picture would be cropped to (pixels of the\n"
           "                     picture as displayed: top-left, top-right, bottom-right, bottom-left), the page\n"
           "                     detector's confidence and whether it counts as a page, the corners the live\n"
           "                     detector proposed (\"candidate\") and, for comparison, the corners the still-\n"
           "                     picture detector finds (\"still\": \"hough\" and \"rectangle\"); no note is made\n"
           "                     and no note store is loaded\n"
           "  --take-picture [SOURCE]\n"
           "                     runs the camera headless (SOURCE: a video, a picture or a folder of pictures\n"
           "                     played as the camera; else VINDEL_CAMERA or the user default VDCameraSource),\n"
           "                     waits for the page (at most 10 s), takes a picture and prints its capture\n"
           "                     states, the page corners found on it and its two JPEG files; no note is made\n"
           "  --camera [SOURCE]  opens the camera screen over the notes list (SOURCE: a video, a folder of\n"
           "                     pictures or /dev/videoN; else as for --take-picture); the picture goes through\n"
           "                     the preparation screen and becomes a note of the local store. With --headless\n"
           "                     it turns page detection on, waits up to 10 s for the page, shoots, takes the\n"
           "                     preparation screen and prints the note's files\n"
           "  --camera-library [SOURCE]\n"
           "                     shows the camera library's own screen in the window, with every optional\n"
           "                     control (thumbnail, badge, picture viewer, countdown), on SOURCE as for\n"
           "                     --take-picture; pictures stay in the temporary folder and no note is made\n"
           "  --mode N           the capture mode of --take-picture: 0 photo output (the default), 1 the\n"
           "                     sharpest live frame, 2 still image output\n"
           "  --headless         runs without a window, also when a display is present (without a picture the\n"
           "                     program then loads its note stores and exits)\n"
           "  --window           with a display, opens a note archive, a note package or a vindel: link in the\n"
           "                     window, which stays open on the notes (the desktop's entry runs vindel so)\n"
           "  --scale S          shows the window at S window pixels per pixel of the screen (0.125 to 4); the\n"
           "                     default is the user default VDWindowScale, else the largest scale up to 1 that\n"
           "                     fits the display (-VDWindowScale S sets that default for one run)\n"
           "  -Log<TEXT>[=TAGS]  writes only the log lines that contain TEXT, and every error and warning line;\n"
           "                     TEXT follows -Log directly, as in -Log[STORE], and the argument takes no value.\n"
           "                     May be repeated: a line is written when it contains any of the texts. With\n"
           "                     =TAGS (names joined by \",\"), the matching lines that are neither errors nor\n"
           "                     warnings are drawn on a terminal in the colour of the first tag: RED, GREEN,\n"
           "                     BLUE, YELLOW, MAGENTA, CYAN, ORANGE, BLACK, GRAY, LIGHTGRAY or DARKGRAY\n"
           "  -KEY VALUE         sets the user default KEY for this run; VALUE may not begin with \"-\". For example\n"
           "                     -VDServiceWaitTimeout 60 (seconds any wait for a store lasts at most)\n"
           "                     -com.morvane.diagnosis.analyticsEnabled NO\n"
           "                     -EXExtendedLogging YES (also the detailed log lines, not only errors and warnings)\n"
           "                     -EXLoggerIncludeTiming YES (each log line begins with the time of day)\n"
           "  --shortcut TYPE    performs a home-screen shortcut: com.morvane.vindel.shortcut.addnote (add a\n"
           "                     note) or com.morvane.vindel.shortcut.search (search the notes)\n"
           "  --continue-note TYPE@ID\n"
           "                     continues the note of the store type TYPE with the identifier ID, as a note\n"
           "                     continued from another device: it is looked for in the stores (up to 20 s),\n"
           "                     made visible in the list and opened\n"
           "  --continue-search TEXT\n"
           "                     continues a search for TEXT in the notes list (its store and tag filters cleared)\n"
           "  --store TYPE       makes the picture's note in the stores of TYPE (local, iCloud, Dropbox, Evernote)\n"
           "                     instead of the local store, turning that type on when it is off (a service needs\n"
           "                     --sign-in first), and prints the note's identifier once the store has pushed it;\n"
           "                     with --list-notes and no picture, only turns the type on before the listing\n"
           "  --list-notes       waits until every started store has caught up with its service and prints its\n"
           "                     notes, one a line: store type, identifier, creation date (UTC), annotation, tags\n"
           "  --export-archive FILE\n"
           "                     writes the notes of the local store as a note archive (a zip file, by custom\n"
           "                     named .vindelpack) and exits\n"
           "  --sign-in SERVICE  signs in to a note service (iCloud, Dropbox, Evernote) and exits: the sign-in page\n"
           "                     is opened in the desktop's browser (with --headless or without a display its\n"
           "                     address is printed to open by hand); waits at most 120 seconds for the sign-in\n"
           "  --sign-out SERVICE signs out of a note service: the sign-in is forgotten here and ended at the service\n"
           "                     (waiting for its answer), and that service's stores are turned off (their notes\n"
           "                     stay on this computer); exits 1 when the service could not be told\n"
           "  --                 ends the launch arguments: the next word is the picture\n"
           "\n"
           "One vindel runs per sandbox: while one shows its window, a later vindel hands it its document,\n"
           "shortcut or continuation and exits (0 when taken, 2 when no handler takes the document); when the\n"
           "window asks the user first, it says so and waits for the answer (3 when cancelled there); while one\n"
           "runs without a window, a later one waits for it to finish.\n"
           "\n"
           "Log lines go to standard error, the system log and the files of \"Library/Application Support/Log\" in\n"
           "the sandbox. A launch argument that is not one of these, or a -KEY without its value, is an error\n"
           "(exit status 2).\n"
           "\n"
           "Environment:\n"
           "  VINDEL_SANDBOX     the folder the program keeps its data in (default $XDG_DATA_HOME/vindel, else\n"
           "                     ~/.local/share/vindel); notes go to \"Documents/Note Stores/Local.notestore/Notes\"\n"
           "  VINDEL_NTP_SERVERS time servers for the network-time offset (host[:port],...; empty for none)\n"
           "  -Log<TEXT>=TAG     (a variable of that name) also writes the lines that contain TEXT, drawn in the\n"
           "                     colour TAG on a terminal\n";
}
