// Shared by the image library's tests: the exception a statement raises, and a fixture that makes a GL context
// current on the test's thread with an image context over it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "Foundation/Error.h"
#include "GLES/Context.h"
#include "IPOpenGLContext.h"

// The name and reason of the exception the statement raises; empty when it raises none.
template <typename F> std::pair<std::string, std::string> raised(F&& statement) {
    try {
        statement();
    } catch (const fnd::Exception& e) {
        return {e.name(), e.reason()};
    }
    return {};
}

inline std::pair<std::string, std::string> invalid(const std::string& reason) {
    return {fnd::kInvalidArgumentException, reason};
}

class IPGLContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        gl = gles::Context::create();
        ASSERT_TRUE(gl);
        ASSERT_TRUE(gles::Context::setCurrentContext(gl));
        IPContextOptions options;
        options.eaglContext = gl;
        context = IPOpenGLContext::contextWithOptions(options);
    }
    void TearDown() override {
        context->destroyAllNamedDrawables();
        context->releaseAllResources();
        gles::Context::setCurrentContext(nullptr);
    }
    std::shared_ptr<gles::Context> gl;
    std::shared_ptr<IPOpenGLContext> context;
};
