// The desktop's standard keys acting on the screen in front: Escape taps its Cancel, its Back or dismisses its
// popover; Return taps an alert's default button or a sheet's Done; Control-Z and Control-Shift-Z (or Control-Y) undo
// and redo through the responder chain's undo manager; Delete and Control-F go to the responder that acts on them;
// Control-N taps the Add item; Tab moves between text fields; Control-Q asks the program to end. Keys a text field does
// not use reach those commands through the chain.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Foundation/UndoManager.h"
#include "UI/ApplicationTermination.h"

#include "UI/AlertController.h"
#include "UI/KeyCommands.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "UI/Presentation.h"
#include "UI/SearchController.h"
#include "UI/TableViewController.h"
#include "UI/TestDriver.h"
#include "UI/TextField.h"
#include "UI/TextView.h"
#include "UI/Window.h"

using namespace ui;

namespace {

struct KeyCommandScene {
    std::shared_ptr<Window> window = View::make<Window>(Rect(0, 0, 768, 1024));
    std::shared_ptr<ViewController> list = std::make_shared<ViewController>();
    std::shared_ptr<NavigationController> navigation = std::make_shared<NavigationController>(list);
    std::unique_ptr<TestDriver> driver;

    KeyCommandScene() {
        driver = std::make_unique<TestDriver>(window);
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
    }
    ~KeyCommandScene() {
        driver.reset();
        window->setRootViewController(nullptr);
    }
    void press(const std::string& key, std::uint32_t modifiers = kKeyModifierNone) {
        driver->pressKey(key, "", modifiers);
        driver->advance(1);
    }
};

// A controller with an undo history of its own, as a drawing screen has.
class EditingController : public ViewController {
public:
    std::shared_ptr<fnd::UndoManager> manager = fnd::UndoManager::create();
    std::shared_ptr<fnd::UndoManager> undoManager() const override { return manager; }
};

// A screen that deletes its selection and searches itself, as a list with selected cards does.
class SelectingController : public ViewController, public KeyCommandActions {
public:
    std::vector<std::string> log;
    bool answers = true;
    bool performDeleteCommand() override {
        log.push_back("delete");
        return answers;
    }
    bool performFindCommand() override {
        log.push_back("find");
        return answers;
    }
};

struct KeyRecorder {
    std::vector<std::string> log;
    AlertAction::Handler action(const std::string& name) {
        return [this, name](AlertAction&) { log.push_back(name); };
    }
};

} // namespace

TEST(KeyCommands, EscapeTapsTheFrontScreensCancelElseItsBackButton) {
    KeyCommandScene s;
    auto detail = std::make_shared<ViewController>();
    s.navigation->pushViewController(detail, false);
    std::vector<std::string> tapped;
    auto cancel = BarButtonItem::make(BarButtonSystemItem::Cancel, [&](BarButtonItem&) { tapped.push_back("cancel"); });
    auto done = BarButtonItem::make(BarButtonSystemItem::Done, [&](BarButtonItem&) { tapped.push_back("done"); });
    detail->navigationItem().setRightBarButtonItem(done);
    detail->navigationItem().setLeftBarButtonItem(cancel);
    s.window->layoutIfNeeded();

    s.press("Escape");
    EXPECT_EQ(tapped, std::vector<std::string>{"cancel"}) << "Cancel, never Done";
    EXPECT_EQ(s.navigation->topViewController(), detail.get());

    // A disabled Cancel is not tapped; with no Cancel the Back button takes the screen back.
    cancel->setEnabled(false);
    s.press("Escape");
    EXPECT_EQ(tapped.size(), 1u);
    detail->navigationItem().setLeftBarButtonItem(nullptr);
    s.window->layoutIfNeeded();
    s.press("Escape");
    EXPECT_EQ(s.navigation->topViewController(), s.list.get());

    // At the root there is nothing to go back to; Escape with Control held is no command.
    s.press("Escape");
    EXPECT_EQ(s.navigation->topViewController(), s.list.get());
    Press controlEscape;
    controlEscape.key = "Escape";
    controlEscape.control = true;
    EXPECT_FALSE(performKeyCommand(*s.window, controlEscape));
}

