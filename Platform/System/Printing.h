// Printing: the desktop's printing system (CUPS) through libcups, which is opened when printing is first asked for,
// not linked (most runs never print). It lists the printers the user can send to and sends a file to one of them as
// a job. The printing system is the one libcups finds for the user: $CUPS_SERVER, else the user's and the system's
// client.conf, else the local scheduler.
//
// Ownership: class operations. Threads: any; each call talks to the scheduler and blocks the caller for as long as
// it takes (libcups bounds its own waits), so the main queue calls them from a global queue.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Error.h"

namespace sys {

// Error domain of printing. Codes: 1 the printing library could not be loaded, 2 no printing system answers,
// 3 the printing system refused the job (its reason in the description), 4 the file to print cannot be read.
inline constexpr const char* kPrintingErrorDomain = "com.morvane.printing";

// One printer (a CUPS destination): its queue name, the name people know it by (its description, else the queue
// name), where it stands, and whether it is the user's default.
struct Printer {
    std::string name;
    std::string displayName;
    std::string location;
    bool isDefault = false;
    bool acceptsJobs = true;

    bool operator==(const Printer&) const = default;
};

class Printing {
public:
    Printing() = delete;

    // The printers, the default first, then by display name. An empty list when the printing system has none;
    // nullopt with the error (code 1 or 2) when there is no printing system to ask.
    static std::optional<std::vector<Printer>> printers(fnd::Error* error = nullptr);
    // Sends `file` to the printer named `printer` as one job titled `title`; the job's number, or nullopt with the
    // error (codes 1 to 4).
    static std::optional<int> printFile(const std::string& printer, const std::filesystem::path& file,
                                        const std::string& title, fnd::Error* error = nullptr);
};

} // namespace sys
