/*
 * Runs the printer chooser as a small state machine. state_ goes from Looking to Printers or
 * NoPrinter, then from Printers through Printing to Sent, or back to Printers when the job fails.
 * The bar buttons, rows and footer are worked out from state_, printers_, chosen_ and message_
 * whenever they are rebuilt. Asking for printers, making the PDF and sending it run on the global
 * queue; their results return to the main queue, where the members are touched, and the blocks
 * hold the controller only weakly.
 */
#include "UI/PrintPanelController.h"

#include <unistd.h>

#include "Foundation/DispatchQueue.h"
#include "Foundation/Sandbox.h"
#include "UI/AlertController.h"
#include "UI/BarButtonItem.h"
#include "UI/NavigationBar.h"
#include "UI/SystemActivities.h"
#include "UI/TableViewCell.h"

namespace ui {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrinterRow = "Printer";

} // namespace

PrintPanelController::PrintPanelController(fs::path picture, std::function<void(bool)> finish)
    : TableViewController(TableViewStyle::Grouped), picture_(std::move(picture)), finish_(std::move(finish)) {
    setTitle(std::string("Print"));
    setPreferredContentSize(Size{540, 400});
}

// Button handlers and queued blocks capture this instead of a strong pointer, so a chooser that
// goes away early is not kept alive by them; each one locks it first and does nothing if that
// fails.
std::weak_ptr<PrintPanelController> PrintPanelController::weakSelf() {
    return std::static_pointer_cast<PrintPanelController>(sharedController());
}

void PrintPanelController::viewDidLoad() {
    TableViewController::viewDidLoad();
    // Cancel has to work before the printers are known: state_ is still Looking here, so the bar
    // gets an enabled Cancel and a disabled Print.
    updateBar();
    askForPrinters();
}

void PrintPanelController::askForPrinters() {
    state_ = State::Looking;
    auto weak = weakSelf();
    fnd::DispatchQueue::global()->async([weak] {
        fnd::Error error;
        auto printers = sys::Printing::printers(&error);
        fnd::DispatchQueue::main()->async([weak, printers = std::move(printers), error] {
            if (auto self = weak.lock()) {
                self->showPrinters(printers, error);
            }
        });
    });
}

// An empty optional means the question itself failed and error says why; an empty list means it
// was answered with no printers. The two get different messages but the same NoPrinter state.
void PrintPanelController::showPrinters(std::optional<std::vector<sys::Printer>> printers, const fnd::Error& error) {
    printers_ = printers.value_or(std::vector<sys::Printer>{});
    // An index into the old list may lie outside the new one, so the choice is dropped before the
    // cases below.
    chosen_.reset();
    if (!printers) {
        state_ = State::NoPrinter;
        message_ = "There is no printing system to print with on this computer: " + error.localizedDescription();
    } else if (printers_.empty()) {
        state_ = State::NoPrinter;
        message_ = "No printer is set up on this computer. Add one in the system's printer settings, then print "
                   "again.";
    } else {
        state_ = State::Printers;
        message_.clear();
        // The list puts the default first; without one, the first printer is ticked.
        chosen_ = 0;
    }
    updateBar();
    if (isViewLoaded()) {
        tableView()->reloadData();
    }
}

// Builds both buttons anew from state_, so call it after state_ or chosen_ changes. Looking gives
// Cancel and a disabled Print, NoPrinter gives Cancel alone, and Printing and Sent show their
// titles with both buttons disabled.
void PrintPanelController::updateBar() {
    auto weak = weakSelf();
    auto cancelItem = BarButtonItem::make(BarButtonSystemItem::Cancel, [weak](BarButtonItem&) {
        if (auto self = weak.lock()) {
            self->cancel();
        }
    });
    navigationItem().setLeftBarButtonItems({cancelItem}, false);
    cancelItem->setEnabled(state_ != State::Printing && state_ != State::Sent);
    if (state_ == State::NoPrinter) {
        navigationItem().setRightBarButtonItems({}, false);
        return;
    }
    auto printItem = BarButtonItem::make(std::optional<std::string>(state_ == State::Printing ? "Printing…"
                                                                    : state_ == State::Sent   ? "Sent"
                                                                                              : "Print"),
                                         BarButtonItemStyle::Done, [weak](BarButtonItem&) {
                                             if (auto self = weak.lock()) {
                                                 self->print();
                                             }
                                         });
    printItem->setEnabled(state_ == State::Printers && chosen_.has_value());
    navigationItem().setRightBarButtonItems({printItem}, false);
}

// Ignored outside Printers, so the tick cannot move while a job is being sent. An index past the
// end is ignored too: with 3 printers, 0 to 2 are taken.
void PrintPanelController::choosePrinter(std::size_t index) {
    if (state_ != State::Printers || index >= printers_.size()) {
        return;
    }
    chosen_ = index;
    updateBar();
    if (isViewLoaded()) {
        tableView()->reloadData();
    }
}

