// The short confirmation that ends an export which placed a file for the user (a picture in the pictures folder, a
// note or an archive in a folder chosen): it names the file and the folder it is in, and offers "Show in Folder",
// which opens that folder in the desktop's file manager, beside OK. Main queue only.
#pragma once

#include <filesystem>

#include "UI/AlertController.h"

// The alert for a file saved at `file`.
ui::AlertControllerRef vd_savedFileAlert(const std::filesystem::path& file);
// Presents it through the alert queue, which waits for the sheets that did the work to have gone.
void vd_presentSavedFileAlert(const std::filesystem::path& file);
