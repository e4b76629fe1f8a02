// The camera screens' texts: looked up in the camera resource bundle ("MorvCameraResources.ios", table
// "translate", English when the user's language lacks a key). Any thread.
#pragma once

#include <string>

// The text of a key; the key itself when the bundle or the key is missing.
std::string MXCameraLocalizedString(const std::string& key);
