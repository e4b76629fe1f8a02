#include "System/Printing.h"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "Foundation/SharedLibraries.h"

namespace sys {

namespace {

// libcups, and the TLS and name-service libraries it pulls in, is loaded when printing is first asked for. Calls go
// through `cups()`, a table of pointers typed from libcups's own declarations (see Foundation/SharedLibraries.h).
#define SYSTEM_CUPS_FUNCTIONS(X)                                                                                       \
    X(cupsFreeDests)                                                                                                   \
    X(cupsSetServer)                                                                                                   \
    X(cupsGetDests2)                                                                                                   \
    X(cupsGetOption)                                                                                                   \
    X(cupsLastError)                                                                                                   \
    X(cupsLastErrorString)                                                                                             \
    X(cupsPrintFile2)

struct CupsFunctions {
    SYSTEM_CUPS_FUNCTIONS(FND_SHARED_LIBRARY_POINTER)
};

const fnd::LoadedFunctions<CupsFunctions>& loadedCups() {
    static const auto loaded = fnd::loadFunctions<CupsFunctions>(
        {"libcups.so.2"}, "the printing library",
        [](fnd::SharedLibraries& libraries, CupsFunctions& table) { SYSTEM_CUPS_FUNCTIONS(FND_SHARED_LIBRARY_FIND) });
    return loaded;
}

fnd::Error printingError(int code, const std::string& description) {
    return fnd::Error::withDescription(kPrintingErrorDomain, code, description);
}

// The table, or nullptr with the error when libcups could not be loaded. libcups keeps the scheduler it found, and
// its connection, per thread from the first call on: each question looks the scheduler up afresh, so that a worker
// thread follows the user's current choice (a changed CUPS_SERVER or client.conf) instead of its first one.
const CupsFunctions* cupsOrError(fnd::Error* error) {
    const auto& loaded = loadedCups();
    if (!loaded.ok()) {
        fnd::setError(error, printingError(1, loaded.failure));
        return nullptr;
    }
    loaded.functions.cupsSetServer(nullptr);
    return &loaded.functions;
}

std::string lastErrorText(const CupsFunctions& cups) {
    const char* text = cups.cupsLastErrorString();
    return text && *text ? text : "no reason given";
}

// Whether the last call failed because no scheduler could be reached (none runs, or the address is wrong).
bool schedulerUnreachable(const CupsFunctions& cups) {
    const ipp_status_t status = cups.cupsLastError();
    return status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
}

} // namespace

std::optional<std::vector<Printer>> Printing::printers(fnd::Error* error) {
    const CupsFunctions* cups = cupsOrError(error);
    if (!cups) {
        return std::nullopt;
    }
    cups_dest_t* dests = nullptr;
    const int count = cups->cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    if (count <= 0 && schedulerUnreachable(*cups)) {
        fnd::setError(error, printingError(2, "No printing system answers (" + lastErrorText(*cups) + ")."));
        cups->cupsFreeDests(count, dests);
        return std::nullopt;
    }
    std::vector<Printer> printers;
    for (int i = 0; i < count; ++i) {
        const cups_dest_t& dest = dests[i];
        // An instance is a set of saved options on a queue, not another printer.
        if (dest.instance) {
            continue;
        }
        auto option = [&](const char* name) {
            const char* value = cups->cupsGetOption(name, dest.num_options, dest.options);
            return std::string(value ? value : "");
        };
        Printer printer;
        printer.name = dest.name;
        printer.displayName = option("printer-info").empty() ? printer.name : option("printer-info");
        printer.location = option("printer-location");
        printer.isDefault = dest.is_default != 0;
        printer.acceptsJobs = option("printer-is-accepting-jobs") != "false";
        printers.push_back(std::move(printer));
    }
    cups->cupsFreeDests(count, dests);
    std::stable_sort(printers.begin(), printers.end(), [](const Printer& a, const Printer& b) {
        if (a.isDefault != b.isDefault) {
            return a.isDefault;
        }
        return a.displayName < b.displayName;
    });
    return printers;
}

std::optional<int> Printing::printFile(const std::string& printer, const std::filesystem::path& file,
                                       const std::string& title, fnd::Error* error) {
    const CupsFunctions* cups = cupsOrError(error);
    if (!cups) {
        return std::nullopt;
    }
    if (::access(file.c_str(), R_OK) != 0) {
        fnd::setError(error, printingError(4, "\"" + file.filename().string() +
                                                  "\" cannot be read: " + std::strerror(errno) + "."));
        return std::nullopt;
    }
    const int job = cups->cupsPrintFile2(CUPS_HTTP_DEFAULT, printer.c_str(), file.c_str(), title.c_str(), 0, nullptr);
    if (job <= 0) {
        if (schedulerUnreachable(*cups)) {
            fnd::setError(error, printingError(2, "No printing system answers (" + lastErrorText(*cups) + ")."));
        } else {
            fnd::setError(
                error, printingError(3, "The printer " + printer + " refused the job: " + lastErrorText(*cups) + "."));
        }
        return std::nullopt;
    }
    return job;
}

} // namespace sys
