// VDSettingsViewController: the root of the settings screens, in its least form until they are built: a titled
// screen that says so and records whether it was asked to open directly on the note-stores screen (the sidebar's
// sync-error alert asks for that). Main queue only.
#pragma once

#include "UI/ViewController.h"

class VDSettingsViewController : public ui::ViewController {
public:
    VDSettingsViewController();

    bool pushStoresViewWhenViewWillAppear() const { return pushStoresView_; }
    void setPushStoresViewWhenViewWillAppear(bool push) { pushStoresView_ = push; }

    void viewDidLoad() override;

private:
    bool pushStoresView_ = false;
};
