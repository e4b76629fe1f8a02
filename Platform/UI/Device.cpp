#include "UI/Device.h"

#include <cstdlib>
#include <regex>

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

std::optional<long> Device::feedbackSupportLevel() const {
    if (!isOperatingSystemAtLeastVersion(10, 0, 0)) {
        return std::nullopt;
    }
    std::smatch m;
    const std::string id = machine();
    static const std::regex phone("^iPhone(\\d+),(\\d+)$");
    if (std::regex_match(id, m, phone)) {
        int major = std::atoi(m[1].str().c_str());
        return major >= 9 ? 2 : major == 8 ? 1 : 0;
    }
    return 0;
}

} // namespace ui
