#include "VDSavedFileAlert.h"

#include "EXDebug.h"
#include "Localization.h"
#include "MorvUI/MVAlertControllerStack.h"
#include "UI/Application.h"

ui::AlertControllerRef vd_savedFileAlert(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path();
    auto alert = ui::AlertController::alertControllerWithTitle(
        ex_translate("savedfile_alert_title"),
        ex_substitutingObjects(ex_translate("savedfile_alert_msg"), {file.filename().string(), folder.string()}),
        ui::AlertControllerStyle::Alert);
    alert->addAction(ex_actionWithTitle(
        ex_translate("savedfile_alert_showinfolder"), ui::AlertActionStyle::Default, [folder](ui::AlertAction&) {
            // The folder, as a path, goes to the desktop's file manager.
            ui::Application::sharedApplication().openURL(
                folder.string(), [folder](bool opened, const std::optional<fnd::Error>& error) {
                    if (opened) {
                        return;
                    }
                    auto failed = ui::AlertController::alertControllerWithTitle(
                        ex_translate("savedfile_openfolderfailed_title"),
                        folder.string() + ": " +
                            (error ? error->localizedDescription() : std::string("no application opens folders")),
                        ui::AlertControllerStyle::Alert);
                    failed->addAction(ex_actionWithTitle(ex_translate("OK"), ui::AlertActionStyle::Cancel, nullptr));
                    ex_presentAnimated(failed, true);
                });
        }));
    alert->addAction(ex_actionWithTitle(ex_translate("OK"), ui::AlertActionStyle::Cancel, nullptr));
    return alert;
}

void vd_presentSavedFileAlert(const std::filesystem::path& file) {
    EXLogVerbose("[SHARE] saved %s", file.c_str());
    ex_presentAnimated(vd_savedFileAlert(file), true);
}
