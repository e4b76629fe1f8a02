#include "System/TestSupport/PrintServer.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace systest {

namespace fs = std::filesystem;

namespace {

constexpr const char* kScheduler = "/usr/sbin/cupsd";
constexpr const char* kSchedulerBinaries = "/usr/lib/cups";

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

bool socketAnswers(const fs::path& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The scheduler's socket: in the folder when its path fits a socket address, else in a short folder of its own.
fs::path socketPathFor(const fs::path& folder) {
    const fs::path inFolder = folder / "cups.sock";
    if (inFolder.string().size() < sizeof(sockaddr_un{}.sun_path)) {
        return inFolder;
    }
    std::string shortFolder = "/tmp/vindel-cups-XXXXXX";
    return ::mkdtemp(shortFolder.data()) ? fs::path(shortFolder) / "cups.sock" : inFolder;
}

// Sends one administrative request to the scheduler at `server`; false with its reason.
bool administer(const std::string& server, ipp_t* request, std::string* error) {
    http_t* http = httpConnect2(server.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
    if (!http) {
        ippDelete(request);
        *error = "no connection to the test scheduler at " + server;
        return false;
    }
    ippDelete(cupsDoRequest(http, request, "/admin/"));
    httpClose(http);
    if (cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        *error = cupsLastErrorString();
        return false;
    }
    return true;
}

} // namespace

PrintServer::PrintServer(const fs::path& folder) : folder_(folder) {
    if (::access(kScheduler, X_OK) != 0) {
        failure_ = std::string("the CUPS scheduler ") + kScheduler + " is missing (Debian's cups-daemon)";
        return;
    }
    for (const char* sub : {"spool", "cache", "state", "tmp", "log", "bin/backend"}) {
        fs::create_directories(folder_ / sub);
    }
    const fs::path socket = socketPathFor(folder_);
    writeText(folder_ / "socket-path", socket.string());
    // The scheduler's own helpers stay the system's; the backend folder holds only the test printers' backend.
    std::error_code ignored;
    fs::create_directory_symlink(fs::path(kSchedulerBinaries) / "daemon", folder_ / "bin" / "daemon", ignored);
    // The backend writes a job's document into the file its device address names ("vindeltest:/path"). Mode 0700:
    // a scheduler run by root runs it as root, one run by a user as that user; either way it may write the file.
    const fs::path backend = folder_ / "bin" / "backend" / "vindeltest";
    writeText(backend, "#!/bin/sh\n"
                       "# No device to discover; a job's document goes to the file the device address names.\n"
                       "[ $# -eq 0 ] && exit 0\n"
                       "out=\"${DEVICE_URI#vindeltest:}\"\n"
                       "if [ -n \"$6\" ]; then cat \"$6\" > \"$out.part\"; else cat > \"$out.part\"; fi && "
                       "mv \"$out.part\" \"$out\"\n");
    fs::permissions(backend, fs::perms::owner_all, fs::perm_options::replace);
    writeText(folder_ / "cupsd.conf", "Listen " + socket.string() +
                                          "\n"
                                          "LogLevel info\n"
                                          "Browsing Off\n"
                                          "DefaultAuthType None\n"
                                          "WebInterface No\n"
                                          "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                                          "<Location /admin>\nOrder allow,deny\nAllow all\n</Location>\n"
                                          "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n");
    const std::string f = folder_.string();
    writeText(folder_ / "cups-files.conf", "ServerRoot " + f + "\nRequestRoot " + f + "/spool\nCacheDir " + f +
                                               "/cache\nStateDir " + f + "/state\nTempDir " + f + "/tmp\nServerBin " +
                                               f + "/bin\nDataDir /usr/share/cups\nErrorLog " + f +
                                               "/log/error_log\nAccessLog " + f + "/log/access_log\nPageLog " + f +
                                               "/log/page_log\nPrintcap " + f + "/printcap\n");
    const fs::path output = folder_ / "log" / "cupsd.out";
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives the test
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        const std::string conf = (folder_ / "cupsd.conf").string(), files = (folder_ / "cups-files.conf").string();
        ::execl(kScheduler, "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid_ < 0) {
        failure_ = "the CUPS scheduler could not be started";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!socketAnswers(socket)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "the CUPS scheduler ended at once:\n" + log();
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            failure_ = "the CUPS scheduler did not answer within 30 s:\n" + log();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PrintServer::~PrintServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // A socket that did not fit in the folder had a short folder of its own.
    const fs::path socketFolder = fs::path(address()).parent_path();
    if (!socketFolder.empty() && socketFolder != folder_) {
        std::error_code ignored;
        fs::remove_all(socketFolder, ignored);
    }
}

std::string PrintServer::address() const {
    std::ifstream in(folder_ / "socket-path");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PrintServer::addPrinter(const std::string& name, const std::string& description, const fs::path& output,
                             bool makeDefault, std::string* error) {
    std::string ignored;
    std::string& why = error ? *error : ignored;
    const std::string uri = "ipp://localhost/printers/" + name;
    // Operation attributes come before the printer's.
    ipp_t* add = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    ippAddString(add, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(add, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(add, IPP_TAG_OPERATION, IPP_TAG_NAME, "ppd-name", nullptr, "raw");
    ippAddString(add, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, ("vindeltest:" + output.string()).c_str());
    ippAddString(add, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, description.c_str());
    ippAddBoolean(add, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    ippAddInteger(add, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    if (!administer(address(), add, &why)) {
        return false;
    }
    if (makeDefault) {
        ipp_t* setDefault = ippNewRequest(IPP_OP_CUPS_SET_DEFAULT);
        ippAddString(setDefault, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        ippAddString(setDefault, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        return administer(address(), setDefault, &why);
    }
    return true;
}

std::string PrintServer::log() const {
    std::string text;
    for (const char* file : {"log/cupsd.out", "log/error_log"}) {
        std::ifstream in(folder_ / file);
        text += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text.size() > 4000 ? "…" + text.substr(text.size() - 4000) : text;
}

} // namespace systest
