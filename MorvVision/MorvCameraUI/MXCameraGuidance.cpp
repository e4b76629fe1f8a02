/*
 * Turns a stream of page detections into occasional spoken texts. Each detection is mapped to a
 * key, localised, and spoken if no announcement is under way and the text is a hint or new. A flag
 * blocks further speech until the announcement ends or a timer from an earlier detection clears
 * it.
 */
#include "MXCameraGuidance.h"

#include <algorithm>

#include "EXDebug.h"
#include "MXCameraResources.h"
#include "UI/Accessibility.h"

MXCameraGuidance::MXCameraGuidance(Announcer announcer, Localizer localizer)
    : announcer_(std::move(announcer)), localizer_(std::move(localizer)) {
    if (!announcer_)
        announcer_ = [](const std::string& text) {
            ui::accessibilityPostNotification(ui::AccessibilityNotification::Announcement, text);
        };
    if (!localizer_)
        localizer_ = MXCameraLocalizedString;
}

MXCameraGuidance::~MXCameraGuidance() = default;

std::string MXCameraGuidance::textKeyForDetection(bool detected, int hint) {
    if (!detected)
        return "camera_guide_no_page_ax";
    switch (hint) {
    case 1:
        return "camera_guide_away_ax";
    case 2:
        return "camera_guide_back_ax";
    case 3:
        return "camera_guide_up_ax";
    case 4:
        return "camera_guide_left_ax";
    case 5:
        return "camera_guide_down_ax";
    case 6:
        return "camera_guide_right_ax";
    default:
        return "camera_guide_page_detected_ax";
    }
}

bool MXCameraGuidance::isHint(bool detected, int hint) {
    return detected && hint >= 1 && hint <= 6;
}

std::optional<std::string> MXCameraGuidance::didDetect(bool detected, int hint, bool takingPicture) {
    // Changes are judged on the localised text, so two keys with the same wording count as one.
    const std::string text = localizer_(textKeyForDetection(detected, hint));
    const bool textIsHint = isHint(detected, hint);
    if (textIsHint)
        EXLogVerbose("axHint from detection is %s", text.c_str());

    std::optional<std::string> spoken;
    if (!speakingAnnouncement_ && !takingPicture && (textIsHint || text != lastAnnouncement_)) {
        // Older timers would clear the flag too early. Spoken at 0 s with detections at 1 s and 2
        // s, the flag clears at 4 s; a hint spoken then must not be cut short by the timers due at
        // 5 s and 6 s.
        cancelPendingReenables();
        // Set before the call, so an announcer that reports its end at once leaves the flag
        // cleared.
        speakingAnnouncement_ = true;
        announcer_(text);
        lastAnnouncement_ = text;
        spoken = text;
    }
    scheduleReenable();
    return spoken;
}

void MXCameraGuidance::cancelPendingReenables() {
    reenableTimers_.clear();
}

std::size_t MXCameraGuidance::pendingReenableCount() const {
    return std::size_t(std::count_if(reenableTimers_.begin(), reenableTimers_.end(),
                                     [](const auto& timer) { return timer->isValid(); }));
}

void MXCameraGuidance::scheduleReenable() {
    // Drops timers that have fired, so the list holds only those still pending.
    std::erase_if(reenableTimers_, [](const auto& timer) { return !timer->isValid(); });
    reenableTimers_.push_back(
        fnd::Timer::scheduled(kReenableDelay, false, fnd::DispatchQueue::main(), [this] { announcementDidFinish(); }));
}
