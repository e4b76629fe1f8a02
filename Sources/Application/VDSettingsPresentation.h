// The settings as the sidebar's settings button presents them: the settings root, given the application's review
// prompt and store identifier, in a generic navigation container shown as a form sheet. The launch installs it as
// the sidebar's settings maker (the sidebar's library lies below the settings'). Main queue only.
#pragma once

#include <memory>

#include "UI/ViewController.h"

class VDNotesController;

// The container to present, opened on the note stores screen when asked.
ui::ViewControllerRef VDMakeSettingsContainer(const std::shared_ptr<VDNotesController>& notesController,
                                              bool pushStoresView);
