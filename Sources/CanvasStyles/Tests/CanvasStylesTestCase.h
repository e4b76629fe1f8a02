// The fixture of the canvas styles' suites: a sandbox folder for the suite, the program's resources, and user
// defaults of the test's own in which every offered style starts from its registered defaults, with nothing of the
// user's and no style selected. make<Style>() makes a style over those defaults.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "Foundation/Bundle.h"
#include "Foundation/UserDefaults.h"
#include "VDCanvasStyle.h"

class CanvasStylesTestCase : public ::testing::Test {
public:
    template <typename Style> std::shared_ptr<Style> make() { return std::make_shared<Style>(*defaults_); }

protected:
    static void SetUpTestSuite() {
        root_ = std::filesystem::temp_directory_path() / ("canvas-styles-tests-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_);
        ::setenv("VINDEL_SANDBOX", root_.c_str(), 1);
        fnd::Bundle::setResourcesDirectory(VINDEL_RESOURCES_DIR);
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    void SetUp() override {
        defaults_ = std::make_unique<fnd::UserDefaults>("canvas-styles-tests");
        const fnd::Dictionary all = VDCanvasStyle::defaultValuesOfOfferedStyles();
        for (const auto& [key, value] : all) {
            defaults_->removeObject(key);
        }
        defaults_->removeObject("selectedCanvasStyle");
        defaults_->registerDefaults(all);
    }

    static inline std::filesystem::path root_;
    std::unique_ptr<fnd::UserDefaults> defaults_;
};
