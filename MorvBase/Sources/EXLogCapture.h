// EXLogCapture: an output of the logging framework that keeps every line it is given, so that a test can check
// what was logged. Test code only. Lines arrive on any thread; every reader first writes the lines still queued
// for the logging thread (logfw::Log::flush), so a test sees each line logged before it asks. Tests of the
// framework's own delivery (what is written before a call returns) need an output that does not flush.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "LogFramework.h"

class EXLogCapture : public logfw::Logger {
public:
    // A new capture, registered with the framework (which keeps it until logfw::Log::removeAllLoggers(), as
    // EXDebugResetForTesting() calls it).
    static std::shared_ptr<EXLogCapture> add() {
        auto capture = std::make_shared<EXLogCapture>();
        logfw::Log::addLogger(capture);
        return capture;
    }

    // The lines as written (formatted when the capture has a formatter), oldest first.
    std::vector<std::string> lines() {
        logfw::Log::flush();
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // Whether one line contains every one of `parts` (texts or paths).
    template <typename... Parts> bool contains(const Parts&... parts) {
        const std::vector<std::string> wanted{std::string(parts)...};
        const auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const std::string& line) {
            return std::all_of(wanted.begin(), wanted.end(),
                               [&](const std::string& part) { return line.find(part) != std::string::npos; });
        });
    }

    // How many lines contain `part`.
    std::size_t count(std::string_view part) {
        const auto all = lines();
        return std::size_t(std::count_if(
            all.begin(), all.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

    // Forgets the lines written so far (after writing the queued ones, which are forgotten too).
    void clear() {
        logfw::Log::flush();
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    void write(const std::string& text, const logfw::LogMessage&) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};
