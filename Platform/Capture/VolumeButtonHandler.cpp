#include "Capture/VolumeButtonHandler.h"

#include <algorithm>

#include "Capture/Audio.h"
#include "UI/Application.h"

namespace capture {

std::shared_ptr<VolumeButtonHandler> VolumeButtonHandler::make(Block upBlock, Block downBlock) {
    std::shared_ptr<VolumeButtonHandler> handler(new VolumeButtonHandler());
    handler->upBlock_ = std::move(upBlock);
    handler->downBlock_ = std::move(downBlock);
    return handler;
}

int VolumeButtonHandler::directionOfKey(const std::string& key) {
    if (key == "VolumeUp" || key == "PageUp") {
        return 1;
    }
    if (key == "VolumeDown" || key == "PageDown") {
        return -1;
    }
    return 0;
}

void VolumeButtonHandler::startHandler(bool disableSystemVolumeHandling) {
    if (token_) {
        return;
    }
    disableSystemVolumeHandling_ = disableSystemVolumeHandling;
    std::weak_ptr<VolumeButtonHandler> weak = weak_from_this();
    token_ = ui::Application::sharedApplication().addPressObserver([weak](const ui::Event& event) {
        auto self = weak.lock();
        return self && self->handle(event);
    });
}

void VolumeButtonHandler::stopHandler() {
    token_.reset();
    held_.clear();
}

bool VolumeButtonHandler::handle(const ui::Event& event) {
    bool consumed = false;
    for (const auto& press : event.allPresses()) {
        const int direction = directionOfKey(press.key);
        if (direction == 0) {
            continue;
        }
        consumed = true;
        if (press.phase != ui::Press::Phase::Began) {
            held_.erase(press.key);
            continue;
        }
        if (!held_.insert(press.key).second) {
            continue; // the host repeating a held key
        }
        const bool isVolumeKey = press.key.rfind("Volume", 0) == 0;
        if (!disableSystemVolumeHandling_ && isVolumeKey) {
            auto& volume = AudioSession::shared().outputVolume();
            volume.set(std::clamp(volume.get() + direction * kVolumeStep, 0.0f, 1.0f));
        }
        // The block may stop the handler (the screen going away); the press is still this handler's.
        const Block block = direction > 0 ? upBlock_ : downBlock_;
        if (block) {
            block();
        }
    }
    return consumed;
}

} // namespace capture
