// The logging framework under the logging facility: outputs ("loggers") that receive every line,
// a formatter per output, and the delivery of lines either before the call returns (synchronous) or
// in order on the framework's own thread (asynchronous). Three outputs come with it: the console
// (standard error, with ANSI colours by flag and context or by tag when it is a terminal), the system
// log (syslog) and rolling files in a folder.
//
// Ownership: the framework keeps registered loggers alive until removeAllLoggers(); each logger owns its
// formatter. Threads: every function here may be called from any thread. Formatters and loggers run on
// the logging thread or on the thread of a synchronous caller, one line at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Date.h"

namespace logfw {

// One line as handed to formatters and loggers.
struct LogMessage {
    std::string message;
    int32_t level = 0;
    int32_t flag = 0;
    int32_t context = 0;
    std::string file;     // the full source path as given
    std::string fileName; // last path component of `file`, without the part from its last "."
    std::string function;
    int32_t line = 0;
    std::optional<std::string> tag;
    fnd::Date timestamp;
};

// The last path component of a path without the part from its last ".".
std::string fileNameWithoutExtension(const std::string& path);

class LogFormatter {
public:
    virtual ~LogFormatter() = default;
    // The text to write for a line, or nullopt to drop the line for the output using this formatter.
    virtual std::optional<std::string> formatLogMessage(const LogMessage& message) = 0;
};

class Logger {
public:
    virtual ~Logger() = default;

    void setLogFormatter(std::shared_ptr<LogFormatter> formatter);
    std::shared_ptr<LogFormatter> logFormatter() const;

    // Formats the line (without a formatter the message itself is the text) and writes it unless the
    // formatter dropped it.
    void logMessage(const LogMessage& message);

protected:
    virtual void write(const std::string& text, const LogMessage& message) = 0;

private:
    mutable std::mutex formatterMutex_;
    std::shared_ptr<LogFormatter> formatter_;
};

// The registry of loggers and the delivery of lines.
class Log {
public:
    // Registers a logger to receive lines of every flag; a logger already registered is not added again.
    static void addLogger(std::shared_ptr<Logger> logger);
    static void removeAllLoggers();
    static std::vector<std::shared_ptr<Logger>> allLoggers();

    // Logs a line whose message is built from a printf-style format. A synchronous line is written to
    // every logger before the call returns, after any asynchronous lines queued before it.
    static void log(bool asynchronous, int32_t level, int32_t flag, int32_t context, const char* file,
                    const char* function, int32_t line, std::optional<std::string> tag, const char* format, ...)
        __attribute__((format(printf, 9, 10)));
    static void logMessage(bool asynchronous, LogMessage message);

    // Writes every queued line before returning. Also runs when the process exits.
    static void flush();
    // The same, waiting at most `timeout` seconds (steady time) for the logging thread and the queue; false when
    // lines may be left unwritten. For a process that ends without running its exit handlers.
    [[nodiscard]] static bool flush(double timeout);
};

// An RGBA colour with components from 0 to 1.
struct LogColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const LogColor&) const = default;
};

// Writes lines to a file descriptor (standard error for the shared instance), one per line. Colours are
// drawn as 24-bit ANSI escapes, only when they are switched on and the descriptor is a terminal.
class ConsoleLogger : public Logger {
public:
    static std::shared_ptr<ConsoleLogger> shared();

    ConsoleLogger(int fd, bool isTerminal);

    void setColorsEnabled(bool enabled);
    bool colorsEnabled() const;
    // Colours for lines of a flag within a context.
    void setForegroundColor(std::optional<LogColor> foreground, std::optional<LogColor> background, int32_t flag,
                            int32_t context);
    // Colours for lines whose tag equals `tag`; these take precedence over flag colours.
    void setForegroundColor(std::optional<LogColor> foreground, std::optional<LogColor> background,
                            const std::string& tag);

