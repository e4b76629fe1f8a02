// DesktopLauncher: hands URLs and files to the desktop's default applications. openURL runs `xdg-open URL` as a
// detached process (its own session, an argument vector, never a shell), waits at most ten seconds for it to exit
// and reports how it ended; canOpenURL asks `xdg-mime query default x-scheme-handler/<scheme>` whether a handler
// is registered for the URL's scheme (files and file URLs always have one). In test mode nothing is run: opened
// URLs are recorded, and the schemes that have a handler are the ones set.
//
// Ownership: shared() lives for the process. Threads: any; the synchronous calls block the caller (up to the
// timeout), so the main queue uses the asynchronous form, whose completion runs on the main queue.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Foundation/Error.h"

namespace sys {

// Error domain of the launcher. Codes: 1 the helper program could not be started, 2 it did not exit in time
// (it keeps running, detached), 3 it exited with a non-zero status (user info "status"), 4 an empty URL.
inline constexpr const char* kDesktopLauncherErrorDomain = "com.morvane.desktop-launcher";

class DesktopLauncher {
public:
    static DesktopLauncher& shared();

    DesktopLauncher(const DesktopLauncher&) = delete;
    DesktopLauncher& operator=(const DesktopLauncher&) = delete;

    // Runs `xdg-open url` and waits for it at most timeout() seconds. True when it exited with status 0.
    [[nodiscard]] bool openURL(const std::string& url, fnd::Error* error = nullptr);
    // The same on a global queue; the completion (may be empty) runs on the main queue.
    void openURL(const std::string& url, std::function<void(bool opened, const std::optional<fnd::Error>&)> completion);
    // Whether the desktop has an application for the URL: a path or "file:" URL always; another scheme when
    // `xdg-mime` names a default handler for it.
    bool canOpenURL(const std::string& url);

    // The scheme of a URL in lower case ("https", "mailto"), or empty when it has none (a plain path).
    static std::string schemeOfURL(const std::string& url);

    // Seconds openURL waits for the helper (10 unless set).
    double timeout() const;
    void setTimeout(double seconds);

    // ---- Test mode ----------------------------------------------------------------------------------------------
    // In test mode openURL records the URL and succeeds when canOpenURL holds; canOpenURL holds for paths, "file:"
    // URLs and the schemes set with setSchemesWithHandlers (compared in lower case).
    void setTestMode(bool on);
    bool testMode() const;
    void setSchemesWithHandlers(std::set<std::string> schemes);
    std::vector<std::string> openedURLs() const;
    void clearOpenedURLs();

    // Programs run (replaced by tests to exercise the real path with a stand-in helper).
    void setOpenProgram(std::string program);
    void setQueryProgram(std::string program);

    // Runs argv (an argument vector, never a shell; argv[0] looked up on PATH) detached, in its own session, and
    // waits for its exit up to `timeout` seconds; stdout is captured when `output` is given. Errors as above.
    // Blocks the caller: never on the main queue.
    [[nodiscard]] bool run(const std::vector<std::string>& argv, double timeout, std::string* output,
                           fnd::Error* error);

private:
    DesktopLauncher() = default;

    mutable std::mutex mutex_;
    bool testMode_ = false;
    double timeout_ = 10.0;
    std::set<std::string> schemesWithHandlers_;
    std::vector<std::string> openedURLs_;
    std::string openProgram_ = "xdg-open";
    std::string queryProgram_ = "xdg-mime";
};

} // namespace sys
