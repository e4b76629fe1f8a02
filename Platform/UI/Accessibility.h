// Accessibility: what the screen reader would be told, and what it asks of the application. There is no screen
// reader here, so every notification posted for it (screen changed, layout changed, announcement) is recorded with
// the shared clock's time for tests and the program's log; an announcement "finishes" a settable time after it was
// posted, when the announcement-did-finish notification goes out on the default centre, as a reader would send it
// once it has spoken. Whether VoiceOver runs is a flag that tests and the program's command line set; changing it
// posts the status-change notification. Main queue only.
#pragma once

#include <string>
#include <vector>

#include "UI/Responder.h"

namespace ui {

// Posted on the default centre when an announcement has been spoken; the user info holds the text
// (kAccessibilityAnnouncementKeyStringValue) and whether it was spoken to the end
// (kAccessibilityAnnouncementKeyWasSuccessful).
inline constexpr const char* kAccessibilityAnnouncementDidFinishNotification =
    "UIAccessibilityAnnouncementDidFinishNotification";
inline constexpr const char* kAccessibilityAnnouncementKeyStringValue = "UIAccessibilityAnnouncementKeyStringValue";
inline constexpr const char* kAccessibilityAnnouncementKeyWasSuccessful = "UIAccessibilityAnnouncementKeyWasSuccessful";
// Posted on the default centre when the VoiceOver flag changes.
inline constexpr const char* kAccessibilityVoiceOverStatusDidChangeNotification =
    "UIAccessibilityVoiceOverStatusDidChangeNotification";

enum class AccessibilityNotification { ScreenChanged = 0, LayoutChanged = 1, Announcement = 2 };

struct AccessibilityPost {
    AccessibilityNotification notification;
    // The announcement's text; for screen and layout changes, the element to focus (its label), often empty.
    std::string argument;
    double time; // fnd::Clock::shared().now() when posted
};

// Posts a notification to the screen reader: recorded; an announcement also schedules its did-finish notification
// accessibilityAnnouncementDuration() later on the main queue.
void accessibilityPostNotification(AccessibilityNotification notification, const std::string& argument = {});

// The posts since the last clear (the latest 1024), oldest first.
const std::vector<AccessibilityPost>& accessibilityRecordedPosts();
void clearAccessibilityRecordedPosts();

// How long an announcement takes to be spoken (seconds of the shared clock); 1.0 unless set.
double accessibilityAnnouncementDuration();
void setAccessibilityAnnouncementDuration(double seconds);

bool isVoiceOverRunning();
// Sets the flag; a change posts kAccessibilityVoiceOverStatusDidChangeNotification.
void setVoiceOverRunning(bool running);

// A responder that acts on the screen reader's magic tap (a two-finger double tap anywhere) mixes this in.
class AccessibilityActions {
public:
    virtual ~AccessibilityActions() = default;
    // True when the tap was acted on; false passes it on along the responder chain.
    virtual bool accessibilityPerformMagicTap() { return false; }
    // The reader's escape (and the desktop's Escape key): leave the modal state the responder shows, as its own
    // Cancel, Done or Back would. True when acted on; false passes it on along the responder chain.
    virtual bool accessibilityPerformEscape() { return false; }
};

// Delivers a magic tap as the reader does: to `start` and then along its responder chain, until a responder that
// mixes in AccessibilityActions answers true; returns whether one did.
bool accessibilityPerformMagicTap(Responder* start);
// Delivers an escape the same way.
bool accessibilityPerformEscape(Responder* start);

// Puts the flag, the duration and the record back as at start (tests).
void resetAccessibilityForTesting();

} // namespace ui
