/*
 * Lets the user pick a date and writes it to the notes through a replaceable function, by default
 * the stores' own setter. The view is built on loading, the picker is set to the newest note's
 * date before each appearance, and both buttons end in finish, which reports the outcome and
 * dismisses. The popover flag has to be set before the view loads, the other handlers before a
 * button is used.
 */
#include "VDDatePickerViewController.h"

#include "Foundation/Device.h"
#include "MorvUI/VDEdgeSheetPresentation.h"
#include "UI/BarButtonItem.h"
#include "UI/Device.h"
#include "UI/NavigationBar.h"
#include "UI/NavigationController.h"
#include "UI/Screen.h"
#include "VDBrowserTexts.h"

VDDatePickerViewController::VDDatePickerViewController(std::vector<VDNotePtr> notes)
    : notes_(std::move(notes)), setCreationDate_(vd_storeSetCreationDate()) {
    setTitle(vd_browserText("date_picker_title"));
    const double width = (fnd::Device::current().userInterfaceIdiom == fnd::UserInterfaceIdiom::Pad)
                             ? 320
                             : ui::Screen::mainScreen()->bounds().width();
    // The sheet's own picker does not exist until the view loads, so a temporary one is measured
    // for the height.
    const ui::Size picker = ui::DatePicker().sizeThatFits({});
    setPreferredContentSize({width, picker.height});
}

void VDDatePickerViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    if (shownInPopover_) {
        view()->setBackgroundColor(gfx::Color::colorWithWhite(1, 0));
    } else {
        view()->setBackgroundColor(gfx::Color::colorWithWhite(1, 1));
        vd_setEdgeSheetNavigationBarStyle(*this);
    }
    // The button handlers hold the sheet weakly; a strong reference would form a cycle through its
    // own navigation item and keep it alive.
    std::weak_ptr<ui::ViewController> weak = std::static_pointer_cast<ui::ViewController>(shared_from_this());
    navigationItem().setLeftBarButtonItem(
        ui::BarButtonItem::make(ui::BarButtonSystemItem::Cancel, [weak](ui::BarButtonItem&) {
            if (auto sheet = std::static_pointer_cast<VDDatePickerViewController>(weak.lock())) {
                sheet->cancelAction();
            }
        }));
    navigationItem().setRightBarButtonItem(
        ui::BarButtonItem::make(ui::BarButtonSystemItem::Done, [weak](ui::BarButtonItem&) {
            if (auto sheet = std::static_pointer_cast<VDDatePickerViewController>(weak.lock())) {
                sheet->doneAction();
            }
        }));
    datePicker_ = ui::View::make<ui::DatePicker>(view()->bounds());
    datePicker_->setDatePickerMode(ui::DatePickerMode::Date);
    datePicker_->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    datePicker_->setAccessibilityIdentifier("axDatePicker");
    view()->addSubview(datePicker_);
}

void VDDatePickerViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // Without a dated note the picker keeps the date it already has.
    if (auto newest = newestNote(); newest && newest->creationDate()) {
        datePicker_->setDate(*newest->creationDate());
    }
}

// Needs a loaded view, since the picker is read. Refusals are reported before the sheet closes and
// do not turn the result into a cancel: completion still gets true.
void VDDatePickerViewController::doneAction() {
    const auto assignment = vd_assignCreationDates(notes_, datePicker_->date(), setCreationDate_);
    if (!assignment.failures.empty() && failureReporter_) {
        failureReporter_(assignment.failures);
    }
    finish(true, assignment.nextDate);
}

void VDDatePickerViewController::cancelAction() {
    finish(false, std::nullopt);
}

void VDDatePickerViewController::finish(bool done, std::optional<fnd::Date> date) {
    // The flag is set before the handler runs, so a second tap, or a handler that calls back into
    // the sheet, cannot report twice. Dismissal is requested either way.
    if (!finished_) {
        finished_ = true;
        if (completion_) {
            completion_(done, date);
        }
    }
    dismissViewControllerAnimated(true, nullptr);
}
