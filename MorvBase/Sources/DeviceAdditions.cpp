#include "DeviceAdditions.h"

#include <atomic>

#include "Foundation/Device.h"

namespace {

// -1 until the first call, then 0 or 1. Racing first calls compute the same answer.
std::atomic<int> gIsiPad{-1};

} // namespace

bool ex_isiPad() {
    int answer = gIsiPad.load(std::memory_order_acquire);
    if (answer < 0) {
        answer = fnd::Device::current().userInterfaceIdiom == fnd::UserInterfaceIdiom::Pad ? 1 : 0;
        gIsiPad.store(answer, std::memory_order_release);
    }
    return answer == 1;
}

void ex_resetDeviceAdditionsForTesting() {
    gIsiPad.store(-1, std::memory_order_release);
}
