// Small additions the application makes to platform types, used across the program: asking for the photo
// library with an explanation when it is refused, naming exported files, the operating-system version test and
// the tagging of bar items for interface automation.
//
// Threads: the photo-library request is made and answered on the main queue; the export file name may be made
// from any thread (one lock guards the counter, so no two exports share a name).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "UI/BarButtonItem.h"
#include "UI/ViewController.h"

// Access to the photo library: authorised → true at once; not determined → the platform's request, answered on
// the main queue; restricted or denied → an alert presented directly by `presenting` ("OK" reports whether access
// is by then authorised). The alert comes again at every call.
void vd_requestAccessWithPresentingViewController(ui::ViewController& presenting,
                                                  std::function<void(bool granted)> completion);

// "<prefix> yyyy-MM-dd NNN.<extension>": the day's counter (user default "exportFilenameCounter", restarting at 1
// on the first export of each calendar day, "exportFilenameLastDate") with at least three digits. Any thread.
std::string vd_filenameForExportedResourceWithPrefix(const std::optional<std::string>& prefix,
                                                     const std::optional<std::string>& extension);

// vd_iOS10OrGreater(), whether the system is at least version 10.0.0, is the note store engine's (one definition
// for the program).

// Interface automation is not used here: does nothing.
void vd_setUIAutomationIdentifier(ui::BarButtonItem& item, const std::string& identifier);
