// DGiOSReport: a few plain-text lines describing the computer and the program (name, version, the operating system
// as the distribution names it with the kernel's release, the hardware: the English name of a known device model,
// else the processor architecture and the maker's name for the machine; then any extra lines the caller adds), and a
// mail composer that carries them to a support address. While extended logging is on the composer also carries
// "Report.zip": the report and every log file, zipped in a private folder (mode 0700) under "com.morvane.diagnosis" in
// the sandbox's temporary folder. That folder stays after the mail program has been started, since it may read the
// attachment later; cleanupTemporaryDirectory(), at launch, removes those of earlier runs.
//
// Only class operations. The report operations run on any thread; the composer belongs to the main queue.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/MailComposeViewController.h"

// Extra report lines, printed "key: value" in key order.
using DGReportInformation = std::map<std::string, std::string>;

class DGiOSReport {
public:
    DGiOSReport() = delete;

    // The device's system version.
    static std::string systemVersionString();
    // The operating system: the PRETTY_NAME of `osRelease`, with the kernel's name and release in brackets.
    static std::string operatingSystemString(const std::filesystem::path& osRelease = "/etc/os-release");
    // The hardware the report names: a known device model's English name, else the machine identifier (the
    // processor architecture) with the firmware's vendor and product name when it gives them.
    static std::string hardwareDescription();
    // The machine identifier of the device ("iPad6,7", "x86_64").
    static std::string hardwareModelString();
    // The English name of a machine identifier, nullopt for one the table does not know.
    static std::optional<std::string> englishHardwareString(const std::string& identifier);
    static std::optional<std::string> englishHardwareString() { return englishHardwareString(hardwareModelString()); }
    // The two lines about the program: its name and its version with the build.
    static std::vector<std::string> informationsApplication();
    // Every line, each followed by " \n"; a value the program lacks prints as "(null)".
    static std::string fullReportWithAdditionalInformation(const std::optional<DGReportInformation>& information);
    static std::string fullReport() { return fullReportWithAdditionalInformation(std::nullopt); }

    // A composer addressed to `address` (when given), with the localised subject and the report as its body; with
    // extended logging on, "Report.zip" attached (left out, with a warning, when it cannot be made). Null when the
    // device cannot send mail. The caller sets the delegate and presents it. Main queue only.
    static std::shared_ptr<ui::MailComposeViewController>
    mailComposeViewController(const std::optional<std::string>& address,
                              const std::optional<DGReportInformation>& information);

    // The English (or translated) text of a key of the diagnosis resources' table.
    static std::string localizedText(const std::string& key);

    // The folder holding the report folders ("<sandbox>/tmp/com.morvane.diagnosis").
    static std::filesystem::path temporaryDirectory();
    // Removes every report folder; errors are ignored.
    static void cleanupTemporaryDirectory();
};