TEST(KeyCommands, EscapeAndReturnAnswerTheAlertInFrontWithItsCancelAndDefaultButtons) {
    struct Case {
        const char* name;
        bool preferred; // the alert names "Save" its preferred action
        bool withCancel;
        const char* key;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"escape cancels", true, true, "Escape", {"cancel"}},
        {"return takes the preferred action", true, true, "Return", {"save"}},
        {"return takes the keypad's enter too", true, true, "Keypad Enter", {"save"}},
        {"without a preferred action return takes the bold cancel", false, true, "Return", {"cancel"}},
        {"an alert of one button takes escape with it", false, false, "Escape", {"save"}},
        {"and return", false, false, "Return", {"save"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyCommandScene s;
        KeyRecorder recorder;
        auto alert =
            AlertController::alertControllerWithTitle("Save the note?", std::nullopt, AlertControllerStyle::Alert);
        auto save = AlertAction::actionWithTitle("Save", AlertActionStyle::Default, recorder.action("save"));
        alert->addAction(save);
        if (c.withCancel) {
            alert->addAction(
                AlertAction::actionWithTitle("Cancel", AlertActionStyle::Cancel, recorder.action("cancel")));
        }
        if (c.preferred) {
            alert->setPreferredAction(save);
        }
        s.list->presentViewController(alert, false);
        ASSERT_EQ(frontViewController(*s.window), alert.get());

        s.press(c.key);
        EXPECT_EQ(recorder.log, c.expected);
        EXPECT_EQ(alert->presentingViewController() == nullptr, !c.expected.empty())
            << "an answered alert goes away, an unanswered one stays";
    }
}

// An alert that asks for text defaults to what the text is for: Return in its field takes it (drawn bold), unless
// the field has a Return of its own. A presented sheet takes Return with its bar's Done and Escape with its Cancel.
TEST(KeyCommands, ReturnInAnAlertsFieldTakesWhatItAsksForAndASheetTakesReturnWithItsDone) {
    for (const bool ownReturn : {false, true}) {
        SCOPED_TRACE(ownReturn ? "the field's own Return" : "the alert's Return");
        KeyCommandScene s;
        KeyRecorder recorder;
        auto alert = AlertController::alertControllerWithTitle("Connect", std::nullopt, AlertControllerStyle::Alert);
        alert->addTextFieldWithConfigurationHandler([&](TextField& field) {
            if (ownReturn) {
                field.addTarget(
                    nullptr, [&](Control&, Event*) { recorder.log.push_back("field"); },
                    kControlEventEditingDidEndOnExit);
            }
        });
        alert->addAction(AlertAction::actionWithTitle("Cancel", AlertActionStyle::Cancel, recorder.action("cancel")));
        auto connect = AlertAction::actionWithTitle("Connect", AlertActionStyle::Default, recorder.action("connect"));
        alert->addAction(connect);
        s.list->presentViewController(alert, false);
        s.driver->advance(0.5);
        ASSERT_TRUE(alert->textFields().front()->isFirstResponder());
        EXPECT_EQ(alert->defaultAction(), connect);
        EXPECT_TRUE(alert->buttonForAction(connect.get())->titleLabel()->font()->isBold());
        alert->textFields().front()->insertText("token");
        s.press("Return");
        EXPECT_EQ(recorder.log, std::vector<std::string>{ownReturn ? "field" : "connect"});
        EXPECT_EQ(alert->presentingViewController() == nullptr, !ownReturn);
    }

    KeyCommandScene s;
    std::vector<std::string> tapped;
    auto sheet = std::make_shared<ViewController>();
    sheet->navigationItem().setLeftBarButtonItem(
        BarButtonItem::make(BarButtonSystemItem::Cancel, [&](BarButtonItem&) { tapped.push_back("cancel"); }));
    sheet->navigationItem().setRightBarButtonItem(
        BarButtonItem::make(BarButtonSystemItem::Done, [&](BarButtonItem&) { tapped.push_back("done"); }));
    s.list->presentViewController(std::make_shared<NavigationController>(sheet), false);
    s.driver->advance(0.5);
    s.press("Return");
    s.press("Escape");
    EXPECT_EQ(tapped, (std::vector<std::string>{"done", "cancel"}));
    // The list itself, presented by nobody, takes no Return.
    s.list->dismissViewControllerAnimated(false);
    s.list->navigationItem().setRightBarButtonItem(
        BarButtonItem::make(BarButtonSystemItem::Done, [&](BarButtonItem&) { tapped.push_back("list"); }));
    s.window->layoutIfNeeded();
    s.press("Return");
    EXPECT_EQ(tapped.size(), 2u);
}

TEST(KeyCommands, EscapeDismissesAPopoverAsATapOutsideWouldUnlessItsDelegateRefuses) {
    struct Delegate : PopoverPresentationControllerDelegate {
        bool allow = true;
        int dismissed = 0;
        bool popoverPresentationControllerShouldDismissPopover(PopoverPresentationController&) override {
            return allow;
        }
        void popoverPresentationControllerDidDismissPopover(PopoverPresentationController&) override { ++dismissed; }
    };
    KeyCommandScene s;
    auto content = std::make_shared<ViewController>();
    content->setModalPresentationStyle(ModalPresentationStyle::Popover);
    auto delegate = std::make_shared<Delegate>();
    content->popoverPresentationController()->setSourceView(s.list->view());
    content->popoverPresentationController()->setSourceRect(Rect(100, 100, 10, 10));
    content->popoverPresentationController()->setDelegate(delegate);
    s.list->presentViewController(content, false);
    ASSERT_EQ(frontViewController(*s.window), content.get());

    delegate->allow = false;
    s.press("Escape");
    EXPECT_NE(content->presentingViewController(), nullptr);
    delegate->allow = true;
    s.press("Escape");
    EXPECT_EQ(content->presentingViewController(), nullptr);
    EXPECT_EQ(delegate->dismissed, 1);
    EXPECT_EQ(frontViewController(*s.window), s.navigation.get());
}

TEST(KeyCommands, EscapeInTheSearchFieldEndsTheSearchPresentedFromInsideTheNavigation) {
    KeyCommandScene s;
    auto picker = std::make_shared<TableViewController>();
    picker->setDefinesPresentationContext(true);
    auto search = std::make_shared<SearchController>(nullptr);
    search->searchBar()->sizeToFit();
    picker->tableView()->setTableHeaderView(search->searchBar());
    s.navigation->pushViewController(picker, false);
    s.window->layoutIfNeeded();
    const auto& field = search->searchBar()->searchTextField();
    const Rect r = field->convertRectToView(field->bounds(), nullptr);
    s.driver->tap({r.midX(), r.midY()});
    ASSERT_TRUE(search->isActive());
    ASSERT_EQ(frontViewController(*s.window), search.get());
    s.driver->typeText("ta");

    // The field has no use for Escape: it goes along the chain to the search's Cancel, not to the Back button.
    s.press("Escape");
    EXPECT_FALSE(search->isActive());
    EXPECT_EQ(search->searchBar()->text(), "");
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(s.navigation->topViewController(), picker.get());
}

TEST(KeyCommands, ControlZUndoesAndControlShiftZOrControlYRedoesThroughTheChainsUndoManager) {
    KeyCommandScene s;
    auto editor = std::make_shared<EditingController>();
    s.navigation->pushViewController(editor, false);
    auto field = View::make<TextField>(Rect(10, 100, 200, 30));
    editor->view()->addSubview(field);
    s.window->layoutIfNeeded();
    int value = 0;
    // Each change registers its own reversal, as an editing screen's history does.
    std::function<void(int)> apply = [&](int to) {
        const int from = value;
        value = to;
        editor->manager->registerUndoWithTarget(&value, [&apply, from] { apply(from); });
    };
    auto set = [&](int to) {
        editor->manager->beginUndoGrouping();
        apply(to);
        editor->manager->endUndoGrouping();
    };
    set(1);
    set(2);

    // No first responder: the front screen's manager.
    s.press("Z", kKeyModifierControl);
    EXPECT_EQ(value, 1);
    // From a text field being edited the keys go along the chain to the same manager.
    ASSERT_TRUE(field->becomeFirstResponder());
    s.press("Z", kKeyModifierControl);
    EXPECT_EQ(value, 0);
    s.press("Z", kKeyModifierControl | kKeyModifierShift);
    EXPECT_EQ(value, 1);
    s.press("Z", kKeyModifierControl);
    s.press("Y", kKeyModifierControl);
    EXPECT_EQ(value, 1) << "Control-Y redoes too";
    EXPECT_EQ(field->text(), "") << "the shortcut types nothing";
    // Nothing left to redo: the key is no command.
    s.press("Z", kKeyModifierControl | kKeyModifierShift);
    s.press("Z", kKeyModifierControl | kKeyModifierShift);
    EXPECT_EQ(value, 2);
    Press redo;
    redo.key = "z";
    redo.control = redo.shift = true;
    EXPECT_FALSE(performKeyCommand(*s.window, redo));
}

TEST(KeyCommands, TabMovesTheKeyboardThroughTheFrontScreensTextFieldsInReadingOrder) {
    KeyCommandScene s;
    auto form = std::make_shared<ViewController>();
    s.navigation->pushViewController(form, false);
    auto add = [&](std::shared_ptr<View> view) {
        form->view()->addSubview(view);
        return view;
    };
    // Two fields on one line (the right one added first), a text view below them; a hidden field, a disabled one and
    // a text view that cannot be edited are passed over.
    auto right = add(View::make<TextField>(Rect(220, 100, 150, 30)));
    auto left = add(View::make<TextField>(Rect(10, 102, 150, 30)));
    auto notes = add(View::make<TextView>(Rect(10, 200, 300, 100)));
    add(View::make<TextField>(Rect(10, 320, 150, 30)))->setHidden(true);
    std::static_pointer_cast<TextField>(add(View::make<TextField>(Rect(10, 360, 150, 30))))->setEnabled(false);
    std::static_pointer_cast<TextView>(add(View::make<TextView>(Rect(10, 400, 300, 60))))->setEditable(false);
    s.window->layoutIfNeeded();

    const std::vector<std::pair<std::uint32_t, View*>> steps = {
        {kKeyModifierNone, left.get()}, {kKeyModifierNone, right.get()},  {kKeyModifierNone, notes.get()},
        {kKeyModifierNone, left.get()}, {kKeyModifierShift, notes.get()}, {kKeyModifierShift, right.get()},
    };
    for (const auto& [modifiers, expected] : steps) {
        s.press("Tab", modifiers);
        EXPECT_TRUE(expected->isFirstResponder())
            << "step to the view at " << expected->frame().x() << ", " << expected->frame().y();
    }

    // A screen without text takes no Tab.
    s.navigation->popViewControllerAnimated(false);
    s.window->layoutIfNeeded();
    Press tab;
    tab.key = "Tab";
    EXPECT_FALSE(performKeyCommand(*s.window, tab));
}

TEST(KeyCommands, DeleteAndFindGoToTheScreenThatActsOnThemAndTextKeepsItsBackspace) {
    KeyCommandScene s;
    auto list = std::make_shared<SelectingController>();
    s.navigation->pushViewController(list, false);
    auto field = View::make<TextField>(Rect(10, 100, 200, 30));
    list->view()->addSubview(field);
    s.window->layoutIfNeeded();

    s.press("Delete");
    s.press("Backspace");
    s.press("F", kKeyModifierControl);
    EXPECT_EQ(list->log, (std::vector<std::string>{"delete", "delete", "find"}));
    // A field being edited deletes its own text.
    ASSERT_TRUE(field->becomeFirstResponder());
    s.driver->typeText("ab");
    s.press("Backspace");
    EXPECT_EQ(field->text(), "a");
    EXPECT_EQ(list->log.size(), 3u);
    // A screen that has nothing to delete passes the key on: it is no command.
    field->resignFirstResponder();
    list->answers = false;
    Press del;
    del.key = "Delete";
    EXPECT_FALSE(performKeyCommand(*s.window, del));
}

TEST(KeyCommands, ControlNTapsTheAddItemAndControlQAsksTheProgramToEnd) {
    KeyCommandScene s;
    int added = 0;
    auto add = BarButtonItem::make(BarButtonSystemItem::Add, [&](BarButtonItem&) { ++added; });
    s.list->navigationItem().setRightBarButtonItem(add);
    s.window->layoutIfNeeded();
    s.press("N", kKeyModifierControl);
    EXPECT_EQ(added, 1);
    add->setEnabled(false);
    s.press("N", kKeyModifierControl);
    EXPECT_EQ(added, 1) << "a disabled Add is not tapped";

    Press quit;
    quit.key = "q";
    quit.control = true;
    resetApplicationTerminationForTesting();
    EXPECT_FALSE(performKeyCommand(*s.window, quit)) << "nobody shows a window to close";
    int requests = 0;
    setTerminationRequestHandler([&] { ++requests; });
    EXPECT_TRUE(performKeyCommand(*s.window, quit));
    EXPECT_EQ(requests, 1);
    resetApplicationTerminationForTesting();
}
