/*
 * Builds small view trees by hand and checks how frames, points, tint, touches and key presses
 * travel through them. RecordingView overrides the event and tint hooks and turns what arrives
 * into strings or a count, so a test can compare a whole sequence at once. The View tests drive
 * the tree through direct calls, while the touch and key test sends input through a TestDriver
 * attached to a window. The Window tests also go through the shared Application, whose key window
 * and interaction state outlive a single test, so a test that changes that state has to undo it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Foundation/Clock.h"
#include "Foundation/MainLoop.h"
#include "UI/Application.h"
#include "UI/TestDriver.h"
#include "UI/View.h"
#include "UI/Window.h"

using namespace ui;

namespace {

// Records the touches and presses that reach it.
class RecordingView : public View {
public:
    using View::View;
    // One entry per callback, holding the number of touches in the set. Tests compare the whole
    // vector, so a missing, extra or reordered callback fails them; they clear it between
    // gestures.
    std::vector<std::string> log;
    // Off by default, so a test can see becomeFirstResponder refused before it turns this on.
    bool acceptsFirstResponder = false;
    void touchesBegan(const TouchSet& t, Event*) override { log.push_back("began " + std::to_string(t.size())); }
    void touchesMoved(const TouchSet& t, Event*) override { log.push_back("moved " + std::to_string(t.size())); }
    void touchesEnded(const TouchSet& t, Event*) override { log.push_back("ended " + std::to_string(t.size())); }
    // Only the first press is recorded, and front() needs the list to hold at least one.
    void pressesBegan(const std::vector<Press>& p, Event*) override { log.push_back("key " + p.front().key); }
    bool canBecomeFirstResponder() const override { return acceptsFirstResponder; }
    // Public so that a test can zero it after building the tree and count only the change it is
    // about.
    int tintChanges = 0;
    void tintColorDidChange() override { ++tintChanges; }
};

} // namespace

// The width grows by 100 and the height by 50. Flexible parts share that in proportion to their
// size: with width 30 and right margin 100 - 10 - 30 = 60 both flexible, the width takes 30/90 of
// 100 and becomes 63.33. A top margin of 20 and a bottom margin of 40 split the 50 the same way,
// so y moves by 16.67. A lone flexible part takes the whole change, as the left margin does from
// 10 to 110.
TEST(View, AutoresizingKeepsFixedMarginsAndSharesTheChangeAmongFlexibleParts) {
    struct Case {
        std::uint32_t mask;
        Rect expected;
    };
    // Superview 100 x 100 grows to 200 x 150; the subview starts at (10, 20, 30, 40).
    const Case cases[] = {
        {kAutoresizingFlexibleWidth | kAutoresizingFlexibleRightMargin, Rect(10, 20, 30 + 100 * 30.0 / 90, 40)},
        {kAutoresizingFlexibleLeftMargin, Rect(110, 20, 30, 40)},
        {kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight, Rect(10, 20, 130, 90)},
        {kAutoresizingFlexibleTopMargin | kAutoresizingFlexibleBottomMargin, Rect(10, 20 + 50 * 20.0 / 60, 30, 40)},
        {kAutoresizingNone, Rect(10, 20, 30, 40)},
    };
    for (const auto& c : cases) {
        auto parent = View::make(Rect(0, 0, 100, 100));
        auto child = View::make(Rect(10, 20, 30, 40));
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        // This resize is what applies the mask, so the mask and the parent must be set before it.
        // The child's frame is read straight afterwards, with no layout pass between.
        parent->setFrame(Rect(0, 0, 200, 150));
        EXPECT_TRUE(rectsNearlyEqual(child->frame(), c.expected, 1e-9)) << "mask " << c.mask;
    }
}

// A pane of fixed width with a flexible width, in a window that grows and shrinks by more than the pane's width
// (a window maximised, then made small again), goes through a negative width on the way; its subviews come back to
// their places once the pane has its width again, whatever their masks.
TEST(View, AutoresizingThroughANegativeSizeComesBackToTheSameFrames) {
    const std::uint32_t masks[] = {
        kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight,
        kAutoresizingFlexibleWidth | kAutoresizingFlexibleRightMargin,
        kAutoresizingFlexibleLeftMargin | kAutoresizingFlexibleWidth | kAutoresizingFlexibleRightMargin,
        kAutoresizingFlexibleLeftMargin,
    };
    for (const std::uint32_t mask : masks) {
        auto window = View::make(Rect(0, 0, 768, 1024));
        // Starts 80 to the left of the window. Only its width and height are flexible, so it takes
        // the window's whole change in size and its margins stay fixed.
        auto pane = View::make(Rect(-80, 0, 320, 1024));
        pane->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        window->addSubview(pane);
        // Leaves a margin of 15 on either side (320 - 15 - 290 = 15), so the masks with flexible
        // margins have something to share.
        auto child = View::make(Rect(15, 10, 290, 1000));
        child->setAutoresizingMask(mask);
        pane->addSubview(child);
        const Rect before = child->frame();
        // Wider: the pane grows with the window and its owner sets its width back; narrower: the pane's width goes
        // below zero with the window's change before its owner sets it back.
        window->setFrame(Rect(0, 0, 1400, 900));
        // Puts the width back from 320 + 632 = 952 to 320 while the window is still wide; without
        // this step the next shrink would only return the pane to 320.
        pane->setFrame(Rect(-80, 0, 320, 900));
        // The window loses 632 and the pane with it: 320 - 632 = -312.
        window->setFrame(Rect(0, 0, 768, 1024));
        // Guards the setup: if the sizes above are changed so that the width stays positive, the
        // test would pass without covering its case.
        EXPECT_LT(pane->bounds().width(), 0) << "the case no longer goes through a negative width";
        pane->setFrame(Rect(-80, 0, 320, 1024));
        EXPECT_TRUE(rectsNearlyEqual(child->frame(), before, 1e-9))
            << "mask " << mask << ": " << child->frame().x() << ", " << child->frame().width();
    }
}

TEST(View, HitTestingSkipsHiddenTransparentAndNonInteractiveViews) {
    struct Case {
        const char* name;
        std::function<void(View&)> change;
        bool hitsChild;
    };
    // The two alpha values lie on either side of the cutoff: a nearly transparent view is skipped
    // although it is not at zero, and a faint one is still hit.
    const Case cases[] = {
        {"plain", [](View&) {}, true},
        {"hidden", [](View& v) { v.setHidden(true); }, false},
        {"alpha 0.005", [](View& v) { v.setAlpha(0.005); }, false},
        {"alpha 0.02", [](View& v) { v.setAlpha(0.02); }, true},
        {"no interaction", [](View& v) { v.setUserInteractionEnabled(false); }, false},
    };
    for (const auto& c : cases) {
        auto parent = View::make(Rect(0, 0, 100, 100));
        auto child = View::make(Rect(10, 10, 20, 20));
        parent->addSubview(child);
        c.change(*child);
        // The point is inside both views, so when the child is skipped the parent itself is the
        // answer, not null.
        View* hit = parent->hitTest({15, 15}, nullptr);
        EXPECT_EQ(hit, c.hitsChild ? child.get() : parent.get()) << c.name;
    }
    // Front-most subview wins; a point outside the receiver hits nothing.
    auto parent = View::make(Rect(0, 0, 100, 100));
    auto back = View::make(Rect(0, 0, 50, 50));
    auto front = View::make(Rect(0, 0, 50, 50));
    parent->addSubview(back);
    // Both cover the same area, so only their order decides; the one added last lies in front.
    parent->addSubview(front);
    EXPECT_EQ(parent->hitTest({5, 5}, nullptr), front.get());
    parent->bringSubviewToFront(back.get());
    EXPECT_EQ(parent->hitTest({5, 5}, nullptr), back.get());
    EXPECT_EQ(parent->hitTest({150, 5}, nullptr), nullptr);
}

TEST(View, PointsConvertThroughRotatedAndScaledViewsAndBack) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    auto outer = View::make(Rect(40, 60, 200, 100));
    auto inner = View::make(Rect(10, 20, 50, 30));
    window->addSubview(outer);
    outer->addSubview(inner);
    // Rotation and unequal scaling do not commute, so a conversion that undid the steps in the
    // wrong order would not come back to p.
    outer->setTransform(AffineTransform::rotation(0.7).concat(AffineTransform::scale(1.5, 0.8)));
    inner->setTransform(AffineTransform::rotation(-0.3));
    const Point p{7, 11};
    // Both calls pass null for the other view, so the way out and the way back share one reference
    // space.
    Point inWindow = inner->convertPointToView(p, nullptr);
    Point back = inner->convertPointFromView(inWindow, nullptr);
    EXPECT_NEAR(back.x, p.x, 1e-9);
    EXPECT_NEAR(back.y, p.y, 1e-9);
    // Without transforms conversion is a plain offset, and a rotation about the centre keeps the centre.
    auto plain = View::make(Rect(5, 6, 10, 10));
    window->addSubview(plain);
    // The origin is added: (1, 2) + (5, 6) = (6, 8).
    EXPECT_EQ(plain->convertPointToView({1, 2}, window.get()), (Point{6, 8}));
    plain->setTransform(AffineTransform::rotation(1.0));
    // (5, 5) is the middle of the 10 x 10 bounds. The transform turns about it, so it stays at (5
    // + 5, 6 + 5) = (10, 11).
    Point centre = plain->convertPointToView({5, 5}, window.get());
    EXPECT_NEAR(centre.x, 10, 1e-9);
    EXPECT_NEAR(centre.y, 11, 1e-9);
    EXPECT_EQ(plain->center(), (Point{10, 11}));
}

TEST(View, TintIsInheritedAndChangesReachViewsWithoutTheirOwn) {
    auto parent = View::make<RecordingView>(Rect(0, 0, 10, 10));
    auto child = View::make<RecordingView>(Rect(0, 0, 5, 5));
    auto owning = View::make<RecordingView>(Rect(0, 0, 5, 5));
    owning->setTintColor(gfx::Color::colorWithRed(0, 1, 0, 1));
    parent->addSubview(child);
    parent->addSubview(owning);
    // Setting the tint and adding the views may already have called the hook, so counting starts
    // here.
    child->tintChanges = owning->tintChanges = 0;
    parent->setTintColor(gfx::Color::colorWithRed(1, 0, 0, 1));
    EXPECT_EQ(child->tintColor(), gfx::Color::colorWithRed(1, 0, 0, 1));
    EXPECT_EQ(child->tintChanges, 1);
    EXPECT_EQ(owning->tintChanges, 0);
    // The mode is inherited as the colour is. The child's tint then reads differently although the
    // red set on the parent has not been replaced.
    parent->setTintAdjustmentMode(TintAdjustmentMode::Dimmed);
    EXPECT_EQ(child->tintAdjustmentMode(), TintAdjustmentMode::Dimmed);
    EXPECT_NE(child->tintColor(), gfx::Color::colorWithRed(1, 0, 0, 1));
}

TEST(Window, TouchesGoToTheViewTheyBeganInAndKeysToTheFirstResponder) {
    auto window = std::make_shared<Window>(Rect(0, 0, 200, 200));
    window->makeKeyAndVisible();
    auto target = View::make<RecordingView>(Rect(50, 50, 40, 40));
    window->addSubview(target);
    target->setAccessibilityIdentifier("target");
    TestDriver driver(window);
    EXPECT_EQ(driver.findViewByAccessibilityIdentifier("target"), target);
    EXPECT_EQ(driver.findViewByAccessibilityIdentifier("nothing"), nullptr);

    driver.tap({60, 60});
    EXPECT_EQ(target->log, (std::vector<std::string>{"began 1", "ended 1"}));

    // A drag that leaves the view still reports to it.
    target->log.clear();
    // The first point begins the touch and each later point gives one move. The target spans 50 to
    // 90 on both axes, so both moves and the end lie outside it.
    driver.drag({{60, 60}, {120, 60}, {180, 180}});
    EXPECT_EQ(target->log, (std::vector<std::string>{"began 1", "moved 1", "moved 1", "ended 1"}));

    target->log.clear();
    // The last argument is the number of moves. Both touches arrive in one set, hence one entry
    // with a count of 2 rather than two entries.
    driver.pinch({70, 70}, 10, 30, 2);
    EXPECT_EQ(target->log, (std::vector<std::string>{"began 2", "moved 2", "moved 2", "ended 2"}));

    // A touch on a plain child goes up the responder chain to the recording superview.
    target->log.clear();
    // The child covers 50 to 60 in the window, so the tap at (52, 52) lands on it and not directly
    // on the target.
    target->addSubview(View::make(Rect(0, 0, 10, 10)));
    driver.tap({52, 52});
    EXPECT_EQ(target->log, (std::vector<std::string>{"began 1", "ended 1"}));

    EXPECT_FALSE(target->becomeFirstResponder());
    target->acceptsFirstResponder = true;
    EXPECT_TRUE(target->becomeFirstResponder());
    EXPECT_TRUE(target->isFirstResponder());
    target->log.clear();
    // A key press has no position; it reaches the target only because it became first responder
    // above.
    driver.pressKey("a", "a");
    EXPECT_EQ(target->log, (std::vector<std::string>{"key a"}));

    // Ignored interaction drops touches.
    target->log.clear();
    // The state belongs to the shared application, so each begin needs its end; left open, it
    // would drop the touches of later tests too.
    Application::sharedApplication().beginIgnoringInteractionEvents();
    driver.tap({60, 60});
    Application::sharedApplication().endIgnoringInteractionEvents();
    EXPECT_TRUE(target->log.empty());
}

TEST(Window, MakeKeyAndVisibleRegistersTheKeyWindow) {
    auto first = std::make_shared<Window>(Rect(0, 0, 10, 10));
    auto second = std::make_shared<Window>(Rect(0, 0, 10, 10));
    first->makeKeyAndVisible();
    EXPECT_TRUE(first->isKeyWindow());
    second->makeKeyAndVisible();
    EXPECT_FALSE(first->isKeyWindow());
    EXPECT_EQ(Application::sharedApplication().keyWindow(), second.get());
    // The application must neither keep the window alive nor hand back a pointer to a destroyed
    // one. The first window is still there but does not become key in its place.
    second.reset();
    EXPECT_EQ(Application::sharedApplication().keyWindow(), nullptr);
}
