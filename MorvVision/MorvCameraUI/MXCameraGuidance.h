// MXCameraGuidance: the spoken guidance of the camera screen. Each live page detection gives a text (a framing
// hint, "page detected" or "no page"); the guidance decides whether to speak it, so that a hint is repeated at
// most every 4 s (or once the previous announcement has ended), the page-detected and no-page texts are spoken
// once per change, and nothing is spoken while a picture is being taken. Owned by the camera screen; main queue
// only (its re-enable timers fire there).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Timer.h"

class MXCameraGuidance {
public:
    // How long after each detection the next announcement is allowed again at the latest.
    static constexpr double kReenableDelay = 4.0;

    // Speaks a text; by default an accessibility announcement.
    using Announcer = std::function<void(const std::string& text)>;
    // Turns a localisation key into the text to speak; by default the camera resources' lookup.
    using Localizer = std::function<std::string(const std::string& key)>;

    explicit MXCameraGuidance(Announcer announcer = {}, Localizer localizer = {});
    ~MXCameraGuidance();
    MXCameraGuidance(const MXCameraGuidance&) = delete;
    MXCameraGuidance& operator=(const MXCameraGuidance&) = delete;

    // The localisation key for a detection: a framing hint 1 to 6 for a page found, "page detected" for any
    // other hint, "no page" when none was found.
    static std::string textKeyForDetection(bool detected, int hint);
    // Whether a detection's text is a framing hint (repeated, rather than spoken once per change).
    static bool isHint(bool detected, int hint);

    // Speaks the detection's text unless an announcement is being spoken or a picture is being taken, and unless
    // it is no hint and the same as the last one spoken; schedules the re-enable either way. Returns the text
    // spoken, or nullopt.
    std::optional<std::string> didDetect(bool detected, int hint, bool takingPicture);

    // The end of an announcement (the reader's did-finish notification) or its re-enable timer: the next text may
    // be spoken.
    void announcementDidFinish() { speakingAnnouncement_ = false; }
    // Cancels every pending re-enable (the screen leaves; or a new announcement starts).
    void cancelPendingReenables();

    bool speakingAnnouncement() const { return speakingAnnouncement_; }
    const std::string& lastAnnouncement() const { return lastAnnouncement_; }
    std::size_t pendingReenableCount() const;

private:
    void scheduleReenable();

    Announcer announcer_;
    Localizer localizer_;
    bool speakingAnnouncement_ = false;
    std::string lastAnnouncement_;
    // One timer per detection, as each detection asks for its own re-enable: replacing a single timer would put
    // the re-enable off for as long as frames keep coming.
    // Destroying them (with the guidance) keeps their blocks from running.
    std::vector<std::unique_ptr<fnd::Timer>> reenableTimers_;
};
