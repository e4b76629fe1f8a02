// Window event capture: a delegate that answers yes swallows the event, one that answers no or gives no answer
// lets it through, and a delegate that went away (held weakly) or was cleared is no longer asked.
#include <gtest/gtest.h>

#include "UI/Event.h"
#include "UI/Window.h"
#include "VDEventCapture.h"

namespace {

// Counts the touches that reach it.
class TouchCountingView : public ui::View {
public:
    using ui::View::View;
    void touchesBegan(const ui::TouchSet&, ui::Event*) override { ++began; }
    int began = 0;
};

class ScriptedDelegate : public VDEventCaptureDelegate {
public:
    explicit ScriptedDelegate(bool answer) : answer(answer) {}
    bool shouldCaptureEvent(ui::Event&) override {
        ++asked;
        return answer;
    }
    bool answer;
    int asked = 0;
};

// The platform's default: implements nothing.
class SilentDelegate : public VDEventCaptureDelegate {};

class EventCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_shared<ui::Window>(ui::Rect(0, 0, 200, 200));
        target = ui::View::make<TouchCountingView>(ui::Rect(0, 0, 200, 200));
        window->addSubview(target);
    }
    void touchDown() {
        auto touch = std::make_shared<ui::Touch>();
        touch->setWindowLocation({50, 50});
        touch->setPhase(ui::TouchPhase::Began);
        ui::Event event;
        event.setTouches({touch});
        window->sendEvent(event);
    }
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<TouchCountingView> target;
};

} // namespace

TEST_F(EventCaptureTest, DelegateDecidesDeliveryAndIsHeldWeakly) {
    EXPECT_EQ(vd_eventCaptureDelegate(*window), nullptr) << "no delegate by default";
    touchDown();
    EXPECT_EQ(target->began, 1);

    auto swallowing = std::make_shared<ScriptedDelegate>(true);
    vd_setEventCaptureDelegate(*window, swallowing);
    EXPECT_EQ(vd_eventCaptureDelegate(*window), swallowing);
    touchDown();
    EXPECT_EQ(swallowing->asked, 1);
    EXPECT_EQ(target->began, 1) << "a yes drops the event";

    swallowing->answer = false;
    touchDown();
    EXPECT_EQ(target->began, 2) << "a no delivers it";

    auto silent = std::make_shared<SilentDelegate>();
    vd_setEventCaptureDelegate(*window, silent);
    touchDown();
    EXPECT_EQ(target->began, 3) << "a delegate without an answer swallows nothing";
    EXPECT_EQ(swallowing->asked, 2) << "only the current delegate is asked";

    silent.reset();
    EXPECT_EQ(vd_eventCaptureDelegate(*window), nullptr) << "the window does not keep its delegate alive";
    touchDown();
    EXPECT_EQ(target->began, 4);

    vd_setEventCaptureDelegate(*window, swallowing);
    vd_setEventCaptureDelegate(*window, nullptr);
    touchDown();
    EXPECT_EQ(target->began, 5);
    EXPECT_EQ(swallowing->asked, 2) << "a cleared delegate is not asked";
}
