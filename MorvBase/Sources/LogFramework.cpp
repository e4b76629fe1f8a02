/*
 * Carries log lines from the calling thread to the registered outputs: console, system log and log
 * files. Log::log formats the text, Log::logMessage stamps the time, and the dispatcher queues the
 * message for a logging thread or delivers it on the spot. An output may run the message through a
 * formatter, which can drop it, before writing. The file output continues or replaces its file by
 * size and age; its manager puts the UTC creation time in the file name and later reads order and
 * age from there. At process exit the queue is emptied, and later lines are written directly.
 */
#include "LogFramework.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <thread>

#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"

namespace logfw {

// The folder is cut off first, so a dot in a folder name is not taken for the extension:
// "src.d/Makefile" gives "Makefile". Only the last extension goes: "a/Foo.test.cpp" gives
// "Foo.test".
std::string fileNameWithoutExtension(const std::string& path) {
    std::string name = path;
    auto slash = name.find_last_of('/');
    if (slash != std::string::npos) {
        name = name.substr(slash + 1);
    }
    auto dot = name.find_last_of('.');
    if (dot != std::string::npos) {
        name = name.substr(0, dot);
    }
    return name;
}

// ---------------------------------------------------------------------------------------------------------
// Logger

void Logger::setLogFormatter(std::shared_ptr<LogFormatter> formatter) {
    std::lock_guard lock(formatterMutex_);
    formatter_ = std::move(formatter);
}

std::shared_ptr<LogFormatter> Logger::logFormatter() const {
    std::lock_guard lock(formatterMutex_);
    return formatter_;
}

// Works on its own reference to the formatter, so formatting runs without the mutex held and the
// formatter stays alive if another thread replaces it meanwhile. A formatter that returns nothing
// suppresses the line for this output only.
void Logger::logMessage(const LogMessage& message) {
    auto formatter = logFormatter();
    if (!formatter) {
        write(message.message, message);
        return;
    }
    if (auto text = formatter->formatLogMessage(message)) {
        write(*text, message);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Delivery

namespace {

// Lines are delivered one at a time under deliveryMutex, which a synchronous caller holds while it first
// writes the lines still queued and then its own; the logging thread takes it for each queued line. That
// keeps lines in the order they were logged without any thread waiting for another to finish a queue.
// The object is never destroyed: lines may be logged while the process's statics are torn down.
class Dispatcher {
public:
    // The exit handler is registered together with the creation, so a process that never logs has
    // nothing to shut down.
    static Dispatcher& shared() {
        static Dispatcher* instance = [] {
            auto* dispatcher = new Dispatcher;
            std::atexit([] { Dispatcher::shared().shutDown(); });
            return dispatcher;
        }();
        return *instance;
    }

    void addLogger(std::shared_ptr<Logger> logger) {
        std::lock_guard lock(loggersMutex_);
        if (std::find(loggers_.begin(), loggers_.end(), logger) == loggers_.end()) {
            loggers_.push_back(std::move(logger));
        }
    }

    void removeAllLoggers() {
        std::lock_guard lock(loggersMutex_);
        loggers_.clear();
    }

    // Returns a copy, so that deliver can call the outputs without holding loggersMutex_; an
    // output may then add or remove loggers while it is being called.
    std::vector<std::shared_ptr<Logger>> loggers() {
        std::lock_guard lock(loggersMutex_);
        return loggers_;
    }

    void enqueue(LogMessage message) {
        {
            std::lock_guard lock(queueMutex_);
            if (!stopped_) {
                // The thread starts with the first queued line. It is created under queueMutex_
                // and only while stopped_ is false, which lets shutDown read worker_ without the
                // lock once it has set stopped_.
                if (!worker_.joinable()) {
                    worker_ = std::thread([this] { run(); });
                }
                queue_.push_back(std::move(message));
                queueChanged_.notify_one();
                return;
            }
        }
        // After shut-down there is no logging thread: write at once.
        deliverNow(std::move(message));
    }

    // Writes the older queued lines first, on the calling thread, so a synchronous line cannot
    // overtake them. When this returns, the outputs have been called for the message.
    void deliverNow(LogMessage message) {
        std::lock_guard delivery(deliveryMutex_);
        drainLocked();
        deliver(message);
    }

    void flush() {
        std::lock_guard delivery(deliveryMutex_);
        drainLocked();
    }

    // Returns true when the queue was emptied in time. Holding deliveryMutex_ also means that no
    // other thread is still busy with a line it has already taken off the queue. The deadline is
    // checked between lines, so one slow output can overrun it.
    bool flush(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock delivery(deliveryMutex_, std::defer_lock);
        if (!delivery.try_lock_until(deadline)) {
            return false;
        }
        while (std::chrono::steady_clock::now() < deadline) {
            auto next = pop();
            if (!next) {
                return true;
            }
            deliver(*next);
        }
        // Time is up, but the last line may just have been delivered, so the queue itself decides
        // the result.
        std::lock_guard lock(queueMutex_);
        return queue_.empty();
    }

private:
    void run() {
        for (;;) {
            {
                std::unique_lock lock(queueMutex_);
                // The predicate covers wake-ups without cause and lines queued before the wait
                // began. When stopping, the loop goes on until the queue is empty, so queued lines
                // are not lost.
                queueChanged_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_ && queue_.empty()) {
                    return;
                }
            }
            // The line is popped only after deliveryMutex_ is taken. Popped earlier, it could be
            // overtaken by a synchronous caller that gets the mutex first. The queue lock has been
            // released by now, which keeps the order of locking: deliveryMutex_ before
            // queueMutex_.
            std::lock_guard delivery(deliveryMutex_);
            std::optional<LogMessage> next = pop();
            // Empty when a synchronous caller or a flush has drained the queue since the wake-up.
            if (next) {
                deliver(*next);
            }
        }
    }

    // Runs at process exit. Both flags are set under queueMutex_, so an enqueue either gets its
    // line in before the worker's last look at the queue or sees stopped_ and delivers the line
    // itself.
    void shutDown() {
        {
            std::lock_guard lock(queueMutex_);
            stopping_ = true;
            stopped_ = true;
            queueChanged_.notify_all();
        }
        // Not joinable when nothing was ever logged asynchronously. The join must happen without
        // queueMutex_, which the worker needs to finish.
        if (worker_.joinable()) {
            worker_.join();
        }
        flush();
    }

    std::optional<LogMessage> pop() {
        std::lock_guard lock(queueMutex_);
        if (queue_.empty()) {
            return std::nullopt;
        }
        LogMessage message = std::move(queue_.front());
        queue_.pop_front();
        return message;
    }

    // REQUIRES: deliveryMutex_ held.
    void drainLocked() {
        // Runs until the queue is found empty, so it also delivers lines that other threads add
        // meanwhile.
        while (auto next = pop()) {
            deliver(*next);
        }
    }

    void deliver(const LogMessage& message) {
        for (const auto& logger : loggers()) {
            try {
                logger->logMessage(message);
            } catch (...) {
                // A failing output must not take the caller or the other outputs down with it.
            }
        }
    }

    // Guards loggers_ and is held only to change or copy the list, not during output.
    std::mutex loggersMutex_;
    std::vector<std::shared_ptr<Logger>> loggers_;

    // Recursive so that an output that itself logs synchronously does not dead-lock; timed for bounded flushes.
    std::recursive_timed_mutex deliveryMutex_;

    // Guards queue_, the start of worker_ and the two stop flags. It is held briefly, so queueing
    // a line does not wait for a slow output.
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<LogMessage> queue_;
    std::thread worker_;
    bool stopping_ = false;
    bool stopped_ = false;
};

} // namespace

void Log::addLogger(std::shared_ptr<Logger> logger) {
    if (logger) {
        Dispatcher::shared().addLogger(std::move(logger));
    }
}

void Log::removeAllLoggers() {
    Dispatcher::shared().removeAllLoggers();
}

std::vector<std::shared_ptr<Logger>> Log::allLoggers() {
    return Dispatcher::shared().loggers();
}

// Formats on the calling thread, so pointers among the arguments need to stay valid only during
// this call, even for asynchronous lines. Null file and function names become empty strings.
void Log::log(bool asynchronous, int32_t level, int32_t flag, int32_t context, const char* file, const char* function,
              int32_t line, std::optional<std::string> tag, const char* format, ...) {
    LogMessage message;
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring the length uses up an argument list, so it works on a copy and leaves the original
    // for the real formatting.
    va_copy(copy, args);
    int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size > 0) {
        // The extra byte is for the terminating zero that vsnprintf writes; the second resize
        // removes it. "abc" has size 3, is written into 4 bytes and ends with 3. An empty or
        // failed format leaves the message empty.
        message.message.resize(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(message.message.data(), message.message.size(), format, args);
        message.message.resize(static_cast<std::size_t>(size));
    }
    va_end(args);
    message.level = level;
    message.flag = flag;
    message.context = context;
    message.file = file ? file : "";
    message.fileName = fileNameWithoutExtension(message.file);
    message.function = function ? function : "";
    message.line = line;
    message.tag = std::move(tag);
    logMessage(asynchronous, std::move(message));
}

void Log::logMessage(bool asynchronous, LogMessage message) {
    // Taken before queueing, so the time is that of the call and not of the delivery. A timestamp
    // the caller has set is replaced.
    message.timestamp = fnd::Date::now();
    if (message.fileName.empty() && !message.file.empty()) {
        message.fileName = fileNameWithoutExtension(message.file);
    }
    if (asynchronous) {
        Dispatcher::shared().enqueue(std::move(message));
    } else {
        Dispatcher::shared().deliverNow(std::move(message));
    }
}

void Log::flush() {
    Dispatcher::shared().flush();
}

bool Log::flush(double timeout) {
    // Limits the wait to between 0 and one day, so that a negative or huge timeout cannot give a
    // deadline out of the clock's range.
    const auto bound = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::clamp(timeout, 0.0, 86400.0)));
    return Dispatcher::shared().flush(std::chrono::steady_clock::now() + bound);
}

