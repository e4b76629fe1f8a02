// A test suite whose tests share one emulator process of a service: started before the suite's first test, stopped
// after its last. Each test sets the emulator's state up for itself (a "reset" control, tokens). Test code only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "Services/Emulator/EmulatorProcess.h"

namespace svc::emu {

// A service name usable as a template argument ("dropbox", "cloudkit", "evernote").
template <std::size_t N> struct ServiceName {
    char name[N];
    constexpr ServiceName(const char (&text)[N]) { std::copy_n(text, N, name); }
};

template <ServiceName Service> class SharedEmulatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        emulator_ = new EmulatorProcess(Service.name);
        fnd::Error error;
        ASSERT_TRUE(emulator_->start(&error)) << error.description();
    }
    static void TearDownTestSuite() {
        delete emulator_;
        emulator_ = nullptr;
    }

    static inline EmulatorProcess* emulator_ = nullptr;
};

} // namespace svc::emu