    // The text as it is written, colour escapes included.
    std::string render(const std::string& text, const LogMessage& message) const;

protected:
    void write(const std::string& text, const LogMessage& message) override;

private:
    struct Profile {
        std::optional<LogColor> foreground, background;
    };
    int fd_;
    bool isTerminal_;
    mutable std::mutex mutex_;
    bool colorsEnabled_ = false;
    std::map<std::pair<int32_t, int32_t>, Profile> flagProfiles_;
    std::map<std::string, Profile> tagProfiles_;
};

// Writes lines to the system log with a priority by flag (error, warning, info, debug).
class SyslogLogger : public Logger {
public:
    using Sink = std::function<void(int priority, const std::string& text)>;
    static std::shared_ptr<SyslogLogger> shared();

    // A logger that hands lines to `sink` in place of syslog(3) (tests); an empty sink means syslog.
    explicit SyslogLogger(Sink sink = {});

protected:
    void write(const std::string& text, const LogMessage& message) override;

private:
    Sink sink_;
};

// The log files of one folder: their names, creation of new ones and deletion of the oldest.
// Files are named "<display name> yyyy-MM-dd HH-mm.log" from their creation time in UTC, with " 2",
// " 3", ... before ".log" when the name is taken. Any thread.
class LogFileManager {
public:
    // `displayName` defaults to the main bundle's "CFBundleDisplayName".
    explicit LogFileManager(std::filesystem::path directory, std::optional<std::string> displayName = std::nullopt);

    const std::filesystem::path& logsDirectory() const { return directory_; }
    const std::string& displayName() const { return displayName_; }

    void setMaximumNumberOfLogFiles(std::size_t count);
    std::size_t maximumNumberOfLogFiles() const;

    // This manager's files in the folder, newest first.
    std::vector<std::filesystem::path> sortedLogFilePaths() const;
    // The creation time encoded in a file name of this manager (minute precision), when it is one.
    std::optional<fnd::Date> creationDateFromFileName(const std::filesystem::path& path) const;

    // Creates a new empty file named from `now`, then deletes the oldest files beyond the maximum.
    // nullopt when the file cannot be created.
    std::optional<std::filesystem::path> createNewLogFile(fnd::Date now);

private:
    struct NameParts {
        std::string stamp;
        unsigned long attempt = 1;
    };
    std::optional<NameParts> parseName(const std::string& name) const;
    void deleteOldLogFiles(const std::filesystem::path& keep);

    std::filesystem::path directory_;
    std::string displayName_;
    mutable std::mutex mutex_;
    std::size_t maximumNumberOfLogFiles_ = 5;
};

// Appends lines to the current file of a LogFileManager and starts a new file when the next line would
// make the current one larger than the maximum size or when it is older than the rolling frequency
// (measured with fnd::Clock). At the first line it continues the newest existing file when that is still
// within both limits.
class FileLogger : public Logger {
public:
    explicit FileLogger(std::shared_ptr<LogFileManager> manager);
    ~FileLogger() override;

    const std::shared_ptr<LogFileManager>& logFileManager() const { return manager_; }
    void setMaximumFileSize(std::uint64_t bytes);
    void setRollingFrequency(double seconds);
    std::uint64_t maximumFileSize() const;
    double rollingFrequency() const;

    // The file being written, when there is one.
    std::optional<std::filesystem::path> currentLogFilePath() const;
    // Closes the current file; the next line starts a new one.
    void rollLogFile();

protected:
    void write(const std::string& text, const LogMessage& message) override;

private:
    bool openFile(const std::filesystem::path& path, fnd::Date created);
    void closeFile();
    bool ensureFile(std::size_t bytesToWrite);

    std::shared_ptr<LogFileManager> manager_;
    mutable std::mutex mutex_;
    std::uint64_t maximumFileSize_ = 1024 * 1024;
    double rollingFrequency_ = 24 * 60 * 60;
    bool triedExisting_ = false;
    int fd_ = -1;
    std::filesystem::path currentPath_;
    fnd::Date currentCreated_;
    std::uint64_t currentSize_ = 0;
};

} // namespace logfw