// ---------------------------------------------------------------------------------------------------------
// Console

namespace {

// write may take only part of the bytes, so the loop continues from where it stopped. An
// interrupted call is repeated; any other error drops the rest without telling the caller.
void writeAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

// Adding 0.5 rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128. Clamping first keeps the
// result within 0 to 255.
int colorComponent(double value) {
    return static_cast<int>(std::clamp(value, 0.0, 1.0) * 255.0 + 0.5);
}

// Builds the terminal's 24-bit colour sequence; selector 38 sets the text colour and 48 the
// background.
std::string colorEscape(const LogColor& color, int selector) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "\033[%d;2;%d;%d;%dm", selector, colorComponent(color.red),
                  colorComponent(color.green), colorComponent(color.blue));
    return buffer;
}

} // namespace

// The shared pointer is kept on the heap and never freed, so the console output still exists for
// lines logged during process exit.
std::shared_ptr<ConsoleLogger> ConsoleLogger::shared() {
    static auto* instance = new std::shared_ptr<ConsoleLogger>(
        std::make_shared<ConsoleLogger>(STDERR_FILENO, ::isatty(STDERR_FILENO) == 1));
    return *instance;
}

ConsoleLogger::ConsoleLogger(int fd, bool isTerminal) : fd_(fd), isTerminal_(isTerminal) {}

