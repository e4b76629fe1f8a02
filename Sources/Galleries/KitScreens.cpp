// Screens of the interface kit for the gallery: the interactive help over a small screen of targets, the about
// screen with and without the social rows, its acknowledgements page, the web page of an address outside, and the
// more-apps strip at tablet and phone widths. Each maker puts its fixture in place (the desktop launcher in test
// mode, so nothing is opened for real; a scripted account service) and returns what must stay alive.
#include "KitScreens.h"

#include "BundleAdditions.h"
#include "Foundation/Bundle.h"
#include "Foundation/Clock.h"
#include "Foundation/DispatchQueue.h"
#include "Foundation/MainLoop.h"
#include "MorvUI/MVAboutViewController.h"
#include "MorvUI/MVInteractiveHelpView.h"
#include "MorvUI/MVMoreAppsTableViewCell.h"
#include "MorvUI/MVWebViewController.h"
#include "System/DesktopLauncher.h"
#include "System/SocialAccounts.h"
#include "UI/Button.h"
#include "UI/Label.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"
#include "UI/TableViewController.h"
#include "UI/Window.h"

namespace kitscreens {

namespace {

// The objects are held as shared_ptr<void>, so controllers of unrelated types fit in one list and
// are still destroyed through their own types.
struct KitKept {
    ui::WindowRef window;
    std::vector<std::shared_ptr<void>> objects;
};

// The common end of the makers: the layout pass runs before the window is handed over, so the
// views have their frames when it is drawn. The caller's window and the returned object share
// ownership of the same window.
std::shared_ptr<void> finish(std::shared_ptr<KitKept> kept, ui::WindowRef* window) {
    kept->window->makeKeyAndVisible();
    kept->window->layoutIfNeeded();
    *window = kept->window;
    return kept;
}

// The desktop as the gallery shows it: a browser and, when asked, the social network's application; nothing runs.
void desktopFixture(bool socialNetwork) {
    // The launcher and the account service are shared by the whole process. Handlers and script
    // are therefore set in both cases, so that nothing from a screen made earlier shows up in the
    // next.
    auto& launcher = sys::DesktopLauncher::shared();
    launcher.setTestMode(true);
    launcher.setSchemesWithHandlers(socialNetwork ? std::set<std::string>{"http", "https", "mailto", "fb"}
                                                  : std::set<std::string>{"http", "https", "mailto"});
    if (socialNetwork) {
        sys::SocialAccounts::Script script;
        script.availableServices = {sys::kSocialServiceTypeTwitter};
        script.accounts = {{"acc-1", "notetaker", sys::kAccountTypeIdentifierTwitter},
                           {"acc-2", "inkfan", sys::kAccountTypeIdentifierTwitter}};
        sys::SocialAccounts::shared().setScriptForTesting(script);
    } else {
        // Takes away the script that an earlier screen with the social rows may have left.
        sys::SocialAccounts::shared().setScriptForTesting(std::nullopt);
    }
}

// A small notes screen with a few things to explain: a title bar with buttons, a canvas and a tool strip.
class HelpFixtureController : public ui::ViewController {
public:
    // The targets the help topics point at. They are null until viewDidLoad has run, so the view
    // must be loaded before topics are built from them.
    ui::ViewRef addButton, canvas, tools;
    std::shared_ptr<MVInteractiveHelpView> help;

