#include "DGiOSReport.h"

#include <stdlib.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string_view>
#include <utility>

#include "BundleAdditions.h"
#include "EXDebug.h"
#include "Foundation/AtomicFileWriter.h"
#include "Foundation/Device.h"
#include "Foundation/PropertyList.h"
#include "Foundation/Sandbox.h"
#include "Foundation/ZipArchive.h"
#include "Localization.h"

namespace {

namespace fs = std::filesystem;

// Machine identifiers and the English names the report prints for them, letter for letter (the spellings of
// "WiFi", "Wifi" and "WIFI" differ on purpose).
constexpr std::pair<std::string_view, std::string_view> kHardwareNames[] = {
    {"iPhone1,1", "iPhone"},
    {"iPhone1,2", "iPhone 3G"},
    {"iPhone1,2*", "iPhone 3G (China)"},
    {"iPhone2,1", "iPhone 3GS"},
    {"iPhone2,1*", "iPhone 3GS (China)"},
    {"iPhone3,1", "iPhone 4"},
    {"iPhone3,3", "iPhone 4 (Verizon)"},
    {"iPhone4,1", "iPhone 4S"},
    {"iPhone5,1", "iPhone 5 (USA)"},
    {"iPhone5,2", "iPhone 5 (Europe)"},
    {"iPhone5,3", "iPhone 5C GSM"},
    {"iPhone5,4", "iPhone 5C Global"},
    {"iPhone6,1", "iPhone 5S GSM"},
    {"iPhone6,2", "iPhone 5S Global"},
    {"iPhone7,1", "iPhone 6 Plus"},
    {"iPhone7,2", "iPhone 6"},
    {"iPhone8,1", "iPhone 6S"},
    {"iPhone8,2", "iPhone 6S Plus"},
    {"iPhone8,4", "iPhone SE"},
    {"iPhone9,1", "iPhone 7"},
    {"iPhone9,3", "iPhone 7"},
    {"iPhone9,2", "iPhone 7 Plus"},
    {"iPhone9,4", "iPhone 7 Plus"},
    {"Watch1,1", "Apple Watch (1st generation)"},
    {"Watch1,2", "Apple Watch (1st generation)"},
    {"Watch2,6", "Apple Watch Series 1"},
    {"Watch2,7", "Apple Watch Series 1"},
    {"Watch2,3", "Apple Watch Series 2"},
    {"Watch2,4", "Apple Watch Series 2"},
    {"iPod1,1", "iPod Touch (1st Generation)"},
    {"iPod2,1", "iPod Touch (2nd Generation)"},
    {"iPod3,1", "iPod Touch (3rd Generation)"},
    {"iPod4,1", "iPod Touch (4th Generation)"},
    {"iPod5,1", "iPod Touch (5th Generation)"},
    {"iPod7,1", "iPod Touch (6th Generation)"},
    {"iPad1,1", "iPad"},
    {"iPad2,1", "iPad 2 (WiFi)"},
    {"iPad2,2", "iPad 2 (GSM)"},
    {"iPad2,3", "iPad 2 (Verizon)"},
    {"iPad2,4", "iPad 2 (Wifi)"},
    {"iPad3,1", "iPad 3 (WiFi)"},
    {"iPad3,2", "iPad 3 (4G)"},
    {"iPad3,3", "iPad 3 (4G - Verizon)"},
    {"iPad3,4", "iPad 4 (WiFi)"},
    {"iPad3,5", "iPad 4 (4G)"},
    {"iPad3,6", "iPad 4 (4G - Verizon)"},
    {"iPad4,1", "iPad Air Wifi"},
    {"iPad4,2", "iPad Air Cellular"},
    {"iPad4,3", "iPad Air China"},
    {"iPad5,3", "iPad Air 2 Wifi"},
    {"iPad5,4", "iPad Air 2 Cellular"},
    {"iPad6,11", "iPad (5th generation) Wifi"},
    {"iPad6,12", "iPad (5th generation) Cellular"},
    {"iPad6,7", "iPad Pro Wifi"},
    {"iPad6,8", "iPad Pro Cellular"},
    {"iPad6,3", "iPad Pro (9.7) Wifi"},
    {"iPad6,4", "iPad Pro (9.7) Cellular"},
    {"iPad2,5", "iPad Mini"},
    {"iPad2,6", "iPad Mini 4G"},
    {"iPad2,7", "iPad Mini GSM+CDMA"},
    {"iPad4,4", "iPad Mini Retina Wifi"},
    {"iPad4,5", "iPad Mini Retina Cellular"},
    {"iPad4,6", "iPad Mini Retina China"},
    {"iPad4,7", "iPad Mini Retina 2 Wifi"},
    {"iPad4,8", "iPad Mini Retina 2 Cellular"},
    {"iPad4,9", "iPad Mini Retina 2 Cellular"},
    {"iPad5,1", "iPad Mini 4 WIFI"},
    {"iPad5,2", "iPad Mini 4 Cellular"},
};

// A missing value prints as the platform prints a missing object.
std::string orNull(const std::optional<std::string>& value) {
    return value.value_or("(null)");
}

// A new folder of the report's own under the diagnosis folder; mkdtemp makes it 0700, so that only this user reads
// the logs, which may name notes and accounts.
std::optional<fs::path> makeReportFolder(fnd::Error* error) {
    const fs::path parent = DGiOSReport::temporaryDirectory();
    std::error_code ec;
    fs::create_directories(parent, ec);
    std::string pattern = (parent / "report-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        fnd::setError(error, fnd::Error::posix(errno, parent.string()));
        return std::nullopt;
    }
    return fs::path(pattern);
}

// "Report.zip" in `folder`: the report as "Report.txt", then every visible file of the logs folder under its own
// name. nullopt (with the error) when any step fails.
std::optional<fnd::Data> makeReportArchive(const fs::path& folder, const std::string& report, fnd::Error* error) {
    const fs::path reportFile = folder / "Report.txt";
    if (!fnd::writeFileDataAtomically(reportFile, fnd::Data(report.begin(), report.end()), error)) {
        return std::nullopt;
    }
    std::vector<fs::path> logs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(EXDebugLogsDirectory(), ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(".") && entry.is_regular_file(ec)) {
            logs.push_back(entry.path());
        }
    }
    if (ec) {
        fnd::setError(error, fnd::Error::posix(ec.value(), EXDebugLogsDirectory()));
        return std::nullopt;
    }
    // The rolling files' names carry their dates: in name order they read oldest first.
    std::sort(logs.begin(), logs.end());
    logs.insert(logs.begin(), reportFile);