void ConsoleLogger::setColorsEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    colorsEnabled_ = enabled;
}

bool ConsoleLogger::colorsEnabled() const {
    std::lock_guard lock(mutex_);
    return colorsEnabled_;
}

void ConsoleLogger::setForegroundColor(std::optional<LogColor> foreground, std::optional<LogColor> background,
                                       int32_t flag, int32_t context) {
    std::lock_guard lock(mutex_);
    flagProfiles_[{flag, context}] = Profile{foreground, background};
}

void ConsoleLogger::setForegroundColor(std::optional<LogColor> foreground, std::optional<LogColor> background,
                                       const std::string& tag) {
    std::lock_guard lock(mutex_);
    tagProfiles_[tag] = Profile{foreground, background};
}

// The mutex is held throughout because profile points into the maps, which the setters may change
// from another thread.
std::string ConsoleLogger::render(const std::string& text, const LogMessage& message) const {
    std::lock_guard lock(mutex_);
    const Profile* profile = nullptr;
    if (colorsEnabled_ && isTerminal_) {
        // A tag's profile goes before that of the flag and context. A tag profile without any
        // colour therefore turns colouring off for that tag.
        if (message.tag) {
            auto found = tagProfiles_.find(*message.tag);
            if (found != tagProfiles_.end()) {
                profile = &found->second;
            }
        }
        if (!profile) {
            auto found = flagProfiles_.find({message.flag, message.context});
            if (found != flagProfiles_.end()) {
                profile = &found->second;
            }
        }
    }
    if (!profile || (!profile->foreground && !profile->background)) {
        return text + "\n";
    }
    std::string out;
    if (profile->foreground) {
        out += colorEscape(*profile->foreground, 38);
    }
    if (profile->background) {
        out += colorEscape(*profile->background, 48);
    }
    out += text;
    // The reset comes before the line break, so the colours do not run on into the next line.
    out += "\033[0m\n";
    return out;
}

