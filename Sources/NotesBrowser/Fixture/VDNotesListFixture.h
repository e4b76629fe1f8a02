// A fixture for the notes list: two note stores in a folder of the caller's — a local store and a store of type
// "iCloud" (a local store that answers that type and name, so its notes show the cloud icon) — filled with notes
// spread over months, with thumbnails made from the synthetic handwritten page, and a notes controller that holds
// both. Used by the list's tests, the screens gallery and the scroll benchmark. Main queue only.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "VDNotesController.h"

struct VDNotesListFixture {
    std::shared_ptr<VDNotesController> controller;
    std::vector<VDNoteStorePtr> stores; // local, then "iCloud"
    std::vector<VDNotePtr> notes;
};

struct VDNotesListFixtureOptions {
    int months = 3;        // months back from the newest, one section each
    int notesPerMonth = 4; // alternating between the two stores
    int newestYear = 2017, newestMonth = 3;
    bool syncCorners = true; // the first notes of the "iCloud" store show each sync status
    bool tags = true;        // a few notes carry coloured tags
};

// nullptr when a store folder cannot be made. Dates are in UTC, at noon.
std::unique_ptr<VDNotesListFixture> vd_makeNotesListFixture(const std::filesystem::path& folder,
                                                            const VDNotesListFixtureOptions& options = {});
