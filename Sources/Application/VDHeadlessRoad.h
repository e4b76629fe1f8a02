// VDHeadlessRoad: what the program does with a picture given on its command line when no person is there to take
// it. The picture is checked and decoded as an opened document is; once the stores have loaded, the note goes to the
// first store of the type asked for (said when several stores are loaded); the picture's road (VDImageImport) then
// takes it as the preparation screen does when its page is kept and Done is pressed (the page found, else the whole
// picture), with no screen shown, and makes the note; the run waits for the store to push it and reports the note's
// three files. Every wait is bounded. A local store that stops on a write it cannot make ends the wait at once: the
// note is told as kept, with the store's cause and where it waits, and is remembered with the picture, so that a
// later run of the same picture waits for that note (written by then, or at that run's start) instead of making a
// second one.
// Main thread only; it pumps the main loop.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "VDAppDelegate.h"
#include "VDNote.h"

struct VDHeadlessRoadResult {
    VDNotePtr note;
    std::filesystem::path imageURL;
    std::filesystem::path thumbnailURL;
    std::filesystem::path metadataURL;
    bool pageDetected = false;
    // Why the road failed; empty on success.
    std::optional<std::string> failure;
    // The note was made but its store kept it rather than writing it into its folder (the failure says why and
    // where it waits); the store writes it at its next start.
    bool kept = false;
};

// `timeout` bounds each wait: the stores' load, the making of the note and its push. `say` receives the lines
// worth telling the user on the way. The note goes to the first store of `storeType`; the three files are told for
// a local store only (a service store keeps its notes on the service).
VDHeadlessRoadResult VDRunHeadlessRoad(VDAppDelegate& delegate, const std::filesystem::path& picture, double timeout,
                                       const std::function<void(const std::string&)>& say,
                                       const std::string& storeType = "local");

// The camera road without a person: the list presents the camera through the import helper into the local store;
// page detection is turned on in the camera's options sheet, the program waits up to 10 s for a live page, taps the
// shutter, then Done on the preparation screen (which has cropped to the page it found), and reports the note's
// three files. The camera is the capture
// layer's choice (VINDEL_CAMERA, the user default VDCameraSource, else the first device).
VDHeadlessRoadResult VDRunHeadlessCameraRoad(VDAppDelegate& delegate, double timeout,
                                             const std::function<void(const std::string&)>& say);

// The end of a run: the application enters the background, which stops the started stores, and the stores are
// waited for until every one has stopped, at most `timeout` seconds. A store whose start was still on its way (the
// load asks for it on a queue of its own, and a short run, a refused document say, can end first) is stopped once
// it has started, rather than waited for the whole time. False when a store did not stop in time.
bool VDStopNoteStoresAtExit(ui::Application& application, double timeout);
