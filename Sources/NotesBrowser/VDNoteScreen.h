// What the notes list knows of a note screen: why one opens, the two calls the list makes on a screen it pushed,
// and the maker through which it makes one. The note screen's library links the notes browser, never the other
// way round, so the shell installs the maker at launch; without one the list opens nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Foundation/Value.h"
#include "UI/ViewController.h"
#include "VDNote.h"

// Why a note screen opens.
enum VDNoteSourceHint : std::uint64_t {
    VDNoteSourceHintCreatedFromPicture = 0, // a note just made from a picture
    VDNoteSourceHintCreatedEmpty = 1,       // a note just made empty: the screen starts drawing on a blank page
    VDNoteSourceHintOpened = 2,             // an existing note opened from the list
};

class VDNoteScreen {
public:
    virtual ~VDNoteScreen() = default;
    // The screen is pushed while a sheet of the list is still presented: its next appearance counts as its first.
    virtual void markAsBeingPushedBehindAPresentedViewController() = 0;
    // The list pops the screen itself: its next disappearance counts as its last (it saves and stops observing).
    virtual void setForceIsMovingFromParentViewController(bool force) = 0;
};

// A note screen for the note and its PNG image data; the controller returned also is a VDNoteScreen.
using VDNoteScreenMaker =
    std::function<ui::ViewControllerRef(const VDNotePtr& note, const fnd::Data& imageData, VDNoteSourceHint hint)>;
