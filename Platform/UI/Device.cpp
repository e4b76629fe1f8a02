#include "UI/Device.h"

#include <cstdlib>
#include <string_view>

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
        if (parts[i] != want[i]) {
            return parts[i] > want[i];
        }
    }
    return true;
}

namespace {

// The major number of a machine name "iPhone<digits>,<digits>"; nothing for any other name.
std::optional<int> phoneGeneration(const std::string& id) {
    constexpr std::string_view prefix = "iPhone";
    if (!id.starts_with(prefix)) {
        return std::nullopt;
    }
    auto skipDigits = [&id](std::size_t from) {
        std::size_t end = from;
        while (end < id.size() && id[end] >= '0' && id[end] <= '9') {
            ++end;
        }
        return end;
    };
    const std::size_t majorEnd = skipDigits(prefix.size());
    if (majorEnd == prefix.size() || majorEnd == id.size() || id[majorEnd] != ',') {
        return std::nullopt;
    }
    const std::size_t minorEnd = skipDigits(majorEnd + 1);
    if (minorEnd == majorEnd + 1 || minorEnd != id.size()) {
        return std::nullopt;
    }
    return std::atoi(id.substr(prefix.size(), majorEnd - prefix.size()).c_str());
}

} // namespace

std::optional<long> Device::feedbackSupportLevel() const {
    if (!isOperatingSystemAtLeastVersion(10, 0, 0)) {
        return std::nullopt;
    }
    if (const auto major = phoneGeneration(machine())) {
        return *major >= 9 ? 2 : *major == 8 ? 1 : 0;
    }
    return 0;
}

} // namespace ui
