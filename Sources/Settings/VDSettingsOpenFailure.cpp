#include "VDSettingsOpenFailure.h"

#include "UI/AlertController.h"
#include "VDStoreSettingsRules.h"

std::string vd_openFailureMessage(const std::string& addressOrProgram, const fnd::Error& error) {
    return vd_settingsFormat("global_openurl_failed_msg", {addressOrProgram, error.localizedDescription()});
}

void vd_presentOpenFailureAlert(ui::ViewController& presenter, const std::string& addressOrProgram,
                                const fnd::Error& error) {
    auto alert = ui::AlertController::alertControllerWithTitle(vd_settingsText("global_openurl_failed_title"),
                                                               vd_openFailureMessage(addressOrProgram, error),
                                                               ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::actionWithTitle(vd_settingsText("OK"), ui::AlertActionStyle::Cancel, nullptr));
    presenter.presentViewController(alert, true, nullptr);
}
