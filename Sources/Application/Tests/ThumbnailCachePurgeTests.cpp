#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "UI/Application.h"
#include "VDNoteStore.h"

namespace {

// The shared thumbnail cache lets its thumbnails go when the application says memory is short or leaves the
// screen, through the notifications the application itself posts.
TEST(SharedThumbnailCache, EmptiesOnTheApplicationsMemoryWarningAndInTheBackground) {
    auto& application = ui::Application::sharedApplication();
    struct Case {
        const char* name;
        std::function<void()> post;
    } cases[] = {
        {"memory warning", [&] { application.receiveMemoryWarning(); }},
        {"background", [&] { application.enterBackground(); }},
    };
    auto& cache = VDNoteStore::sharedThumbnailCache();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        application.resetForTesting();
        cache.removeAllObjects(); // what earlier tests left
        cache.setObject(nullptr, "store-a", 1);
        cache.setObject(nullptr, "store-b", 1);
        ASSERT_EQ(cache.count(), 2u);
        c.post();
        EXPECT_EQ(cache.count(), 0u);
    }
    // Other transitions keep the thumbnails.
    application.resetForTesting();
    cache.setObject(nullptr, "store-a", 1);
    application.resignActive();
    application.becomeActive();
    EXPECT_EQ(cache.count(), 1u);
    cache.removeAllObjects();
    application.resetForTesting();
}

} // namespace
