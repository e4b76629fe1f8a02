/*
 * Answers questions about the device, its screen and its system version. The machine identifier is
 * split into family, major and minor number once and kept in gParsed under gMutex; the tablet
 * generation tests and the A8X test read that copy. Other tests search the identifier or model
 * text directly, and the version tests go through compareNumeric. The tablet, 4S and GPU questions
 * are passed to the base library. After a change of identifier the kept copy stays in force until
 * ex_resetDeviceInformationForTesting clears it.
 */
#include "UIDeviceAdditions.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "DeviceAdditions.h"
#include "UI/MachineName.h"
#include "UI/Screen.h"

namespace {

std::mutex gMutex;
// The defaults double as the answer for an identifier that does not parse: not matched, unknown
// family, 0 and 0.
struct Parsed {
    bool matched = false;
    EXDeviceFamily family = EXDeviceFamily::Unknown;
    long major = 0, minor = 0;
};
// Empty means not parsed yet. A failed parse is stored as well, with matched false, so it is not
// tried again. Read and written only with gMutex held.
std::optional<Parsed> gParsed;

EXDeviceFamily familyOf(const std::string& name) {
    if (name == "iPhone")
        return EXDeviceFamily::iPhone;
    if (name == "iPod")
        return EXDeviceFamily::iPod;
    if (name == "iPad")
        return EXDeviceFamily::iPad;
    if (name == "AppleTV")
        return EXDeviceFamily::AppleTV;
    return EXDeviceFamily::Unknown;
}

bool contains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

// Compares version texts with runs of digits taken as numbers: -1, 0 or 1.
int compareNumeric(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t i2 = i, j2 = j;
            // Leading zeros are skipped so that "09" equals "9". A run made only of zeros shrinks
            // to length 0 and so ranks below any other number.
            while (i2 < a.size() && a[i2] == '0')
                ++i2;
            while (j2 < b.size() && b[j2] == '0')
                ++j2;
            std::size_t ie = i2, je = j2;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie])))
                ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je])))
                ++je;
            // Without leading zeros the longer run is the larger number, so nothing is converted
            // and long runs cannot overflow. In "9.1" against "9.10" the second runs have 1 and 2
            // digits, which gives -1.
            if (ie - i2 != je - j2) {
                return ie - i2 < je - j2 ? -1 : 1;
            }
            // The runs are equally long here, so the order of their characters is the order of
            // their values.
            int c = a.compare(i2, ie - i2, b, j2, je - j2);
            if (c != 0) {
                return c < 0 ? -1 : 1;
            }
            i = ie, j = je;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j] ? -1 : 1;
        }
        ++i, ++j;
    }
    // Everything up to the end of the shorter text was equal, so the text with something left over
    // is the greater: "9.0.1" ranks above "9.0".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

// One line "<iPhone|iPad|iPod><digits>,<digits>", whole.
std::optional<Parsed> parsedLine(std::string_view line) {
    const auto name = ui::parseMachineName(line, {"iPhone", "iPad", "iPod"});
    if (!name) {
        return std::nullopt;
    }
    Parsed p;
    p.matched = true;
    p.family = familyOf(std::string(name->family));
    p.major = name->major;
    p.minor = name->minor;
    return p;
}

// The identifier parsed once per process: its first line of that form, if any.
Parsed parsed(const ui::Device& device) {
    // Held through the parsing, so threads that arrive together on the first call parse once. The
    // mutex is not recursive: nothing called below may come back into parsed().
    std::lock_guard lock(gMutex);
    if (!gParsed) {
        const std::string id = ex_deviceName(device);
        Parsed p;
        std::size_t start = 0;
        // The bound includes id.size() so that an empty last line is still looked at; the step
        // after the last line sets start to id.size() + 1 and ends the loop. For "x\niPad5,3" the
        // lines tried are 0 to 1 and then 2 to 9, and the second one matches.
        while (start <= id.size()) {
            std::size_t end = id.find_first_of("\r\n", start);
            if (end == std::string::npos) {
                end = id.size();
            }
            if (const auto line = parsedLine(std::string_view(id).substr(start, end - start))) {
                p = *line;
                break;
            }
            start = end + 1;
        }
        gParsed = p;
    }
    return *gParsed;
}

} // namespace

// A ui::Device reads the one current fnd::Device, so the base library's answers (DeviceAdditions.h) serve here: the
// tablet question, the 4S generation and the GPU's availability have one copy there.
bool ex_isiPad(const ui::Device&) {
    // The call without an argument selects the base library's overload, so this does not call
    // itself.
    return ex_isiPad();
}

bool ex_isiPhone(const ui::Device& device) {
    if (contains(device.model(), "iPhone")) {
        return true;
    }
    const std::string id = ex_deviceName(device);
    // These two identifiers name a processor, not a device, so the screen has to decide: a width
    // of 375 counts as a phone, a width of 768 does not.
    const bool simulator = id == "x86_64" || id == "i386";
    return simulator && ui::Screen::mainScreen()->bounds().width() < 768;
}

bool ex_isiPod(const ui::Device& device) {
    return contains(device.model(), "iPod");
}

std::string ex_deviceLocalizedShortName(const ui::Device& device) {
    // The phone question comes first, so a simulator with a narrow screen is named "iPhone" before
    // the tablet question is asked.
    if (ex_isiPhone(device))
        return "iPhone";
    if (ex_isiPad(device))
        return "iPad";
    if (ex_isiPod(device))
        return "iPod";
    return "device";
}

std::string ex_deviceName(const ui::Device& device) {
    std::string id = device.machine();
    return id.empty() ? "Unknown" : id;
}

