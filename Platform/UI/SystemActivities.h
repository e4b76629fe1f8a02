// The share sheet's own activities, the ones the desktop can serve: mail (through MailComposeViewController and
// the desktop's mail program), print (the printer chooser, PrintPanelController, which sends the item to a printer of
// the desktop's printing system as a one-page PDF) and save to the photo library (the pictures folder; where the
// picture went is its savedFile()). Message, AirDrop, Flickr, contact and pasteboard have no desktop counterpart;
// they are offered only when tests ask for them, and then record what they were given and complete.
//
// Their types are the platform's type strings, which the analytics map to their names ("Mail", "Print" ...).
// Items they take: files (std::filesystem::path); mail also takes bytes (fnd::Data, attached as "Attachment") and
// text (std::string, the body). Main queue only, like every activity.
#pragma once

#include <any>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "UI/Activity.h"

namespace ui {

inline constexpr const char* kActivityTypeMail = "com.apple.UIKit.activity.Mail";
inline constexpr const char* kActivityTypePrint = "com.apple.UIKit.activity.Print";
inline constexpr const char* kActivityTypeSaveToCameraRoll = "com.apple.UIKit.activity.SaveToCameraRoll";
inline constexpr const char* kActivityTypeMessage = "com.apple.UIKit.activity.Message";
inline constexpr const char* kActivityTypeAirDrop = "com.apple.UIKit.activity.AirDrop";
inline constexpr const char* kActivityTypePostToFlickr = "com.apple.UIKit.activity.PostToFlickr";

// Every system activity the sheet offers, fresh, in the sheet's order: mail, print, save to photos, then (when
// test activities are shown) message, AirDrop, Flickr, contact, pasteboard.
std::vector<ActivityRef> makeSystemActivities();
// Whether the sheet offers the test-only activities (off unless set).
void setTestActivitiesShown(bool shown);
bool testActivitiesShown();
// What the test-only activities were given: one entry per performance, their type and items.
struct RecordedActivity {
    std::string type;
    std::vector<std::any> items;
};
std::vector<RecordedActivity> recordedTestActivities();
void clearRecordedTestActivities();

// The page Print sends: the picture file as a PDF of one page whose size in points is the picture's size at its
// resolution (72 dpi when it has none), written into `folder` as "<picture's name without extension>.pdf", never
// replacing a file (" 2", " 3" ...). The path written, or nullopt with the error. Any thread.
std::optional<std::filesystem::path> printImageFileToPDF(const std::filesystem::path& image,
                                                         const std::filesystem::path& folder, fnd::Error* error);

} // namespace ui
