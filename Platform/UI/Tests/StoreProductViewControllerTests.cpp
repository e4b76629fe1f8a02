// The product sheet: the parameters it was loaded with, the product page address it opens, and Done.
#include <gtest/gtest.h>

#include "Foundation/MainLoop.h"
#include "Foundation/UserDefaults.h"
#include "System/DesktopLauncher.h"
#include "UI/StoreProductViewController.h"
#include "UI/TestDriver.h"
#include "UI/Window.h"

using namespace ui;

namespace {

class FinishCounter : public StoreProductViewControllerDelegate {
public:
    // Starts at zero and is never reset, so a count of 1 at the end of the test also rules out a
    // second call.
    int finished = 0;
    void productViewControllerDidFinish(StoreProductViewController&) override { ++finished; }
};

} // namespace

TEST(StoreProductViewController, KeepsItsParametersOpensTheProductPageAndTellsDone) {
    // Test mode and the list of opened URLs belong to a shared launcher. The list is emptied first
    // because the test later compares it whole, and an address left by another test would break
    // that.
    sys::DesktopLauncher::shared().setTestMode(true);
    sys::DesktopLauncher::shared().clearOpenedURLs();
    auto window = std::make_shared<Window>(Rect(0, 0, 400, 600));
    TestDriver driver(window);
    auto sheet = std::make_shared<StoreProductViewController>();
    auto delegate = std::make_shared<FinishCounter>();
    sheet->setDelegate(delegate);
    // Empty until a completion runs, which keeps "not called yet" apart from a reported failure.
    std::optional<bool> loaded;
    sheet->loadProductWithParameters({{kStoreProductParameterITunesItemIdentifier, "1234"},
                                      {kStoreProductParameterAffiliateToken, "a1b2c3d"},
                                      {kStoreProductParameterCampaignToken, "moreapps word"}},
                                     [&](bool ok, const std::optional<fnd::Error>&) { loaded = ok; });
    // The result is read only after this zero-length advance, so the completion need not run
    // inside the load call itself.
    driver.advance(0);
    EXPECT_EQ(loaded, std::optional<bool>(true));
    // The identifier ends the path, the affiliate token becomes "at" and the campaign token "ct",
    // with its space escaped as %20.
    EXPECT_EQ(sheet->productPageURL(), "https://apps.morvane.com/store/1234?at=a1b2c3d&ct=moreapps%20word");
    // The address follows the default without a new load. The default is removed again below
    // because the tap on the open button expects the standard address.
    fnd::UserDefaults::standard().setObject(kStoreProductPageBaseURLDefault, std::string("http://127.0.0.1:9/p/"));
    EXPECT_EQ(sheet->productPageURL(), "http://127.0.0.1:9/p/1234?at=a1b2c3d&ct=moreapps%20word");
    fnd::UserDefaults::standard().removeObject(kStoreProductPageBaseURLDefault);

    window->setRootViewController(sheet);
    window->layoutIfNeeded();
    EXPECT_EQ(sheet->identifierLabel()->text(), std::optional<std::string>("Item 1234"));
    // Converting to a null view gives window coordinates, which the driver's taps use.
    const Rect open = sheet->openButton()->convertRectToView(sheet->openButton()->bounds(), nullptr);
    driver.tap({open.midX(), open.midY()});
    // Opening may finish after the tap returns. If nothing is opened before the limit of 5, the
    // comparison below fails on an empty list.
    fnd::MainLoop::runUntil([] { return !sys::DesktopLauncher::shared().openedURLs().empty(); }, 5);
    EXPECT_EQ(sys::DesktopLauncher::shared().openedURLs(),
              std::vector<std::string>{"https://apps.morvane.com/store/1234?at=a1b2c3d&ct=moreapps%20word"});
    const Rect done = sheet->doneButton()->convertRectToView(sheet->doneButton()->bounds(), nullptr);
    driver.tap({done.midX(), done.midY()});
    EXPECT_EQ(delegate->finished, 1);

    // Without an identifier the load fails.
    sheet->loadProductWithParameters({}, [&](bool ok, const std::optional<fnd::Error>&) { loaded = ok; });
    // The first load left true here, so reading false proves that the second completion ran too.
    driver.advance(0);
    EXPECT_EQ(loaded, std::optional<bool>(false));
    sys::DesktopLauncher::shared().setTestMode(false);
}
