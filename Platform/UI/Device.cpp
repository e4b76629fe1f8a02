/*
 * Answers questions about the presented device by parsing its version and machine strings on each
 * call, and passes the viewer offset on to the views. The haptic level builds on both parsers: the
 * version check decides whether there is an answer, the machine name which one.
 */
#include "UI/Device.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "UI/MachineName.h"
#include "UI/View.h"

namespace ui {

std::shared_ptr<Device> Device::currentDevice() {
    static const std::shared_ptr<Device> device = std::make_shared<Device>();
    return device;
}

void Device::setViewerOffset(Offset offset) {
    viewerOffset_ = offset;
    View::showMotionEffectsForViewerOffset(offset);
}

bool Device::isOperatingSystemAtLeastVersion(int major, int minor, int patch) const {
    // Parts absent from the version string stay 0, so "9.3" satisfies 9.3.0.
    int parts[3] = {0, 0, 0};
    const std::string v = systemVersion();
    std::size_t pos = 0;
    for (int i = 0; i < 3 && pos < v.size(); ++i) {
        parts[i] = std::atoi(v.c_str() + pos);
        pos = v.find('.', pos);
        if (pos == std::string::npos) {
            break;
        }
        ++pos;
    }
    const int want[3] = {major, minor, patch};
    for (int i = 0; i < 3; ++i) {
        // The first differing part decides, compared as numbers: 10.0 is above 9.3 whatever the
        // later parts say.
        if (parts[i] != want[i]) {
            return parts[i] > want[i];
        }
    }
    return true;
}

namespace {

// The major number of a machine name "iPhone<digits>,<digits>"; nothing for any other name.
std::optional<int> phoneGeneration(const std::string& id) {
    const auto name = parseMachineName(id, {"iPhone"});
    return name ? std::optional<int>(static_cast<int>(name->major)) : std::nullopt;
}

} // namespace

// Accepts a family, digits, a comma and digits with nothing after them. The first family that
// starts the text settles the result, so a malformed rest returns nothing without trying later
// families.
std::optional<MachineName> parseMachineName(std::string_view text, std::initializer_list<std::string_view> families) {
    for (std::string_view family : families) {
        if (!text.starts_with(family)) {
            continue;
        }
        auto skipDigits = [text](std::size_t from) {
            std::size_t end = from;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
                ++end;
            }
            return end;
        };
        const std::size_t majorEnd = skipDigits(family.size());
        // No digits leaves majorEnd at the family's end. The length is tested before
        // text[majorEnd] is read. For "iPad5,3" the family ends at 4 and majorEnd is 5, the comma.
        if (majorEnd == family.size() || majorEnd == text.size() || text[majorEnd] != ',') {
            return std::nullopt;
        }
        const std::size_t minorEnd = skipDigits(majorEnd + 1);
        if (minorEnd == majorEnd + 1 || minorEnd != text.size()) {
            return std::nullopt;
        }
        MachineName name;
        name.family = text.substr(0, family.size());
        name.major = std::atol(std::string(text.substr(family.size(), majorEnd - family.size())).c_str());
        name.minor = std::atol(std::string(text.substr(majorEnd + 1, minorEnd - majorEnd - 1)).c_str());
        return name;
    }
    return std::nullopt;
}

std::optional<long> Device::feedbackSupportLevel() const {
    if (!isOperatingSystemAtLeastVersion(10, 0, 0)) {
        return std::nullopt;
    }
    if (const auto major = phoneGeneration(machine())) {
        // "iPhone10,3" gives 2, "iPhone8,1" gives 1 and "iPhone7,2" gives 0; a name that is no
        // phone's falls through to 0 below.
        return *major >= 9 ? 2 : *major == 8 ? 1 : 0;
    }
    return 0;
}

} // namespace ui
