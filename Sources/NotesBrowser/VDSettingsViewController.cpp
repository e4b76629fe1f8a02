#include "VDSettingsViewController.h"

#include "UI/BarButtonItem.h"
#include "UI/Label.h"
#include "UI/NavigationBar.h"
#include "VDBrowserTexts.h"

VDSettingsViewController::VDSettingsViewController() {
    setTitle(vd_browserText("settings_title"));
}

void VDSettingsViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setBackgroundColor(gfx::Color::colorWithWhite(0.94, 1));
    auto label = ui::View::make<ui::Label>(view()->bounds().insetBy(20, 20));
    label->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setNumberOfLines(0);
    label->setTextColor(gfx::Color::colorWithWhite(0.45, 1));
    label->setText(vd_browserText(pushStoresView_ ? "settings_placeholder_stores" : "settings_placeholder"));
    view()->addSubview(label);
    std::weak_ptr<ui::ViewController> weak = std::static_pointer_cast<ui::ViewController>(shared_from_this());
    navigationItem().setRightBarButtonItem(
        ui::BarButtonItem::make(ui::BarButtonSystemItem::Done, [weak](ui::BarButtonItem&) {
            if (auto settings = weak.lock()) {
                settings->dismissViewControllerAnimated(true, nullptr);
            }
        }));
}
