// The volume-key handler: one block call per press, keys taken from every window while started, the output
// volume left alone or stepped as asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Capture/Audio.h"
#include "Capture/VolumeButtonHandler.h"
#include "UI/Application.h"

namespace {

class VolumeButtonHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        capture::AudioSession::shared().resetForTesting();
        // Observers are asked newest first, so this one, older than the handler, hears only what the handler
        // lets through: it stands for the windows.
        behind = ui::Application::sharedApplication().addPressObserver([this](const ui::Event& e) {
            passedOn.push_back(e.allPresses()[0].key);
            return false;
        });
        handler =
            capture::VolumeButtonHandler::make([this] { calls.push_back("up"); }, [this] { calls.push_back("down"); });
    }
    void TearDown() override {
        handler.reset();
        behind.reset();
        capture::AudioSession::shared().resetForTesting();
    }

    static void send(const std::string& key, ui::Press::Phase phase) {
        ui::Press press;
        press.phase = phase;
        press.key = key;
        ui::Event event;
        event.setType(ui::Event::Type::Presses);
        event.setPresses({press});
        ui::Application::sharedApplication().sendEvent(event);
    }
    static void press(const std::string& key) {
        send(key, ui::Press::Phase::Began);
        send(key, ui::Press::Phase::Ended);
    }

    std::unique_ptr<fnd::ObservationToken> behind;
    std::shared_ptr<capture::VolumeButtonHandler> handler;
    std::vector<std::string> calls, passedOn;
};

} // namespace

TEST_F(VolumeButtonHandlerTest, EachKeyCallsItsBlockOncePerPressWhileStarted) {
    press("VolumeUp");
    EXPECT_TRUE(calls.empty()) << "not started";
    EXPECT_EQ(passedOn.size(), 2u);
    passedOn.clear();

    handler->startHandler(true);
    handler->startHandler(true);
    EXPECT_TRUE(handler->isStarted());
    press("VolumeUp");
    press("VolumeDown");
    press("PageUp");
    press("PageDown");
    // Held down: the host repeats the key-down; still one press.
    send("VolumeDown", ui::Press::Phase::Began);
    send("VolumeDown", ui::Press::Phase::Began);
    send("VolumeDown", ui::Press::Phase::Ended);
    press("a");
    EXPECT_EQ(calls, (std::vector<std::string>{"up", "down", "up", "down", "down"}));
    EXPECT_EQ(passedOn, (std::vector<std::string>{"a", "a"})) << "the volume keys are taken, others pass";
    EXPECT_FLOAT_EQ(capture::AudioSession::shared().outputVolume().get(), 0.5f) << "system handling is off";

    handler->stopHandler();
    calls.clear();
    press("VolumeUp");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(passedOn.back(), "VolumeUp");
}

TEST_F(VolumeButtonHandlerTest, WithSystemHandlingVolumeKeysAlsoStepTheVolume) {
    handler->startHandler(false);
    press("VolumeUp");
    press("PageUp");
    press("VolumeDown");
    press("VolumeDown");
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_FLOAT_EQ(capture::AudioSession::shared().outputVolume().get(),
                    0.5f - capture::VolumeButtonHandler::kVolumeStep)
        << "only the volume keys move the volume";
}

TEST_F(VolumeButtonHandlerTest, ABlockMayStopTheHandlerAndAGoneHandlerTakesNothing) {
    handler->setDownBlock([this] {
        calls.push_back("down");
        handler->stopHandler();
    });
    handler->startHandler(true);
    press("VolumeDown");
    press("VolumeDown");
    EXPECT_EQ(calls, (std::vector<std::string>{"down"}));

    handler->startHandler(true);
    handler.reset();
    passedOn.clear();
    press("VolumeUp");
    EXPECT_EQ(passedOn.size(), 2u) << "released with its observation";
}