void ConsoleLogger::write(const std::string& text, const LogMessage& message) {
    writeAll(fd_, render(text, message));
}

// ---------------------------------------------------------------------------------------------------------
// System log

std::shared_ptr<SyslogLogger> SyslogLogger::shared() {
    static auto* instance = new std::shared_ptr<SyslogLogger>(std::make_shared<SyslogLogger>());
    return *instance;
}

SyslogLogger::SyslogLogger(Sink sink) : sink_(std::move(sink)) {}

void SyslogLogger::write(const std::string& text, const LogMessage& message) {
    int priority = LOG_DEBUG;
    // The lowest set bit decides: flag 3 (1 and 2) is logged as an error. A flag with none of the
    // three bits is logged as debug.
    if (message.flag & 1) {
        priority = LOG_ERR;
    } else if (message.flag & 2) {
        priority = LOG_WARNING;
    } else if (message.flag & 4) {
        priority = LOG_INFO;
    }
    // A sink given at construction replaces the system log. Otherwise the text is passed as an
    // argument and not as the format, so percent signs in it are logged as they are.
    if (sink_) {
        sink_(priority, text);
    } else {
        ::syslog(LOG_USER | priority, "%s", text.c_str());
    }
}

// ---------------------------------------------------------------------------------------------------------
// Log files

namespace {

constexpr std::size_t kStampLength = 16; // "yyyy-MM-dd HH-mm"

// Fields have fixed width and run from year to minute, so comparing two stamps as text compares
// their times. UTC keeps that order through daylight saving changes.
std::string utcStamp(fnd::Date date) {
    auto seconds = static_cast<std::time_t>(std::floor(date.unixTime()));
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min);
    return buffer;
}

