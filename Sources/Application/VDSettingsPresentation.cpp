#include "VDSettingsPresentation.h"

#include <string>

#include "VDAppDelegate.h"
#include "VDDeploymentConfiguration.h"
#include "VDNavigationController.h"
#include "VDSettingsApplicationServices.h"
#include "VDSettingsViewController.h"

ui::ViewControllerRef VDMakeSettingsContainer(const std::shared_ptr<VDNotesController>& notesController,
                                              bool pushStoresView) {
    VDInstallSettingsApplicationServices();
    VDSettingsRootServices services;
    if (auto delegate = VDAppDelegate::sharedAppDelegate()) {
        services.reviewHelper = delegate->reviewHelper();
    }
    if (const auto identifier = VDDeploymentConfiguration::applicationStoreIdentifier(); identifier > 0) {
        services.applicationStoreIdentifier = std::to_string(identifier);
    }
    auto settings = ui::ViewController::make<VDSettingsViewController>(notesController, std::move(services));
    settings->setPushStoresViewWhenViewWillAppear(pushStoresView);
    auto navigation = std::make_shared<VDGenericNavigationController>(settings);
    navigation->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    return navigation;
}