bool ex_has4InchDisplay(const ui::Device&) {
    const ui::Rect b = ui::Screen::mainScreen()->bounds();
    // Taking the longer side makes the answer the same in both orientations: 320 by 568 and 568 by
    // 320 both pass. The tolerance avoids an exact comparison of floating-point values.
    return std::fabs(std::max(b.width(), b.height()) - 568) < 0.5;
}

bool ex_hasRetinaDisplay(const ui::Device&) {
    // Scales of 2 and 3 pass, a scale of 1 does not.
    return ui::Screen::mainScreen()->scale() > 1.5;
}

bool ex_is64Bit(const ui::Device&) {
    return true;
}

bool ex_isGPUAvailable(ui::Device&) {
    return ex_isGPUAvailable();
}

void ex_setGPUAvailabilityCheckDisabled(ui::Device&, bool disabled) {
    ex_setGPUAvailabilityCheckDisabled(disabled);
}

bool ex_osVersionGreaterOrEqualTo(const ui::Device& device, const std::string& version) {
    // The required version is the left operand, so -1 or 0 means that the system is at least that
    // version. Swapping the operands would reverse the test.
    return compareNumeric(version, device.systemVersion()) <= 0;
}

bool ex_osVersionGreaterOrEqualTo4(const ui::Device&) {
    // The application object can always begin background tasks here.
    return true;
}
bool ex_osVersionGreaterOrEqualTo5(const ui::Device& d) {
    return ex_osVersionGreaterOrEqualTo(d, "5.0");
}
bool ex_osVersionGreaterOrEqualTo6(const ui::Device& d) {
    return ex_osVersionGreaterOrEqualTo(d, "6.0");
}
bool ex_osVersionGreaterOrEqualTo7(const ui::Device& d) {
    return ex_osVersionGreaterOrEqualTo(d, "7.0");
}
bool ex_osVersionGreaterOrEqualTo8(const ui::Device& d) {
    return ex_osVersionGreaterOrEqualTo(d, "8.0");
}
bool ex_osVersionGreaterOrEqualTo9(const ui::Device& d) {
    return ex_osVersionGreaterOrEqualTo(d, "9.0");
}
bool ex_osVersionGreaterOrEqualTo9_1(const ui::Device& d) {
    return ex_osVersionGreaterOrEqualTo(d, "9.1");
}

bool ex_isiPhone3GSOrGreater(const ui::Device& device) {
    const std::string id = ex_deviceName(device);
    return !contains(id, "iPhone1") && !contains(id, "iPod1");
}

bool ex_isiPhone4OrGreater(const ui::Device& device) {
    const std::string id = ex_deviceName(device);
    return !contains(id, "iPhone1") && !contains(id, "iPhone2") && !contains(id, "iPod1") && !contains(id, "iPod2");
}

bool ex_isiPhone4SOrGreater(const ui::Device&) {
    return ex_isiPhone4SOrGreater();
}

// The "begins with" generation tests compare the major number, so that later two-digit models (iPad11, iPhone20)
// count as newer rather than matching the prefix of an old one.

bool ex_isiPad2OrGreater(const ui::Device& device) {
    Parsed p = parsed(device);
    // The family has to match as well, since major numbers are counted separately in each family:
    // "iPhone8,1" gives false here.
    return p.matched && p.family == EXDeviceFamily::iPad && p.major >= 2;
}

bool ex_isiPad3OrGreater(const ui::Device& device) {
    Parsed p = parsed(device);
    return p.matched && p.family == EXDeviceFamily::iPad && p.major >= 3;
}

bool _parseDeviceMode(const ui::Device& device, EXDeviceFamily* family, long* major, long* minor) {
    Parsed p = parsed(device);
    if (family)
        *family = p.family;
    if (major)
        *major = p.major;
    if (minor)
        *minor = p.minor;
    return p.matched;
}

bool ex_isA8XOrGreater(const ui::Device& device) {
    EXDeviceFamily family = EXDeviceFamily::Unknown;
    long major = 0, minor = 0;
    if (!_parseDeviceMode(device, &family, &major, &minor)) {
        return false;
    }
    if (family == EXDeviceFamily::iPhone) {
        // Phones with major number 7 carry the A8 and those with 8 the A9, so "iPhone7,2" fails
        // and "iPhone8,1" passes.
        return major >= 8;
    }
    if (family == EXDeviceFamily::iPad) {
        // Major number 5 covers more than one chip, so the minor number decides there: "iPad5,3"
        // passes and "iPad5,1" does not. From 6 upwards the minor number is ignored.
        return major >= 6 || (major == 5 && minor >= 3);
    }
    return false;
}

bool ex_supportsHapticFeedback(const ui::Device& device) {
    // The version is tested first, so the support level is not asked for on systems before 10.
    if (!device.isOperatingSystemAtLeastVersion(10, 0, 0)) {
        return false;
    }
    auto level = device.feedbackSupportLevel();
    // A missing level counts as no support, and so does level 1; 2 is the lowest that passes.
    return level && *level > 1;
}

double ex_statusBarHeight(const ui::Application& application) {
    const ui::Rect frame = application.statusBarFrame();
    // Before system 8 the screen's coordinates did not turn with the interface, so in landscape
    // the bar's thickness is the frame's width: a frame of 20 by 568 gives 20.
    if (ex_osVersionGreaterOrEqualTo8(*ui::Device::currentDevice())) {
        return frame.height();
    }
    const auto o = application.statusBarOrientation();
    const bool landscape =
        o == ui::InterfaceOrientation::LandscapeLeft || o == ui::InterfaceOrientation::LandscapeRight;
    return landscape ? frame.width() : frame.height();
}

// Drops the parsed identifier and the base library's answers together; clearing only one would
// leave the two describing different devices.
void ex_resetDeviceInformationForTesting() {
    std::lock_guard lock(gMutex);
    gParsed.reset();
    ex_resetDeviceAdditionsForTesting();
}
