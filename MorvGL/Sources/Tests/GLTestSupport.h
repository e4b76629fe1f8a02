// Shared fixtures of the GL wrapper tests: a current headless context per test and a capture of log lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EXLogCapture.h"
#include "Foundation/Error.h"
#include "GLES/Context.h"

// One log capture for the whole test program, registered on first use and cleared by each fixture.
inline std::shared_ptr<EXLogCapture> sharedLogCapture() {
    static const std::shared_ptr<EXLogCapture> capture = EXLogCapture::add();
    return capture;
}

class GLTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = gles::Context::create();
        ASSERT_TRUE(context);
        ASSERT_TRUE(gles::Context::setCurrentContext(context));
        capture()->clear();
    }
    void TearDown() override { gles::Context::setCurrentContext(nullptr); }
    static std::shared_ptr<EXLogCapture> capture() { return sharedLogCapture(); }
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
