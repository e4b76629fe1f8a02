/*
 * Checks what observers of a property are told, where they are called and when they stop being
 * called. Each test registers a lambda, keeps the returned token, changes the value and compares
 * what the lambda recorded. Changes set from a second thread wait on the main queue until the main
 * loop is drained, so joining, draining and checking must stay in that order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "Foundation/Observable.h"
#include "Foundation/Thread.h"

using namespace fnd;

namespace {

class ObservableTest : public ::testing::Test {
protected:
    // Runs what is still queued, so that a late callback does not land in the next test.
    void TearDown() override { MainLoop::drain(); }
};

} // namespace

TEST_F(ObservableTest, OptionsChooseWhatTheObserverIsTold) {
    struct Case {
        ObservationOptions options;
        std::vector<std::string> expected; // "old>new", "-" for a value not carried, "*" marks the initial call
    };
    // Each case starts at 1 and sets 2. With initial on and oldValue off, the first call gives
    // "*->1" and the change gives "->2".
    const Case cases[] = {
        {{}, {"1>2"}},
        {{.initial = true}, {"*->1", "1>2"}},
        {{.initial = true, .oldValue = false}, {"*->1", "->2"}},
        {{.oldValue = true, .newValue = false}, {"1>-"}},
        {{.initial = true, .newValue = false}, {"*->-", "1>-"}},
    };
    for (const auto& c : cases) {
        Observable<int> value(1);
        std::vector<std::string> seen;
        auto token = value.observe(c.options, [&](const Change<int>& change) {
            auto text = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("-"); };
            if (change.isInitial) {
                // An initial call that carried an old value would record "*?>1", which matches no
                // case.
                seen.push_back("*" + std::string(change.oldValue ? "?" : "-") + ">" + text(change.newValue));
            } else {
                seen.push_back(text(change.oldValue) + ">" + text(change.newValue));
            }
        });
        value.set(2);
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(value.get(), 2);
    }
}

TEST_F(ObservableTest, ObserverWithAQueueIsCalledThroughIt) {
    Observable<std::string> title("a");
    std::vector<std::pair<std::string, bool>> seen;
    auto token = title.observe({}, DispatchQueue::main(),
                               [&](const Change<std::string>& c) { seen.emplace_back(*c.newValue, isMainThread()); });
    // Joining proves that set has returned, so an empty list means the change was queued and not
    // delivered on the setter's thread.
    Thread setter("test.setter", [&] { title.set("b"); });
    setter.join();
    EXPECT_TRUE(seen.empty());
    MainLoop::drain();
    // On the main thread with the main queue: at once.
    title.set("c");
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"b", true}, {"c", true}}));
}

TEST_F(ObservableTest, DestroyedTokenReceivesNothingMore) {
    Observable<int> count(0);
    int direct = 0, queued = 0;
    auto directToken = count.observe({}, [&](const Change<int>&) { ++direct; });
    auto queuedToken = count.observe({}, DispatchQueue::main(), [&](const Change<int>&) { ++queued; });
    Thread setter("test.setter", [&] { count.set(1); });
    setter.join();
    // The change waits on the main queue when the token goes.
    queuedToken.reset();
    MainLoop::drain();
    EXPECT_EQ(queued, 0);
    directToken.reset();
    count.set(2);
    EXPECT_EQ(direct, 1);

    // A token may outlive its property (here one of a type without a default value).
    struct Named {
        explicit Named(std::string n) : name(std::move(n)) {}
        std::string name;
    };
    // Held by pointer so that the property can be destroyed before its token.
    auto property = std::make_unique<Observable<Named>>(Named("first"));
    std::string lastOld;
    auto late = property->observe({}, [&](const Change<Named>& c) { lastOld = c.oldValue->name; });
    property->set(Named("second"));
    EXPECT_EQ(lastOld, "first");
    property.reset();
    late.reset();
}
