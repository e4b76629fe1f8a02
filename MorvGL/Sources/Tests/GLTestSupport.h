// Shared fixtures of the GL wrapper tests: a current headless context per test and a capture of log lines.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "GLES/Context.h"
#include "LogFramework.h"

class LogCapture : public logfw::Logger {
public:
    // One capture for the whole test program, registered on first use and cleared by each fixture.
    static std::shared_ptr<LogCapture> shared() {
        static std::shared_ptr<LogCapture> capture = [] {
            auto c = std::make_shared<LogCapture>();
            logfw::Log::addLogger(c);
            return c;
        }();
        return capture;
    }
    std::vector<std::string> lines() {
        logfw::Log::flush();
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    int count(const std::string& text) {
        int n = 0;
        for (const auto& line : lines()) {
            n += line.find(text) != std::string::npos;
        }
        return n;
    }
    void clear() {
        logfw::Log::flush();
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

protected:
    void write(const std::string&, const logfw::LogMessage& message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(message.message);
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class GLTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = gles::Context::create();
        ASSERT_TRUE(context);
        ASSERT_TRUE(gles::Context::setCurrentContext(context));
        capture()->clear();
    }
    void TearDown() override { gles::Context::setCurrentContext(nullptr); }
    static std::shared_ptr<LogCapture> capture() { return LogCapture::shared(); }
    std::shared_ptr<gles::Context> context;
};

// The name of the exception the statement throws, or "" when it throws none.
template <typename F> std::string raisedName(F&& statement) {
    try {
        statement();
    } catch (const fnd::Exception& e) {
        return e.name();
    }
    return "";
}
