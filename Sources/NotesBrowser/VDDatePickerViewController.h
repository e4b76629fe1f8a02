// VDDatePickerViewController: the small sheet that changes the creation date of one or more notes. Its picker
// opens on the newest note's date; Done gives the picked date to the first note and one second more to each
// following one (a store that refuses is collected and named in one alert, the others keep their new dates) and
// reports true with the date after the last note's; Cancel changes nothing and reports false. A popover 320 points
// wide on the tablet, a sheet from the bottom edge as wide as the screen elsewhere.
//
// Presented inside a navigation container. Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "UI/DatePicker.h"
#include "UI/ViewController.h"
#include "VDNoteEdits.h"

class VDDatePickerViewController : public ui::ViewController {
public:
    // The notes in the order they receive the dates.
    explicit VDDatePickerViewController(std::vector<VDNotePtr> notes);

    const std::vector<VDNotePtr>& notes() const { return notes_; }
    const std::shared_ptr<ui::DatePicker>& datePicker() const { return datePicker_; }
    VDNotePtr newestNote() const { return vd_newestNote(notes_); }
    // Called once when the sheet closes: done, and the date after the last note's (none after Cancel).
    void setCompletionHandler(std::function<void(bool, std::optional<fnd::Date>)> handler) {
        completion_ = std::move(handler);
    }
    void setSetCreationDateFunction(VDSetCreationDateFunction f) { setCreationDate_ = std::move(f); }
    void setFailureReporter(std::function<void(const std::vector<VDNoteEditFailure>&)> reporter) {
        failureReporter_ = std::move(reporter);
    }
    // Whether the sheet shows in a popover (its background is clear then).
    void setShownInPopover(bool popover) { shownInPopover_ = popover; }

    void doneAction();
    void cancelAction();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    void finish(bool done, std::optional<fnd::Date> date);

    std::vector<VDNotePtr> notes_;
    std::shared_ptr<ui::DatePicker> datePicker_;
    std::function<void(bool, std::optional<fnd::Date>)> completion_;
    VDSetCreationDateFunction setCreationDate_;
    std::function<void(const std::vector<VDNoteEditFailure>&)> failureReporter_;
    bool shownInPopover_ = false, finished_ = false;
};
