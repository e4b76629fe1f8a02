// Device information: what kind of device and system the program runs on (tablet or phone, hardware generation,
// screen, system version, haptic feedback, whether the GPU may be used now) and the status bar's height. Additions
// to the interface layer's device and application objects, always asked of ui::Device::currentDevice() and the
// shared application. Answers kept for the process (the tablet answer, the parsed machine identifier) are each
// worked out once under a lock, so every question may be asked from any thread.
#pragma once

#include <string>

#include "UI/Application.h"
#include "UI/Device.h"

// Families of devices, from the prefix of the machine identifier.
enum class EXDeviceFamily { Unknown = 0, iPhone, iPod, iPad, AppleTV };

// True when the device's idiom is the tablet idiom; worked out on the first call and kept for the process.
bool ex_isiPad(const ui::Device& device);
// The model names a phone, or the process runs in a phone simulator (a simulator with a screen narrower than 768).
bool ex_isiPhone(const ui::Device& device);
bool ex_isiPod(const ui::Device& device);
// "iPhone", "iPad", "iPod" or "device".
std::string ex_deviceLocalizedShortName(const ui::Device& device);
// The machine identifier, "Unknown" when there is none.
std::string ex_deviceName(const ui::Device& device);
bool ex_has4InchDisplay(const ui::Device& device);
bool ex_hasRetinaDisplay(const ui::Device& device);
bool ex_is64Bit(const ui::Device& device);
// The base library's ex_isGPUAvailable() and its switch (DeviceAdditions.h): true when the check is disabled, else
// the answer of the application-active query that the application shell installs at launch.
bool ex_isGPUAvailable(ui::Device& device);
void ex_setGPUAvailabilityCheckDisabled(ui::Device& device, bool disabled);
// True when `version` is at most the system version, comparing runs of digits as numbers ("9.1" <= "9.10").
bool ex_osVersionGreaterOrEqualTo(const ui::Device& device, const std::string& version);
bool ex_osVersionGreaterOrEqualTo4(const ui::Device& device);
bool ex_osVersionGreaterOrEqualTo5(const ui::Device& device);
bool ex_osVersionGreaterOrEqualTo6(const ui::Device& device);
bool ex_osVersionGreaterOrEqualTo7(const ui::Device& device);
bool ex_osVersionGreaterOrEqualTo8(const ui::Device& device);
bool ex_osVersionGreaterOrEqualTo9(const ui::Device& device);
bool ex_osVersionGreaterOrEqualTo9_1(const ui::Device& device);
bool ex_isiPhone3GSOrGreater(const ui::Device& device);
bool ex_isiPhone4OrGreater(const ui::Device& device);
bool ex_isiPhone4SOrGreater(const ui::Device& device);
bool ex_isiPad2OrGreater(const ui::Device& device);
bool ex_isiPad3OrGreater(const ui::Device& device);
// Splits the machine identifier ("iPad5,3") into family, major and minor number; false (unknown, 0, 0) when it
// is not of that form. Null outputs are skipped.
bool _parseDeviceMode(const ui::Device& device, EXDeviceFamily* family, long* major, long* minor);
bool ex_isA8XOrGreater(const ui::Device& device);
bool ex_supportsHapticFeedback(const ui::Device& device);

// The height of the status bar (its width in landscape before system 8).
double ex_statusBarHeight(const ui::Application& application);

// Forgets the answers kept for the process, so that a test posing as another device is seen (tests only).
void ex_resetDeviceInformationForTesting();