// Checks the shape only: "2024-03-05 14-07" has hyphens at 4, 7 and 13 and a space at 10, and
// digits elsewhere.
bool isStamp(const std::string& s) {
    if (s.size() != kStampLength) {
        return false;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool separator = i == 4 || i == 7 || i == 13 || i == 10;
        if (separator) {
            if (c != (i == 10 ? ' ' : '-')) {
                return false;
            }
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::string defaultDisplayName() {
    if (auto bundle = fnd::Bundle::main()) {
        std::string name = bundle->objectForInfoDictionaryKey("CFBundleDisplayName").stringValue();
        if (!name.empty()) {
            return name;
        }
    }
    return program_invocation_short_name;
}

} // namespace

// The display name is the prefix by which the manager recognises its files. Under another name,
// earlier files are neither continued nor deleted.
LogFileManager::LogFileManager(std::filesystem::path directory, std::optional<std::string> displayName)
    : directory_(std::move(directory)), displayName_(displayName ? std::move(*displayName) : defaultDisplayName()) {}

void LogFileManager::setMaximumNumberOfLogFiles(std::size_t count) {
    std::lock_guard lock(mutex_);
    maximumNumberOfLogFiles_ = count;
}

std::size_t LogFileManager::maximumNumberOfLogFiles() const {
    std::lock_guard lock(mutex_);
    return maximumNumberOfLogFiles_;
}

// Accepts "<display name> <stamp>.log" with an optional " <number>" before the extension: "App
// 2024-03-05 14-07 2.log" gives the stamp and attempt 2. Other files in the folder are rejected,
// which also protects them from deleteOldLogFiles.
std::optional<LogFileManager::NameParts> LogFileManager::parseName(const std::string& name) const {
    const std::string prefix = displayName_ + " ";
    const std::string suffix = ".log";
    if (name.size() < prefix.size() + kStampLength + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    NameParts parts;
    parts.stamp = middle.substr(0, kStampLength);
    if (!isStamp(parts.stamp)) {
        return std::nullopt;
    }
    std::string rest = middle.substr(kStampLength);
    if (!rest.empty()) {
        // The number must follow one space, have 1 to 11 digits and not start with zero; the limit
        // on its length is checked before it is converted.
        if (rest.size() < 2 || rest[0] != ' ' || rest[1] == '0' || rest.size() > 12 ||
            !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        parts.attempt = std::stoul(rest.substr(1));
    }
    return parts;
}

// Newest first, judged by name and not by file times. A folder that cannot be read gives an empty
// list. Takes no lock itself, as deleteOldLogFiles calls it with mutex_ held.
std::vector<std::filesystem::path> LogFileManager::sortedLogFilePaths() const {
    std::vector<std::pair<NameParts, std::filesystem::path>> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory_, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) {
            continue;
        }
        if (auto parts = parseName(it->path().filename().string())) {
            found.emplace_back(*parts, it->path());
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.first.stamp != b.first.stamp) {
            return a.first.stamp > b.first.stamp;
        }
        // Compared as numbers, so attempt 10 counts as newer than attempt 9, which a text
        // comparison would reverse.
        return a.first.attempt > b.first.attempt;
    });
    std::vector<std::filesystem::path> paths;
    for (auto& entry : found) {
        paths.push_back(std::move(entry.second));
    }
    return paths;
}

// Reads the stamp back as UTC, matching utcStamp. Seconds are not in the name, so the result can
// be up to a minute earlier than the real creation.
std::optional<fnd::Date> LogFileManager::creationDateFromFileName(const std::filesystem::path& path) const {
    auto parts = parseName(path.filename().string());
    if (!parts) {
        return std::nullopt;
    }
    std::tm t{};
    if (std::sscanf(parts->stamp.c_str(), "%4d-%2d-%2d %2d-%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                    &t.tm_min) != 5) {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0: 2024-03 becomes 124 and 2.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return fnd::Date::fromUnixTime(static_cast<double>(::timegm(&t)));
}

std::optional<std::filesystem::path> LogFileManager::createNewLogFile(fnd::Date now) {
    std::lock_guard lock(mutex_);
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    const std::string stamp = utcStamp(now);
    // Bounded so that a folder that refuses every name cannot keep us here.
    for (unsigned long attempt = 1; attempt <= 10000; ++attempt) {
        std::string name = attempt == 1 ? displayName_ + " " + stamp + ".log"
                                        : displayName_ + " " + stamp + " " + std::to_string(attempt) + ".log";
        std::filesystem::path path = directory_ / name;
        // O_EXCL makes checking and creating one step, so two processes cannot both claim a name.
        // Only a name already taken leads to the next attempt; any other error, such as a missing
        // permission, ends the search.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            deleteOldLogFiles(path);
            return path;
        }
        if (errno != EEXIST) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// REQUIRES: mutex_ held. Keeps `keep` (the file just created) whatever its name sorts as, so that a clock
// set back cannot make the new file the one deleted.
void LogFileManager::deleteOldLogFiles(const std::filesystem::path& keep) {
    if (maximumNumberOfLogFiles_ == 0) {
        return;
    }
    auto paths = sortedLogFilePaths();
    std::erase(paths, keep);
    std::error_code error;
    // The new file counts towards the maximum, so one fewer of the others stays. With a maximum of
    // 5 and 7 other files, indexes 4 to 6 are removed, the oldest three. The maximum of 0, meaning
    // no limit, must have returned above, since 0 - 1 would wrap around.
    for (std::size_t i = maximumNumberOfLogFiles_ - 1; i < paths.size(); ++i) {
        std::filesystem::remove(paths[i], error);
    }
}

FileLogger::FileLogger(std::shared_ptr<LogFileManager> manager) : manager_(std::move(manager)) {}

FileLogger::~FileLogger() {
    closeFile();
}

void FileLogger::setMaximumFileSize(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    maximumFileSize_ = bytes;
}

void FileLogger::setRollingFrequency(double seconds) {
    std::lock_guard lock(mutex_);
    rollingFrequency_ = seconds;
}

std::uint64_t FileLogger::maximumFileSize() const {
    std::lock_guard lock(mutex_);
    return maximumFileSize_;
}

double FileLogger::rollingFrequency() const {
    std::lock_guard lock(mutex_);
    return rollingFrequency_;
}

std::optional<std::filesystem::path> FileLogger::currentLogFilePath() const {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
        return std::nullopt;
    }
    return currentPath_;
}

// Only closes the file; the next write opens the replacement. If a file was open, triedExisting_
// is already set, so that write creates a new file and does not return to the old one.
void FileLogger::rollLogFile() {
    std::lock_guard lock(mutex_);
    closeFile();
}

// Opens an existing file for appending and does not create one. The members change only after both
// calls succeed, so a failure leaves no half-set state.
bool FileLogger::openFile(const std::filesystem::path& path, fnd::Date created) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    currentPath_ = path;
    currentCreated_ = created;
    // Starting from the size on disk makes the limit count what an earlier run wrote.
    currentSize_ = static_cast<std::uint64_t>(info.st_size);
    return true;
}

void FileLogger::closeFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// REQUIRES: mutex_ held. Leaves fd_ open on a file that can take `bytes` more, or -1 when none can be made.
bool FileLogger::ensureFile(std::size_t bytes) {
    const fnd::Date now = fnd::Clock::shared().currentDate();
    // A limit of 0 is switched off, as is a negative rolling frequency. With a maximum of 1000
    // bytes, a file of 950 takes a line of 50 but not one of 51.
    auto fits = [&](std::uint64_t size, fnd::Date created) {
        bool sizeOK = maximumFileSize_ == 0 || size + bytes <= maximumFileSize_;
        bool ageOK = rollingFrequency_ <= 0 || now.timeIntervalSince(created) < rollingFrequency_;
        return sizeOK && ageOK;
    };
    if (fd_ >= 0 && !fits(currentSize_, currentCreated_)) {
        closeFile();
    }
    if (fd_ >= 0) {
        return true;
    }
    if (!triedExisting_) {
        // Continue the newest file of an earlier run while it is within the limits.
        triedExisting_ = true;
        auto paths = manager_->sortedLogFilePaths();
        if (!paths.empty()) {
            std::error_code error;
            auto size = std::filesystem::file_size(paths.front(), error);
            auto created = manager_->creationDateFromFileName(paths.front());
            // The age comes from the name, so a file continued after a restart still rolls by its
            // first creation and not by the time it was reopened.
            if (!error && created && fits(size, *created) && openFile(paths.front(), *created)) {
                return true;
            }
        }
    }
    auto path = manager_->createNewLogFile(now);
    return path && openFile(*path, now);
}

// The line break is added before measuring, so the size check covers exactly the bytes to be
// written. Without a usable file the line is dropped, and the next write tries again.
void FileLogger::write(const std::string& text, const LogMessage&) {
    std::lock_guard lock(mutex_);
    std::string line = text + "\n";
    // A single line longer than a whole file is cut, so that no file grows past the maximum size.
    if (maximumFileSize_ > 0 && line.size() > maximumFileSize_) {
        // Leaves one byte for the line break: with a maximum of 10, a line of 12 bytes becomes 9
        // bytes and the break.
        line.resize(static_cast<std::size_t>(maximumFileSize_ - 1));
        line += '\n';
    }
    if (!ensureFile(line.size())) {
        return;
    }
    writeAll(fd_, line);
    currentSize_ += line.size();
}

} // namespace logfw