    const fs::path archivePath = folder / "Report.zip";
    auto writer = fnd::ZipWriter::create(archivePath, error);
    if (!writer) {
        return std::nullopt;
    }
    for (const auto& file : logs) {
        const auto provider = [file](fnd::Error* e) { return fnd::readFileData(file, e); };
        if (!writer->addFile(file.filename().string(), true, provider, error)) {
            return std::nullopt;
        }
    }
    if (!writer->close(error)) {
        return std::nullopt;
    }
    return fnd::readFileData(archivePath, error);
}

} // namespace

std::string DGiOSReport::systemVersionString() {
    return fnd::Device::current().systemVersion;
}

std::string DGiOSReport::operatingSystemString(const std::filesystem::path& osRelease) {
    // The distribution's own name for itself ("Debian GNU/Linux 12 (bookworm)"), then the kernel's release.
    std::string name;
    std::ifstream in(osRelease);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("PRETTY_NAME=")) {
            name = line.substr(12);
            if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front()) {
                name = name.substr(1, name.size() - 2);
            }
        }
    }
    utsname system{};
    const std::string kernel = ::uname(&system) == 0 ? std::string(system.sysname) + " " + system.release : "";
    if (name.empty()) {
        return kernel.empty() ? "(null)" : kernel;
    }
    return kernel.empty() ? name : name + " (" + kernel + ")";
}