void PrintPanelController::print() {
    if (state_ != State::Printers || !chosen_) {
        return;
    }
    // Set before the work is queued, so a second call to print() stops at the guard above and one
    // press makes one job.
    state_ = State::Printing;
    updateBar();
    if (isViewLoaded()) {
        tableView()->reloadData();
    }
    // Copies for the background block, which must not read members that belong to the main queue.
    const sys::Printer printer = printers_[*chosen_];
    const fs::path picture = picture_;
    auto weak = weakSelf();
    fnd::DispatchQueue::global()->async([weak, printer, picture] {
        // The page goes to the printing system as a PDF made in the temporary folder, removed once the job is sent.
        fnd::Error error;
        const fs::path scratch = fnd::Sandbox::path(fnd::Sandbox::Folder::Temporary) / "com.morvane.print";
        // The error_code overloads report file system errors here instead of throwing them out of
        // the queued block.
        std::error_code ignored;
        fs::create_directories(scratch, ignored);
        std::optional<int> job;
        // job stays empty if no PDF could be made, and both steps write to the same error, so the
        // one check on job below covers either failure.
        if (const auto pdf = printImageFileToPDF(picture, scratch, &error)) {
            // The job is titled with the file name less its last extension: "beach.final.png"
            // gives "beach.final".
            job = sys::Printing::printFile(printer.name, *pdf, picture.stem().string(), &error);
            // Runs whether or not printFile gave a job, so a refused page leaves no PDF behind.
            fs::remove(*pdf, ignored);
        }
        fnd::DispatchQueue::main()->async([weak, job, error, printer] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (job) {
                // The job is the printing system's now: the chooser says where it went, then ends.
                self->state_ = State::Sent;
                self->message_ = "Sent to " + printer.displayName + ".";
                self->updateBar();
                if (self->isViewLoaded()) {
                    self->tableView()->reloadData();
                }
                // The delay also holds just a weak reference: if the chooser is gone before
                // kSentDuration is over, end(true) is not called.
                fnd::DispatchQueue::main()->after(kSentDuration, [weak] {
                    if (auto self = weak.lock()) {
                        self->end(true);
                    }
                });
                return;
            }
            // chosen_ is untouched, so Print is enabled again with the same printer still ticked.
            self->state_ = State::Printers;
            self->updateBar();
            auto alert = AlertController::alertControllerWithTitle(
                "Not Printed",
                "The page could not be sent to " + printer.displayName + ". " + error.localizedDescription(),
                AlertControllerStyle::Alert);
            alert->addAction(AlertAction::actionWithTitle("OK", AlertActionStyle::Cancel, nullptr));
            self->presentViewController(alert, true);
        });
    });
}

void PrintPanelController::cancel() {
    if (state_ == State::Printing || state_ == State::Sent) {
        return; // the job is on its way; its outcome ends the chooser
    }
    end(false);
}

// Takes the handler out of the member before calling it. A second end() then finds none, and the
// function being run lives in a local even if the handler lets go of the controller. The explicit
// nullptr is needed because a moved-from std::function is not guaranteed to be empty.
void PrintPanelController::end(bool printed) {
    auto finish = std::move(finish_);
    finish_ = nullptr;
    if (finish) {
        finish(printed);
    }
}

// Looking and NoPrinter have no rows; the footer text alone tells what is going on.
std::size_t PrintPanelController::tableViewNumberOfRowsInSection(TableView&, std::size_t) {
    return state_ == State::Printers || state_ == State::Printing || state_ == State::Sent ? printers_.size() : 0;
}

// A reused cell still carries another printer's values, so text, detail, tick and identifier are
// set on every call, also when there is nothing special to show.
TableViewCellRef PrintPanelController::tableViewCellForRowAtIndexPath(TableView& table, const IndexPath& path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kPrinterRow);
    if (!cell) {
        cell = View::make<TableViewCell>(TableViewCellStyle::Subtitle, std::string(kPrinterRow));
    }
    const sys::Printer& printer = printers_.at(path.row);
    cell->textLabel()->setText(printer.displayName + (printer.isDefault ? " (default)" : ""));
    // Without a location the printer's name stands in: an empty location and the name "laser2"
    // give "laser2", or "laser2 — not taking jobs now" if it refuses jobs.
    std::string detail = printer.location.empty() ? printer.name : printer.location;
    if (!printer.acceptsJobs) {
        detail += " — not taking jobs now";
    }
    cell->detailTextLabel()->setText(detail);
    // An empty chosen_ compares unequal to every row, so no row is ticked then.
    cell->setAccessoryType(chosen_ == path.row ? TableViewCellAccessoryType::Checkmark
                                               : TableViewCellAccessoryType::None);
    cell->setAccessibilityIdentifier("axPrinter-" + printer.name);
    return cell;
}

std::optional<std::string> PrintPanelController::tableViewTitleForHeaderInSection(TableView&, std::size_t) {
    return std::string("Printer");
}

std::optional<std::string> PrintPanelController::tableViewTitleForFooterInSection(TableView&, std::size_t) {
    switch (state_) {
    case State::Looking:
        return std::string("Looking for printers…");
    case State::NoPrinter:
    case State::Sent:
        return message_;
    case State::Printing:
        // chosen_ is set here because print() checks it before entering Printing, and
        // choosePrinter() refuses changes in that state.
        return "Sending the page to " + printers_.at(*chosen_).displayName + "…";
    case State::Printers:
        return std::nullopt;
    }
    return std::nullopt;
}

void PrintPanelController::tableViewDidSelectRowAtIndexPath(TableView& table, const IndexPath& path) {
    // The tick marks the choice, so the row's own highlight is taken off again.
    table.deselectRowAtIndexPath(path, true);
    choosePrinter(path.row);
}

} // namespace ui
