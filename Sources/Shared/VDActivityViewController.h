// VDActivityViewController: the program's share sheet. For now it is the interface layer's sheet as it is; the
// sharing screens will give it their own look and activities. Main queue only.
#pragma once

#include <any>
#include <vector>

#include "UI/ActivityViewController.h"

class VDActivityViewController : public ui::ActivityViewController {
public:
    using ui::ActivityViewController::ActivityViewController;
};