    // Builds the targets from the view's bounds at load time. Only the help overlay is given an
    // autoresizing mask here, so the window should have its final size before the view is loaded.
    void viewDidLoad() override {
        ui::ViewController::viewDidLoad();
        const ui::Rect b = view()->bounds();
        view()->setBackgroundColor(gfx::Color::colorWithWhite(0.95, 1));
        auto bar = ui::View::make(ui::Rect(0, 20, b.width(), 44));
        bar->setBackgroundColor(gfx::Color::colorWithWhite(0.98, 1));
        auto title = ui::View::make<ui::Label>(ui::Rect(0, 0, b.width(), 44));
        title->setText(std::string("Notes"));
        title->setFont(ui::Font::systemFontOfSize(17, ui::FontWeight::Semibold));
        title->setTextAlignment(ui::TextAlignment::Center);
        bar->addSubview(title);
        auto add = ui::Button::buttonWithType(ui::ButtonType::System);
        add->setTitle(std::string("Add"), ui::kControlStateNormal);
        add->setFrame(ui::Rect(16, 0, 60, 44));
        bar->addSubview(add);
        addButton = add;
        view()->addSubview(bar);
        // Leaves 160 points on either side: in a view 768 wide the canvas runs from x 160 to 608.
        // The view has to be wider than 320 for any canvas to remain.
        canvas = ui::View::make(ui::Rect(160, 200, b.width() - 320, 420));
        canvas->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        canvas->layer()->setBorderWidth(1);
        canvas->layer()->setBorderColor(gfx::Color::colorWithWhite(0.8, 1));
        view()->addSubview(canvas);
        // Centred, 300 points wide: in a 768 x 1024 view it starts at (234, 904) and ends 70
        // points above the bottom edge.
        tools = ui::View::make(ui::Rect(b.width() / 2 - 150, b.height() - 120, 300, 50));
        tools->setBackgroundColor(gfx::Color::colorWithRed(0.2, 0.4, 0.8, 1));
        // Half of the strip's height of 50, which makes its ends round.
        tools->layer()->setCornerRadius(25);
        view()->addSubview(tools);

        // Added last so that it lies over the bar, the canvas and the strip; it covers the whole
        // view and follows its size.
        help = ui::View::make<MVInteractiveHelpView>(b);
        help->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
        help->setInnerBoundsInsets({30, 10, 10, 10}); // the bubble keeps clear of the status bar
        view()->addSubview(help);
    }
};

} // namespace

// Loads the targets, gives the overlay its topics, shows it, and then moves on one topic at a
// time. The order matters: topics need views that exist, and the overlay is shown only after a
// layout pass has placed them.
std::shared_ptr<void> helpScreen(ui::WindowRef* window, int step, bool centred) {
    auto kept = std::make_shared<KitKept>();
    kept->window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    auto controller = std::make_shared<HelpFixtureController>();
    kept->window->setRootViewController(controller);
    kept->objects.push_back(controller);
    // Runs viewDidLoad now; without it the targets and the help view read below could still be
    // null.
    controller->loadViewIfNeeded();
    fnd::Array topics;
    if (centred) {
        topics.push_back(mv_helpTopicWithText(std::string("Welcome! These hints show what the buttons of this screen "
                                                          "do. Tap anywhere to close them.")));
    } else {
        topics.push_back(mv_helpTopicWithText(std::string("Add a note: photograph a page or start an empty one."),
                                              controller->addButton, 0, 4));
        topics.push_back(mv_helpTopicWithText(std::string("Your page. Draw with a finger or a stylus; pinch to zoom."),
                                              controller->canvas, 0, 2));
        topics.push_back(mv_helpTopicWithText(std::string("Pick the pen, the eraser or the selection here."),
                                              controller->tools, 0, 1));
    }
    controller->help->prepareWithHelpTopics(topics, std::nullopt);
    kept->window->makeKeyAndVisible();
    kept->window->layoutIfNeeded();
    // Shown without animation, so the first topic does not depend on an entry animation having
    // run.
    controller->help->showAnimated(false);
    // Each Next retracts the line, moves the bubble and draws the line anew: the gallery's clock runs each chain.
    auto clock = std::dynamic_pointer_cast<fnd::ManualClock>(fnd::Clock::sharedPtr());
    // Moves the clock on by 90 steps of 1/30, three seconds in all. Draining the main loop after
    // each step lets work that has become due start the next link of a chain before time moves
    // again; a single jump of three seconds would not give it that chance. If the shared clock is
    // not a manual one, the cast gives null and this does nothing.
    auto settle = [&clock] {
        for (int frame = 0; clock && frame < 90; ++frame) {
            clock->advance(1.0 / 30);
            fnd::MainLoop::drain();
        }
    };
    settle();
    // Step 1 is already showing, so step 3 asks for the next topic twice, with i at 1 and 2.
    for (int i = 1; i < step; ++i) {
        controller->help->nextHelpTopic();
        settle();
    }
    return finish(kept, window);
}

// The desktop fixture comes first, so that the handlers and accounts are in place before the about
// screen exists to ask for them. `social` takes effect on the acknowledgements page too, since
// that page is opened from the same about screen.
std::shared_ptr<void> aboutScreen(ui::WindowRef* window, bool social, bool acknowledgements) {
    desktopFixture(social);
    auto kept = std::make_shared<KitKept>();
    kept->window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    auto about = std::make_shared<MVAboutViewController>(ui::TableViewStyle::Grouped);
    const auto main = fnd::Bundle::main();
    about->setAppIcon(ui::Image::imageNamed("moreapps-vindel", ex_bundleNamed("MorvUIResources.ios")));
    about->setTwitterUsername(std::string("vindelapp"));
    about->setAppFacebookPageID(std::string("1500000000"));
    about->setMorvaneFacebookPageID(std::string("1400000000"));
    about->setCreditsTitle(std::string("Vindel is made by Morvane"));
    about->setCreditsText(std::string("Design and code by a small team who like paper notebooks."));
    // The text is a file in the main bundle, so this page needs no network.
    about->setAcknowledgmentsMarkdownTextURL((main->path() / "acknowledgements.md").string());
    auto navigation = std::make_shared<ui::NavigationController>(about);
    kept->window->setRootViewController(navigation);
    kept->objects.push_back(navigation);
    // The view is loaded and laid out first, so that the table exists before one of its rows is
    // chosen.
    if (acknowledgements) {
        navigation->loadViewIfNeeded();
        kept->window->layoutIfNeeded();
        // Opens the page through the table's delegate method, as a tap would. The row is addressed
        // by a fixed position: sections or rows added before it in the about screen would make
        // this open something else.
        about->tableViewDidSelectRowAtIndexPath(*about->tableView(), ui::IndexPath{2, 0});
    }
    return finish(kept, window);
}

// The launcher must be in test mode before the address is loaded, because a page outside is handed
// to the desktop's browser; with the fixture in place nothing is started.
std::shared_ptr<void> externalPageScreen(ui::WindowRef* window) {
    desktopFixture(false);
    auto kept = std::make_shared<KitKept>();
    kept->window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    auto page = std::make_shared<MVWebViewController>();
    page->setTitle(std::string("Morvane"));
    page->loadURL("https://www.morvane.com/support");
    auto navigation = std::make_shared<ui::NavigationController>(page);
    kept->window->setRootViewController(navigation);
    kept->objects.push_back(navigation);
    return finish(kept, window);
}

namespace {

// A grouped table of one section that holds the strip, as the settings show it.
class MoreAppsController : public ui::TableViewController {
public:
    MoreAppsController() : ui::TableViewController(ui::TableViewStyle::Grouped) {}
    std::shared_ptr<MVMoreAppsTableViewCell> cell;
    std::size_t tableViewNumberOfRowsInSection(ui::TableView&, std::size_t) override { return 1; }
    std::optional<std::string> tableViewTitleForHeaderInSection(ui::TableView&, std::size_t) override {
        return MVMoreAppsTableViewCell::sectionTitle();
    }
    std::optional<double> tableViewHeightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override {
        return 110;
    }
    // Makes the cell at the first request and returns the same one afterwards, so a table reload
    // keeps the strip and its state. shared_from_this needs a controller already owned by a
    // shared_ptr, which moreAppsScreen provides with make_shared.
    ui::TableViewCellRef tableViewCellForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override {
        if (!cell) {
            cell = ui::View::make<MVMoreAppsTableViewCell>();
            // Leaves the application with this identifier out of the strip.
            cell->setExcludedApplicationIdentifiers({"1093742561"});
            cell->setPresentingViewController(std::static_pointer_cast<ui::ViewController>(shared_from_this()));
        }
        return cell;
    }
};

} // namespace

// The width is that of the window, not of the screen, so the phone and tablet forms of the strip
// can be made on the same main screen.
std::shared_ptr<void> moreAppsScreen(ui::WindowRef* window, double width) {
    desktopFixture(false);
    auto kept = std::make_shared<KitKept>();
    const ui::Rect screen = ui::Screen::mainScreen()->bounds();
    // A window narrower than the screen gets a phone's height. On a screen of 768 x 1024, a width
    // of 320 gives 320 x 568, while 768 gives the full 768 x 1024.
    kept->window = std::make_shared<ui::Window>(ui::Rect(0, 0, width, width < screen.width() ? 568 : screen.height()));
    auto controller = std::make_shared<MoreAppsController>();
    controller->setTitle(std::string("Settings"));
    auto navigation = std::make_shared<ui::NavigationController>(controller);
    kept->window->setRootViewController(navigation);
    kept->objects.push_back(navigation);
    return finish(kept, window);
}

} // namespace kitscreens
