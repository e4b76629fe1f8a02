// ApplicationRegistry: the applications the desktop registers for a file's type, as GIO knows them from the
// installed `.desktop` files ($XDG_DATA_HOME and $XDG_DATA_DIRS, "applications/"). A file's MIME type is guessed
// from its name and first bytes (g_content_type_guess); the applications are those g_app_info_get_all_for_type
// lists for it, the default one first. Launching hands the file to the application with g_app_info_launch, which
// starts it from its Exec line as an argument vector, never through a shell.
//
// In test mode GIO is not asked: the applications of each MIME type are set by the test, and launches are
// recorded (and succeed unless set otherwise).
//
// Ownership: shared() lives for the process. Threads: any.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/Error.h"

namespace sys {

// Error domain of the registry. Codes: 1 no application with that identifier, 2 the launch failed (the
// description gives GIO's message).
inline constexpr const char* kApplicationRegistryErrorDomain = "com.morvane.application-registry";

struct DesktopApplication {
    std::string identifier; // the desktop file id, "org.example.Viewer.desktop"
    std::string name;       // the name to show
    bool operator==(const DesktopApplication&) const = default;
};

class ApplicationRegistry {
public:
    static ApplicationRegistry& shared();

    ApplicationRegistry(const ApplicationRegistry&) = delete;
    ApplicationRegistry& operator=(const ApplicationRegistry&) = delete;

    // The MIME type of a file ("image/jpeg"), from its name and, when it can be read, its first bytes;
    // "application/octet-stream" when nothing better is known.
    static std::string mimeTypeForFile(const std::filesystem::path& file);
    // The applications for the type, the default one first, each once.
    std::vector<DesktopApplication> applicationsForMimeType(const std::string& mimeType);
    std::vector<DesktopApplication> applicationsForFile(const std::filesystem::path& file) {
        return applicationsForMimeType(mimeTypeForFile(file));
    }
    // Starts the application on the file; false with the error.
    [[nodiscard]] bool launch(const std::string& identifier, const std::filesystem::path& file,
                              fnd::Error* error = nullptr);

    // ---- Test mode ----------------------------------------------------------------------------------------------
    void setTestMode(bool on);
    bool testMode() const;
    void setTestApplications(std::map<std::string, std::vector<DesktopApplication>> applicationsByMimeType);
    void setTestLaunchSucceeds(bool succeeds);
    struct Launch {
        std::string identifier;
        std::filesystem::path file;
        bool operator==(const Launch&) const = default;
    };
    std::vector<Launch> launches() const;
    void clearLaunches();

private:
    ApplicationRegistry() = default;

    mutable std::mutex mutex_;
    bool testMode_ = false;
    bool testLaunchSucceeds_ = true;
    std::map<std::string, std::vector<DesktopApplication>> testApplications_;
    std::vector<Launch> launches_;
};

} // namespace sys