std::string DGiOSReport::hardwareDescription() {
    const std::string machine = hardwareModelString();
    if (auto known = englishHardwareString(machine)) {
        return *known;
    }
    // A computer: its processor architecture, and the maker's name for the machine where the firmware gives one.
    auto firmware = [](const char* file) {
        std::ifstream in(std::filesystem::path("/sys/class/dmi/id") / file);
        std::string text;
        std::getline(in, text);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) {
            text.pop_back();
        }
        return text;
    };
    std::string maker = firmware("sys_vendor");
    const std::string product = firmware("product_name");
    if (!product.empty()) {
        maker += (maker.empty() ? "" : " ") + product;
    }
    if (machine.empty()) {
        return maker.empty() ? "(null)" : maker;
    }
    return maker.empty() ? machine : machine + " (" + maker + ")";
}

std::string DGiOSReport::hardwareModelString() {
    return fnd::Device::current().machine;
}

std::optional<std::string> DGiOSReport::englishHardwareString(const std::string& identifier) {
    for (const auto& [machine, name] : kHardwareNames) {
        if (machine == identifier) {
            return std::string(name);
        }
    }
    return std::nullopt;
}

std::vector<std::string> DGiOSReport::informationsApplication() {
    return {"Name: " + orNull(ex_name()),
            "Version: " + orNull(ex_marketingVersion()) + " (" + orNull(ex_buildVersion()) + ")"};
}

std::string DGiOSReport::fullReportWithAdditionalInformation(const std::optional<DGReportInformation>& information) {
    std::vector<std::string> lines = informationsApplication();
    lines.push_back("System: " + operatingSystemString());
    lines.push_back("Hardware model: " + hardwareDescription());
    if (information) {
        for (const auto& [key, value] : *information) {
            lines.push_back(key + ": " + value);
        }
    }
    std::string report;
    for (const auto& line : lines) {
        report += line + " \n";
    }
    return report;
}

std::shared_ptr<ui::MailComposeViewController>
DGiOSReport::mailComposeViewController(const std::optional<std::string>& address,
                                       const std::optional<DGReportInformation>& information) {
    if (!ui::MailComposeViewController::canSendMail()) {
        return nullptr;
    }
    auto composer = std::make_shared<ui::MailComposeViewController>();
    if (address) {
        composer->setToRecipients({*address});
    }
    composer->setSubject(ex_substitutingObjects(DGiOSReport::localizedText("diagnosis_mail_title"),
                                                {orNull(ex_name()), orNull(ex_marketingVersion())}));
    const std::string report = fullReportWithAdditionalInformation(information);
    composer->setMessageBody("\n\n\n-----------\n" + report, false);

    if (EXDebugIsExtendedLoggingEnabled()) {
        fnd::Error error;
        std::optional<fnd::Data> archive;
        if (auto folder = makeReportFolder(&error)) {
            archive = makeReportArchive(*folder, report, &error);
        }
        if (archive) {
            composer->addAttachmentData(std::move(*archive), "application/zip", "Report.zip");
        } else {
            EXLogWarning("The logs are left out of the report mail: %s", error.description().c_str());
        }
    }
    return composer;
}

std::string DGiOSReport::localizedText(const std::string& key) {
    return ex_localizedStringFrom(key, ex_bundleNamed("MorvDiagnosisResources.ios"), std::string("translate"),
                                  std::string("en"))
        .value_or(key);
}

std::filesystem::path DGiOSReport::temporaryDirectory() {
    return fnd::Sandbox::path(fnd::Sandbox::Folder::Temporary) / "com.morvane.diagnosis";
}

void DGiOSReport::cleanupTemporaryDirectory() {
    std::error_code ignored;
    fs::remove_all(temporaryDirectory(), ignored);
}
