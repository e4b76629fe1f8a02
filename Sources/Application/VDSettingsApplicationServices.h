// The shell's part in the general and display settings: the photo-library request with its explanation, the
// sample notes imported again, and the generic theme's colours on the settings' picture chooser. The settings live
// below the shell, so the shell installs these once, before the settings are first made. Main queue only.
#pragma once

void VDInstallSettingsApplicationServices();
